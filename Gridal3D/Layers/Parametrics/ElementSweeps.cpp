// Swept elements: a profile revolved about an axis or extruded along a vector, a loft between
// two loops, and a stored triangle mesh. Sides are quads between copies of the profile, oriented
// by a simple outward test, with planar caps through GLU where asked.
#include "Parametrics/ElementBuild.h"
#include "Parametrics/ElementMath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Parametrics {

namespace {

constexpr float kEpsilon = std::numeric_limits<float>::epsilon();
// A sweep angle from here on is a full turn.
constexpr float kFullTurn = 6.28f;

// The diagonal of the box around points [first, last).
float extent(const Vec3* first, const Vec3* last)
{
    if (first == last)
        return 0.0f;
    Vec3 low = *first;
    Vec3 high = *first;
    for (const Vec3* p = first; p != last; ++p) {
        low = Vec3{std::min(low.x, p->x), std::min(low.y, p->y), std::min(low.z, p->z)};
        high = Vec3{std::max(high.x, p->x), std::max(high.y, p->y), std::max(high.z, p->z)};
    }
    const Vec3 d = high - low;
    return std::sqrt(dot(d, d));
}

// Whether a list of points of the given extent ends where it starts. Rounding of a computed
// closing point grows with the curve's size and with the coordinates, so the tolerance does too.
bool coincide(const Vec3& a, const Vec3& b, float size)
{
    const Vec3 d = a - b;
    const float scale = std::max(size, std::sqrt(dot(a, a)));
    return std::sqrt(dot(d, d)) <= 16.0f * kEpsilon * scale;
}

// The profile as the sweeps use it: a curved segment gives its points (its closing duplicate
// dropped when `dropClosing`), a straight one each edge as its own pair of points, so edges get
// flat normals.
std::vector<Vec3> edgePoints(const ParametricOutline& outline, bool dropClosing)
{
    std::vector<Vec3> out;
    for (const OutlineSegment& segment : outline.segments) {
        int32_t end = segment.end;
        if (segment.curved) {
            const Vec3* first = outline.points.data() + segment.first;
            if (dropClosing && end - segment.first >= 2 &&
                coincide(*first, outline.points[end - 1], extent(first, outline.points.data() + end)))
                --end;
            for (int32_t i = segment.first; i < end; ++i)
                out.push_back(outline.points[i]);
        } else {
            for (int32_t i = segment.first + 1; i < end; ++i) {
                out.push_back(outline.points[i - 1]);
                out.push_back(outline.points[i]);
            }
        }
    }
    return out;
}

bool closedList(const std::vector<Vec3>& points)
{
    return !points.empty() && coincide(points.front(), points.back(), extent(points.data(), points.data() + points.size()));
}

// One cap polygon tessellated with `normal`, each corner its own vertex carrying it. False when
// GLU failed.
bool addCap(ElementMesh& mesh, const std::vector<Vec3>& polygon, const Vec3& normal)
{
    Orvex::complexTess sink;
    tessellateContour(polygon.data(), static_cast<int32_t>(polygon.size()), normal, sink);
    if (sink.failed())
        return false;
    mesh.addCorners(sink, normal);
    return true;
}

// The profile of a sweep: the element's children flattened, every point finite.
bool profileOutline(const ElementDecoder& decoder, const ElementRecord& record, ParametricOutline& profile)
{
    if (record.link <= record.position)
        return false;
    if (!buildOutlineFromEntries(decoder, record.position + ElementDecoder::kRecordSize, record.link, profile))
        return false;
    for (const Vec3& p : profile.points) {
        if (!finite(p))
            return false;
    }
    return true;
}

// Normals of `mesh`'s vertices from its triangles, times `sign`; the triangles reversed when
// sign is -1.
void orientedNormals(ElementMesh& mesh, float sign)
{
    computeVertexNormals(mesh.positions, mesh.triangles, mesh.normals);
    for (Vec3& n : mesh.normals)
        n = sign * n;
    if (sign < 0.0f) {
        for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3)
            std::swap(mesh.triangles[t], mesh.triangles[t + 2]);
    }
}

