// Polygon triangulation: holes, de-duplication, combine and the 16-bit index limit.
#include "Foundation/Triangulation.h"

#include <cmath>
#include <set>

#include <gtest/gtest.h>

using namespace Foundation;

namespace {

// Serves both as the normal stored with the vertices (fourth argument) and as the last argument of
// triangulatePolygon; only the fourth reaches the normal mesh, as the test of normals shows.
const double kUp[3] = {0, 0, 1};

// The corners run counter-clockwise seen from +z, so an outer ring and a hole both made here have
// the same orientation.
std::vector<Vector3d> square(double half, double cx = 0, double cy = 0)
{
    return {{cx - half, cy - half, 0}, {cx + half, cy - half, 0}, {cx + half, cy + half, 0}, {cx - half, cy + half, 0}};
}

// Signed: positive when a, b, c run counter-clockwise seen from +z. The z coordinates are ignored,
// which is enough for polygons in the xy plane.
double triangleArea(const PositionVertex& a, const PositionVertex& b, const PositionVertex& c)
{
    return 0.5 * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
}

double meshArea(const MeshBuilder<PositionVertex>& mesh)
{
    // Adding absolute areas counts triangles of either winding. Overlapping triangles count twice,
    // so a match with the polygon's area also speaks against overlaps, not just gaps.
    double area = 0;
    const auto& v = mesh.vertices();
    const auto& idx = mesh.indices();
    for (size_t i = 0; i + 2 < idx.size(); i += 3)
        area += std::fabs(triangleArea(v[idx[i]], v[idx[i + 1]], v[idx[i + 2]]));
    return area;
}

} // namespace

TEST(Triangulation, TriangleGivesThreeVerticesOnce)
{
    TriangulationContext context;
    const std::vector<Vector3d> triangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // The result is 1 on success and 0 on refusal. With withNormals left at its default the
    // triangles go to plainMesh.
    ASSERT_EQ(1, triangulatePolygon(context, triangle, {}, kUp, kUp));
    EXPECT_EQ(3u, context.plainMesh.vertices().size());
    ASSERT_EQ(3u, context.plainMesh.indices().size());
    // Three indices that form the set {0, 1, 2} use each vertex once; the set leaves their order
    // open, so the test doesn't depend on where the tessellator starts.
    std::set<uint16_t> used(context.plainMesh.indices().begin(), context.plainMesh.indices().end());
    EXPECT_EQ((std::set<uint16_t>{0, 1, 2}), used);
    EXPECT_EQ(2, context.plainMesh.maxIndex());
}

TEST(Triangulation, HoleGivenWithSameOrientationStaysOpen)
{
    TriangulationContext context;
    ASSERT_EQ(1, triangulatePolygon(context, square(2), {square(1)}, kUp, kUp));
    const MeshBuilder<PositionVertex>& mesh = context.plainMesh;
    EXPECT_EQ(8u, mesh.vertices().size()); // fans and strips share their vertices
    EXPECT_EQ(0u, mesh.indices().size() % 3);
    // The outer square is 4 by 4 and the hole 2 by 2, which leaves 12. A hole that was filled in
    // would give 16.
    EXPECT_NEAR(16.0 - 4.0, meshArea(mesh), 1e-12);
    // No triangle covers the hole's centre.
    const auto& v = mesh.vertices();
    const auto& idx = mesh.indices();
    // The test uses each triangle's centroid: a triangle lying within the hole has its centroid
    // there too, with both coordinates below 1 in magnitude.
    for (size_t i = 0; i < idx.size(); i += 3) {
        const double cx = (v[idx[i]].x + v[idx[i + 1]].x + v[idx[i + 2]].x) / 3;
        const double cy = (v[idx[i]].y + v[idx[i + 1]].y + v[idx[i + 2]].y) / 3;
        EXPECT_FALSE(std::fabs(cx) < 1 && std::fabs(cy) < 1) << "triangle " << i / 3 << " inside the hole";
    }
}

TEST(Triangulation, NormalsAreCopiedIntoTheNormalMesh)
{
    TriangulationContext context;
    // This flag sends the output to normalMesh instead, and plainMesh must stay empty.
    context.withNormals = true;
    const double normal[3] = {0, 0.6, 0.8};
    ASSERT_EQ(1, triangulatePolygon(context, square(1), {}, normal, kUp));
    EXPECT_TRUE(context.plainMesh.vertices().empty());
    ASSERT_EQ(4u, context.normalMesh.vertices().size());
    // A square splits into two triangles: six indices over four shared vertices.
    EXPECT_EQ(6u, context.normalMesh.indices().size());
    for (const PositionNormalVertex& v : context.normalMesh.vertices()) {
        EXPECT_EQ(0.6, v.ny);
        EXPECT_EQ(0.8, v.nz);
    }
}

