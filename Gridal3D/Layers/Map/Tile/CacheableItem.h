// One tile's entry in a tiled layer's cache: it owns the resource request of the tile's data
// and cancels it when the last reference goes.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Resource/Handler.h"
#include "Resource/QueryOptions.h"

#include <cstdint>

namespace Map {
namespace Tile {

class CacheableItem {
public:
    using Ptr = Foundation::SharedPtr<CacheableItem>;

    CacheableItem() = default;
    // Cancels a request still in flight.
    virtual ~CacheableItem();
    CacheableItem(const CacheableItem&) = delete;
    CacheableItem& operator=(const CacheableItem&) = delete;

    // What the item counts against the cache's memory budget.
    virtual uint32_t memorySize() const { return 0; }

    // Requests the data through the resource manager in the default priority group and keeps
    // the handler it answers (the same one, or that of an identical queued request). A handler
    // held before is let go, not cancelled. Without a manager, or when it refuses, the item
    // holds none.
    void requestData(const Foundation::SharedPtr<Resource::Handler>& requested, int32_t ownerId,
                     const Resource::QueryOptions& query);

    // The handler exists and is active, read now.
    bool isLoaded() const;

    Foundation::SharedPtr<Resource::Handler> handler;
};

} // namespace Tile
} // namespace Map
