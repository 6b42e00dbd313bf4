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
    m_recency.splice(m_recency.end(), m_recency, found->second.recency);
    return found->second.item;
}

void Cache::put(const Foundation::Vector3i& key, const CacheableItem::Ptr& item)
{
    if (!item)
        return;
    const auto found = m_entries.find(key);
    if (found != m_entries.end()) {
        found->second.item = item;
        m_recency.splice(m_recency.end(), m_recency, found->second.recency);
        return;
    }
    m_recency.push_back(key);
    m_entries.emplace(key, Entry{item, std::prev(m_recency.end())});
    trim();
}

uint64_t Cache::memoryTotal() const
{
    // In 64 bits: 32-bit sizes of a few hundred items would wrap a 32-bit sum.
    uint64_t total = 0;
    for (const auto& entry : m_entries)
        total += entry.second.item->memorySize();
    return total;
}

void Cache::clear()
{
    m_entries.clear();
    m_recency.clear();
}

void Cache::forEachItem(const std::function<void(const CacheableItem::Ptr&)>& visit) const
{
    for (const Foundation::Vector3i& key : m_recency)
        visit(m_entries.at(key).item);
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
        // Erasing the entry may destroy its item, which cancels its request.
        const Foundation::Vector3i oldest = m_recency.front();
        m_recency.pop_front();
        m_entries.erase(oldest);
    }
}

} // namespace Tile
} // namespace Map
