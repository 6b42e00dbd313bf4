// Image tile files of the terrain.
#include "Map3D/Tile2DFile.h"

#include "Map3D/Tile2DLoader.h"
#include "Orvex/RedrawRequests.h"
#include "Resource/ResourceManager.h"

namespace Map3D {

// Holds the load request for one image tile and decides when the terrain may use it. The
// constructor requests the loader and drops the handler when it is no Tile2DLoader; the destructor
// cancels the request. Drawable, bounds and readiness share one gate: an active loader whose
// ground mesh is built. The walk's priority update renews stale ground and sets the load order,
// and getRenderable then brings new buffers and layer textures into the parts before handing the
// loader out.
Tile2DFile::Tile2DFile(int32_t compositeId, const Platform::TileKey& key, const std::string& url, int32_t version,
                       const std::vector<TileLayer>& layers, const Platform::TileKey& textureKey)
    : TileLoaderBase(key), m_compositeId(compositeId), m_url(url), m_layers(compositeId, layers)
{
    m_handler = requestTileLoader(new Tile2DLoader(key, textureKey), compositeId, url, version,
                                  textureKey.level == key.level);
    // A plain pointer into m_handler, valid only as long as the handler is held.
    m_loader = dynamic_cast<Tile2DLoader*>(m_handler.get());
    if (!m_loader)
        m_handler = {};
}

Tile2DFile::~Tile2DFile()
{
    cancelTileRequest(m_handler);
}

bool Tile2DFile::loaderActive() const
{
    return m_loader && m_loader->isActive() && !m_loader->geometryPending();
}

Render::RenderableMesh* Tile2DFile::getRenderable(bool withLayers)
{
    if (!loaderActive())
        return nullptr;
    if (!withLayers)
        return m_loader;
    // Shifted by one because layer 0 of the loader is the tile image itself.
    m_layers.attach([this](int index, Render::TextureId texture, bool premultiplied) {
        m_loader->setLayerTexture(index + 1, texture, premultiplied);
    });
    if (m_loader->meshChanged()) {
        m_loader->buildMesh();
        Orvex::requestRedraw(m_compositeId);
    }
    // Checked after the mesh update, so the ground is kept current even while layer images are
    // still loading.
    if (m_layers.pending())
        return nullptr;
    return m_loader;
}

Foundation::SharedPtr<TileBounds> Tile2DFile::getGeometry()
{
    if (!loaderActive())
        return {};
    return makeTileBounds(*m_loader, m_key, m_loader->referenceHeight());
}

void Tile2DFile::updatePriority(const Foundation::SharedPtr<TileBounds>& bounds, bool visible, const double eye[3])
{
    // A drawn tile follows changes of the ground it lies on.
    if (loaderActive() && m_loader->refreshGround())
        Orvex::requestRedraw(m_compositeId);
    if (!loaderWantsPriority(bounds, m_loader))
        return;
    const float p = planarPriority(m_key, eye);
    // Hidden tiles carry the same size with a minus sign: 100 when visible, -100 when not.
    m_loader->priority.store(visible ? p : -p);
    m_layers.setPriority(p * 0.99f);
}

bool Tile2DFile::isReady()
{
    return loaderActive();
}

void Tile2DFile::setLoaderOption(const GeometryServiceLinkPtr& service)
{
    if (m_loader)
        m_loader->setGeometryService(service);
}

} // namespace Map3D
