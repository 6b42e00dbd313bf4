// The 2D footprint of a set of triangles as a soft-edged one-byte mask.
#pragma once
#include "Foundation/Bitmap.h"

#include <cstdint>
#include <vector>

namespace Map3D {

// Fills `out` with a 256 x 256 one-byte bitmap (255 inside) of the indexed triangles' x and y
// (floats at `offset` and `offset` + 1 of every `stride` floats), scaled to the vertices'
// bounding box, then blurred. Triangles naming a vertex that does not exist are skipped.
void rasterizeTriangleMask(Foundation::Bitmap& out, const std::vector<float>& vertices, int offset, int stride,
                           const std::vector<uint16_t>& indices);

} // namespace Map3D