// The cap normal of a polygon from its points 0, 1 and 3; a polygon of fewer than four points
// uses its fan normal (zero when degenerate).
Vec3 capNormal(const std::vector<Vec3>& q)
{
    if (q.size() < 4) {
        Vec3 n{};
        polygonNormal(q, n);
        return n;
    }
    return normalised(cross(q[3] - q[1], q[0] - q[1]));
}

Vec3 mean(const std::vector<Vec3>& points)
{
    Vec3 sum{};
    for (const Vec3& p : points)
        sum = sum + p;
    return (1.0f / static_cast<float>(points.size())) * sum;
}

bool isZero(const Vec3& v)
{
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

} // namespace

void buildRevolvedProfile(ElementDecoder& decoder, const ElementRecord& record)
{
    PayloadReader reader = openPayload(decoder, record);
    const uint32_t id = reader.u32();
    const Vec3 origin = reader.vec3();
    const Vec3 axis = normalised(reader.vec3());
    const float angle = reader.real();
    const bool caps = (reader.u8() & 1) != 0;
    // A zero axis would shrink the profile instead of turning it.
    if (!reader.ok() || isZero(axis))
        return;
    decoder.selectMaterial(id);
    ParametricOutline profile;
    if (!profileOutline(decoder, record, profile) || profile.points.empty())
        return;
    const bool closed = closedList(profile.points);
    const std::vector<Vec3> ring = edgePoints(profile, true);
    const uint32_t total = static_cast<uint32_t>(ring.size());
    const uint32_t rings = static_cast<uint32_t>(decoder.subdivisions(10));
    if (total == 0 || static_cast<uint64_t>(total) * rings > ElementDecoder::kMaxElementVertices)
        return;
    // A full turn closes on itself: a stored angle past 2 pi would fold the last band back.
    const bool fullTurn = angle >= kFullTurn;
    const uint32_t steps = fullTurn ? rings : rings - 1;
    const double sweep = fullTurn ? 2.0 * 3.14159265358979323846 : static_cast<double>(angle);

    ElementMesh mesh;
    mesh.positions.reserve(static_cast<size_t>(total) * rings);
    mesh.triangles.reserve(6u * rings * total);
    std::vector<Vec3> firstPoints, lastPoints;
    for (uint32_t k = 0; k < rings; ++k) {
        const double theta = sweep * k / steps;
        const float w = static_cast<float>(std::cos(theta / 2));
        const Vec3 v = static_cast<float>(std::sin(theta / 2)) * axis;
        for (const Vec3& point : ring) {
            const Vec3 p = point - origin;
            mesh.positions.push_back(origin + (w * w - dot(v, v)) * p + (2.0f * dot(v, p)) * v + (2.0f * w) * cross(v, p));
        }
        firstPoints.push_back(mesh.positions[static_cast<size_t>(k) * total]);
        lastPoints.push_back(mesh.positions.back());
    }
    for (uint32_t k = 0; k < steps; ++k) {
        const uint32_t next = (k + 1) % rings;
        for (uint32_t j = 0; j + 1 < total; ++j) {
            const uint32_t a0 = k * total + j, b0 = next * total + j;
            mesh.triangle(a0, a0 + 1, b0 + 1);
            mesh.triangle(a0, b0 + 1, b0);
        }
        if (closed) {
            const uint32_t aL = k * total + total - 1, aF = k * total, bF = next * total, bL = next * total + total - 1;
            mesh.triangle(aL, aF, bF);
            mesh.triangle(aL, bF, bL);
        }
    }
    computeVertexNormals(mesh.positions, mesh.triangles, mesh.normals);
    const Vec3 centre = mean(mesh.positions);
    const float sign = dot(mesh.positions[0] - centre, mesh.normals[0]) > 0.0f ? 1.0f : -1.0f;
    orientedNormals(mesh, sign);

    if (caps) {
        std::vector<Vec3> first = firstPoints, last = lastPoints;
        if (closed) {
            first.assign(mesh.positions.begin(), mesh.positions.begin() + total);
            last.assign(mesh.positions.end() - total, mesh.positions.end());
        }
        Vec3 n1 = normalised(sign * capNormal(first));
        Vec3 n2 = normalised(-sign * capNormal(last));
        if (closed) {
            // The caps of a closed profile close a partial turn: the first faces against the
            // turn, the last along it, whichever way the profile runs.
            const float turn = angle < 0.0f ? -1.0f : 1.0f;
            if (dot(n1, cross(axis, mean(first) - origin)) * turn > 0.0f)
                n1 = -n1;
            if (dot(n2, cross(axis, mean(last) - origin)) * turn < 0.0f)
                n2 = -n2;
        }
        // A cap without a plane (a profile end on the axis, a collinear ring) is left open.
        for (const auto& [polygon, n] : {std::make_pair(&first, n1), std::make_pair(&last, n2)}) {
            if (!isZero(n) && !addCap(mesh, *polygon, n))
                return;
        }
    }
    emitMesh(decoder, mesh);
}

