// The element decoder into recording sinks: id numbering and dispatch, curve sampling and the
// B-spline basis, the tessellation sinks, planar faces with holes, NURBS surfaces (rational ones
// in homogeneous form), spheres, cylinders and frustums, and hostile elements that must emit
// nothing without crashing.
#include "Parametrics/ElementDecoder.h"
#include "Parametrics/LeafFile.h"

#include "support/ElementRecording.h"
#include "support/ParametricLeafWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace testsupport;
using Parametrics::ElementDecoder;
using Parametrics::ElementRecord;
using Parametrics::Vec3;

namespace {

constexpr float kPi = 3.14159265f;
// Size of one record in bytes. The record area starts 8 bytes into a file, so record i begins at
// offset i * R inside the area and at byte 8 + i * R of the file; the entry ranges and the hand
// patched payload positions below are built on that.
constexpr uint64_t R = LeafFileWriter::kRecord;

// The textbook recursion, as reference for the level-by-level basis.
float recursiveBasis(float u, int i, int k, const float* knots, int span)
{
    // At order 1 the basis is decided by the span the caller found, not by comparing u with the
    // knots. Repeated knots and the end of the domain therefore get one answer, the same one that
    // is passed to basisValue.
    if (k == 1)
        return i == span ? 1.0f : 0.0f;
    // A zero width knot interval drops its term instead of dividing 0 by 0. With knots 0, 0, 0,
    // 0.5, 1, u = 0.25, k = 2 and span 2: for i = 1, a is 0 and only right counts, (0.5 - 0.25) /
    // 0.5 = 0.5; for i = 2, left gives the other 0.5, and the two sum to 1.
    const float a = knots[i + k - 1] - knots[i], b = knots[i + k] - knots[i + 1];
    const float left = a > 0 ? (u - knots[i]) / a * recursiveBasis(u, i, k - 1, knots, span) : 0.0f;
    const float right = b > 0 ? (knots[i + k] - u) / b * recursiveBasis(u, i + 1, k - 1, knots, span) : 0.0f;
    return left + right;
}

// ---- Ids and dispatch ---------------------------------------------------------------------

TEST(ElementDispatch, IdsAreNumberedByFirstAppearanceUnlessKept)
{
    LeafFileWriter writer;
    // Id 70 comes twice with another id between, so numbering by position or by change of id would
    // show up.
    for (uint32_t id : {70u, 12u, 70u, 9u})
        writer.element(14, sphereElement(id, {0, 0, 0}, 1), 0);
    const std::vector<uint8_t> file = writer.terminator().bytes();
    for (bool keep : {false, true}) {
        Decoding d(file, 2, keep);
        std::vector<uint32_t> ids;
        for (uint64_t i = 0; i < 4; ++i) {
            EXPECT_EQ(1, d.decode(i));
            ids.push_back(d.out.ids.back());
            d.next();
        }
        // Without keep, 70 becomes 0, 12 becomes 1, the second 70 finds its 0 again and 9 becomes
        // 2, which leaves three entries in the map. With keep the stored ids pass through and the
        // map stays empty.
        EXPECT_EQ(keep ? std::vector<uint32_t>({70, 12, 70, 9}) : std::vector<uint32_t>({0, 1, 0, 2}), ids);
        EXPECT_EQ(keep ? 0u : 3u, d.decoder.materialMap().size());
    }
}

TEST(ElementDispatch, OnlyKindsWithABuilderAnswer)
{
    // The payload is that of a good sphere each time, so the kind byte alone makes the decoder
    // answer 0. Among these are the curve kinds 3, 4, 7, 11 and 21, the group 8 and the loop 13,
    // which are read as parts of a face and not as elements of their own.
    for (uint8_t kind : {0, 1, 3, 4, 7, 8, 11, 13, 17, 21, 22, 255}) {
        Decoding d(single(kind, sphereElement(1, {0, 0, 0}, 1)));
        EXPECT_EQ(0, d.decode()) << int(kind);
        EXPECT_TRUE(d.out.empty()) << int(kind);
    }
}

TEST(ElementDispatch, SubdivisionsAreClampedToTwoAndTwoHundredFiftySix)
{
    const std::vector<uint8_t> file = single(14, sphereElement(1, {0, 0, 0}, 1));
    // A sphere has subdivisions x subdivisions vertices, so each of these requests, raised to 2,
    // has to give 4.
    for (int32_t asked : {-5, 0, 1, 2}) {
        Decoding d(file, asked);
        EXPECT_EQ(2, d.decoder.subdivisions(14));
        d.decode();
        EXPECT_EQ(4u, d.out.vertices.size()) << asked;
    }
    // 256 x 256 sphere vertices pass 16-bit indices: the sphere emits nothing.
    Decoding large(file, 100000);
    // 100000 is cut to 256, and 256 x 256 = 65536 vertices. decode still answers 1: the result
    // tells that the kind has a builder, not that anything was emitted, so a caller can't take 1
    // as proof of output.
    EXPECT_EQ(256, large.decoder.subdivisions(4));
    EXPECT_EQ(1, large.decode());
    EXPECT_TRUE(large.out.empty());
}

// ---- Curves -------------------------------------------------------------------------------

TEST(ElementCurves, EllipticArcSamples)
{
    struct Case {
        float start, end;
        size_t points;
        bool full;
    };
    // The second arc ends at a smaller angle than it starts, so it has to run on through 2 pi
    // instead of backwards. The last one stops about 0.013 short of a full turn and must not be
    // reported as full, while exactly 2 * kPi must.
    for (const Case& c : {Case{0, kPi / 2, 17, false}, Case{3 * kPi / 2, kPi / 2, 16, false}, Case{0, 2 * kPi, 17, true},
                          Case{0, 6.27f, 17, false}}) {
        std::vector<Vec3> out;
        // The second vector has length 5, yet the points are expected 2 from the centre, the
        // length of the third one: the plane's normal gives a direction and its length must not
        // scale the curve.
        const std::vector<uint8_t> arc = arcSegment({1, 2, 3}, {0, 0, 5}, {2, 0, 0}, 1, c.start, c.end);
        EXPECT_EQ(c.full, Parametrics::sampleEllipticArc(arc.data(), out, 16));
        ASSERT_EQ(c.points, out.size()) << c.start << " " << c.end;
        const float startAngle = std::atan2(out.front().y - 2, out.front().x - 1);
        // atan2 answers between -pi and pi, so the stored start angle is folded into that range
        // first: 3 pi / 2 becomes -pi / 2.
        EXPECT_NEAR(std::remainder(c.start, 2 * kPi), startAngle, 1e-5f);
        for (const Vec3& p : out) {
            EXPECT_NEAR(3.0f, p.z, 1e-6f);
            EXPECT_NEAR(2.0f, std::hypot(p.x - 1, p.y - 2), 1e-5f);
        }
    }
    // The point at pi/2 of a circle in z = 3 is centre + (0, 2, 0); ratio 0.5 halves it.
    for (float ratio : {1.0f, 0.5f}) {
        std::vector<Vec3> out;
        const std::vector<uint8_t> arc = arcSegment({1, 2, 3}, {0, 0, 5}, {2, 0, 0}, ratio, kPi / 2, kPi);
        Parametrics::sampleEllipticArc(arc.data(), out, 2);
        // The first sample is the start angle itself, so y is 4 for ratio 1 and 3 for ratio 0.5.
        expectNear(Vec3{1, 2 + 2 * ratio, 3}, out.front());
    }
}

TEST(ElementCurves, BasisLevelByLevelEqualsTheRecursion)
{
    // Twelve knots are just enough for n = 8 at order 4, where the last basis reads knots[7 + 4].
    // The triple 0, double 1 and fourfold 3 make empty intervals, and the values of u fall inside
    // intervals, on single and repeated knots and on the domain's end at 3.
    const float knots[] = {0, 0, 0, 0.5f, 1, 1, 2, 3, 3, 3, 3, 4};
    const int n = 8;
    for (int k = 1; k <= 4; ++k) {
        for (float u : {0.0f, 0.25f, 0.5f, 0.99f, 1.0f, 1.5f, 2.7f, 3.0f}) {
            // Both sides get the same span, so the comparison is about the basis alone and a
            // different choice of span at a repeated knot can't make them disagree.
            const int span = Parametrics::findSpan(u, n, knots);
            for (int i = 0; i < n; ++i)
                EXPECT_FLOAT_EQ(recursiveBasis(u, i, k, knots, span), Parametrics::basisValue(u, i, k, knots, span))
                    << "k " << k << " u " << u << " i " << i;
        }
    }
}

TEST(ElementCurves, SplineSegments)
{
    // Two control points: the end points only, whatever the count.
    std::vector<Vec3> ends;
    // The arguments are count, order, rational flag, points and knots; the four knots are count +
    // order. Sixteen samples are asked for and two must come back.
    const std::vector<uint8_t> two = splineSegment(2, 2, false, {1, 1, 1, 3, 5, 7}, {0, 0, 1, 1});
    ASSERT_TRUE(Parametrics::sampleCurve(ends, two.data(), two.size(), 16));
    ASSERT_EQ(2u, ends.size());
    expectNear(Vec3{1, 1, 1}, ends[0]);
    expectNear(Vec3{3, 5, 7}, ends[1]);

    // Two control points blend linearly without reading the knots.
    float blend[3];
    const float pair[6] = {4, 0, 0, 0, 8, 4};
    // The blend is 0.75 x (4, 0, 0) + 0.25 x (0, 8, 4) = (3, 2, 1). The null knot pointer would
    // crash an evaluator that looked up a span first.
    Parametrics::evaluateCurvePoint(blend, 0.25f, 2, 2, pair, nullptr);
    expectNear(Vec3{3, 2, 1}, Vec3{blend[0], blend[1], blend[2]});

    // A rational quadratic quarter circle lies on the circle.
    const float w = std::sqrt(0.5f);
    std::vector<Vec3> arc;
    // Points are stored as x, y, z, weight with the position not multiplied by the weight. At u =
    // 0.5 the bases are 0.25, 0.5, 0.25: x and y sum to 0.25 + 0.5 x 0.7071 = 0.6036, the weights
    // to 0.8536, and the quotient 0.7071 lies on the unit circle.
    const std::vector<uint8_t> quarter = splineSegment(3, 3, true, {1, 0, 0, 1, 1, 1, 0, w, 0, 1, 0, 1}, {0, 0, 0, 1, 1, 1});
    ASSERT_TRUE(Parametrics::sampleCurve(arc, quarter.data(), quarter.size(), 9));
    ASSERT_EQ(9u, arc.size());
    for (const Vec3& p : arc)
        EXPECT_NEAR(1.0f, length(p), 1e-5f);
    expectNear(Vec3{0, 1, 0}, arc.back());

    // A zero weighted sum divides by 1: the plain sum of (basis x weight) x point.
    Vec3 out{9, 9, 9};
    // With every weight 0 each product is 0, so the point is the origin. The 9s in the output show
    // that it was really written and not left alone.
    const float zeroWeights[] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
    const float knots[] = {0, 0, 0, 1, 1, 1};
    Parametrics::evaluateRationalCurvePoint(out, 0.5f, 3, 3, zeroWeights, knots);
    expectNear(Vec3{0, 0, 0}, out);

    // Orders no knot vector can carry are refused; a high order is computed, not recursed.
    std::vector<float> many(22 * 3, 1.0f), knots22(44);
    // Half zeros and half ones: for 22 points of order 22 this is a knot vector clamped at both
    // ends with a single interval between.
    for (size_t i = 0; i < knots22.size(); ++i)
        knots22[i] = i < 22 ? 0.0f : 1.0f;
    struct Case {
        uint32_t count;
        uint8_t order;
        size_t knotCount;
        bool accepted;
    };
    // The accepted case needs exactly 22 + 22 = 44 knots. The others fail one condition each way:
    // order 0, an order above the point count (23 of 22, and 255 of 3), and a vector one knot
    // short at 43.
    for (const Case& c : {Case{22, 22, 44, true}, Case{22, 0, 44, false}, Case{22, 23, 44, false}, Case{22, 22, 43, false},
                          Case{3, 255, 44, false}}) {
        std::vector<float> points(static_cast<size_t>(c.count) * 3, 1.0f);
        const std::vector<uint8_t> s =
            splineSegment(c.count, c.order, false, points, std::vector<float>(knots22.begin(), knots22.begin() + c.knotCount));
        std::vector<Vec3> sampled;
        EXPECT_EQ(c.accepted, Parametrics::sampleCurve(sampled, s.data(), s.size(), 256)) << int(c.order);
        // All control points are (1, 1, 1) and the bases sum to 1, so every sample must be that
        // point again. The wider tolerance leaves room for the rounding that builds up over 22
        // levels.
        for (const Vec3& p : sampled)
            expectNear(Vec3{1, 1, 1}, p, 1e-4f);
    }
    // A rational curve above 1024 control points is refused.
    std::vector<float> heavy(1025 * 4, 1.0f), heavyKnots(1027, 0.0f);
    const std::vector<uint8_t> big = splineSegment(1025, 2, true, heavy, heavyKnots);
    std::vector<Vec3> none;
    EXPECT_FALSE(Parametrics::sampleCurve(none, big.data(), big.size(), 16));
}

TEST(ElementCurves, GroupsAreDescendedOtherKindsSkippedWithTheirSubtree)
{
    LeafFileWriter writer;
    // The last argument of element counts all records below it, not just direct children. The
    // seven records here are entries 0 to 6, which is why the walk covers 0 to 7 * R.
    writer.element(8, {}, 2);                                  // group of two lines
    writer.element(3, lineSegment({0, 0, 0}, {1, 0, 0}), 0);
    writer.element(3, lineSegment({1, 0, 0}, {1, 1, 0}), 0);
    writer.element(14, sphereElement(1, {0, 0, 0}, 1), 1);     // skipped with its child
    writer.element(3, lineSegment({5, 5, 5}, {6, 6, 6}), 0);
    writer.element(21, splineSegment(2, 2, false, {1, 1, 0, 0, 0, 0}, {0, 0, 1, 1}), 0);
    writer.element(11, splineSegment(2, 2, false, {1, 1, 0, 0, 0, 0}, {0, 0, 1, 1}), 0);
    const std::vector<uint8_t> file = writer.bytes();
    Decoding d(file);
    std::vector<Parametrics::SegmentRef> segments;
    ASSERT_TRUE(Parametrics::collectLoopSegments(d.decoder, 0, 7 * R, segments));
    Parametrics::ParametricOutline outline;
    ASSERT_TRUE(Parametrics::buildOutlineFromEntries(d.decoder, 0, 7 * R, outline));
    // Of the five lines and splines that could count, the one from (5, 5, 5) lies under the sphere
    // and must go with it. The group itself leaves no segment, only its two lines, and the order
    // of the file is kept.
    ASSERT_EQ(4u, outline.segments.size());
    EXPECT_EQ((std::vector<int32_t>{3, 3, 21, 11}),
              (std::vector<int32_t>{outline.segments[0].type, outline.segments[1].type, outline.segments[2].type,
                                    outline.segments[3].type}));
    // Curved follows the kind of segment and not its shape: the spline of two points is straight
    // but still counts as curved.
    EXPECT_EQ(0, outline.segments[1].curved);
    EXPECT_EQ(1, outline.segments[2].curved);
    // Each of the four segments adds its own two end points, shared corners included. Kinds 21 and
    // 11 hold the same payload here, so points 4 and 5 have to come out again as 6 and 7.
    ASSERT_EQ(8u, outline.points.size());
    expectNear(outline.points[4], outline.points[6]);
    expectNear(outline.points[5], outline.points[7]);

    // A stretch that a link leaves, or a link back, stops the walk as a failure.
    segments.clear();
    // Record 3 is the sphere, whose subtree ends at 5 * R. The range given stops at 4 * R, so
    // skipping the sphere would step outside it.
    EXPECT_FALSE(Parametrics::collectLoopSegments(d.decoder, 3 * R, 4 * R, segments));
}

TEST(ElementCurves, NormalsAndMatrices)
{
    std::vector<Vec3> normals;
    // The fourth vertex belongs to no triangle. Its sum stays zero and has to be handed back as
    // zero, not as the NaN that normalising a zero vector would give.
    Parametrics::computeVertexNormals({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {0, 1, 2}, normals);
    ASSERT_EQ(4u, normals.size());
    for (int i = 0; i < 3; ++i)
        expectNear(Vec3{0, 0, 1}, normals[i]);
    expectNear(Vec3{0, 0, 0}, normals[3]);

    Vec3 n{};
    // The loop repeats its first point at the end, as a closed outline may; the zero length edge
    // must not disturb the result. Counter-clockwise corners give +z.
    Parametrics::polygonNormal({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}, n);
    expectNear(Vec3{0, 0, 1}, n);
    Vec3 untouched{7, 7, 7};
    // Points on one line have no normal. The output then keeps what it held, so a caller must put
    // a usable fallback there before the call.
    Parametrics::polygonNormal({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, untouched);
    expectNear(Vec3{7, 7, 7}, untouched);

    // The signed areas are -4 and +4. Index 0 shows that the size counts without its sign and that
    // the first of two equal loops wins.
    EXPECT_EQ(0u, Parametrics::largestLoopIndex({{{0, 0}, {0, 2}, {2, 2}, {2, 0}}, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}}));
    // Two points enclose nothing, so the triangle of area 0.5 wins from second place.
    EXPECT_EQ(1u, Parametrics::largestLoopIndex({{{0, 0}, {1, 1}}, {{0, 0}, {1, 0}, {0, 1}}}));

    // Scales 2, 4, 8 with the offsets 1, 2, 3 in the last column. The first row maps x to 2x + 1,
    // so the first row of the inverse is 0.5, 0, 0, -0.5. The loops below multiply both matrices
    // and compare with the identity.
    const float m[16] = {2, 0, 0, 1, 0, 4, 0, 2, 0, 0, 8, 3, 0, 0, 0, 1};
    float inverse[16];
    EXPECT_TRUE(Parametrics::invertMatrix4(inverse, m));
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += m[r * 4 + k] * inverse[k * 4 + c];
            EXPECT_NEAR(r == c ? 1.0f : 0.0f, sum, 1e-6f);
        }
    }
    // A singular matrix gives zeros, never what the output held.
    float zeroed[16];
    std::fill(std::begin(zeroed), std::end(zeroed), 42.0f);
    // The second row is twice the first, so the determinant is 0.
    const float singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_FALSE(Parametrics::invertMatrix4(zeroed, singular));
    for (float value : zeroed)
        EXPECT_EQ(0.0f, value);
}

