// A least-recently-used cache of tile items keyed by tile address {x, y, level}, bounded by
// an item count and a memory budget, never trimmed to `minItems` or fewer.
#pragma once
#include "Foundation/Vector.h"
#include "Map/Tile/CacheableItem.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>

namespace Map {
namespace Tile {

// Tile addresses ordered by x, then y, then level.
struct TileAddressLess {
    bool operator()(const Foundation::Vector3i& a, const Foundation::Vector3i& b) const
    {
        if (a.x != b.x)
            return a.x < b.x;
        if (a.y != b.y)
            return a.y < b.y;
        return a.z < b.z;
    }
};

class Cache {
public:
    Cache(uint32_t minItems, uint32_t maxItems, uint32_t maxMemory);

    // The stored item, made the most recent; empty when absent.
    CacheableItem::Ptr get(const Foundation::Vector3i& key);
    // Stores the item as the most recent. A stored address has its item replaced and evicts
    // nothing; a new one trims the cache from the least recent end. An empty item is not stored.
    void put(const Foundation::Vector3i& key, const CacheableItem::Ptr& item);

    size_t size() const { return m_entries.size(); }
    bool contains(const Foundation::Vector3i& key) const { return m_entries.count(key) != 0; }
    // The items' memory sizes summed without overflow.
    uint64_t memoryTotal() const;
    // Drops every entry (the items cancel their requests when nothing else holds them).
    void clear();
    // Each item, least recent first; the use order stays as it is.
    void forEachItem(const std::function<void(const CacheableItem::Ptr&)>& visit) const;

    const uint32_t minItems;
    const uint32_t maxItems;
    const uint32_t maxMemory;

private:
    struct Entry {
        Foundation::Vector3i key;
        CacheableItem::Ptr item;
    };
    using Recency = std::list<Entry>;

    void trim();

    // Least recently used first; the items live here, so the trim's sum walks a list, not the
    // address tree.
    Recency m_recency;
    std::map<Foundation::Vector3i, Recency::iterator, TileAddressLess> m_entries;
};

} // namespace Tile
} // namespace Map
