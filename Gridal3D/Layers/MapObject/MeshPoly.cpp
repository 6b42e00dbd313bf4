// Ray test of polygon meshes.
#include "MapObject/MeshPoly.h"

#include <cstddef>

namespace MapObject {

int64_t MeshPoly::intersect(const double rayOrigin[3], const double rayDirection[3], double& distance, double hit[3],
                            double normal[3])
{
    const PartArrays* arrays = partArrays.empty() ? nullptr : &partArrays.front();
    if (arrays && arrays->vertexBytes.empty())
        arrays = nullptr;
    // The tessellator's winding is read the other way round.
    return intersectArrays(arrays, offsetof(TexturedVertex, x), true, rayOrigin, rayDirection, distance, hit, normal);
}

} // namespace MapObject
