// Cuts an indexed triangle list with 32-bit indices into parts that 16-bit indices can
// address. Each vertex travels with its flag byte and owner (the feature's selection number);
// equal vertices merge within a part only when their owners match, so per-feature state can
// still be written to a part's vertices.
#pragma once
#include "Features/FeatureGeometry.h"

#include <algorithm>
#include <cstdint>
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

// `spare` (optional): empty parts whose storage the new parts take over, first to first.
template <class Vertex, class Key>
void splitTriangleList(const std::vector<uint32_t>& triangles, const std::vector<Vertex>& vertices,
                       const std::vector<uint8_t>& flags, const std::vector<uint32_t>& owners,
                       std::vector<TrianglePart<Vertex>>& parts, std::vector<TrianglePart<Vertex>>* spare = nullptr)
{
    const size_t count = triangles.size() / 3 * 3;
    size_t at = 0;
    size_t taken = 0;
    // At most half a megabyte: kept by each thread rather than allocated per mesh.
    thread_local IndexTable lookup;
    while (at < count) {
        if (spare && taken < spare->size())
            parts.push_back(std::move((*spare)[taken++]));
        else
            parts.emplace_back();
        TrianglePart<Vertex>& part = parts.back();
        lookup.reset(std::min<size_t>(count - at, kMaxPartVertices));
        // Three new vertices per triangle at most: a part is closed before it could overflow.
        while (at < count && part.vertices.size() + 3 <= kMaxPartVertices) {
            for (int k = 0; k < 3; ++k) {
                const uint32_t i = triangles[at + static_cast<size_t>(k)];
                const Vertex& vertex = vertices[i];
                const uint32_t owner = owners[i];
                const auto fresh = static_cast<uint32_t>(part.vertices.size());
                const uint32_t index =
                    lookup.findOrAdd(mixBits(Key::hash(vertex) ^ owner), fresh, [&](uint32_t known) {
                        return part.owners[known] == owner && Key::equal(part.vertices[known], vertex);
                    });
                if (index == fresh) {
                    part.vertices.push_back(vertex);
                    part.flags.push_back(flags[i]);
                    part.owners.push_back(owner);
                }
                part.indices.push_back(static_cast<uint16_t>(index));
            }
            at += 3;
        }
    }
}

// The two kinds of mesh the feature builders make: extruded records and plain positions.
inline void splitTriangleList(const std::vector<uint32_t>& triangles, const std::vector<ExtrudedVertex>& vertices,
                              const std::vector<uint8_t>& flags, const std::vector<uint32_t>& owners,
                              std::vector<TrianglePart<ExtrudedVertex>>& parts,
                              std::vector<TrianglePart<ExtrudedVertex>>* spare = nullptr)
{
    splitTriangleList<ExtrudedVertex, ExtrudedKey>(triangles, vertices, flags, owners, parts, spare);
}

inline void splitTriangleList(const std::vector<uint32_t>& triangles, const std::vector<PositionVertex>& vertices,
                              const std::vector<uint8_t>& flags, const std::vector<uint32_t>& owners,
                              std::vector<TrianglePart<PositionVertex>>& parts,
                              std::vector<TrianglePart<PositionVertex>>* spare = nullptr)
{
    splitTriangleList<PositionVertex, PositionKey>(triangles, vertices, flags, owners, parts, spare);
}

} // namespace Features