void buildExtrudedProfile(ElementDecoder& decoder, const ElementRecord& record)
{
    PayloadReader reader = openPayload(decoder, record);
    const uint32_t id = reader.u32();
    const bool caps = (reader.u8() & 1) != 0;
    reader.take(3);
    const Vec3 e = reader.vec3();
    if (!reader.ok())
        return;
    decoder.selectMaterial(id);
    ParametricOutline profile;
    if (!profileOutline(decoder, record, profile) || profile.points.size() < 2)
        return;
    const bool closed = closedList(profile.points);
    Vec3 n{};
    polygonNormal(profile.points, n);
    const bool facingE = dot(n, e) > 0.0f;
    const float sign = facingE ? -1.0f : 1.0f;
    const std::vector<Vec3> ring = edgePoints(profile, true);
    const uint32_t total = static_cast<uint32_t>(ring.size());
    if (total == 0 || 2u * static_cast<uint64_t>(total) > ElementDecoder::kMaxElementVertices)
        return;

    ElementMesh mesh;
    if (caps) {
        Orvex::complexTess sink;
        tessellateContour(profile.points.data(), static_cast<int32_t>(profile.points.size()), e, sink);
        if (sink.failed())
            return;
        // GLU winds counter-clockwise about E: the bottom cap faces -E with the corners taken
        // last first, the top cap +E, whatever the profile's orientation.
        mesh.addCorners(sink, -e, Vec3{}, true);
        mesh.addCorners(sink, e, e);
    }

    ElementMesh side;
    side.positions.reserve(2u * total);
    side.triangles.reserve(6u * total + 6u);
    for (const Vec3& p : ring) {
        side.positions.push_back(p);
        side.positions.push_back(p + e);
    }
    for (uint32_t j = 0; j + 1 < total; ++j) {
        const uint32_t a = 2 * j;
        side.triangle(a, a + 1, a + 3);
        side.triangle(a, a + 3, a + 2);
    }
    if (closed) {
        const uint32_t a = 2 * (total - 1);
        side.triangle(a, a + 1, 1);
        side.triangle(a, 1, 0);
    }
    orientedNormals(side, sign);

    const uint32_t base = static_cast<uint32_t>(mesh.positions.size());
    for (size_t i = 0; i < side.positions.size(); ++i)
        mesh.add(side.positions[i], side.normals[i]);
    for (uint32_t index : side.triangles)
        mesh.triangles.push_back(base + index);
    emitMesh(decoder, mesh);
}

