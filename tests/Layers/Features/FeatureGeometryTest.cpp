// Feature geometry helpers: ring cleaning and normalising, the tile grid, walls and roofs,
// welding and the height and direction bytes.
#include "Features/FeatureGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using Features::Contour;
using Features::ContourVertex;
using Features::ExtrudedVertex;
using Features::PositionVertex;

ContourVertex at(double x, double y, uint8_t flags = 0)
{
    ContourVertex v;
    v.x = x;
    v.y = y;
    v.flags = flags;
    return v;
}

Contour ring(std::vector<ContourVertex> vertices, uint8_t flags = 0)
{
    Contour c;
    c.vertices = std::move(vertices);
    c.flags = flags;
    return c;
}

// Keeps the coordinates and drops the flags, so a whole ring compares in one EXPECT_EQ. The
// comparison is exact, with no tolerance, so expected rings must hold the very same doubles.
std::vector<std::pair<double, double>> positions(const Contour& c)
{
    std::vector<std::pair<double, double>> out;
    for (const ContourVertex& v : c.vertices)
        out.emplace_back(v.x, v.y);
    return out;
}

// A vertex goes when it matches the one after it in the untouched input, with the last wrapping
// round to the first. In the second ring each vertex lies within 1e-6 of its successor, so all
// three go; comparing with the last kept vertex instead would leave one behind.
TEST(FeatureGeometry, DuplicateRemovalComparesEachVertexWithItsInputSuccessor)
{
    std::vector<Contour> contours = {
        ring({at(0, 0), at(1, 0), at(1, 1), at(0, 0)}, 8), // closing repeat
        ring({at(2, 2), at(2, 2 + 5e-7), at(2, 2)}),       // all within 1e-6
        ring({at(5, 5)}),                                   // fewer than two: kept whole
    };
    Features::removeDuplicateVertices(contours);
    ASSERT_EQ(3u, contours.size()) << "no contour is removed";
    EXPECT_EQ((std::vector<std::pair<double, double>>{{0, 0}, {1, 0}, {1, 1}}), positions(contours[0]))
        << "the closing repeat equals its successor, the first vertex";
    // Cleaning touches only the vertex list; the contour's own flags come through.
    EXPECT_EQ(8, contours[0].flags);
    EXPECT_TRUE(contours[1].vertices.empty());
    EXPECT_EQ(1u, contours[2].vertices.size());
}

TEST(FeatureGeometry, SubdivisionAlongTheTileGrid)
{
    // Tile (0, 0, 1) spans longitudes -180..0 and latitudes 0..85.05.
    const Foundation::Vector3<int> tile{0, 0, 1};
    // All three triangle corners carry bit 0, so a cleared bit later marks a vertex that the
    // subdivision put in.
    const std::vector<Contour> input = {ring({at(-170, 10, 1), at(-10, 10, 1), at(-10, 80, 1)}), ring({at(-90, 40)})};

    std::vector<Contour> copied = input;
    Features::subdivideContours(copied, tile, 0);
    EXPECT_EQ(positions(input[0]), positions(copied[0])) << "n = 0 copies";
    ASSERT_EQ(2u, copied.size());
    EXPECT_TRUE(copied[1].vertices.empty()) << "a one-vertex contour becomes empty, not dropped";

    std::vector<Contour> split = input;
    Features::subdivideContours(split, tile, 1);
    // With n = 1 only the south and west edges and the south-west to north-east diagonal cut;
    // inside this tile only the diagonal from (-180, 0) to (0, 85.05) crosses the triangle.
    ASSERT_EQ(5u, split[0].vertices.size());
    // Corners stay at 0, 2 and 3. Vertex 1 is where the bottom edge at latitude 10 meets the
    // diagonal, near longitude -158.8; vertex 4 lies on the closing edge, near (-19.3, 75.9). The
    // right edge gets none: at longitude -10 the diagonal is at about 80.3, just above the corner
    // at 80.
    for (size_t k : {1u, 4u}) {
        const ContourVertex& v = split[0].vertices[k];
        EXPECT_EQ(0, v.flags) << "inserted vertices drop bit 0";
        // On the diagonal, a straight line in degrees from (-180, 0) to (0, 85.05).
        EXPECT_NEAR((v.x + 180.0) / 180.0 * 85.0511287798066, v.y, 1e-9) << k;
    }
    EXPECT_EQ(1, split[0].vertices[0].flags);

    // n = 2 adds the middle meridian (-90) and parallel, and more diagonals.
    std::vector<Contour> finer = {ring({at(-170, 10), at(-10, 10)})};
    // Longitude -90 is halfway along this line, so a vertex must appear there. The other cuts
    // depend on the diagonals, which is why the loop searches for the meridian instead of using a
    // fixed index.
    Features::subdivideContours(finer, tile, 2);
    bool meridian = false;
    for (const ContourVertex& v : finer[0].vertices)
        meridian = meridian || std::fabs(v.x + 90.0) < 1e-9;
    EXPECT_TRUE(meridian);
}