TEST(Triangulation, SelfIntersectionGoesThroughCombine)
{
    // A bow tie: the edges cross at (1, 1).
    TriangulationContext context;
    const std::vector<Vector3d> bowTie = {{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}};
    ASSERT_EQ(1, triangulatePolygon(context, bowTie, {}, kUp, kUp));
    // The crossing is no input point, so the tessellator has to make it. It is the one combined
    // vertex, and with the four corners it gives the five vertices expected below.
    ASSERT_EQ(1u, context.combinedVertices.size());
    EXPECT_NEAR(1, context.combinedVertices[0][0], 1e-12);
    EXPECT_NEAR(1, context.combinedVertices[0][1], 1e-12);
    EXPECT_EQ(5u, context.plainMesh.vertices().size());
    // The two lobes wind in opposite directions and have area 1 each. Both must be filled, and the
    // absolute sum gives 2 where a signed one would give 0.
    EXPECT_NEAR(2.0, meshArea(context.plainMesh), 1e-12);
}

TEST(MeshBuilder, VerticesWithinEpsilonShareAnIndex)
{
    MeshBuilder<PositionVertex> mesh;
    // The spacing of doubles just above 1, which is 2^-52.
    const double eps = 2.220446049250313e-16;
    EXPECT_TRUE(mesh.add({0, 0, 0}));
    EXPECT_TRUE(mesh.add({eps, -eps, eps / 2})); // within the tolerance on every axis
    EXPECT_TRUE(mesh.add({3 * eps, 0, 0}));      // beyond it on x
    EXPECT_TRUE(mesh.add({0, 0, 0}));
    EXPECT_EQ(2u, mesh.vertices().size());
    // Each accepted vertex appends one index, whether it is new or shared, so four adds give four
    // indices over two vertices.
    EXPECT_EQ((std::vector<uint16_t>{0, 0, 1, 0}), mesh.indices());
    EXPECT_EQ(1, mesh.maxIndex());
}

// The lookup files small coordinates in cells 2^-20 wide and large ones by value: pairs that
// straddle a cell's edge, the edge of that scheme at magnitude 4, and all three axes at once.
TEST(MeshBuilder, SharingFollowsTheToleranceAcrossLookupCells)
{
    const double eps = 2.220446049250313e-16;
    // Cells are centred on multiples of 2^-20, so this value is halfway between two centres.
    // Moving by eps can change the cell, and the lookup must then find the match in the
    // neighbouring one.
    const double edge = 0.5 / 1048576.0; // between the cells of 0 and of 2^-20
    struct Case {
        PositionVertex a, b;
        bool shared;
    };
    // The tolerance is absolute and holds for each axis. Next to 1 the following double is exactly
    // eps away and is shared; just below 4 doubles are 2 * eps apart, so neighbours stay separate.
    // Near 1e6 the spacing is far larger still, and only equal values match.
    const Case cases[] = {
        {{0, edge, 0}, {0, edge - eps, 0}, true},
        {{0, -edge, 0}, {0, -edge + eps, 0}, true},
        {{edge, edge, edge}, {edge - eps, edge - eps, edge - eps}, true},
        {{edge, edge, edge}, {edge - eps, edge - eps, edge - 3 * eps}, false},
        {{1, 0, 0}, {std::nextafter(1.0, 2.0), 0, 0}, true},
        {{std::nextafter(4.0, 0.0), 0, 0}, {4, 0, 0}, false},
        {{1e6, -7, 0}, {1e6, -7, 0}, true},
        {{1e6, -7, 0}, {std::nextafter(1e6, 0.0), -7, 0}, false},
    };
    for (const Case& c : cases) {
        MeshBuilder<PositionVertex> mesh;
        ASSERT_TRUE(mesh.add(c.a));
        ASSERT_TRUE(mesh.add(c.b));
        EXPECT_EQ(c.shared ? 1u : 2u, mesh.vertices().size()) << c.a.x << " " << c.a.y << " / " << c.b.x << " " << c.b.y;
    }
    // Of two kept vertices within the tolerance of a third, the earliest is its match.
    MeshBuilder<PositionVertex> mesh;
    ASSERT_TRUE(mesh.add({0, edge + eps, 0}));
    // This is 2 * eps from the first vertex, so both are kept. The third lies eps from each and
    // must resolve to index 0, not to the nearer lookup cell.
    ASSERT_TRUE(mesh.add({0, edge - eps, 0}));
    ASSERT_TRUE(mesh.add({0, edge, 0}));
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 0}), mesh.indices());
}

TEST(MeshBuilder, RefusesVerticesBeyondSixteenBitIndices)
{
    MeshBuilder<PositionVertex> mesh;
    // Fills indices 0 to 65534. The value 65535 isn't handed out, so the next new vertex must be
    // refused.
    for (int i = 0; i < 65535; ++i)
        ASSERT_TRUE(mesh.add({static_cast<double>(i), 0, 0}));
    EXPECT_EQ(65534, mesh.maxIndex());
    EXPECT_TRUE(mesh.add({7, 0, 0})); // a known vertex still resolves
    // A refused add must leave both lists as they were, so the size is taken before the failing
    // call.
    const size_t indexCount = mesh.indices().size();
    EXPECT_FALSE(mesh.add({-1, 0, 0}));
    EXPECT_EQ(65535u, mesh.vertices().size());
    EXPECT_EQ(indexCount, mesh.indices().size());
}

