// Ray tests over render group instances.
#include "Render/RenderGroup.h"
#include "Render/RenderableKind.h"

#include "Render/RenderableMesh.h"

#include <cmath>

namespace Render {

namespace {

// Slab test against an axis-aligned box; the distance along the ray, or a negative miss.
double rayBoxDistance(const double origin[3], const double direction[3], const double minimum[3],
                      const double maximum[3], int& facingAxis)
{
    // The axis stays -1 when the origin is inside the box, so the caller knows that no face was
    // crossed.
    facingAxis = -1;
    bool inside = true;
    double candidate = -1.0;
    for (int axis = 0; axis < 3; ++axis) {
        double plane = 0.0;
        if (origin[axis] < minimum[axis])
            plane = minimum[axis];
        else if (origin[axis] > maximum[axis])
            plane = maximum[axis];
        else
            continue;
        inside = false;
        // A ray parallel to a slab it starts outside of gets -1 here instead of a division by
        // zero; the check of the other axes below then rejects it.
        const double t = direction[axis] != 0.0 ? (plane - origin[axis]) / direction[axis] : -1.0;
        // The box is entered at the farthest of the entry planes. For a box from 0 to 1 on each
        // axis, origin (-1, -2, 0.5) and direction (1, 2.5, 0) give 1 for x and 0.8 for y, so x
        // wins with 1.
        if (t > candidate) {
            candidate = t;
            facingAxis = axis;
        }
    }
    if (inside)
        return 0.0;
    if (candidate < 0.0)
        return -1.0;
    for (int axis = 0; axis < 3; ++axis) {
        if (axis == facingAxis)
            continue;
        // The entry point must lie within the other two slabs. In the example y is -2 + 1 * 2.5 =
        // 0.5, which is inside, so the distance 1 is returned.
        const double value = origin[axis] + candidate * direction[axis];
        if (value < minimum[axis] || value > maximum[axis])
            return -1.0;
    }
    return candidate;
}

// With w = 1 the point takes the matrix's translation, with w = 0 a direction does not; the
// resulting w is dropped without a divide.
void transformPoint(double out[3], const Platform::Matrix4& m, const double p[3], double w)
{
    const double in[4] = {p[0], p[1], p[2], w};
    double result[4];
    Platform::Matrix4::transform(result, m, in);
    out[0] = result[0];
    out[1] = result[1];
    out[2] = result[2];
}

} // namespace

bool RenderGroup::isGroupId(int64_t)
{
    return false;
}

void RenderGroup::groupMembers(int64_t, std::vector<int64_t>& members)
{
    // No id is a group here, so the list is emptied to keep a caller from reading members left by
    // an earlier call.
    members.clear();
}

RenderGroup::RenderGroup()
{
    // Every pass bit is set except 0x100 and 0x200, so a group stays out of passes 256 and 512
    // unless the mask is changed.
    passMask = 0xFFFFFCFFu;
    kind = kKindRenderGroup;
}

int64_t RenderGroup::intersect(const double origin[3], const double direction[3], double& distance, double hit[3],
                               double normal[3])
{
    // The ids are appended during the test, so without this clear they would pile up from one ray
    // to the next.
    hits.clear();
    return intersectInstances(origin, direction, distance, hit, normal, &hits);
}

// On entry `distance` is the limit a hit must beat, and it shrinks with each nearer hit. When
// nothing beats it the result is -1 and `hit` and `distance` keep the caller's values.
int64_t RenderGroup::intersectInstances(const double origin[3], const double direction[3], double& distance,
                                        double hit[3], double normal[3], std::vector<int64_t>* hitIds)
{
    int64_t nearest = -1;
    RenderableMesh* firstMesh = groupMesh(0);
    // The list-0 mesh decides for the whole group whether meshes are tested, and only for the two
    // textured layouts; otherwise the box hit counts as the hit.
    const bool precise = preciseHit && firstMesh && (firstMesh->kind == kKindMeshTextured || firstMesh->kind == kKindMeshPackedTextured);
    for (int list = 0; list < kListCount; ++list) {
        for (const RenderInstance& instance : instances[list]) {
            int facingAxis = -1;
            const double t = rayBoxDistance(origin, direction, instance.boundsMin, instance.boundsMax, facingAxis);
            // The box test also serves as a cheap filter: the matrix inversion and mesh test below
            // run only for instances whose box the ray meets.
            if (t < 0.0)
                continue;
            double point[3] = {origin[0] + t * direction[0], origin[1] + t * direction[1],
                               origin[2] + t * direction[2]};
            double pointNormal[3] = {0.0, 0.0, 0.0};
            // The normal of a box hit faces the ray: moving towards +x it is (-1, 0, 0). For an
            // origin inside the box it stays zero.
            if (facingAxis >= 0)
                pointNormal[facingAxis] = direction[facingAxis] > 0.0 ? -1.0 : 1.0;
            if (precise) {
                RenderableMesh* mesh = groupMesh(list);
                Platform::Matrix4 inverse;
                // A list without a mesh, or a world matrix that cannot be inverted, leaves no
                // local space to test in, so the instance is passed over.
                if (!mesh || Platform::Matrix4::invert(inverse, instance.worldMatrix) == 0.0)
                    continue;
                double localOrigin[3];
                double localDirection[3];
                // The ray goes into the mesh's space rather than the mesh into the world; the
                // origin moves with the translation, the direction does not.
                transformPoint(localOrigin, inverse, origin, 1.0);
                transformPoint(localDirection, inverse, direction, 0.0);
                double localHit[3] = {0.0, 0.0, 0.0};
                double localNormal[3] = {0.0, 0.0, 0.0};
                if (!mesh->intersectLocal(localOrigin, localDirection, localHit, localNormal))
                    continue;
                transformPoint(point, instance.worldMatrix, localHit, 1.0);
                transformPoint(pointNormal, instance.worldMatrix, localNormal, 0.0);
            }
            // Each instance that passed the tests is recorded, even one farther away than the
            // nearest hit or the caller's limit.
            if (hitIds)
                hitIds->push_back(static_cast<int64_t>(instance.id));
            const double dx = point[0] - origin[0];
            const double dy = point[1] - origin[1];
            const double dz = point[2] - origin[2];
            // The length is measured in world space from the final point, because `t` depends on
            // the length of `direction` and a mesh hit can lie deeper than the box face.
            const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
            // The strict comparison keeps the earlier instance when two hits are equally far.
            if (length < distance) {
                distance = length;
                nearest = static_cast<int64_t>(instance.id);
                for (int i = 0; i < 3; ++i) {
                    hit[i] = point[i];
                    normal[i] = pointNormal[i];
                }
            }
        }
    }
    const double normalLength = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    // Normalising waits until the nearest hit is settled; the length test spares the zero normal
    // of an origin inside a box from a division by zero.
    if (nearest != -1 && normalLength > 0.0) {
        for (int i = 0; i < 3; ++i)
            normal[i] /= normalLength;
    }
    return nearest;
}

} // namespace Render
