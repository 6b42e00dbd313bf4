// The element builders (planar faces, NURBS surfaces, spheres, cylinders, frustums) and the
// dispatch from an element's kind to its builder. Each builder reads its payload within the
// file and hands on nothing until its whole mesh is known good: an element that does not fit
// the file, holds or would make a non-finite number, fails in GLU or passes 16-bit indices
// emits nothing. The builders make their own indices; their values are checked per element or
// per ring where finite inputs bound them, so the mesh streams to the sinks as it is made, and
// are otherwise built aside and checked whole.
#include "Parametrics/ElementBuild.h"
#include "Parametrics/ElementDecoder.h"
#include "Parametrics/ElementMath.h"
#include "Parametrics/PayloadReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Parametrics {

void ElementMesh::addCorners(const Orvex::complexTess& sink, const Vec3& normal, const Vec3& lift, bool reversed)
{
    const uint32_t base = static_cast<uint32_t>(positions.size());
    const size_t corners = sink.triangles.size() / 3 * 3;
    for (size_t m = 0; m < corners; ++m) {
        const Vec3& p = sink.triangles[reversed ? corners - 1 - m : m]->position;
        add(p + lift, normal);
    }
    for (uint32_t m = 0; m + 2 < corners; m += 3)
        triangle(base + m, base + m + 1, base + m + 2);
}

ElementMesh& scratchMesh()
{
    thread_local ElementMesh mesh;
    mesh.positions.clear();
    mesh.normals.clear();
    mesh.triangles.clear();
    return mesh;
}

namespace {

// True when every float of the vectors is finite. An exponent of all ones (infinity, NaN) plus
// one carries into the top bit: integer steps only, which the compiler runs several at a time.
bool allFinite(const std::vector<Vec3>& values)
{
    // An empty vector may hold no storage at all: no address to read from.
    if (values.empty())
        return true;
    const size_t count = values.size() * 3;
    const float* floats = &values.data()->x;
    uint32_t carries = 0;
    for (size_t i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, floats + i, 4);
        carries |= (bits & 0x7f800000u) + 0x00800000u;
    }
    return (carries & 0x80000000u) == 0;
}

// The largest of the indices, four running maxima at a time.
uint32_t largestIndex(const std::vector<uint32_t>& indices)
{
    const uint32_t* index = indices.data();
    const size_t count = indices.size();
    uint32_t m[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        for (int k = 0; k < 4; ++k)
            m[k] = index[i + k] > m[k] ? index[i + k] : m[k];
    }
    for (; i < count; ++i)
        m[0] = index[i] > m[0] ? index[i] : m[0];
    const uint32_t a = m[0] > m[1] ? m[0] : m[1];
    const uint32_t b = m[2] > m[3] ? m[2] : m[3];
    return a > b ? a : b;
}

} // namespace

void emitMesh(ElementDecoder& decoder, const ElementMesh& mesh)
{
    static_assert(sizeof(Vec3) == 3 * sizeof(float), "a Vec3 is three packed floats");
    const bool withNormals = !mesh.normals.empty();
    const size_t count = mesh.positions.size();
    if (count > ElementDecoder::kMaxElementVertices || (withNormals && mesh.normals.size() != count))
        return;
    if (!allFinite(mesh.positions) || (withNormals && !allFinite(mesh.normals)))
        return;
    if (!mesh.triangles.empty() && largestIndex(mesh.triangles) >= count)
        return;
    const int32_t base = decoder.vertexCount();
    decoder.emitVertices(mesh.positions.data(), withNormals ? mesh.normals.data() : nullptr, count);
    decoder.emitTriangles(mesh.triangles.data(), mesh.triangles.size() / 3, base);
}

PayloadReader openPayload(const ElementDecoder& decoder, const ElementRecord& record)
{
    return PayloadReader(decoder.payload(record.payloadOffset, 0), decoder.bytesFrom(record.payloadOffset));
}

bool collectLoops(const ElementDecoder& decoder, const ElementRecord& face, std::vector<std::vector<SegmentRef>>& loops)
{
    const uint64_t end = face.link;
    if (end <= face.position)
        return false;
    uint64_t position = face.position + ElementDecoder::kRecordSize;
    while (position < end) {
        ElementRecord loop;
        if (!decoder.readRecord(position, loop))
            return false;
        if (loop.kind != 13)
            break;
        if (loop.link <= position || loop.link > end)
            return false;
        std::vector<SegmentRef> segments;
        if (!collectLoopSegments(decoder, position + ElementDecoder::kRecordSize, loop.link, segments))
            return false;
        if (!segments.empty())
            loops.push_back(std::move(segments));
        position = loop.link;
    }
    return true;
}