// ---- Tessellation sinks -------------------------------------------------------------------

struct Probe : Orvex::complexTess {
    using complexTess::onBegin;
    using complexTess::onEnd;
    using complexTess::onVertex;
};

TEST(ElementSinks, PrimitivesBecomeTrianglesAndThePoolGrowsInBlocks)
{
    Probe sink;
    std::vector<Orvex::tessBase::IndxVertex*> v;
    // The addresses are compared after all 65 vertices exist. Growth must not move the earlier
    // ones, because raw pointers to them are already held, here in v and in use by GLU during a
    // polygon.
    for (int i = 0; i < 65; ++i)
        v.push_back(sink.poolVertex());
    EXPECT_EQ(64, v[64]->index);
    EXPECT_EQ(v[64], &sink.vertexAt(64));
    EXPECT_EQ(v[63], &sink.vertexAt(63));

    // Plays GLU's part for one primitive: begin with a type, pass the vertices, end. The triangles
    // are cleared first because the sink collects over all primitives of a polygon; the result
    // lists three indices for each triangle.
    auto run = [&](unsigned type, int count) {
        sink.triangles.clear();
        sink.onBegin(type);
        for (int i = 0; i < count; ++i)
            sink.onVertex(v[i]);
        sink.onEnd();
        std::vector<int32_t> out;
        for (auto* vertex : sink.triangles)
            out.push_back(vertex->index);
        return out;
    };
    // Type 5 is a strip: its second triangle comes out as 1, 3, 2 and not 1, 2, 3, since every
    // other triangle of a strip has the opposite winding and must be turned. Type 6 is a fan
    // around vertex 0, type 4 holds separate triangles.
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 1, 3, 2, 2, 3, 4}), run(5, 5));
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 0, 2, 3}), run(6, 4));
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 4, 5}), run(4, 6));
    // Two vertices make no triangle in a strip or a fan, and type 2, GL's line loop, has no area
    // to fill, so five vertices still give nothing.
    EXPECT_TRUE(run(5, 2).empty());
    EXPECT_TRUE(run(6, 2).empty());
    EXPECT_TRUE(run(2, 5).empty());
}

