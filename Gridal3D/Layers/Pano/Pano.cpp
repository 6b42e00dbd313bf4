// Tile selection, fallback, drawing and fade-out of a panorama.
#include "Pano/Pano.h"

#include "Render/RenderList.h"
#include "Resource/QueryOptions.h"
#include "Resource/ResourceManager.h"
#include "Resource/ResourcePriorityGroup.h"

namespace Pano {

PanoTile::PanoTile(Pano* owner_, const Platform::TileKey& key_) : key(key_), owner(owner_) {}

// The manager was given the same handler, so it is told to drop it when the tile goes. The manager
// itself may already be gone.
PanoTile::~PanoTile()
{
    if (data) {
        if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
            manager->cancel(Foundation::SharedPtr<Resource::Handler>(data));
    }
}

// Asks the service for the address, creates the handler and hands it to the manager. The tile
// counts as loaded only once hasData sees that handler active.
void PanoTile::request(const PanoWantedTile& wanted, PanoTileService& service, int32_t compositeId)
{
    PanoTileRequest tileRequest;
    service.getTileRequest(wanted.key, tileRequest);
    Resource::QueryOptions options;
    options.url = tileRequest.url;
    options.flags |= Resource::QueryOptions::FlagStoreInCache | Resource::QueryOptions::FlagNoMerge;
    // Level 0 tiles get a fade time of 0; deeper ones fade in over their ancestor.
    data.reset(new PanoTileData(wanted.key.level != 0 ? owner->fadeInTime : 0, tileRequest, owner->getPosition()));
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance()) {
        // Unmerged requests come back with the handler they were given.
        manager->request(Foundation::SharedPtr<Resource::Handler>(data), compositeId,
                         Resource::ResourcePriorityGroup::defaultGroup(), options);
    }
    data->priority.store(wanted.priority);
    priority = wanted.priority;
    key = wanted.key;
}

void PanoTile::setPosition(const double position[3], const double& heading)
{
    if (data)
        data->setPosition(position, heading);
}

void PanoTile::fadeTo(const double& target, const int64_t& durationMs)
{
    // A tile still loading ignores the fade, whereas setPosition reaches its handler as well.
    if (hasData())
        data->fadeTo(target, durationMs);
}

bool PanoTile::hasData() const
{
    return data && data->isActive();
}

bool PanoTile::isOpaque() const
{
    return data && data->isOpaque();
}

Pano::Pano(const std::shared_ptr<PanoTileService>& service, int32_t compositeId_, const double position[3],
           int64_t fadeInTime_)
    : fadeInTime(fadeInTime_), compositeId(compositeId_), m_service(service)
{
    for (int i = 0; i < 3; ++i)
        m_position[i] = position[i];
}

Pano::~Pano() = default;

void Pano::place(PanoTile& tile)
{
    // State 1 marks the tile as chosen in this update, which spares it from the removal at the end
    // of update.
    tile.state = 1;
    tile.setPosition(m_position, heading);
}

std::shared_ptr<PanoTile> Pano::findLoadedAncestor(const Platform::TileKey& key) const
{
    Platform::TileKey ancestor = key;
    int32_t x = key.x;
    int32_t y = key.y;
    // Halving the indices gives the parent: (5, 3) at level 3 leads to (2, 1) at level 2 and (1,
    // 0) at level 1. Levels missing from the map are skipped.
    for (int32_t level = key.level - 1; level >= m_service->minimumLevel; --level) {
        x /= 2;
        y /= 2;
        ancestor.set(x, y, level, key.serviceId);
        auto found = m_tiles.find(ancestor);
        if (found == m_tiles.end())
            continue;
        // A loading ancestor stops the search: nothing is drawn under it.
        return found->second->hasData() ? found->second : nullptr;
    }
    return nullptr;
}

void Pano::update(const Platform::Camera& camera)
{
    if (frozen || !m_service)
        return;
    // Clears the marks of the last choice; place sets them again on the tiles chosen now.
    for (const std::shared_ptr<PanoTile>& tile : m_active)
        tile->state = 0;
    std::vector<PanoWantedTile> wanted;
    m_service->tilesForView(camera, m_position, heading, wanted);

    std::vector<std::shared_ptr<PanoTile>> active;
    std::set<Platform::TileKey, TileKeyLess> fallbacks;
    int loaded = 0;
    for (const PanoWantedTile& want : wanted) {
        std::shared_ptr<PanoTile> tile;
        auto found = m_tiles.find(want.key);
        if (found != m_tiles.end()) {
            tile = found->second;
            if (tile->hasData()) {
                active.push_back(tile);
                place(*tile);
                ++loaded;
            }
        } else {
            // A new tile enters the map at once but joins the active list only in a later update
            // that finds its data.
            tile = std::make_shared<PanoTile>(this, want.key);
            tile->request(want, *m_service, compositeId);
            m_tiles.emplace(want.key, tile);
        }
        // A loaded tile that is still fading in needs an ancestor behind it, just like one without
        // data.
        if (tile->hasData() && tile->isOpaque())
            continue;
        std::shared_ptr<PanoTile> ancestor = findLoadedAncestor(want.key);
        // Siblings share ancestors; the set keeps them from adding the same one again.
        if (ancestor && fallbacks.insert(ancestor->key).second) {
            active.push_back(ancestor);
            place(*ancestor);
        }
    }
    // Ready takes at least two wanted tiles with data; ancestors standing in for them do not
    // count.
    m_ready = loaded > 1;
    for (const std::shared_ptr<PanoTile>& tile : m_active) {
        // Only tiles deeper than keepLevel are dropped, so the coarse ones remain as fallbacks.
        // m_active still holds the tile here, which keeps the key passed to erase alive.
        if (tile->state == 0 && tile->key.level > m_service->keepLevel)
            m_tiles.erase(tile->key);
    }
    m_active.swap(active);
}

void Pano::render(Render::RenderList& list, uint32_t layerId)
{
    for (const std::shared_ptr<PanoTile>& tile : m_active) {
        Render::RenderableMesh* mesh = tile->renderable();
        if (!mesh)
            continue;
        tile->data->settleFade();
        // With the base of 1, level 0 gets depth key 1 and level 3 gets 4, so a tile and its
        // ancestor never share a key.
        list.items.push_back(Render::RenderItem{
            mesh, mesh->kind, static_cast<float>(m_drawOrderBase) + static_cast<float>(tile->key.level), layerId, 0});
        list.itemFlags |= mesh->flags;
        list.passMask |= mesh->passMask;
    }
}

void Pano::setPosition(const double position[3])
{
    // Tiles outside the active list get the new position from place when they are next chosen.
    for (const std::shared_ptr<PanoTile>& tile : m_active)
        tile->setPosition(position, heading);
    for (int i = 0; i < 3; ++i)
        m_position[i] = position[i];
}

void Pano::startFadeOut(int64_t durationMs)
{
    frozen = true;
    // Raises the depth keys of the fading tiles: level 3 moves from 4 to 103.
    m_drawOrderBase = 100.0;
    for (const std::shared_ptr<PanoTile>& tile : m_active)
        tile->fadeTo(0.0, durationMs);
    // The drawn tiles live on through m_active, which update no longer changes once frozen. Tiles
    // held only by the map are destroyed here, and their destructor cancels their requests.
    m_tiles.clear();
}

} // namespace Pano