TEST(Triangulation, TooManyVerticesFailsInsteadOfWrappingIndices)
{
    // A 70,000-sided convex polygon needs more distinct vertices than 16-bit indices name.
    std::vector<Vector3d> circle;
    // At radius 1000 neighbouring points are about 0.09 apart, far beyond the sharing tolerance,
    // so vertices can't merge and bring the count under the limit.
    const int n = 70000;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        circle.push_back({1000 * std::cos(a), 1000 * std::sin(a), 0});
    }
    TriangulationContext context;
    EXPECT_EQ(0, triangulatePolygon(context, circle, {}, kUp, kUp));
    EXPECT_TRUE(context.error);
    EXPECT_STREQ("the polygon has more points than a mesh can index", context.refusal);
    EXPECT_LE(context.plainMesh.vertices().size(), 65535u);
    // The failure comes while the mesh is being filled, so it may hold part of the result. What is
    // there must still be whole triangles with indices that name existing vertices.
    EXPECT_EQ(0u, context.plainMesh.indices().size() % 3);
    for (uint16_t index : context.plainMesh.indices())
        ASSERT_LT(index, context.plainMesh.vertices().size());
}

namespace {

// A star of n points, each joined to the one `step` places on around a circle: with n odd and
// step (n - 1) / 2 every edge crosses most others.
std::vector<Vector3d> star(int n, int step)
{
    std::vector<Vector3d> ring;
    for (int i = 0; i < n; ++i) {
        // The remainder keeps the angle within one turn. For n = 7 and step = 3 the points are
        // visited in the order 0, 3, 6, 2, 5, 1, 4.
        const double a = 2 * M_PI * (static_cast<long>(i) * step % n) / n;
        ring.push_back({100 * std::cos(a), 100 * std::sin(a), 0});
    }
    return ring;
}

} // namespace

TEST(Triangulation, RingsPastTheBoundsAreRefusedBeforeTessellating)
{
    const double nan = std::nan("");
    std::vector<Vector3d> scattered; // 5,000 points thrown at random into a square
    // A fixed seed gives the same points on every run. Unsigned arithmetic wraps modulo 2^32,
    // which the generator relies on.
    uint32_t seed = 12345;
    for (int i = 0; i < 5000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of a generator with a power-of-two modulus repeat after short periods, so
        // the lowest eight are dropped.
        const double x = (seed >> 8) % 10000;
        seed = seed * 1664525u + 1013904223u;
        scattered.push_back({x, static_cast<double>((seed >> 8) % 10000), 0});
    }
    // A large ring without crossings: it shows that the number of points alone doesn't cause a
    // refusal.
    std::vector<Vector3d> convex;
    for (int i = 0; i < 20000; ++i)
        convex.push_back({100 * std::cos(2 * M_PI * i / 20000), 100 * std::sin(2 * M_PI * i / 20000), 0});
    // In a star each edge crosses 2 * (step - 1) others, so the 7-point one has 7 * 2 = 14
    // crossings and the 701-point one 701 * 349 = 244,649. As a hole, the large star fits inside
    // the square, whose own edges cross nothing, so the refusal must come from the hole's
    // crossings.
    struct Case {
        const char* name;
        std::vector<Vector3d> outer;
        std::vector<std::vector<Vector3d>> holes;
        const char* refusal; // null: tessellated
    } const cases[] = {
        {"a 701-point star", star(701, 350), {}, "the polygon crosses itself too often to triangulate"},
        {"a star with a few crossings", star(7, 3), {}, nullptr},
        {"5,000 scattered points", scattered, {}, "the polygon crosses itself too often to triangulate"},
        {"crossings counted across holes", square(200), {star(701, 350)},
         "the polygon crosses itself too often to triangulate"},
        {"20,000 points in a circle", convex, {}, nullptr},
        {"a coordinate that is NaN", {{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}}, {},
         "the polygon has a coordinate that is not a finite number"},
    };
    for (const Case& c : cases) {
        TriangulationContext context;
        EXPECT_EQ(c.refusal ? 0 : 1, triangulatePolygon(context, c.outer, c.holes, kUp, kUp)) << c.name;
        // Unlike the failure on too many vertices, these refusals must leave no partial mesh
        // behind.
        if (c.refusal) {
            EXPECT_STREQ(c.refusal, context.refusal) << c.name;
            EXPECT_TRUE(context.plainMesh.vertices().empty()) << c.name;
            EXPECT_TRUE(context.combinedVertices.empty()) << "the tessellator never ran: " << c.name;
        } else {
            EXPECT_EQ(nullptr, context.refusal) << c.name;
            EXPECT_FALSE(context.plainMesh.indices().empty()) << c.name;
        }
    }
}