TEST(ElementSinks, CrossingContourGetsACombinedVertex)
{
    // A bow tie: GLU adds the crossing at (1, 1) as a pool vertex of index 4.
    Orvex::complexTess sink;
    // The edge from (0, 0) to (2, 2) crosses the one from (2, 0) to (0, 2). What remains is two
    // triangles meeting at the crossing; the list holds vertices, hence 6 entries.
    const Vec3 points[] = {{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}};
    Parametrics::tessellateContour(points, 4, Vec3{0, 0, 1}, sink);
    EXPECT_FALSE(sink.failed());
    ASSERT_EQ(5, sink.vertexCount());
    expectNear(Vec3{1, 1, 0}, sink.vertexAt(4).position);
    EXPECT_EQ(6u, sink.triangles.size());
}

TEST(ElementSinks, ATessellatorAfterOneLeftOpenOrBoundaryOnlyStartsClean)
{
    // The thread keeps GLU tessellators between sinks: one dropped inside its polygon, and one
    // that ran a boundary-only pass, must not leave an error or the boundary mode to the next.
    const Vec3 square[] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    // Round 0 abandons the sink after a single vertex with contour and polygon still open. Round 1
    // finishes its polygon properly, but with the boundary-only flag set.
    for (int round = 0; round < 2; ++round) {
        {
            // The inner scope matters: this sink has to be destroyed before the next one is made,
            // or its tessellator would still be in use and could not be handed on.
            Orvex::complexTess dropped;
            dropped.beginPolygon(Vec3{0, 0, 1}, round == 1);
            dropped.beginContour();
            dropped.addVertex(square[0]);
            if (round == 1) {
                for (int i = 1; i < 4; ++i)
                    dropped.addVertex(square[i]);
                dropped.endContour();
                dropped.endPolygon();
            }
        }
        Orvex::complexTess next;
        Parametrics::tessellateContour(square, 4, Vec3{0, 0, 1}, next);
        EXPECT_FALSE(next.failed()) << round;
        // Two triangles for the square. Were the boundary mode still set, GLU would deliver a line
        // loop, which the sink turns into no triangles at all.
        EXPECT_EQ(6u, next.triangles.size()) << round;
    }
}