TEST(FeatureGeometry, GridTriangles)
{
    // Starts with a leftover ring to show that the output is replaced, not appended to: n = 0 must
    // empty it, and the later n = 1 call must bring 8 triangles down to 2.
    std::vector<Contour> out = {ring({at(0, 0)})};
    Features::buildTileGridTriangles({0, 0, 0}, 0, out);
    EXPECT_TRUE(out.empty());
    // Two cells each way with two triangles per cell make 2 * 2 * 2 = 8.
    Features::buildTileGridTriangles({1, 1, 2}, 2, out);
    EXPECT_EQ(8u, out.size());

    // Both triangles run counter-clockwise and share the south-west to north-east diagonal, the
    // same one the subdivision cuts along.
    Features::buildTileGridTriangles({0, 0, 0}, 1, out);
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ((std::vector<std::pair<double, double>>{
                  {-180, -85.05112877980659}, {180, -85.05112877980659}, {180, 85.0511287798066}}),
              positions(out[0]));
    EXPECT_EQ((std::vector<std::pair<double, double>>{
                  {180, 85.0511287798066}, {-180, 85.0511287798066}, {-180, -85.05112877980659}}),
              positions(out[1]));
}

// Both input squares wind the same way, so any difference in the sign of the output areas comes
// from the second ring's flag 8, which is bit 3. The output flags are 0, so the request is used up
// by the reversal.
TEST(FeatureGeometry, NormalisationGivesOneLoopPerRingReversedOnRequest)
{
    Foundation::Tessellator<ContourVertex> tess;
    const float normal[3] = {0.0f, 0.0f, 1.0f};
    const std::vector<Contour> rings = {
        ring({at(0, 0), at(4, 0), at(4, 4), at(0, 4)}),
        ring({at(10, 10), at(14, 10), at(14, 14), at(10, 14)}, 8),
    };
    std::vector<Contour> out;
    Features::normalizeContours(tess, rings, normal, out);
    ASSERT_EQ(2u, out.size());
    // Shoelace formula: positive for counter-clockwise loops, negative for clockwise ones. The 4
    // by 4 squares give 16 in size, and the first check takes the absolute value so that it does
    // not depend on which winding the tessellator emits.
    auto signedArea = [](const Contour& c) {
        double a = 0;
        for (size_t i = 0; i < c.vertices.size(); ++i) {
            const ContourVertex& p = c.vertices[i];
            const ContourVertex& q = c.vertices[(i + 1) % c.vertices.size()];
            a += p.x * q.y - q.x * p.y;
        }
        return a / 2;
    };
    EXPECT_EQ(4u, out[0].vertices.size());
    EXPECT_DOUBLE_EQ(16.0, std::fabs(signedArea(out[0])));
    EXPECT_DOUBLE_EQ(-signedArea(out[0]), signedArea(out[1])) << "flag bit 3 reverses the loop";
    EXPECT_EQ(0, out[1].flags);
    EXPECT_TRUE(tess.vertices.empty()) << "the tessellator's lists are left empty";
}

