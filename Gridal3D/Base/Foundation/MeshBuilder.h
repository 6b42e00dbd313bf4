// Collects triangles over de-duplicated vertices with 16-bit indices, the form filled
// polygons are drawn in.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <algorithm>
#include <cstring>
#include <vector>

namespace Foundation {

// A position vertex and a position + normal vertex; their coordinates in key order.
struct PositionVertex {
    double x, y, z;
    static constexpr int size = 3;
    double at(int i) const { return (&x)[i]; }
};

struct PositionNormalVertex {
    double x, y, z, nx, ny, nz;
    static constexpr int size = 6;
    double at(int i) const { return (&x)[i]; }
};

template <class Vertex>
class MeshBuilder {
public:
    // Two coordinates closer than this are the same.
    static constexpr double tolerance = 2.220446049250313e-16;
    // Above this many distinct vertices a 16-bit index no longer names each one.
    static constexpr size_t maxVertices = 65535;

    // Appends the vertex's index, adding the vertex when it is new. False (and nothing
    // appended) when a new vertex would not fit in 16-bit indices.
    bool add(const Vertex& v)
    {
        const Vertex one[1] = {v};
        return addAll(one);
    }

    // Appends the indices of all the vertices in order, as `add` one by one would, or of
    // none (false) when the new ones among them would not fit in 16-bit indices.
    template <int count>
    bool addAll(const Vertex (&vs)[count])
    {
        int known[count];
        size_t fresh = 0;
        for (int i = 0; i < count; ++i) {
            known[i] = find(vs[i]);
            bool repeated = known[i] >= 0;
            for (int k = 0; k < i && !repeated; ++k)
                repeated = same(vs[k], vs[i]);
            if (!repeated)
                ++fresh;
        }
        if (m_vertices.size() + fresh > maxVertices)
            return false;
        const size_t before = m_vertices.size();
        for (int i = 0; i < count; ++i) {
            int index = known[i];
            // A vertex new to the mesh may repeat one added just before it in this call.
            for (size_t k = before; index < 0 && k < m_vertices.size(); ++k) {
                if (same(m_vertices[k], vs[i]))
                    index = static_cast<int>(k);
            }
            if (index < 0) {
                index = static_cast<int>(m_vertices.size());
                insert(vs[i], index);
            }
            m_indices.push_back(static_cast<uint16_t>(index));
            if (index > m_maxIndex)
                m_maxIndex = static_cast<uint16_t>(index);
        }
        return true;
    }

    // Makes room for about this many distinct vertices and indices, so that the lists and the
    // lookup table are not grown and copied along the way.
    void reserve(size_t vertexCount, size_t indexCount)
    {
        vertexCount = std::min(vertexCount, maxVertices);
        m_vertices.reserve(vertexCount);
        m_indices.reserve(indexCount);
        size_t slots = 64;
        while (slots < vertexCount * 2)
            slots *= 2;
        if (slots > m_slots.size())
            rehash(slots);
    }

    const std::vector<Vertex>& vertices() const { return m_vertices; }
    const std::vector<uint16_t>& indices() const { return m_indices; }
    uint16_t maxIndex() const { return m_maxIndex; }

private:
    // Every coordinate within the tolerance.
    static bool same(const Vertex& a, const Vertex& b)
    {
        for (int i = 0; i < Vertex::size; ++i) {
            if (std::fabs(a.at(i) - b.at(i)) > tolerance)
                return false;
        }
        return true;
    }

    // Vertices are hashed by cell: a coordinate of magnitude 4 or more has no other double
    // within the tolerance, so it is its own cell; a smaller one falls in a cell 2^-20 wide,
    // and when it lies within the tolerance of the cell's edge the cell beyond is searched too.
    // Of several vertices within the tolerance, the earliest is taken.
    static constexpr double kCellsPerUnit = 1048576.0;
    static constexpr double kEdgeSlack = 2 * tolerance * kCellsPerUnit;

    struct CellOf {
        uint64_t key;
        int beyond; // -1 or +1: the neighbouring cell is within reach; 0: it is not
    };

    static CellOf cellOf(double value)
    {
        if (!(std::fabs(value) < 4.0)) {
            const double normal = value + 0.0;
            uint64_t bits;
            std::memcpy(&bits, &normal, sizeof bits);
            return {bits, 0};
        }
        // Cells are centred on whole multiples, so zero (common in normals and flat rings)
        // lies far from an edge.
        const double scaled = value * kCellsPerUnit;
        const double cell = std::floor(scaled + 0.5);
        const double within = scaled - cell;
        const int beyond = within <= kEdgeSlack - 0.5 ? -1 : (within >= 0.5 - kEdgeSlack ? 1 : 0);
        return {static_cast<uint64_t>(static_cast<int64_t>(cell)), beyond};
    }

    static uint64_t mix(uint64_t hash, uint64_t key)
    {
        hash = (hash ^ key) * 0xFF51AFD7ED558CCDull;
        return hash ^ (hash >> 32);
    }

    static uint64_t hashOf(const Vertex& v)
    {
        uint64_t hash = 0x9E3779B97F4A7C15ull;
        for (int i = 0; i < Vertex::size; ++i)
            hash = mix(hash, cellOf(v.at(i)).key);
        return hash;
    }

    struct Slot {
        uint32_t hash = 0;
        int32_t index = -1; // -1: empty
    };

    // The earliest vertex within the tolerance of v, or -1.
    int find(const Vertex& v) const
    {
        if (m_slots.empty())
            return -1;
        CellOf cells[Vertex::size];
        unsigned reach = 0;
        for (int i = 0; i < Vertex::size; ++i) {
            cells[i] = cellOf(v.at(i));
            if (cells[i].beyond != 0)
                reach |= 1u << i;
        }
        int best = -1;
        // Every choice of own or neighbouring cell on the coordinates near an edge.
        for (unsigned choice = reach;; choice = (choice - 1) & reach) {
            uint64_t hash = 0x9E3779B97F4A7C15ull;
            for (int i = 0; i < Vertex::size; ++i)
                hash = mix(hash, cells[i].key + ((choice >> i) & 1u ? static_cast<uint64_t>(cells[i].beyond) : 0));
            const size_t mask = m_slots.size() - 1;
            for (size_t s = hash & mask; m_slots[s].index >= 0; s = (s + 1) & mask) {
                const Slot& slot = m_slots[s];
                if (slot.hash == static_cast<uint32_t>(hash) && (best < 0 || slot.index < best) &&
                    same(m_vertices[slot.index], v))
                    best = slot.index;
            }
            if (choice == 0)
                break;
        }
        return best;
    }

    void insert(const Vertex& v, int index)
    {
        m_vertices.push_back(v);
        if (m_vertices.size() * 2 > m_slots.size())
            rehash(std::max<size_t>(64, m_slots.size() * 2));
        place(hashOf(v), index);
    }

    void rehash(size_t slots)
    {
        std::vector<Slot> old(slots);
        old.swap(m_slots);
        for (const Slot& slot : old) {
            if (slot.index >= 0)
                place(hashOf(m_vertices[slot.index]), slot.index);
        }
    }

    void place(uint64_t hash, int index)
    {
        const size_t mask = m_slots.size() - 1;
        size_t s = hash & mask;
        while (m_slots[s].index >= 0)
            s = (s + 1) & mask;
        m_slots[s] = {static_cast<uint32_t>(hash), index};
    }

    std::vector<Slot> m_slots; // open addressing, a power of two, at most half full
    std::vector<Vertex> m_vertices;
    std::vector<uint16_t> m_indices;
    uint16_t m_maxIndex = 0;
};

} // namespace Foundation
