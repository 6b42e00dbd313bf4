// Cuts an indexed triangle list with 32-bit indices into parts that 16-bit indices can
// address. Each vertex travels with its flag byte and owner (the feature's selection number);
// equal vertices merge within a part only when their owners match, so per-feature state can
// still be written to a part's vertices.
#pragma once
#include "Features/FeatureGeometry.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace Features {

template <class Vertex>
struct TrianglePart {
    std::vector<uint16_t> indices;
    // Distinct (vertex, owner) pairs in order of first use, with their flags and owners.
    std::vector<Vertex> vertices;
    std::vector<uint8_t> flags;
    std::vector<uint32_t> owners;
};

// A part holds at most this many vertices.
constexpr uint32_t kMaxPartVertices = 65534;

template <class Vertex, class Less>
void splitTriangleList(const std::vector<uint32_t>& triangles, const std::vector<Vertex>& vertices,
                       const std::vector<uint8_t>& flags, const std::vector<uint32_t>& owners,
                       std::vector<TrianglePart<Vertex>>& parts)
{
    using Key = std::pair<Vertex, uint32_t>;
    struct KeyLess {
        bool operator()(const Key& a, const Key& b) const
        {
            Less less;
            if (less(a.first, b.first))
                return true;
            if (less(b.first, a.first))
                return false;
            return a.second < b.second;
        }
    };
    const size_t count = triangles.size() / 3 * 3;
    size_t at = 0;
    while (at < count) {
        parts.emplace_back();
        TrianglePart<Vertex>& part = parts.back();
        std::map<Key, uint16_t, KeyLess> lookup;
        // Three new vertices per triangle at most: a part is closed before it could overflow.
        while (at < count && part.vertices.size() + 3 <= kMaxPartVertices) {
            for (int k = 0; k < 3; ++k) {
                const uint32_t i = triangles[at + static_cast<size_t>(k)];
                auto entry = lookup.emplace(Key(vertices[i], owners[i]), static_cast<uint16_t>(part.vertices.size()));
                if (entry.second) {
                    part.vertices.push_back(vertices[i]);
                    part.flags.push_back(flags[i]);
                    part.owners.push_back(owners[i]);
                }
                part.indices.push_back(entry.first->second);
            }
            at += 3;
        }
    }
}

// The two kinds of mesh the feature builders make: extruded records and plain positions.
inline void splitTriangleList(const std::vector<uint32_t>& triangles, const std::vector<ExtrudedVertex>& vertices,
                              const std::vector<uint8_t>& flags, const std::vector<uint32_t>& owners,
                              std::vector<TrianglePart<ExtrudedVertex>>& parts)
{
    splitTriangleList<ExtrudedVertex, ExtrudedLess>(triangles, vertices, flags, owners, parts);
}

inline void splitTriangleList(const std::vector<uint32_t>& triangles, const std::vector<PositionVertex>& vertices,
                              const std::vector<uint8_t>& flags, const std::vector<uint32_t>& owners,
                              std::vector<TrianglePart<PositionVertex>>& parts)
{
    splitTriangleList<PositionVertex, PositionLess>(triangles, vertices, flags, owners, parts);
}

} // namespace Features
