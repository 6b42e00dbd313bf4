// Mesh tile files of the terrain: version-2 tiles and height maps with their draped overlays.
#include "Map3D/Tile3DFile.h"

#include "Map3D/Tile3Dv2Loader.h"
#include "Map3D/TileGeometryLoader.h"

#include <algorithm>
#include <cmath>

namespace Map3D {

DrapedTileFile::DrapedTileFile(int32_t compositeId, const Platform::TileKey& key, const std::string& url,
                               const std::vector<TileLayer>& overlays)
    : TileLoaderBase(key), m_url(url), m_overlays(compositeId, overlays)
{
}

DrapedTileFile::~DrapedTileFile()
{
    cancelTileRequest(m_handler);
}

bool DrapedTileFile::loaderActive() const
{
    return m_handler && m_handler->getState() == Resource::Handler::StateActive;
}

Render::RenderableMesh* DrapedTileFile::getRenderable(bool withOverlays)
{
    if (!loaderActive())
        return nullptr;
    if (!withOverlays)
        return m_mesh;
    const bool all = m_overlays.attach(
        [this](int index, Render::TextureId texture, bool flag) { applyOverlay(index, texture, flag); });
    return all ? m_mesh : nullptr;
}

Tile3DFile::Tile3DFile(int32_t compositeId, const Platform::TileKey& key, const std::string& url, int32_t version,
                       const std::vector<TileLayer>& overlays, int levels, double minimumCoverage)
    : DrapedTileFile(compositeId, key, url, overlays)
{
    const bool draped = !overlays.empty();
    m_loader = request(new Tile3Dv2Loader(key, !draped, draped, minimumCoverage, levels), compositeId, version,
                       levels == 0);
}

void Tile3DFile::applyOverlay(int index, Render::TextureId texture, bool flag)
{
    if (texture != 0) {
        m_loader->applyOverlayTexture(index, texture, flag);
        return;
    }
    // An overlay whose image failed leaves the tile as it is; its layer slot draws nothing.
    for (Render::MeshPart& part : m_loader->parts)
        setPartLayerTexture(part, index, 0);
}

Foundation::SharedPtr<TileBounds> Tile3DFile::getGeometry()
{
    if (!loaderActive())
        return {};
    return makeTileBounds(*m_loader, m_key, m_loader->meanHeight());
}

void Tile3DFile::updatePriority(const Foundation::SharedPtr<TileBounds>& bounds, bool visible, const double eye[3])
{
    if (bounds && m_handler && !m_failed && m_handler->getState() == Resource::Handler::StateFailed)
        m_failed = true;
    if (m_failed)
        return;
    const float p = planarPriority(m_key, eye);
    if (m_handler && m_handler->getState() != Resource::Handler::StateActive)
        m_handler->priority.store(visible ? p : -p);
    m_overlays.setPriority(p * 0.99f);
}

bool Tile3DFile::isReady()
{
    // Ready once every overlay can be applied: the next drawable asked for carries them all.
    return loaderActive() && (!m_overlays.pending() || m_overlays.arrived());
}

TileGeometryFile::TileGeometryFile(int32_t compositeId, const Platform::TileKey& key, const std::string& url,
                                   int32_t version, const std::vector<TileLayer>& overlays,
                                   const Platform::TileKey& heldKey)
    : DrapedTileFile(compositeId, key, url, overlays)
{
    const bool draped = !overlays.empty();
    // Every height-map mesh has its skirt: a tile holds no samples on its north and east edges
    // (the next tiles' first ones), and tiles of different levels meet with chords of different
    // sag, so neighbouring meshes need not meet along their edges.
    m_loader = request(new TileGeometryLoader(key, heldKey, !draped, true), compositeId, version,
                       heldKey.level == key.level);
}

void TileGeometryFile::applyOverlay(int index, Render::TextureId texture, bool flag)
{
    m_loader->applyOverlay(index, texture, flag);
}

Foundation::SharedPtr<TileBounds> TileGeometryFile::getGeometry()
{
    if (!loaderActive())
        return {};
    return makeTileBounds(*m_loader, m_key, m_loader->meanHeight());
}

void TileGeometryFile::updatePriority(const Foundation::SharedPtr<TileBounds>& bounds, bool visible,
                                      const double eye[3])
{
    if (!loaderWantsPriority(bounds, m_handler.get()))
        return;
    double squared = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        const double inside = std::clamp(eye[axis], bounds->min[axis], bounds->max[axis]);
        squared += (eye[axis] - inside) * (eye[axis] - inside);
    }
    const double d = std::sqrt(squared);
    const float p = d < 0.001 || !(d == d) ? 0.001f : static_cast<float>(d);
    m_handler->priority.store(visible ? -p : -1000.0f * p);
}

bool TileGeometryFile::isReady()
{
    return loaderActive();
}

} // namespace Map3D
