// A table of values by tile key (packed key and service id) for the terrain walk, which fills
// and empties it every walk: open addressing over slots kept between walks, so that a steady
// view allocates nothing, and emptying touches only the slots in use.
#pragma once
#include "Platform/TileKey.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Map3D {

template <typename Value>
class TileKeyTable {
public:
    size_t size() const { return m_used.size(); }

    // The value of the key, or null.
    Value* find(const Platform::TileKey& key)
    {
        if (m_slots.empty())
            return nullptr;
        for (size_t i = start(key.key, key.serviceId);; i = (i + 1) & m_mask) {
            Slot& slot = m_slots[i];
            if (!slot.used)
                return nullptr;
            if (slot.key == key.key && slot.serviceId == key.serviceId)
                return &slot.value;
        }
    }
    const Value* find(const Platform::TileKey& key) const { return const_cast<TileKeyTable*>(this)->find(key); }

    // The key's value, made with `Value()` when the key is new (`added` tells which).
    Value& insert(const Platform::TileKey& key, bool& added)
    {
        // At most half full: probe runs stay short.
        if (2 * (m_used.size() + 1) > m_slots.size())
            grow();
        size_t i = start(key.key, key.serviceId);
        for (;; i = (i + 1) & m_mask) {
            Slot& slot = m_slots[i];
            if (!slot.used)
                break;
            if (slot.key == key.key && slot.serviceId == key.serviceId) {
                added = false;
                return slot.value;
            }
        }
        Slot& slot = m_slots[i];
        slot.used = true;
        slot.key = key.key;
        slot.serviceId = key.serviceId;
        m_used.push_back(i);
        added = true;
        return slot.value;
    }
    Value& operator[](const Platform::TileKey& key)
    {
        bool added = false;
        return insert(key, added);
    }

    // Empties the table; the values are reset (what they hold is let go now).
    void clear()
    {
        for (size_t i : m_used) {
            m_slots[i].used = false;
            m_slots[i].value = Value();
        }
        m_used.clear();
    }

private:
    struct Slot {
        uint64_t key = 0;
        int32_t serviceId = 0;
        bool used = false;
        Value value{};
    };

    size_t start(uint64_t key, int32_t serviceId) const
    {
        uint64_t h = (key ^ (static_cast<uint64_t>(static_cast<uint32_t>(serviceId)) << 32)) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
        return static_cast<size_t>(h) & m_mask;
    }

    void grow()
    {
        std::vector<Slot> old;
        old.swap(m_slots);
        std::vector<size_t> used;
        used.swap(m_used);
        const size_t capacity = old.empty() ? 64 : 2 * old.size();
        m_slots.resize(capacity);
        m_mask = capacity - 1;
        m_used.reserve(capacity / 2);
        for (size_t index : used) {
            Slot& from = old[index];
            size_t i = start(from.key, from.serviceId);
            while (m_slots[i].used)
                i = (i + 1) & m_mask;
            m_slots[i] = std::move(from);
            m_used.push_back(i);
        }
    }

    std::vector<Slot> m_slots;
    // The slots in use, in the order their keys came.
    std::vector<size_t> m_used;
    size_t m_mask = 0;
};

} // namespace Map3D
