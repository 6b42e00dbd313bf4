// Ray test of line meshes.
#include "MapObject/MeshLine.h"
#include "Render/RenderableKind.h"

#include <cstddef>

namespace MapObject {

MeshLine::MeshLine()
{
    // Line vertices carry integer texture coordinates: the renderer's second vertex kind.
    kind = Render::kKindMeshPackedTextured;
}

int64_t MeshLine::intersect(const double rayOrigin[3], const double rayDirection[3], double& distance, double hit[3],
                            double normal[3])
{
    const PartArrays* last = partArrays.empty() ? nullptr : &partArrays.back();
    return intersectArrays(last, offsetof(LineVertex, x), false, rayOrigin, rayDirection, distance, hit, normal);
}

} // namespace MapObject