bool faceOutlines(const ElementDecoder& decoder, const ElementRecord& face, std::vector<ParametricOutline>& outlines)
{
    std::vector<std::vector<SegmentRef>> loops;
    return collectLoops(decoder, face, loops) && buildOutlines(decoder, loops, outlines);
}

namespace {

constexpr float kPi = 3.1415927f;
constexpr int32_t kMaxOrder = 255;

// ---- Planar face --------------------------------------------------------------------------

void buildPlanarFace(ElementDecoder& decoder, const ElementRecord& record)
{
    PayloadReader reader = openPayload(decoder, record);
    const uint32_t id = reader.u32();
    const Vec3 storedNormal = reader.vec3();
    if (!reader.ok())
        return;
    decoder.selectMaterial(id);

    std::vector<ParametricOutline> outlines;
    if (!faceOutlines(decoder, record, outlines))
        return;
    if (outlines.empty() || outlines[0].points.size() < 4)
        return;
    // Non-finite points crash GLU; more points than 16-bit indices reach are refused up front.
    size_t points = 0;
    for (const ParametricOutline& outline : outlines) {
        points += outline.points.size();
        for (const Vec3& point : outline.points) {
            if (!finite(point))
                return;
        }
    }
    if (points > ElementDecoder::kMaxElementVertices)
        return;
    Vec3 n{};
    polygonNormal(outlines[0].points, n);
    if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f)
        return;

    Orvex::complexTess main;
    {
        // Holes go through a boundary-only pass with the opposite normal, so they reach the main
        // polygon clockwise about n whatever their stored orientation.
        Orvex::holesTess holes(main);
        main.beginPolygon(n, false);
        main.beginContour();
        for (const Vec3& point : outlines[0].points)
            main.addVertex(point);
        main.endContour();
        for (size_t h = 1; h < outlines.size(); ++h) {
            holes.beginPolygon(-n, true);
            holes.beginContour();
            for (const Vec3& point : outlines[h].points)
                holes.addVertex(point);
            holes.endContour();
            holes.endPolygon();
        }
        main.endPolygon();
        if (holes.failed())
            return;
    }
    if (main.failed())
        return;

    const int32_t count = main.vertexCount();
    if (static_cast<size_t>(count) > ElementDecoder::kMaxElementVertices)
        return;
    // The pool holds the vertices GLU made too: all are checked before any goes on, and so are
    // the numbers of the corners GLU handed back.
    bool good = true;
    for (int32_t i = 0; i < count; ++i)
        good &= finite(main.vertexAt(i).position);
    const size_t corners = main.triangles.size() / 3 * 3;
    for (size_t m = 0; m < corners; ++m) {
        const int32_t index = main.triangles[m]->index;
        good &= index >= 0 && index < count;
    }
    if (!good)
        return;
    ElementDecoder::Stream out(decoder);
    for (int32_t i = 0; i < count; ++i)
        out.add(main.vertexAt(i).position, storedNormal);
    for (size_t m = 0; m < corners; m += 3) {
        out.triangle(static_cast<uint32_t>(main.triangles[m]->index), static_cast<uint32_t>(main.triangles[m + 1]->index),
                     static_cast<uint32_t>(main.triangles[m + 2]->index));
    }
}

// ---- NURBS surface ------------------------------------------------------------------------

// The non-zero basis values of one direction at t: a linear blend for two control points,
// else the B-spline window ending at t's span.
struct Basis {
    int32_t first = 0;
    int32_t count = 0;
    float values[kMaxOrder];

    void at(float t, int32_t n, int32_t order, const std::vector<float>& knots)
    {
        if (n == 2) {
            first = 0;
            count = 2;
            values[0] = 1.0f - t;
            values[1] = t;
            return;
        }
        const int32_t span = findSpan(t, n, knots.data());
        first = span - order + 1;
        count = order;
        basisWindow(t, order, knots.data(), span, values);
        for (int32_t r = 0; r < order; ++r) {
            if (first + r < 0 || !(values[r] > 0.0f))
                values[r] = 0.0f;
        }
    }
};