void buildLoft(ElementDecoder& decoder, const ElementRecord& record)
{
    PayloadReader reader = openPayload(decoder, record);
    const uint32_t id = reader.u32();
    const bool caps = reader.u32() != 0;
    if (!reader.ok())
        return;
    decoder.selectMaterial(id);
    std::vector<ParametricOutline> outlines;
    if (!faceOutlines(decoder, record, outlines) || outlines.size() != 2)
        return;
    const std::vector<Vec3> a = edgePoints(outlines[0], false);
    const std::vector<Vec3> b = edgePoints(outlines[1], false);
    const size_t n = std::max(a.size(), b.size());
    // A side without points has nothing to join (and would be read past).
    if (n < 2 || a.empty() || b.empty() || 2 * n > ElementDecoder::kMaxElementVertices)
        return;

    Vec3 fan{};
    for (size_t i = 1; i + 1 < a.size(); ++i)
        fan = fan + cross(a[i] - a[0], a[i + 1] - a[0]);
    const float s = dot(normalised(fan), a[0] - b[0]) > 0.0f ? -1.0f : 1.0f;

    ElementMesh mesh;
    mesh.positions.reserve(2 * n);
    float ia = 0.0f, ib = 0.0f;
    const float stepA = static_cast<float>(a.size()) / static_cast<float>(n);
    const float stepB = static_cast<float>(b.size()) / static_cast<float>(n);
    for (size_t k = 0; k < n; ++k) {
        // The float sums can reach the list's length on long loops.
        mesh.positions.push_back(a[std::min(static_cast<size_t>(ia), a.size() - 1)]);
        mesh.positions.push_back(b[std::min(static_cast<size_t>(ib), b.size() - 1)]);
        ia += stepA;
        ib += stepB;
    }
    for (uint32_t k = 0; k + 1 < n; ++k) {
        const uint32_t c = 2 * k;
        mesh.triangle(c, c + 2, c + 1);
        mesh.triangle(c + 3, c + 1, c + 2);
    }
    if (closedList(a) || closedList(b)) {
        const uint32_t last = static_cast<uint32_t>(2 * n);
        mesh.triangle(last - 2, 0, last - 1);
        mesh.triangle(1, last - 1, 0);
    }
    orientedNormals(mesh, s);

    // The cap normals read the first edge of each list.
    if (caps && a.size() >= 3 && b.size() >= 3) {
        const Vec3 dA = a[1] - a[0], dB = b[1] - b[0];
        const Vec3 capA = normalised(cross(dA, cross(dA, a[0] - b[0])));
        const Vec3 capB = normalised(cross(dB, cross(dB, b[0] - a[0])));
        if (!addCap(mesh, outlines[0].points, s * capA) || !addCap(mesh, outlines[1].points, s * capB))
            return;
    }
    emitMesh(decoder, mesh);
}

void buildTriangleMesh(ElementDecoder& decoder, const ElementRecord& record)
{
    PayloadReader reader = openPayload(decoder, record);
    const uint32_t id = reader.u32();
    const uint32_t indexCount = reader.u32();
    const uint32_t vertexCount = reader.u32();
    // Both counts come from the file: they must fit the bytes it holds.
    if (!reader.ok() || vertexCount > ElementDecoder::kMaxElementVertices ||
        12u * static_cast<uint64_t>(vertexCount) + 4u * static_cast<uint64_t>(indexCount) > reader.left())
        return;
    decoder.selectMaterial(id);
    ElementMesh mesh;
    mesh.positions.resize(vertexCount);
    for (Vec3& p : mesh.positions)
        p = reader.vec3();
    // A trailing partial triple is ignored; a triangle naming a vertex outside the mesh is dropped.
    mesh.triangles.reserve(indexCount / 3 * 3);
    for (uint32_t t = 0; t < indexCount / 3; ++t) {
        const int32_t i0 = reader.i32(), i1 = reader.i32(), i2 = reader.i32();
        const auto inside = [&](int32_t i) { return i >= 0 && static_cast<uint32_t>(i) < vertexCount; };
        if (inside(i0) && inside(i1) && inside(i2))
            mesh.triangle(static_cast<uint32_t>(i0), static_cast<uint32_t>(i1), static_cast<uint32_t>(i2));
    }
    if (!reader.ok())
        return;
    computeVertexNormals(mesh.positions, mesh.triangles, mesh.normals);
    emitMesh(decoder, mesh);
}

} // namespace Parametrics
