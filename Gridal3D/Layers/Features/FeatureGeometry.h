// Free helpers with which feature polygons become meshes: ring cleaning and normalising,
// splitting along a tile's grid, the grid's own triangles, flat and extruded triangles and
// walls, and welding vertex lists into indexed meshes.
#pragma once
#include "Features/ContourVertex.h"
#include "Foundation/Tessellator.h"
#include "Features/VertexTable.h"
#include "Foundation/Vector.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace Features {

// One ring, or one triangle out of the tessellator.
struct Contour {
    std::vector<ContourVertex> vertices;
    // Bit 3: reverse the ring after normalisation.
    uint8_t flags = 0;
};

// The extruded mesh vertex the feature shaders read: position, up direction as three bytes,
// height byte. A vertex that stays on the ground has the last four bytes zero.
struct ExtrudedVertex {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    uint8_t up[3] = {0, 0, 0};
    uint8_t height = 0;
};
static_assert(sizeof(ExtrudedVertex) == 16, "the shaders read 16-byte vertices");

using PositionVertex = Foundation::Vector3<float>;

// Drops each vertex that lies within 1e-6 of its successor on every axis (the last compared
// with the first). No contour is removed, even when it ends up empty.
void removeDuplicateVertices(std::vector<Contour>& contours);
// Each input ring on its own through the tessellator's boundary output (non-zero winding):
// the output holds the resulting loops, reversed for rings with flag bit 3.
void normalizeContours(Foundation::Tessellator<ContourVertex>& tessellator, const std::vector<Contour>& input,
                       const float normal[3], std::vector<Contour>& output);
// Splits every edge where it crosses the tile's n x n grid (rows, columns and the cells'
// south-west to north-east diagonals); x is longitude, y latitude in degrees.
void subdivideContours(std::vector<Contour>& contours, const Foundation::Vector3<int>& tile, int n);
// The tile's n x n grid as triangles in degrees, two per cell.
void buildTileGridTriangles(const Foundation::Vector3<int>& tile, int n, std::vector<Contour>& output);

void appendTriangles(const std::vector<Contour>& triangles, std::vector<PositionVertex>& out);
void appendExtrudedTriangles(const std::vector<Contour>& triangles, int heightByte, std::vector<ExtrudedVertex>& out);
// Two triangles per ring edge from base to top; a closing repeat of the first vertex adds no
// edge, and an edge whose start vertex has flag bit 2 gets no wall.
void appendExtrudedWalls(const std::vector<Contour>& rings, int heightByte, std::vector<ExtrudedVertex>& out);

// Welds equal vertices: the list becomes its distinct vertices in order of first use and
// `indices` one entry per input vertex. Positions compare as floats (0.0 equals -0.0),
// extruded vertices by their bytes.
void indexVertices(std::vector<PositionVertex>& vertices, std::vector<uint32_t>& indices);
void indexExtrudedVertices(std::vector<ExtrudedVertex>& vertices, std::vector<uint32_t>& indices);

// Height (metres) to the height byte: logarithmic, 0 for 0 or less (and NaN), 255 from 2^20 - 1.
int encodeExtrudeHeight(float height);
// A direction component of -1..1 to its byte: -1 gives 1, 0 gives 128, 1 gives 255.
uint8_t encodeDirection(float component);

// Hash and equality of the two vertex kinds, shared with the mesh splitter: positions compare
// as floats (0.0 equals -0.0), extruded vertices by their bytes.
struct PositionKey {
    static uint64_t hash(const PositionVertex& v)
    {
        return mixBits((static_cast<uint64_t>(floatKey(v.x)) << 32 | floatKey(v.y)) ^
                       (static_cast<uint64_t>(floatKey(v.z)) * 0x9E3779B97F4A7C15ULL));
    }
    static bool equal(const PositionVertex& a, const PositionVertex& b)
    {
        return a.x == b.x && a.y == b.y && a.z == b.z;
    }
};
struct ExtrudedKey {
    static uint64_t hash(const ExtrudedVertex& v)
    {
        uint64_t words[2];
        std::memcpy(words, &v, sizeof words);
        return mixBits(words[0] ^ (words[1] * 0x9E3779B97F4A7C15ULL));
    }
    static bool equal(const ExtrudedVertex& a, const ExtrudedVertex& b)
    {
        return std::memcmp(&a, &b, sizeof(ExtrudedVertex)) == 0;
    }
};

} // namespace Features