// ---- Faces --------------------------------------------------------------------------------

const std::vector<Point3> kOuter = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};
// Listed counter-clockwise like the outer square, so nothing in the order of its points marks it
// as a hole. It takes 2 x 2 = 4 from the outer 16, which leaves the 12 expected below.
const std::vector<Point3> kInner = {{1, 1, 0}, {3, 1, 0}, {3, 3, 0}, {1, 3, 0}};

TEST(ElementFaces, SquareFaceAndRingWithTheStoredNormal)
{
    {
        LeafFileWriter writer;
        // The stored normal has length 2 and is expected back with length 2: faces emit it as
        // stored, without normalising it.
        Decoding d(writeFace(writer, 5, {0, 0, 2}, {lineLoop(kOuter)}).terminator().bytes());
        EXPECT_EQ(1, d.decode());
        // Only triangles that cover some area are counted, as GLU may add degenerate ones. Two of
        // them with a total of 16 and corners only at 0 or 4 make up the square.
        EXPECT_EQ(2u, d.out.coveringTriangles());
        EXPECT_NEAR(16.0, d.out.area(), 1e-5);
        for (const auto& t : d.out.triangles) {
            for (int32_t index : t) {
                const Vec3& p = d.out.vertices[index];
                EXPECT_TRUE((p.x == 0 || p.x == 4) && (p.y == 0 || p.y == 4)) << p.x << " " << p.y;
            }
        }
        for (const Vec3& n : d.out.normals)
            expectNear(Vec3{0, 0, 2}, n);
    }
    // A hole stored in the outer loop's orientation still cuts the face.
    LeafFileWriter writer;
    Decoding d(writeFace(writer, 5, {0, 0, 1}, {lineLoop(kOuter), lineLoop(kInner)}).terminator().bytes());
    EXPECT_EQ(1, d.decode());
    EXPECT_NEAR(12.0, d.out.area(), 1e-4);
    // The area alone could be right with the hole filled and a piece missing elsewhere, so the
    // centre of each triangle is also checked against the hole.
    for (const auto& t : d.out.triangles) {
        const Vec3 &a = d.out.vertices[t[0]], &b = d.out.vertices[t[1]], &c = d.out.vertices[t[2]];
        const float cx = (a.x + b.x + c.x) / 3, cy = (a.y + b.y + c.y) / 3;
        EXPECT_FALSE(cx > 1 && cx < 3 && cy > 1 && cy < 3) << "a triangle inside the hole";
    }
}

TEST(ElementFaces, CurvedAndMixedLoops)
{
    // A full circle as one arc is a 16-gon; a polyline and a two-point spline close a triangle.
    LeafFileWriter writer;
    // A polygon of 16 corners splits into 16 - 2 = 14 triangles. Its area is that of 16 slices
    // with two sides of length 1, about 3.06 and not pi.
    writeFace(writer, 1, {0, 0, 1}, {{{4, arcSegment({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1, 0, 2 * kPi)}}});
    writeFace(writer, 1, {0, 0, 1},
              {{{7, polylineSegment({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}})},
                {21, splineSegment(2, 2, false, {2, 2, 0, 0, 0, 0}, {0, 0, 1, 1})}}});
    Decoding d(writer.terminator().bytes());
    d.decode(0);
    EXPECT_EQ(14u, d.out.coveringTriangles());
    EXPECT_NEAR(16 * 0.5 * std::sin(2 * kPi / 16), d.out.area(), 1e-4);
    d.next();
    // The first face takes records 0 to 2 (face, loop, arc), so the second starts at record 3. Its
    // polyline runs to (2, 2) and the spline leads back to (0, 0), a triangle of area 2.
    d.decode(3);
    EXPECT_NEAR(2.0, d.out.area(), 1e-5);
}

// ---- NURBS --------------------------------------------------------------------------------

