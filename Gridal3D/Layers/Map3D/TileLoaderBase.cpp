// The shared priority rule and the image layers of terrain tile files.
#include "Map3D/TileLoaderBase.h"
#include "Map3D/TileGeodesy.h"

#include "Render/MeshPart.h"
#include "Render/Renderable.h"
#include "Render/TextureResource.h"
#include "Resource/Handler.h"
#include "Resource/ResourceManager.h"

#include <algorithm>
#include <cmath>

namespace Map3D {

// Clamping the eye into the rectangle gives the nearest point of the tile, so an eye over the tile
// has distance 0. An eye 3 m east and 4 m north of a corner is 5 m away and gets priority 0.2.
float TileLoaderBase::planarPriority(const Platform::TileKey& key, const double eye[3])
{
    const double x = std::clamp(eye[0], key.bounds[0], key.bounds[2]);
    const double y = std::clamp(eye[1], key.bounds[1], key.bounds[3]);
    const double distance = std::hypot(eye[0] - x, eye[1] - y);
    // Not 1000: the value the tiles have always been given over their own tile.
    constexpr float kCap = 999.99994f;
    // Written as a negated comparison so that a NaN distance also ends at the cap instead of
    // reaching the division.
    if (!(distance >= 0.001))
        return kCap;
    return 1.0f / static_cast<float>(distance);
}

// The failed flag is raised as a side effect of asking for a priority, and nothing in this class
// lowers it again. A loader that fails is therefore noticed on the next call made with a box.
bool TileLoaderBase::loaderWantsPriority(const Foundation::SharedPtr<TileBounds>& bounds, Resource::Handler* loader)
{
    if (!bounds || !loader)
        return false;
    const int32_t state = loader->getState();
    if (state == Resource::Handler::StateFailed)
        m_failed = true;
    return state != Resource::Handler::StateFailed && state != Resource::Handler::StateActive;
}

// Without layers nothing is ever pending, so `attach` answers true at once. Textures and flags are
// filled in step: index i means the same layer in both and is the index `attach` passes on.
TileLayerTextures::TileLayerTextures(int32_t ownerId, const std::vector<TileLayer>& layers)
    : m_pending(!layers.empty())
{
    for (const TileLayer& layer : layers) {
        auto* texture = new Render::TextureResource();
        Resource::QueryOptions query;
        query.url = layer.url;
        query.dataVersion = layer.version;
        query.flags = Render::TextureResource::optionFlags(Render::TextureResource::FlagMipmaps);
        // Every request starts with priority 0 and is raised later through `setPriority`.
        texture->loadQuery(ownerId, query, 0.0f, Render::TextureResource::FlagMipmaps,
                           Resource::ResourcePriorityGroup::defaultGroup());
        m_textures.push_back(texture);
        m_flags.push_back(layer.flag);
    }
}

TileLayerTextures::~TileLayerTextures()
{
    // The textures are owned here as raw pointers, so what `textures()` returned must not be used
    // after this.
    for (Render::TextureResource* texture : m_textures)
        delete texture;
}

namespace {

// A texture that has no handler yet counts as still loading, not as failed.
bool failed(const Render::TextureResource& texture)
{
    return texture.textureId() == 0 && texture.handler() &&
           texture.handler()->getState() == Resource::Handler::StateFailed;
}

} // namespace

// Only looks: unlike `attach` it calls nothing and leaves the pending flag alone. True for a tile
// without layers.
bool TileLayerTextures::arrived() const
{
    for (const Render::TextureResource* texture : m_textures)
        if (texture->textureId() == 0 && !failed(*texture))
            return false;
    return true;
}

// With layer 0 arrived, layer 1 failed and layer 2 loading, the callback gets layers 0 and 1, one
// layer remains and the answer is false. The next call hands over both again, so the callback must
// bear repeats. Once nothing remains, later calls return early and no longer invoke it.
bool TileLayerTextures::attach(const Attach& attach)
{
    if (!m_pending)
        return true;
    size_t remaining = m_textures.size();
    for (size_t i = 0; i < m_textures.size(); ++i) {
        Render::TextureResource* texture = m_textures[i];
        if (texture->textureId() != 0) {
            attach(static_cast<int>(i), texture->textureId(), m_flags[i]);
            --remaining;
        } else if (failed(*texture)) {
            // Skipped: the layer's slot is cleared and the tile draws without it.
            attach(static_cast<int>(i), 0, false);
            --remaining;
        }
    }
    m_pending = remaining > 0;
    return !m_pending;
}

void TileLayerTextures::setPriority(float priority)
{
    // Layers without request data, or with their device texture already made, are passed over.
    for (Render::TextureResource* texture : m_textures)
        if (texture->data() && texture->textureId() == 0)
            texture->data()->priority.store(priority);
}

// Layer n is kept at index n - 1, which makes `kLayerCount` itself a valid layer number; numbers
// outside the range are ignored.
void setPartLayerTexture(Render::MeshPart& part, int layer, Render::TextureId texture)
{
    if (layer < 0 || layer > Render::MeshPart::kLayerCount)
        return;
    if (layer == 0) {
        if (texture != 0)
            part.texture = texture;
        return;
    }
    part.layerTextures[layer - 1] = texture;
    part.layerOpacities[layer - 1] = texture != 0 ? 1.0f : 0.0f;
    // The count only grows, so layers may arrive in any order: layer 3 before layer 1 gives 3 and
    // it stays 3. A failed layer is counted too, but with opacity 0.
    part.layerCount = std::max(part.layerCount, layer);
}

// `estimated` keeps its default of false, which tells this box from the ones computed before a
// mesh exists. The size comes from the key's tile, not from the mesh.
Foundation::SharedPtr<TileBounds> makeTileBounds(const Render::Renderable& mesh, const Platform::TileKey& key,
                                                 double height)
{
    Foundation::SharedPtr<TileBounds> bounds(new TileBounds());
    std::copy(mesh.boundsMin, mesh.boundsMin + 3, bounds->min);
    std::copy(mesh.boundsMax, mesh.boundsMax + 3, bounds->max);
    bounds->key = key;
    bounds->height = height;
    bounds->size = Geodesy::tileSize(key.bounds, key.level);
    return bounds;
}

Foundation::SharedPtr<Resource::Handler> requestTileLoader(Resource::Handler* loader, int32_t compositeId,
                                                           const std::string& url, int32_t version, bool ownLevel)
{
    // Wrapped before the manager is looked up, so that the early return below also lets go of this
    // reference.
    Foundation::SharedPtr<Resource::Handler> handler(loader);
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (!manager)
        return {};
    Resource::QueryOptions query;
    query.url = url;
    query.dataVersion = version;
    // Several nodes draw parts of one ancestor file with meshes of their own: never merged.
    query.flags = ownLevel ? Resource::QueryOptions::FlagStoreInCache : Resource::QueryOptions::FlagNoMerge;
    // The manager's answer is passed on rather than `handler`, so callers should keep and cancel
    // the returned one.
    return manager->request(handler, compositeId, Resource::ResourcePriorityGroup::defaultGroup(), query);
}

void cancelTileRequest(const Foundation::SharedPtr<Resource::Handler>& loader)
{
    if (!loader)
        return;
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->cancel(loader);
}

} // namespace Map3D
