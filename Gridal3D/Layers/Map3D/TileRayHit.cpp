// Ray and triangle tests of the terrain tile loaders.
#include "Map3D/TileRayHit.h"

#include <cfloat>
#include <cmath>

namespace Map3D {

namespace {

// Finds where a ray first meets a triangle list and merges such a hit into a running nearest
// answer. nearestTriangleHit normalises the direction, takes the indices three at a time, cuts
// each triangle's plane and keeps the closest point that lies inside. keepNearerHit then weighs
// one hit against the distance its caller carries. Neither keeps state between calls, and both
// leave the hit and normal outputs untouched when they answer no.
double dot(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

bool nearestTriangleHit(const std::vector<float>& vertices, size_t stride, size_t positionOffset,
                        const std::vector<uint16_t>& indices, const double origin[3], const double direction[3],
                        double hit[3], double normal[3])
{
    const size_t vertexCount = stride ? vertices.size() / stride : 0;
    if (vertexCount == 0 || indices.size() < 3)
        return false;
    double d[3] = {direction[0], direction[1], direction[2]};
    const double length = std::sqrt(dot(d, d));
    // A zero direction stays zero; facing is then 0 for each triangle and nothing is hit.
    if (length > 0.0)
        for (double& c : d)
            c /= length;
    double best = DBL_MAX;
    bool found = false;
    for (size_t i = 0; i + 2 < indices.size(); i += 3) {
        double corner[3][3];
        bool inside = true;
        for (int k = 0; k < 3; ++k) {
            const size_t index = indices[i + k];
            if (index >= vertexCount) {
                inside = false;
                break;
            }
            // The check above bounds just the vertex index, so the caller must keep positionOffset
            // + 3 within stride.
            const float* p = vertices.data() + index * stride + positionOffset;
            for (int axis = 0; axis < 3; ++axis)
                corner[k][axis] = p[axis];
        }
        if (!inside)
            continue;
        double e1[3], e2[3], w0[3];
        for (int axis = 0; axis < 3; ++axis) {
            e1[axis] = corner[1][axis] - corner[0][axis];
            e2[axis] = corner[2][axis] - corner[0][axis];
            w0[axis] = origin[axis] - corner[0][axis];
        }
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double facing = dot(d, n);
        // n is not normalised: its length is twice the triangle's area. The threshold therefore
        // drops tiny triangles as well as planes parallel to the ray. Both faces of a triangle
        // count.
        if (std::fabs(facing) < 1e-7)
            continue;
        const double t = -dot(w0, n) / facing;
        // Written as a negation so that a NaN is skipped too.
        if (!(t >= 0.0))
            continue;
        double p[3], w[3];
        for (int axis = 0; axis < 3; ++axis) {
            p[axis] = origin[axis] + t * d[axis];
            w[axis] = p[axis] - corner[0][axis];
        }
        const double uu = dot(e1, e1), vv = dot(e2, e2), uv = dot(e1, e2), wu = dot(w, e1), wv = dot(w, e2);
        const double den = uv * uv - uu * vv;
        // s and q are the shares of e1 and e2 in w. With e1 = (1,0,0), e2 = (0,1,0) and w =
        // (0.25,0.5,0), den is -1, s is 0.25 and q is 0.5, which is inside.
        const double s = (uv * wv - vv * wu) / den;
        const double q = (uv * wu - uu * wv) / den;
        if (!(s >= 0.0 && s <= 1.0 && q >= 0.0 && s + q <= 1.0))
            continue;
        double offset[3] = {p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
        const double distance = std::sqrt(dot(offset, offset));
        if (distance < best) {
            best = distance;
            found = true;
            for (int axis = 0; axis < 3; ++axis)
                hit[axis] = p[axis];
            const double nl = std::sqrt(dot(n, n));
            for (int axis = 0; axis < 3; ++axis)
                normal[axis] = nl > 0.0 ? n[axis] / nl : n[axis];
        }
    }
    return found;
}

int64_t keepNearerHit(bool found, const double origin[3], const double point[3], const double facing[3],
                      double& distance, double hit[3], double normal[3])
{
    if (!found)
        return -1;
    const double offset[3] = {point[0] - origin[0], point[1] - origin[1], point[2] - origin[2]};
    const double along = std::sqrt(dot(offset, offset));
    // A tie is refused, so the answer found earlier stays.
    if (along >= distance)
        return -1;
    distance = along;
    for (int axis = 0; axis < 3; ++axis) {
        hit[axis] = point[axis];
        normal[axis] = facing[axis];
    }
    return 0;
}

} // namespace Map3D