TEST(ElementNurbs, PatchesGridsAndWeights)
{
    {
        // Control points are stored with u running fastest, (1, 0, 0) being the second one, while
        // the output grid has v running fastest. The same corner is therefore vertex 2 of the
        // output. Two points in a direction make a single segment, so there are only 4 vertices.
        Decoding d(single(12, nurbsElement(1, 2, 2, 2, 2, false, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 0, 1, 1},
                                           {0, 0, 1, 1})));
        d.decode();
        ASSERT_EQ(4u, d.out.vertices.size());
        EXPECT_EQ((std::vector<std::array<int32_t, 3>>{{0, 3, 2}, {0, 1, 3}}), d.out.triangles);
        expectNear(Vec3{1, 0, 0}, d.out.vertices[2]);
        // Grid index i (along u) x (segV + 1) + j: the triangles wind clockwise about +z here.
        for (const Vec3& n : d.out.normals)
            expectNear(Vec3{0, 0, -1}, n);
    }
    // A 4 x 4 cubic patch: 17 x 17 vertices, 512 triangles; weights of 1 change nothing.
    std::vector<float> plain, weighted;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const float z = static_cast<float>((r * 3 + c * 5) % 4);
            plain.insert(plain.end(), {float(c), float(r), z});
            weighted.insert(weighted.end(), {float(c), float(r), z, 1.0f});
        }
    }
    const std::vector<float> knots = {0, 0, 0, 0, 1, 1, 1, 1};
    Decoding a(single(12, nurbsElement(1, 4, 4, 4, 4, false, plain, knots, knots)));
    Decoding b(single(12, nurbsElement(1, 4, 4, 4, 4, true, weighted, knots, knots)));
    a.decode();
    b.decode();
    // Sixteen segments in each direction give 17 x 17 vertices and 2 x 16 x 16 triangles. Vertex 0
    // is the first control point exactly, since four equal knots at the start pin the surface to
    // it.
    ASSERT_EQ(289u, a.out.vertices.size());
    EXPECT_EQ(512u, a.out.triangles.size());
    expectNear(Vec3{0, 0, 0}, a.out.vertices[0]);
    ASSERT_EQ(a.out.vertices.size(), b.out.vertices.size());
    for (size_t i = 0; i < a.out.vertices.size(); ++i)
        expectNear(a.out.vertices[i], b.out.vertices[i]);

    // Weights varying along u: a rational quarter circle in u, extruded in v, stays a circle.
    const float w = std::sqrt(0.5f);
    // The quarter circle twice, at z = 0 and z = 1. Ignoring the weights would put the middle of
    // the arc at radius 1.06, and multiplying without the final division at 0.85, so both slips
    // would leave the circle.
    const std::vector<float> quarter = {1, 0, 0, 1, 1, 1, 0, w, 0, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, w, 0, 1, 1, 1};
    Decoding c(single(12, nurbsElement(1, 3, 2, 3, 2, true, quarter, {0, 0, 0, 1, 1, 1}, {0, 0, 1, 1})));
    c.decode();
    // Sixteen segments along the curved u but one along v, where there are only two control
    // points: 17 x 2 vertices.
    ASSERT_EQ(34u, c.out.vertices.size());
    for (const Vec3& p : c.out.vertices)
        EXPECT_NEAR(1.0f, std::hypot(p.x, p.y), 1e-5f) << p.x << " " << p.y << " " << p.z;
}

TEST(ElementNurbs, APatchAfterOneWithOtherKnotsHasItsOwnBases)
{
    // The same points and counts, only the inner knot moved: bases kept from one patch must not
    // serve the next one, and the first patch decoded again comes out the same to the bit.
    std::vector<float> points;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c)
            points.insert(points.end(), {float(c), float(r), float((r * 3 + c * 5) % 4)});
    }
    // Seven knots for 4 points of order 3 in both vectors; sizes and orders agree, so only a
    // comparison of the knot values themselves can tell the patches apart.
    const std::vector<float> early = {0, 0, 0, 0.2f, 1, 1, 1}, late = {0, 0, 0, 0.8f, 1, 1, 1};
    Decoding first(single(12, nurbsElement(1, 4, 4, 3, 3, false, points, early, early)));
    Decoding second(single(12, nurbsElement(1, 4, 4, 3, 3, false, points, late, late)));
    Decoding again(single(12, nurbsElement(1, 4, 4, 3, 3, false, points, early, early)));
    // The order is the point: early, late, early again. The second decode would show bases left by
    // the first, and the third those left by the second.
    first.decode();
    second.decode();
    again.decode();
    ASSERT_EQ(289u, first.out.vertices.size());
    ASSERT_EQ(289u, second.out.vertices.size());
    ASSERT_EQ(289u, again.out.vertices.size());
    // Vertex 144 = 8 x 17 + 8 is the middle of the grid. At parameter 0.5 the x of the surface is
    // about 1.83 with the knot at 0.2 and 1.17 with it at 0.8, so the limit of 0.1 is passed by
    // far unless the bases were shared.
    const Vec3 middle = first.out.vertices[144], moved = second.out.vertices[144];
    EXPECT_GT(std::fabs(middle.x - moved.x) + std::fabs(middle.y - moved.y), 0.1f);
    for (size_t i = 0; i < first.out.vertices.size(); ++i) {
        // Compared exactly and without a tolerance: the same input must take the same arithmetic
        // path, whatever was decoded in between.
        EXPECT_EQ(first.out.vertices[i].x, again.out.vertices[i].x) << i;
        EXPECT_EQ(first.out.vertices[i].y, again.out.vertices[i].y) << i;
        EXPECT_EQ(first.out.vertices[i].z, again.out.vertices[i].z) << i;
    }
}

// ---- Solids -------------------------------------------------------------------------------

