// The nearest hit of a ray with a triangle list of float vertices, as the terrain tile loaders
// answer picking: positions at `positionOffset` floats into each vertex of `stride` floats.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Map3D {

// `origin` and `direction` in the vertices' frame (direction of any non-zero length); a partial
// trailing triangle and indices past the vertices are ignored. The normal is the hit
// triangle's, normalised.
bool nearestTriangleHit(const std::vector<float>& vertices, size_t stride, size_t positionOffset,
                        const std::vector<uint16_t>& indices, const double origin[3], const double direction[3],
                        double hit[3], double normal[3]);

// A loader's `intersect` answer from its ray hit: 0 (and `distance`, `hit`, `normal` updated)
// when the hit lies nearer than `distance`, else -1.
int64_t keepNearerHit(bool found, const double origin[3], const double point[3], const double facing[3],
                      double& distance, double hit[3], double normal[3]);

} // namespace Map3D
