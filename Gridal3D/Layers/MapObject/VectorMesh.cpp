// Bounds, placement and the ray test shared by the vector meshes.
#include "MapObject/VectorMesh.h"

#include <cmath>
#include <cstring>

namespace MapObject {

// Places vector meshes and tests rays against the vertex and index arrays they keep on the CPU.
// intersectArrays moves the ray into the mesh's own space and normalises it, nearestHit goes
// through the triangles there, and the hit point goes back out through the world matrix. That
// works only while setOrigin has set the origin and the matrix together. Releasing the device
// objects drops the buffers alone, so the arrays can still be picked against.
void VectorMesh::releaseDeviceObjects()
{
    releaseParts(*this, false);
}

void VectorMesh::setBounds(const Box3d& box)
{
    boundsMin[0] = box.min.x;
    boundsMin[1] = box.min.y;
    boundsMin[2] = box.min.z;
    boundsMax[0] = box.max.x;
    boundsMax[1] = box.max.y;
    boundsMax[2] = box.max.z;
}

// The origin is stored twice, as a vector and as the translation column of the matrix.
// intersectArrays subtracts the first and returns through the matrix, so the two must change
// together.
void VectorMesh::setOrigin(const Foundation::Vector3d& entityOrigin)
{
    origin = entityOrigin;
    placementMatrix = Platform::Matrix4::identity();
    placementMatrix.at(0, 3) = entityOrigin.x;
    placementMatrix.at(1, 3) = entityOrigin.y;
    placementMatrix.at(2, 3) = entityOrigin.z;
}

namespace {

double dot(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

bool VectorMesh::nearestHit(const PartArrays& arrays, size_t positionOffset, bool swapWinding, const double o[3],
                            const double d[3], double& best, double hit[3], double normal[3])
{
    // Also turns away a vertexSize of 0, which would divide by zero on the next line. Line
    // vertices just pass with an offset of 4: 4 + 12 = 16 bytes.
    if (arrays.vertexSize < positionOffset + 3 * sizeof(float))
        return false;
    const size_t vertexCount = arrays.vertexBytes.size() / arrays.vertexSize;
    auto position = [&](uint16_t index, double out[3]) {
        float p[3];
        // Copied out because a byte array promises no alignment for floats.
        std::memcpy(p, arrays.vertexBytes.data() + index * arrays.vertexSize + positionOffset, sizeof(p));
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
    };
    bool found = false;
    const std::vector<uint16_t>& idx = arrays.indices;
    // One or two indices left over at the end are ignored.
    for (size_t t = 0; t + 2 < idx.size(); t += 3) {
        const uint16_t i0 = idx[t];
        const uint16_t i1 = swapWinding ? idx[t + 2] : idx[t + 1];
        const uint16_t i2 = swapWinding ? idx[t + 1] : idx[t + 2];
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount)
            continue;
        double p0[3], p1[3], p2[3];
        position(i0, p0);
        position(i1, p1);
        position(i2, p2);
        const double e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const double e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        // Close to 0 when the ray runs along the triangle's plane. Only the size is tested, so
        // both faces can be hit.
        const double nd = dot(n, d);
        if (std::fabs(nd) < 1e-7)
            continue;
        const double op0[3] = {o[0] - p0[0], o[1] - p0[1], o[2] - p0[2]};
        // Distance along the ray to the plane, as d has unit length. From (0, 0, 10) looking down
        // at z = 0 with n = (0, 0, 1), it is -10 / -1 = 10. Negative values lie behind the origin.
        const double t0 = -dot(op0, n) / nd;
        if (t0 < 0.0)
            continue;
        const double P[3] = {o[0] + t0 * d[0], o[1] + t0 * d[1], o[2] + t0 * d[2]};
        const double w[3] = {P[0] - p0[0], P[1] - p0[1], P[2] - p0[2]};
        const double uu = dot(e1, e1), vv = dot(e2, e2), uv = dot(e1, e2);
        const double wu = dot(w, e1), wv = dot(w, e2);
        // Solves for the shares s of e1 and r of e2 in w. For e1 = (2, 0, 0), e2 = (0, 2, 0) and w
        // = (1, 0.5, 0), D is -16, s is 0.5 and r is 0.25, which is inside.
        const double D = uv * uv - uu * vv;
        const double s = (uv * wv - vv * wu) / D;
        const double r = (uv * wu - uu * wv) / D;
        // Written as a negated test so that a NaN from a D of 0 is rejected too.
        if (!(s >= 0.0 && s <= 1.0 && r >= 0.0 && s + r <= 1.0))
            continue;
        const double op[3] = {o[0] - P[0], o[1] - P[1], o[2] - P[2]};
        const double distance = std::sqrt(dot(op, op));
        // best comes in as the caller's limit, so only a strictly nearer hit replaces it.
        if (distance < best) {
            best = distance;
            hit[0] = P[0];
            hit[1] = P[1];
            hit[2] = P[2];
            const double length = std::sqrt(dot(n, n));
            normal[0] = n[0] / length;
            normal[1] = n[1] / length;
            normal[2] = n[2] / length;
            found = true;
        }
    }
    return found;
}

int64_t VectorMesh::intersectArrays(const PartArrays* arrays, size_t positionOffset, bool swapWinding,
                                    const double rayOrigin[3], const double rayDirection[3], double& bestDistance,
                                    double hitPoint[3], double hitNormal[3])
{
    double d[3] = {rayDirection[0], rayDirection[1], rayDirection[2]};
    const double length = std::sqrt(dot(d, d));
    // A direction of zero length stays zero; every triangle then counts as parallel and nothing is
    // hit.
    if (length > 0.0) {
        d[0] /= length;
        d[1] /= length;
        d[2] /= length;
    }
    const double o[3] = {rayOrigin[0] - origin.x, rayOrigin[1] - origin.y, rayOrigin[2] - origin.z};
    if (!arrays || arrays->indices.empty())
        return -1;
    // Works on a copy, so a miss leaves the caller's distance, point and normal as they were.
    // Passing the same bestDistance through several calls keeps the nearest hit.
    double best = bestDistance;
    double candidate[3], normal[3];
    if (!nearestHit(*arrays, positionOffset, swapWinding, o, d, best, candidate, normal))
        return -1;
    bestDistance = best;
    const Platform::Matrix4 model = worldMatrix();
    const double local[4] = {candidate[0], candidate[1], candidate[2], 1.0};
    double world[4];
    Platform::Matrix4::transform(world, model, local);
    hitPoint[0] = world[0];
    hitPoint[1] = world[1];
    hitPoint[2] = world[2];
    hitNormal[0] = normal[0];
    hitNormal[1] = normal[1];
    hitNormal[2] = normal[2];
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(id) & 0xffffffffu));
}

} // namespace MapObject