TEST(ElementSolids, SphereCylinderAndFrustum)
{
    Decoding sphere(single(14, sphereElement(1, {1, 2, 3}, 2, {1, 0, 0}, {0, 1, 0})));
    sphere.decode();
    // 16 x 16 vertices and 2 x 16 x 15 triangles: sixteen rings leave fifteen bands between them.
    EXPECT_EQ(256u, sphere.out.vertices.size());
    EXPECT_EQ(480u, sphere.out.triangles.size());
    for (size_t i = 0; i < sphere.out.vertices.size(); ++i) {
        const Vec3& p = sphere.out.vertices[i];
        EXPECT_NEAR(2.0f, length(Vec3{p.x - 1, p.y - 2, p.z - 3}), 1e-5f);
        expectNear(Vec3{(p.x - 1) / 2, (p.y - 2) / 2, (p.z - 3) / 2}, sphere.out.normals[i]);
    }
    // Radii near the float range: the points are still finite and the sphere still comes out,
    // every value finite.
    Decoding large(single(14, sphereElement(1, {0, 0, 0}, 1e38f, {1, 0, 0}, {0, 1, 0})));
    large.decode();
    ASSERT_EQ(256u, large.out.vertices.size());
    ASSERT_EQ(256u, large.out.normals.size());
    EXPECT_EQ(480u, large.out.triangles.size());
    for (size_t i = 0; i < large.out.vertices.size(); ++i) {
        const Vec3 &p = large.out.vertices[i], &n = large.out.normals[i];
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << i;
        EXPECT_TRUE(std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z)) << i;
    }
    // The first vertex is the pole along the cross product of the two rows, here +z. The tolerance
    // is one part in a million of the radius.
    EXPECT_NEAR(1e38f, large.out.vertices[0].z, 1e32f);
    // Rows used as given: A = (2, 0, 0) stretches x.
    Decoding stretched(single(14, sphereElement(1, {0, 0, 0}, 1, {2, 0, 0}, {0, 1, 0})));
    stretched.decode();
    float maxX = 0;
    for (const Vec3& p : stretched.out.vertices)
        maxX = std::max(maxX, p.x);
    // The rings lie 12 degrees apart from pole to pole, and the ones closest to the equator at 84
    // and 96 degrees. The largest x is then 2 x sin 84 degrees = 1.99, which is why the tolerance
    // is this wide.
    EXPECT_NEAR(2.0f, maxX, 0.05f);

    Decoding cylinder(single(16, cylinderElement(1, {0, 0, 0}, {1, 0, 0}, {0, 0, 2}, 1, 3, true)));
    cylinder.decode();
    ASSERT_EQ(64u, cylinder.out.vertices.size());
    EXPECT_EQ(60u, cylinder.out.triangles.size());
    // The axis is used at its stored length: height 3 along (0, 0, 2) ends at z = 6. Side vertices
    // alternate between the two ends, so vertex 1 is the far end of the first line.
    expectNear(Vec3{1, 0, 6}, cylinder.out.vertices[1]);
    // The caps have their own vertices after the 32 of the side, again in turns, far end first.
    // That makes 64 vertices, and 32 + 2 x 14 = 60 triangles. The cap normals are the axis as
    // stored, plus and minus.
    expectNear(Vec3{0, 0, 2}, cylinder.out.normals[32]);
    expectNear(Vec3{0, 0, -2}, cylinder.out.normals[33]);
    expectNear(Vec3{1, 0, 0}, cylinder.out.normals[0]);
    Decoding open(single(16, cylinderElement(1, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 1, 1, false)));
    open.decode();
    EXPECT_EQ(32u, open.out.vertices.size());
    EXPECT_EQ(32u, open.out.triangles.size());

    // A cone: the second ring collapses, the facet normals still lean outwards.
    Decoding cone(single(18, frustumElement(1, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 0, true)));
    cone.decode();
    // 32 vertices for the side, then two caps of 17 vertices and 16 triangles each. The cap of
    // radius 0 is kept with its collapsed triangles, so the counts do not depend on the radii.
    ASSERT_EQ(32u + 34u, cone.out.vertices.size());
    EXPECT_EQ(32u + 32u, cone.out.triangles.size());
    // Even indices are the first ring and odd ones the second, which is the apex at (0, 0, 1) each
    // time. A normal must point away from the axis and upwards, even though one edge of its facet
    // has no length.
    for (size_t k = 0; k < 32; k += 2) {
        const Vec3 &p = cone.out.vertices[k], &n = cone.out.normals[k];
        EXPECT_GT(p.x * n.x + p.y * n.y, 0.0f);
        EXPECT_GT(n.z, 0.0f);
        expectNear(Vec3{0, 0, 1}, cone.out.vertices[k + 1]);
    }
    expectNear(Vec3{0, 0, -1}, cone.out.normals[64]);
}

// ---- Hostile elements ---------------------------------------------------------------------

TEST(ElementHostile, ARecordEndingAtTheAreasEndIsReadOnePastItIsNot)
{
    // Two records and nothing after them: the second ends exactly where the area does.
    std::vector<uint8_t> file(8 + 2 * R, 0);
    // The kind is the first byte of a record, so this marks the second record and proves that the
    // read took place at R.
    file[8 + R] = 3;
    const ElementDecoder decoder(file.data() + 8, file.data(), file.size());
    ElementRecord record;
    ASSERT_TRUE(decoder.readRecord(R, record));
    EXPECT_EQ(3, record.kind);
    // One byte further and the record would end one byte outside the area; at 2 * R it would start
    // where the area ends. Both must be refused before anything is read.
    EXPECT_FALSE(decoder.readRecord(R + 1, record));
    EXPECT_FALSE(decoder.readRecord(2 * R, record));
}