TEST(FeatureGeometry, WallsAndRoofs)
{
    ContourVertex a = at(0, 0), b = at(1, 0), c = at(1, 1);
    // One component each at the low end, middle and high end of the range, so the encoded bytes 1,
    // 128 and 255 also reveal a swapped axis.
    for (ContourVertex* v : {&a, &b, &c}) {
        v->up[0] = -1.0f;
        v->up[1] = 0.0f;
        v->up[2] = 1.0f;
    }
    std::vector<ExtrudedVertex> walls;
    Features::appendExtrudedWalls({ring({a, b, c, a})}, 12, walls);
    // Three edges with two triangles each give 3 * 6 = 18 vertices. The wall from the repeated a
    // back to the first a has no length and is skipped.
    ASSERT_EQ(18u, walls.size()) << "a closing repeat adds no zero-length wall";
    // a base, b base, b top, b top, a top, a base
    EXPECT_EQ(0, walls[0].up[0] | walls[0].up[1] | walls[0].up[2] | walls[0].height);
    EXPECT_EQ(1.0f, walls[1].x);
    EXPECT_EQ((std::vector<int>{1, 128, 255, 12}),
              (std::vector<int>{walls[2].up[0], walls[2].up[1], walls[2].up[2], walls[2].height}));
    EXPECT_EQ(0.0f, walls[4].x);
    // The third wall starts at index 12 with the base of c, so index 13 is the base of a at (0,
    // 0). Coordinates here are 0 or 1, so a zero sum means both are zero.
    EXPECT_EQ(0.0f, walls[13].x + walls[13].y) << "the last wall ends at the first vertex";

    ContourVertex noWall = b;
    noWall.flags = 4;
    std::vector<ExtrudedVertex> gap;
    Features::appendExtrudedWalls({ring({a, noWall, c}), ring({a, a, a})}, 12, gap);
    // The first ring has no closing repeat, yet the wall from c back to a is still built. Of its
    // three walls the one from b to c is left out, which leaves 2 * 6 = 12.
    EXPECT_EQ(12u, gap.size()) << "node bit 2 leaves out the wall after it; a point ring gives none";

    std::vector<ExtrudedVertex> roof;
    Features::appendExtrudedTriangles({ring({a, noWall, c, a})}, 7, roof);
    ASSERT_EQ(3u, roof.size()) << "vertices past the third are ignored; bit 2 does not matter";
    EXPECT_EQ(7, roof[1].height);
    EXPECT_EQ(255, roof[1].up[2]);
    std::vector<PositionVertex> flat(1);
    Features::appendTriangles({ring({a, b, c})}, flat);
    EXPECT_EQ(4u, flat.size()) << "the output keeps what it held";
}

TEST(FeatureGeometry, WeldingMergesEqualVerticesInOrderOfFirstUse)
{
    // Welding compacts this list in place: the repeated first position disappears, so (7, 8, 9)
    // moves from slot 3 to slot 2 and its index becomes 2.
    std::vector<PositionVertex> v = {{1, 2, 3}, {4, 5, 6}, {1, 2, 3}, {7, 8, 9}, {-0.0f, 0, 0}, {0.0f, 0, 0}};
    // The stale 99 must not survive; the index list is rewritten, not extended.
    std::vector<uint32_t> indices = {99};
    Features::indexVertices(v, indices);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 0, 2, 3, 3}), indices) << "-0.0 and 0.0 are one position";
    ASSERT_EQ(4u, v.size());
    EXPECT_EQ(7.0f, v[2].x);

    ExtrudedVertex p, q;
    // Negative zero equals zero as a float but has its sign bit set, so the bytewise comparison
    // gives q its own index, unlike the position welding above.
    q.x = -0.0f;
    ExtrudedVertex r = p;
    r.height = 3;
    std::vector<ExtrudedVertex> e = {p, q, r, p};
    Features::indexExtrudedVertices(e, indices);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 0}), indices) << "records compare by their bytes";
    EXPECT_EQ(3u, e.size());
}

// Negative and NaN heights must give 0, and huge or infinite ones must stop at 255 instead of
// wrapping. The direction samples lie on 128 + 127 * d: -1 gives 1, 0 gives 128 and 1 gives 255.
TEST(FeatureGeometry, HeightAndDirectionBytes)
{
    const struct {
        float height;
        int byte;
    } heights[] = {{-5, 0}, {0, 0}, {NAN, 0}, {1, 12}, {1048575, 255}, {1e12f, 255}, {INFINITY, 255}};
    for (const auto& h : heights)
        EXPECT_EQ(h.byte, Features::encodeExtrudeHeight(h.height)) << h.height;
    EXPECT_EQ(1, Features::encodeDirection(-1.0f));
    EXPECT_EQ(128, Features::encodeDirection(0.0f));
    EXPECT_EQ(255, Features::encodeDirection(1.0f));
}

} // namespace