struct Direction {
    int32_t n = 0;
    int32_t order = 0;
    int32_t knotCount = 0;
    std::vector<float> knots;

    bool valid() const
    {
        return n >= 1 && order >= 1 && order <= n && static_cast<int64_t>(knotCount) >= static_cast<int64_t>(n) + order;
    }
    float minimum() const { return n == 2 ? 0.0f : knots[static_cast<size_t>(order - 1)]; }
    float maximum() const { return n == 2 ? 1.0f : knots[static_cast<size_t>(knotCount - order)]; }
};

// A basis kept as its terms: the control point index and value of each non-zero value of a
// valid index, in the basis's order.
struct Terms {
    std::vector<int32_t> index;
    std::vector<float> value;
    // Terms of sample j: [start[j], start[j + 1]).
    std::vector<uint32_t> start;
    // What they were worked out for: the next patch of the same direction reuses them.
    int32_t n = -1;
    int32_t order = -1;
    int32_t samples = -1;
    std::vector<float> knots;
    // The largest sum of one sample's values: how far past its control points the direction
    // can reach.
    double largestSum = 0.0;

    bool madeFor(const Direction& direction, int32_t segments) const
    {
        return n == direction.n && order == direction.order && samples == segments &&
               knots.size() == direction.knots.size() &&
               std::memcmp(knots.data(), direction.knots.data(), knots.size() * sizeof(float)) == 0;
    }
    // The bases at segments + 1 even steps over the direction's range.
    void make(const Direction& direction, int32_t segments, Basis& basis)
    {
        if (madeFor(direction, segments))
            return;
        clear();
        for (int32_t i = 0; i <= segments; ++i) {
            const float t = direction.minimum() + (direction.maximum() - direction.minimum()) * static_cast<float>(i) /
                                                      static_cast<float>(segments);
            basis.at(t, direction.n, direction.order, direction.knots);
            add(basis);
        }
        n = direction.n;
        order = direction.order;
        samples = segments;
        knots = direction.knots;
    }

    void clear()
    {
        index.clear();
        value.clear();
        start.assign(1, 0);
        largestSum = 0.0;
    }
    void add(const Basis& basis)
    {
        double sum = 0.0;
        for (int32_t c = 0; c < basis.count; ++c) {
            const int32_t column = basis.first + c;
            if (column < 0 || basis.values[c] == 0.0f)
                continue;
            index.push_back(column);
            value.push_back(basis.values[c]);
            sum += std::fabs(static_cast<double>(basis.values[c]));
        }
        start.push_back(static_cast<uint32_t>(index.size()));
        largestSum = std::max(largestSum, sum);
    }
};

// What a patch is worked out in, kept by the thread from patch to patch.
struct NurbsScratch {
    Direction u, v;
    std::vector<float> points;
    std::vector<float> rows;
    Terms termsU, termsV;
    Basis basis;
    // The grid's points and their normals' sums, row by row.
    std::vector<Vec3> grid;
    std::vector<Vec3> sums;
};

// Coordinates below this give normals' sums below the float range: a cross product of two
// differences is at most 8 * 1e18^2, six of them summed stay below 5e37.
constexpr double kGridReach = 1e18;