TEST(ElementHostile, BadElementsEmitNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        // 256 reaches every limit; a sphere needs fewer to be made at all.
        int32_t subdivisions = 256;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> file = single(14, sphereElement(1, {0, 0, 0}, 1));
        // Bytes 12 to 15 of a record hold the position of its payload. This value leaves at most 8
        // bytes of the file, fewer than the id, centre and radius of a sphere take.
        const uint32_t past = static_cast<uint32_t>(file.size() - 8);
        std::memcpy(file.data() + 8 + 12, &past, 4);
        cases.push_back({"payload cut short", file, 16});
        // Close to the top of 32 bits: adding the payload's size in 32-bit arithmetic would wrap
        // round to a small number and pass a check against the file's end.
        const uint32_t far = 0xFFFFFFF0u;
        std::memcpy(file.data() + 8 + 12, &far, 4);
        cases.push_back({"payload past the end", file, 16});
    }
    cases.push_back({"NaN in a sphere", single(14, sphereElement(1, {0, nan, 0}, 1)), 16});
    cases.push_back({"infinite height", single(16, cylinderElement(1, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 1,
                                                                   std::numeric_limits<float>::infinity(), true))});
    // Finite numbers whose products overflow: points, normals or both would not be finite.
    const float huge = 3e38f;
    // Every input is below the float maximum of about 3.4e38; the results are not. Here 2 x 3e38
    // is 6e38, in the next case the cross product is 1e20 x 1e20 = 1e40.
    cases.push_back({"sphere rows overflowing", single(14, sphereElement(1, {0, 0, 0}, huge, {2, 0, 0}, {0, 2, 0})), 16});
    cases.push_back({"sphere rows whose cross product overflows",
                     single(14, sphereElement(1, {0, 0, 0}, 1, {1e20f, 0, 0}, {0, 1e20f, 0})), 16});
    cases.push_back({"cylinder height overflowing", single(16, cylinderElement(1, {0, 0, 0}, {1, 0, 0}, {0, 0, 10}, 1, huge, true))});
    cases.push_back({"cylinder radius overflowing", single(16, cylinderElement(1, {0, 0, 0}, {10, 0, 0}, {0, 0, 1}, huge, 1, false))});
    cases.push_back({"frustum facet normals overflowing",
                     single(18, frustumElement(1, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1e30f, {0, 0, 1e30f}, {1, 0, 0}, {0, 1, 0}, 1e30f, false))});
    // The centre at x = 3e38 plus a radius of 3e38 gives 6e38 on one side of the first ring, while
    // on the other side the sum is near 0. One bad point has to discard the whole element.
    cases.push_back({"frustum ring overflowing",
                     single(18, frustumElement(1, {huge, 0, 0}, {1, 0, 0}, {0, 1, 0}, huge, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 0, true))});
    cases.push_back({"patch normals overflowing",
                     single(12, nurbsElement(1, 2, 2, 2, 2, false, {0, 0, 0, 1e30f, 0, 0, 0, 1e30f, 0, 1e30f, 1e30f, 0},
                                             {0, 0, 1, 1}, {0, 0, 1, 1}))});
    // The second point has x = 3e38 and weight 2, so the product needed for the homogeneous form
    // overflows before the division could bring it back.
    cases.push_back({"patch points overflowing",
                     single(12, nurbsElement(1, 2, 2, 2, 2, true, {0, 0, 0, 1, huge, 0, 0, 2, 0, 1, 0, 1, 1, 1, 0, 1},
                                             {0, 0, 1, 1}, {0, 0, 1, 1}))});
    {
        LeafFileWriter writer;
        cases.push_back({"NaN in a loop", writeFace(writer, 1, {0, 0, 1}, {lineLoop({{0, 0, 0}, {4, 0, 0}, {4, nan, 0}, {0, 4, 0}})})
                                              .terminator()
                                              .bytes()});
    }
    {
        LeafFileWriter writer;
        // The counts are right for a face with a loop and a line below it, so only the link is
        // wrong. record takes the link itself, where element takes a number of records below.
        writer.element(2, Payload().u32(1).reals({0, 0, 1}), 2);
        writer.record(13, 0, 0, 0); // a loop whose link points back to the start
        writer.element(3, lineSegment({0, 0, 0}, {1, 0, 0}), 0);
        cases.push_back({"backward link", writer.terminator().bytes()});
    }
    {
        LeafFileWriter writer;
        writer.element(2, Payload().u32(1).reals({0, 0, 1}), 3);
        writer.element(13, {}, 2);
        writer.element(3, lineSegment({0, 0, 0}, {1, 0, 0}), 0);
        writer.record(3, 0, writer.position(), 0); // a segment linking to itself
        cases.push_back({"segment linking to itself", writer.terminator().bytes()});
    }
    {
        LeafFileWriter writer;
        writer.element(2, Payload().u32(1).reals({0, 0, 1}), 2);
        writer.element(13, {}, 50); // a loop reaching past its face
        writer.element(3, lineSegment({0, 0, 0}, {1, 0, 0}), 0);
        cases.push_back({"loop past its face", writer.terminator().bytes()});
    }
    {
        LeafFileWriter writer;
        // 3 + 255 = 258 knots are supplied, so the vector has the length its counts ask for and
        // the order has to be refused for being larger than the number of points.
        writeFace(writer, 1, {0, 0, 1},
                  {{{11, splineSegment(3, 255, false, {0, 0, 0, 1, 0, 0, 1, 1, 0}, std::vector<float>(258, 0.0f))}}});
        cases.push_back({"order 255", writer.terminator().bytes()});
    }
    // (2^32 - 1) squared wraps to 1 in 32 bits. A size worked out in 32-bit arithmetic would ask
    // for one point, and one point is there, so the check has to be made in a wider type or by
    // division.
    cases.push_back({"count 2^32 - 1", single(12, Payload().u32(1).u32(0xFFFFFFFFu).u32(0xFFFFFFFFu).u32(2).u32(2).u32(0)
                                                   .u8(1).u8(1).u8(0).u8(1).reals({1, 2, 3, 4}))});
    // 0x80000000 x 2 wraps to 0 in 32 bits and would ask for no points at all; read as a signed
    // number the count is negative.
    cases.push_back({"negative counts", single(12, Payload().u32(1).u32(0x80000000u).u32(2).u32(2).u32(2).u32(0)
                                                    .u8(1).u8(1).u8(0).u8(0).reals({1, 2, 3, 4}))});
    {
        LeafFileWriter writer;
        writeFace(writer, 1, {0, 0, 1}, {{{7, Payload().u32(0xFFFFFFFFu).reals({0, 0, 0})}}});
        cases.push_back({"polyline of 2^32 - 1 points", writer.terminator().bytes()});
    }
    {
        // 300 records sharing one spline of 256 samples: the face is refused once its points
        // pass 16-bit indices, before the rest is sampled.
        LeafFileWriter writer;
        std::vector<float> line(8 * 3, 0.0f), knots(16);
        for (size_t i = 0; i < line.size(); i += 3)
            line[i] = static_cast<float>(i);
        for (size_t i = 0; i < knots.size(); ++i)
            knots[i] = static_cast<float>(i);
        writer.element(2, Payload().u32(1).reals({0, 0, 1}), 301);
        writer.element(13, {}, 300);
        writer.element(21, splineSegment(8, 8, false, line, knots), 0);
        // Each record links to the one right after it, so the chain itself is sound. 300 segments
        // of 256 samples would make 76800 points.
        for (int i = 1; i < 300; ++i)
            writer.record(21, 0, writer.position() + R, 0);
        std::vector<uint8_t> file = writer.terminator().bytes();
        uint32_t shared;
        // Record 2 is the first spline, after the face and the loop. Its payload position is read
        // back from the finished file and copied into records 3 to 301, which makes a small file
        // describe a very large outline.
        std::memcpy(&shared, file.data() + 8 + 2 * R + 12, 4);
        for (uint64_t i = 3; i < 302; ++i)
            std::memcpy(file.data() + 8 + i * R + 12, &shared, 4);
        cases.push_back({"many segments sharing one spline", file});
    }
    {
        // With 256 subdivisions a patch has up to 257 vertices a side, 66049 in all and above the
        // 65536 that 16-bit indices can reach. The 259 knots are the 257 + 2 that order 2 needs.
        std::vector<float> grid;
        for (int i = 0; i < 257 * 257; ++i)
            grid.insert(grid.end(), {float(i % 257), float(i / 257), 0});
        std::vector<float> knots(259);
        for (size_t i = 0; i < knots.size(); ++i)
            knots[i] = static_cast<float>(i);
        cases.push_back({"more vertices than 16 bits", single(12, nurbsElement(1, 257, 257, 2, 2, false, grid, knots, knots))});
    }
    for (const Case& c : cases) {
        Decoding d(c.file, c.subdivisions);
        d.decode();
        // The return value of decode is left out on purpose of the check: a refused element may
        // still answer 1 for its kind, and what counts is that no vertex, normal or triangle got
        // out.
        EXPECT_TRUE(d.out.empty()) << c.name;
    }
}

