// What the map geometry builds for one raster tile: the mesh the tile's image is draped over.
// A flat tile fills the same record with its quad.
#pragma once
#include "Platform/Matrix4.h"
#include "Platform/TileKey.h"

#include <cstdint>
#include <vector>

namespace Orvex {
class IProjection;
}

namespace MapGeometry {

// The tile a mesh is asked for: its key (bounds in `projection`, none meaning the service's own),
// the reference height of its samples and, for a general quadrilateral, its four corners
// (u 0 v 0, u 1 v 0, u 0 v 1, u 1 v 1) with their texture coordinates.
struct TileGeometryRequest {
    Platform::TileKey key;
    Orvex::IProjection* projection = nullptr;
    double height = 0.0;
    bool quad = false;
    double corners[4][2] = {};
    double cornerTexCoords[4][2] = {};
};

struct TileGeometry {
    // Vertices of `vertexFormat`, positions relative to `matrix`: format 0 is u, v, x, y, z (five
    // floats, 20 bytes); format 1 packs u and v into two int16 in the first float's bytes (16 bytes).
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

    // Kept by the map geometry: the skirt triangles reach [0, skirtLast].
    uint32_t skirtLast = 0;
    double minimumHeight = 0.0;
    // The last build failed in a projection conversion.
    bool failed = false;
    // Built before every height it needs had arrived: a later build may give a better mesh.
    bool incomplete = false;
    // Annotations of the service already pressed into the mesh.
    int32_t annotationCursor = 0;
    // How many times the service's annotations had been cleared when the cursor was set.
    int32_t annotationClears = 0;
    // What the mesh was built for, so annotations and rebuilds need nothing else.
    TileGeometryRequest request;
};

} // namespace MapGeometry