// The grid's points row by row (along v for each u sample), each row's vertices handed on with
// their normals as soon as the next row's triangles have added to them, then the triangles.
// The normals are computeVertexNormals' for the grid's triangles (a, b + 1, b), (a, a + 1, b + 1):
// the same sums in the same order, corners worked out from i and j instead of read from a list.
// Emitting each row while the next is worked out lets the two overlap.
template <class Out>
void nurbsMesh(Out& out, NurbsScratch& scratch, bool rational, int32_t segU, int32_t segV)
{
    const Direction& u = scratch.u;
    const Direction& v = scratch.v;
    const Terms& termsU = scratch.termsU;
    const Terms& termsV = scratch.termsV;
    const size_t stride = rational ? 4 : 3;
    const uint32_t side = static_cast<uint32_t>(segV) + 1;
    const size_t count = static_cast<size_t>(segU + 1) * side;
    scratch.grid.resize(count);
    scratch.sums.assign(count, Vec3{});
    // Per row, the homogeneous point (w x, w y, w z, w) at the current u.
    std::vector<float>& rows = scratch.rows;
    rows.assign(static_cast<size_t>(v.n) * 4, 0.0f);
    const float* points = scratch.points.data();
    const size_t columns = static_cast<size_t>(u.n);
    auto evaluate = [&](uint32_t i) {
        const uint32_t firstU = termsU.start[i];
        const uint32_t endU = termsU.start[i + 1];
        for (int32_t r = 0; r < v.n; ++r) {
            float* row = &rows[static_cast<size_t>(r) * 4];
            float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
            const float* rowPoints = points + static_cast<size_t>(r) * columns * stride;
            for (uint32_t t = firstU; t < endU; ++t) {
                const float* p = rowPoints + static_cast<size_t>(termsU.index[t]) * stride;
                const float weight = rational ? p[3] : 1.0f;
                const float b = termsU.value[t];
                x += b * weight * p[0];
                y += b * weight * p[1];
                z += b * weight * p[2];
                w += b * weight;
            }
            row[0] = x;
            row[1] = y;
            row[2] = z;
            row[3] = w;
        }
        Vec3* grid = scratch.grid.data() + static_cast<size_t>(i) * side;
        const int32_t* index = termsV.index.data();
        const float* value = termsV.value.data();
        const float* rowData = rows.data();
        for (uint32_t j = 0; j < side; ++j) {
            const uint32_t firstV = termsV.start[j];
            const uint32_t endV = termsV.start[j + 1];
            float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
            for (uint32_t t = firstV; t < endV; ++t) {
                const float* row = rowData + static_cast<size_t>(index[t]) * 4;
                const float b = value[t];
                x += b * row[0];
                y += b * row[1];
                z += b * row[2];
                w += b * row[3];
            }
            // A zero weighted sum divides by 1, as a rational curve does.
            const float inverse = rational && w != 0.0f ? 1.0f / w : 1.0f;
            grid[j] = Vec3{x * inverse, y * inverse, z * inverse};
        }
    };
    const Vec3* p = scratch.grid.data();
    Vec3* sums = scratch.sums.data();
    evaluate(0);
    for (uint32_t i = 0; i <= static_cast<uint32_t>(segU); ++i) {
        if (i < static_cast<uint32_t>(segU)) {
            evaluate(i + 1);
            for (uint32_t j = 0; j < static_cast<uint32_t>(segV); ++j) {
                const uint32_t a = i * side + j;
                const uint32_t b = a + side;
                const Vec3 first = cross(p[b + 1] - p[a], p[b] - p[a]);
                sums[a] = sums[a] + first;
                sums[b + 1] = sums[b + 1] + first;
                sums[b] = sums[b] + first;
                const Vec3 second = cross(p[a + 1] - p[a], p[b + 1] - p[a]);
                sums[a] = sums[a] + second;
                sums[a + 1] = sums[a + 1] + second;
                sums[b + 1] = sums[b + 1] + second;
            }
        }
        for (uint32_t k = i * side; k < (i + 1) * side; ++k)
            out.add(p[k], normalised(sums[k]));
    }
    for (uint32_t i = 0; i < static_cast<uint32_t>(segU); ++i) {
        for (uint32_t j = 0; j < static_cast<uint32_t>(segV); ++j) {
            const uint32_t a = i * side + j;
            const uint32_t b = a + side;
            out.triangle(a, b + 1, b);
            out.triangle(a, a + 1, b + 1);
        }
    }
}

