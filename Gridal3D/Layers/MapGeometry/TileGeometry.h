// What the map geometry builds for one raster tile: the mesh the tile's image is draped over.
// A flat tile fills the same record with its quad.
#pragma once
#include "Platform/Matrix4.h"

#include <cstdint>
#include <vector>

namespace MapGeometry {

struct TileGeometry {
    // Vertices of `vertexFormat`: format 0 is u, v, x, y, z (five floats), relative to `matrix`.
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    // The skirts hiding cracks between neighbouring tiles of different levels; may be empty.
    std::vector<uint16_t> skirtIndices;
    int32_t vertexFormat = 0;
    int32_t vertexCount = 0;
    // Places the vertices in the world.
    Platform::Matrix4 matrix = Platform::Matrix4::identity();
    // min x, y, z, max x, y, z in the world.
    double bounds[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    // The vertices the indices reach: [minIndex, maxIndex].
    uint32_t minIndex = 0;
    uint32_t maxIndex = 0;
    // The vertices the last annotation pass rewrote: [changedBegin, changedEnd).
    int32_t changedBegin = 0;
    int32_t changedEnd = 0;
};

} // namespace MapGeometry
