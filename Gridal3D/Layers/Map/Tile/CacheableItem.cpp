// Requesting and cancelling a cached tile's data.
#include "Map/Tile/CacheableItem.h"

#include "Resource/ResourceManager.h"
#include "Resource/ResourcePriorityGroup.h"

namespace Map {
namespace Tile {

// Ties a resource request to the life of a cached tile: requestData stores the handler, isLoaded
// reads its state, and destruction cancels it if a manager still exists.
CacheableItem::~CacheableItem()
{
    if (!handler)
        return;
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (manager)
        manager->cancel(handler);
    handler.reset();
}

void CacheableItem::requestData(const Foundation::SharedPtr<Resource::Handler>& requested, int32_t ownerId,
                                const Resource::QueryOptions& query)
{
    // Cleared first, so that an early return below leaves the item without a handler, which
    // isLoaded reports as not loaded.
    handler.reset();
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (!manager || !requested)
        return;
    handler = manager->request(requested, ownerId, Resource::ResourcePriorityGroup::defaultGroup(), query);
}

bool CacheableItem::isLoaded() const
{
    if (!handler)
        return false;
    return handler->getState() == Resource::Handler::StateActive;
}

} // namespace Tile
} // namespace Map