// The homogeneous tensor-product form: weights multiply their points in both directions, so
// weights varying along u are honoured; with constant weights along u it is the row-then-column
// evaluation.
void buildNurbsSurface(ElementDecoder& decoder, const ElementRecord& record)
{
    thread_local NurbsScratch scratch;
    PayloadReader reader = openPayload(decoder, record);
    const uint32_t id = reader.u32();
    Direction& u = scratch.u;
    Direction& v = scratch.v;
    u.n = reader.i32();
    v.n = reader.i32();
    u.knotCount = reader.i32();
    v.knotCount = reader.i32();
    reader.take(4);
    u.order = reader.u8();
    v.order = reader.u8();
    reader.take(1);
    const bool rational = reader.u8() != 0;
    if (!reader.ok() || !u.valid() || !v.valid())
        return;
    const uint64_t stride = rational ? 4 : 3;
    std::vector<float>& points = scratch.points;
    if (!reader.reals(static_cast<uint64_t>(u.n) * static_cast<uint64_t>(v.n) * stride, points) ||
        !reader.reals(static_cast<uint64_t>(u.knotCount), u.knots) || !reader.reals(static_cast<uint64_t>(v.knotCount), v.knots))
        return;
    const int32_t segU = u.n == 2 ? 1 : decoder.subdivisions(12);
    const int32_t segV = v.n == 2 ? 1 : decoder.subdivisions(12);
    const size_t vertexCount = static_cast<size_t>(segU + 1) * static_cast<size_t>(segV + 1);
    if (vertexCount > ElementDecoder::kMaxElementVertices)
        return;
    decoder.selectMaterial(id);

    // The bases of both directions, each worked out once per sample.
    scratch.termsU.make(u, segU, scratch.basis);
    scratch.termsV.make(v, segV, scratch.basis);
    // Without weights a point is at most the two directions' largest sums times the largest
    // coordinate: within kGridReach every point and normal is finite, and the patch goes to the
    // sinks as it is made. Others are made aside and checked whole.
    double largest = 0.0;
    for (const float value : points)
        largest = std::max(largest, std::fabs(static_cast<double>(value)));
    if (!rational && scratch.termsU.largestSum * scratch.termsV.largestSum * largest <= kGridReach) {
        ElementDecoder::Stream stream(decoder);
        nurbsMesh(stream, scratch, rational, segU, segV);
        return;
    }
    ElementMesh& mesh = scratchMesh();
    nurbsMesh(mesh, scratch, rational, segU, segV);
    emitMesh(decoder, mesh);
}

// ---- Sphere, cylinder, frustum ------------------------------------------------------------

// A quarter of the float range: sums and differences of a few values below it stay finite.
constexpr double kSafeReach = 0.25 * static_cast<double>(std::numeric_limits<float>::max());

// True when centre + scale * (row . u) stays within kSafeReach for every u of components at
// most 1 in size, the float rounding of the dot product and the sum included. The dot product
// is taken before the scale: it must stay within reach on its own too, or a tiny radius would
// multiply an infinite one.
bool withinReach(float centre, float scale, const Vec3& row)
{
    const double sum = std::fabs(static_cast<double>(row.x)) + std::fabs(static_cast<double>(row.y)) +
                       std::fabs(static_cast<double>(row.z));
    return sum <= kSafeReach &&
           std::fabs(static_cast<double>(centre)) + std::fabs(static_cast<double>(scale)) * sum <= kSafeReach;
}

// The sines and cosines of a sphere's rows (theta) and columns (phi), taken once per element.
struct SphereAngles {
    float sinTheta[ElementDecoder::kMaxSubdivisions];
    float cosTheta[ElementDecoder::kMaxSubdivisions];
    float sinPhi[ElementDecoder::kMaxSubdivisions];
    float cosPhi[ElementDecoder::kMaxSubdivisions];
};

// `Out` is the stream to the sinks or a mesh checked before it is handed on.
template <class Out>
void sphereMesh(Out& out, const Vec3& centre, float radius, const Vec3& a, const Vec3& b, const Vec3& c, uint32_t n,
                const SphereAngles& angles)
{
    for (uint32_t i = 0; i < n; ++i) {
        const float sinTheta = angles.sinTheta[i], cosTheta = angles.cosTheta[i];
        for (uint32_t j = 0; j < n; ++j) {
            const Vec3 dir{sinTheta * angles.sinPhi[j], sinTheta * angles.cosPhi[j], cosTheta};
            const Vec3 p = centre + radius * Vec3{dot(a, dir), dot(b, dir), dot(c, dir)};
            out.add(p, normalised(p - centre));
        }
    }
    for (uint32_t i = 0; i + 1 < n; ++i) {
        for (uint32_t j = 0; j < n; ++j) {
            const uint32_t j1 = j == n - 1 ? 0 : j + 1;
            out.triangle(n * i + j, n * (i + 1) + j, n * (i + 1) + j1);
            out.triangle(n * i + j, n * (i + 1) + j1, n * i + j1);
        }
    }
}