// Whatever numbers a record holds (zero, negative, subnormal, tiny beside huge, the float
// range), a builder hands on finite vertices each followed by its finite normal (the recording
// checks that as they come) or skips the element whole. `vertices`: what comes out with 16
// samples (a sphere 256, a capped cylinder 64, a capped frustum 66, a bilinear patch 4).
TEST(ElementHostile, OddNumbersGiveFiniteVerticesWithTheirNormalsOrNothing)
{
    const float subnormal = std::numeric_limits<float>::denorm_min();
    const float top = std::numeric_limits<float>::max();
    const auto face = [](const std::vector<Point3>& corners) {
        LeafFileWriter writer;
        return writeFace(writer, 1, {0, 0, 1}, {lineLoop(corners)}).terminator().bytes();
    };
    const auto patch = [](const std::vector<float>& points) {
        return single(12, nurbsElement(1, 2, 2, 2, 2, false, points, {0, 0, 1, 1}, {0, 0, 1, 1}));
    };
    // Solids and patches of zero or subnormal size keep their full vertex count; faces without a
    // usable area give nothing. In the case of huge rows the third row is about (0, -3e38, 3e38),
    // which still fits a float, but its square does not. The patch across the range has edges of
    // twice the maximum.
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        size_t vertices;
    } cases[] = {
        {"sphere of radius 0", single(14, sphereElement(1, {1, 2, 3}, 0)), 256},
        {"sphere of a negative radius", single(14, sphereElement(1, {1, 2, 3}, -2)), 256},
        {"sphere of a subnormal radius", single(14, sphereElement(1, {1, 2, 3}, subnormal)), 256},
        {"sphere of zero rows", single(14, sphereElement(1, {1, 2, 3}, 1, {0, 0, 0}, {0, 0, 0})), 256},
        {"sphere as large as the float range", single(14, sphereElement(1, {0, 0, 0}, top)), 256},
        // A small radius times a third row whose dot products pass the float range on their own.
        {"sphere of a small radius and huge rows", single(14, sphereElement(1, {0, 0, 0}, 0.1f, {1e19f, 0, 0}, {0, 3e19f, 3e19f})), 0},
        {"cylinder of radius 0", single(16, cylinderElement(1, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 0, 1, true)), 64},
        {"cylinder of a zero axis", single(16, cylinderElement(1, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, 1, 1, true)), 64},
        {"cylinder of a zero reference", single(16, cylinderElement(1, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}, 1, 1, true)), 64},
        {"cylinder of a subnormal height", single(16, cylinderElement(1, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 1, subnormal, true)), 64},
        {"cylinder as high as the float range", single(16, cylinderElement(1, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 1, top, true)), 64},
        {"frustum of radius 0 at both ends",
         single(18, frustumElement(1, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 0, true)), 66},
        {"frustum of zero directions",
         single(18, frustumElement(1, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 1, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 1, true)), 66},
        {"frustum with both centres at one point",
         single(18, frustumElement(1, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 2, true)), 66},
        {"frustum of subnormal radii",
         single(18, frustumElement(1, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, subnormal, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, subnormal, true)), 66},
        // Across a circle of the float range's radius the points lie further apart than floats reach.
        {"frustum as wide as the float range",
         single(18, frustumElement(1, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, top, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 1, true)), 0},
        {"patch of one point", patch(std::vector<float>(12, 0.0f)), 4},
        {"patch of subnormal size", patch({0, 0, 0, subnormal, 0, 0, 0, subnormal, 0, subnormal, subnormal, 0}), 4},
        {"patch across the float range", patch({-top, 0, 0, top, 0, 0, -top, top, 0, top, top, 0}), 0},
        {"face of one point", face({{1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}}), 0},
        {"face of subnormal size", face({{0, 0, 0}, {subnormal, 0, 0}, {subnormal, subnormal, 0}, {0, subnormal, 0}}), 0},
        {"face across the float range", face({{-top, -top, 0}, {top, -top, 0}, {top, top, 0}, {-top, top, 0}}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoding d(c.file);
        d.decode();
        // Both counts are compared, so an element given up halfway, with vertices already handed
        // on or a normal missing, fails here.
        EXPECT_EQ(d.out.vertices.size(), c.vertices);
        EXPECT_EQ(d.out.normals.size(), c.vertices);
    }
}

// ---- Through the leaf walk ----------------------------------------------------------------

TEST(ElementLeaf, TheLeafWalkDecodesElementsAndNeverDispatchesChildren)
{
    LeafFileWriter writer;
    writer.object(3, 7);
    writeFace(writer, 3, {0, 0, 1}, {lineLoop(kOuter)});
    writer.element(14, sphereElement(9, {10, 0, 0}, 1), 0);
    const std::vector<uint8_t> file = writer.terminator().bytes();
    Parametrics::LeafSettings settings;
    // Four subdivisions keep the sphere at 4 x 4 = 16 vertices and 2 x 4 x 3 = 24 triangles, the
    // numbers used in the bounds below.
    settings.subdivisions = 4;
    Parametrics::LeafContent content;
    ASSERT_TRUE(Parametrics::decodeLeaf(file.data(), file.size(), settings, content));
    size_t vertices = 0, indices = 0;
    // The totals are taken over all batches, so the test does not depend on how the walk divides
    // elements among them.
    for (const auto& batch : content.batches) {
        vertices += batch.vertices.size();
        indices += batch.indices.size();
    }
    // The sphere's 24 triangles and the face's (2 covering, GLU may add degenerate ones); the
    // loop and its segments are never elements of their own.
    EXPECT_EQ(0u, indices % 3);
    EXPECT_GE(indices, 3u * (2 + 24));
    EXPECT_LE(indices, 3u * (6 + 24));
    EXPECT_LE(16u + 4u, vertices);
    ASSERT_FALSE(content.objects.empty());
    EXPECT_EQ(3, content.objects.back().objectId);
    // The object record comes before both elements, so its range of indices has to reach the end
    // of everything decoded.
    EXPECT_EQ(indices, content.objects.back().endIndex);
    EXPECT_NEAR(0.0, content.leafBox[0], 1e-5);
    // Index 3 is the largest x of the box. Four rings lie at 0, 60, 120 and 180 degrees and miss
    // the equator, so the sphere about x = 10 reaches 10 + sin 60 degrees = 10.87 and not 11. The
    // smallest x, 0, comes from the face.
    EXPECT_NEAR(10 + std::sin(kPi / 3), content.leafBox[3], 1e-4);
}

} // namespace
