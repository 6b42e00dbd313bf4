// The tile cache's recency order and trimming.
#include "Map/Tile/Cache.h"

namespace Map {
namespace Tile {

Cache::Cache(uint32_t minimum, uint32_t maximum, uint32_t memory)
    : minItems(minimum), maxItems(maximum), maxMemory(memory)
{
}

CacheableItem::Ptr Cache::get(const Foundation::Vector3i& key)
{
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return CacheableItem::Ptr();
    m_recency.splice(m_recency.end(), m_recency, found->second);
    return found->second->item;
}

void Cache::put(const Foundation::Vector3i& key, const CacheableItem::Ptr& item)
{
    if (!item)
        return;
    const auto found = m_entries.find(key);
    if (found != m_entries.end()) {
        found->second->item = item;
        m_recency.splice(m_recency.end(), m_recency, found->second);
        return;
    }
    m_recency.push_back(Entry{key, item});
    m_entries.emplace(key, std::prev(m_recency.end()));
    trim();
}

uint64_t Cache::memoryTotal() const
{
    // In 64 bits: 32-bit sizes of a few hundred items would wrap a 32-bit sum.
    uint64_t total = 0;
    for (const Entry& entry : m_recency)
        total += entry.item->memorySize();
    return total;
}

void Cache::clear()
{
    m_entries.clear();
    m_recency.clear();
}

void Cache::forEachItem(const std::function<void(const CacheableItem::Ptr&)>& visit) const
{
    for (const Entry& entry : m_recency)
        visit(entry.item);
}

void Cache::trim()
{
    for (;;) {
        const uint64_t count = m_entries.size();
        if (count <= minItems)
            return;
        // Items report their size as it is now (a feature tile's grows when its data becomes
        // active), so the total is summed afresh; over the count limit it cannot stop the trim.
        if (count <= maxItems && memoryTotal() <= maxMemory)
            return;
        // Dropping the entry may destroy its item, which cancels its request.
        m_entries.erase(m_recency.front().key);
        m_recency.pop_front();
    }
}

} // namespace Tile
} // namespace Map