void buildSphere(ElementDecoder& decoder, const ElementRecord& record)
{
    PayloadReader reader = openPayload(decoder, record);
    const uint32_t id = reader.u32();
    const Vec3 centre = reader.vec3();
    const float radius = reader.real();
    const Vec3 a = reader.vec3();
    const Vec3 b = reader.vec3();
    const int32_t n = decoder.subdivisions(14);
    if (!reader.ok() || static_cast<size_t>(n) * static_cast<size_t>(n) > ElementDecoder::kMaxElementVertices)
        return;
    decoder.selectMaterial(id);
    const Vec3 c = cross(a, b);
    SphereAngles angles;
    for (int32_t i = 0; i < n; ++i) {
        const float theta = kPi * static_cast<float>(i) / static_cast<float>(n - 1);
        const float phi = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(n);
        angles.sinTheta[i] = std::sin(theta);
        angles.cosTheta[i] = std::cos(theta);
        angles.sinPhi[i] = std::sin(phi);
        angles.cosPhi[i] = std::cos(phi);
    }
    // Finite inputs within reach give finite points and normals: the sphere goes to the sinks as
    // it is made. Others are made aside and checked whole.
    if (finite(c) && withinReach(centre.x, radius, a) && withinReach(centre.y, radius, b) &&
        withinReach(centre.z, radius, c)) {
        ElementDecoder::Stream stream(decoder);
        sphereMesh(stream, centre, radius, a, b, c, static_cast<uint32_t>(n), angles);
        return;
    }
    ElementMesh& mesh = scratchMesh();
    sphereMesh(mesh, centre, radius, a, b, c, static_cast<uint32_t>(n), angles);
    emitMesh(decoder, mesh);
}

// Side quads between two rings stored as pairs (ring 1 at 2k, ring 2 at 2k + 1), closed
// from the last pair back to the first.
template <class Out>
void sideTriangles(Out& out, uint32_t base, uint32_t n)
{
    for (uint32_t k = 0; k + 1 < n; ++k) {
        const uint32_t v = base + 2 * k;
        out.triangle(v, v + 3, v + 1);
        out.triangle(v, v + 2, v + 3);
    }
    const uint32_t last = base + 2 * (n - 1);
    out.triangle(last, base + 1, last + 1);
    out.triangle(last, base, base + 1);
}

// Rings of a cylinder or frustum: every value they hand on is worked out here first and
// checked, so the mesh goes to the sinks as it is assembled.
struct Rings {
    Vec3 first[ElementDecoder::kMaxSubdivisions + 1];
    Vec3 second[ElementDecoder::kMaxSubdivisions];
    Vec3 normals[ElementDecoder::kMaxSubdivisions];

    bool finiteUpTo(uint32_t n) const
    {
        bool good = true;
        for (uint32_t k = 0; k < n; ++k)
            good &= finite(first[k]) & finite(second[k]) & finite(normals[k]);
        return good;
    }
};

// The side of a ring pair: each point of both rings with its facet normal, then the quads
// between them, the last one closing the turn.
template <typename Out>
void streamSide(Out& out, const Rings& rings, uint32_t n)
{
    for (uint32_t k = 0; k < n; ++k) {
        out.add(rings.first[k], rings.normals[k]);
        out.add(rings.second[k], rings.normals[k]);
    }
    sideTriangles(out, 0, n);
}

void buildCylinder(ElementDecoder& decoder, const ElementRecord& record)
{
    PayloadReader reader = openPayload(decoder, record);
    const uint32_t id = reader.u32();
    const Vec3 centre = reader.vec3();
    const Vec3 reference = reader.vec3();
    const Vec3 axis = reader.vec3();
    const float radius = reader.real();
    const float height = reader.real();
    const bool caps = reader.u32() != 0;
    if (!reader.ok())
        return;
    decoder.selectMaterial(id);
    const int32_t n = decoder.subdivisions(16);
    // The circle as an arc record ending at 6.28: its last sample is dropped, the closing quad
    // bridges the rest of the turn.
    const float arc[12] = {centre.x, centre.y, centre.z, axis.x, axis.y, axis.z,
                           reference.x * radius, reference.y * radius, reference.z * radius, 1.0f, 0.0f, 6.28f};
    uint8_t arcBytes[sizeof arc];
    std::memcpy(arcBytes, arc, sizeof arc);
    thread_local std::vector<Vec3> ring;
    ring.clear();
    sampleEllipticArc(arcBytes, ring, n);
    ring.pop_back();
    const uint32_t count = static_cast<uint32_t>(ring.size());

    thread_local Rings rings;
    const Vec3 lift = height * axis;
    for (uint32_t k = 0; k < count; ++k) {
        rings.first[k] = ring[k];
        rings.second[k] = ring[k] + lift;
        rings.normals[k] = normalised(ring[k] - centre);
    }
    // The axis and its opposite, the cap normals, were read finite.
    if (!rings.finiteUpTo(count))
        return;
    ElementDecoder::Stream out(decoder);
    streamSide(out, rings, count);
    if (caps) {
        const uint32_t base = out.size();
        for (uint32_t k = 0; k < count; ++k) {
            out.add(rings.first[k], axis);
            out.add(rings.second[k], -axis);
        }
        for (uint32_t i = 0; i + 3 <= count; ++i)
            out.triangle(base, base + 2 * (i + 1), base + 2 * (i + 2));
        for (uint32_t i = 0; i + 3 <= count; ++i)
            out.triangle(base + 1, base + 1 + 2 * (i + 1), base + 1 + 2 * (i + 2));
    }
}

