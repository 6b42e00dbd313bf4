// Open-addressing lookup of vertices by value for welding and the mesh cut: the table holds
// indices into the caller's list of distinct entries, so nothing is allocated per entry (a
// node-based map allocated a node per distinct vertex and chased pointers on every lookup).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Features {

// A 64-bit mix with every input bit reaching the low bits the table indexes by.
inline uint64_t mixBits(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// A float's bits with -0.0 read as 0.0, so that equal values have equal bits.
inline uint32_t floatKey(float value)
{
    const float normal = value + 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &normal, sizeof bits);
    return bits;
}

class IndexTable {
public:
    // Empties the table and makes room for `count` entries (at most half full).
    void reset(size_t count)
    {
        size_t size = 16;
        while (size < count * 2)
            size <<= 1;
        if (m_slots.size() == size)
            std::fill(m_slots.begin(), m_slots.end(), 0u);
        else
            m_slots.assign(size, 0u);
        m_mask = size - 1;
    }

    // The index of the entry `same` accepts among those with this hash, or `fresh` recorded
    // for it and returned. At most `count` distinct entries may be added after `reset`.
    template <class Same>
    uint32_t findOrAdd(uint64_t hash, uint32_t fresh, Same same)
    {
        for (size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            const uint32_t slot = m_slots[at];
            if (slot == 0) {
                m_slots[at] = fresh + 1;
                return fresh;
            }
            if (same(slot - 1))
                return slot - 1;
        }
    }

private:
    std::vector<uint32_t> m_slots; // index + 1, 0 for an empty slot
    size_t m_mask = 0;
};

} // namespace Features