void buildFrustum(ElementDecoder& decoder, const ElementRecord& record)
{
    PayloadReader reader = openPayload(decoder, record);
    const uint32_t id = reader.u32();
    const Vec3 c1 = reader.vec3();
    const Vec3 u1 = normalised(reader.vec3());
    const Vec3 v1 = normalised(reader.vec3());
    const float r1 = reader.real();
    const Vec3 c2 = reader.vec3();
    const Vec3 u2 = normalised(reader.vec3());
    const Vec3 v2 = normalised(reader.vec3());
    const float r2 = reader.real();
    const bool caps = reader.u32() != 0;
    if (!reader.ok())
        return;
    decoder.selectMaterial(id);
    const uint32_t n = static_cast<uint32_t>(decoder.subdivisions(18));
    // P1(k) for k = 0 .. n (the last at a full turn) and P2(k), each worked out once.
    thread_local Rings rings;
    for (uint32_t k = 0; k <= n; ++k) {
        const float t = 2.0f * kPi * static_cast<float>(k) / static_cast<float>(n);
        const float cosine = std::cos(t), sine = std::sin(t);
        rings.first[k] = c1 + r1 * (cosine * u1 + sine * v1);
        if (k < n)
            rings.second[k] = c2 + r2 * (cosine * u2 + sine * v2);
    }
    for (uint32_t k = 0; k < n; ++k) {
        // The facet normal comes from the first ring, so a cone (r2 = 0) keeps its normals.
        const Vec3& p1 = rings.first[k];
        Vec3 normal = normalised(cross(p1 - rings.first[k + 1], p1 - rings.second[k]));
        if (dot(normal, p1 - c1) < 0.0f)
            normal = -normal;
        rings.normals[k] = normal;
    }
    // The centres were read finite; the cap normal is checked with the rings.
    const Vec3 a = normalised(c1 - c2);
    if (!rings.finiteUpTo(n) || !finite(a))
        return;
    ElementDecoder::Stream out(decoder);
    streamSide(out, rings, n);
    if (caps) {
        const uint32_t base = out.size();
        for (uint32_t k = 0; k < n; ++k) {
            out.add(rings.first[k], a);
            out.add(rings.second[k], -a);
        }
        const uint32_t centre1 = base + 2 * n, centre2 = centre1 + 1;
        out.add(c1, a);
        out.add(c2, -a);
        for (uint32_t i = 0; i + 1 < n; ++i) {
            const uint32_t b = base + 2 * i;
            out.triangle(centre1, b + 2, b);
            out.triangle(centre2, b + 1, b + 3);
        }
        const uint32_t last = base + 2 * (n - 1);
        out.triangle(centre1, base, last);
        out.triangle(centre2, last + 1, base + 1);
    }
}

} // namespace

int decodeParametricElement(ElementDecoder& decoder, const ElementRecord& record)
{
    switch (record.kind) {
    case 2:
        buildPlanarFace(decoder, record);
        return 1;
    case 12:
        buildNurbsSurface(decoder, record);
        return 1;
    case 14:
        buildSphere(decoder, record);
        return 1;
    case 16:
        buildCylinder(decoder, record);
        return 1;
    case 18:
        buildFrustum(decoder, record);
        return 1;
    case 5:
        buildCylindricalFace(decoder, record);
        return 1;
    case 9:
        buildExtrudedProfile(decoder, record);
        return 1;
    case 10:
        buildRevolvedProfile(decoder, record);
        return 1;
    case 15:
        buildTorusFace(decoder, record);
        return 1;
    case 19:
        buildLoft(decoder, record);
        return 1;
    case 20:
        buildTriangleMesh(decoder, record);
        return 1;
    default:
        return 0;
    }
}

} // namespace Parametrics
