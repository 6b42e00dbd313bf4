// The polygon generator: triangulation into the entity, reuse, holes, merged and crossing
// vertices, sampled heights, the footprint mask and the failure report.
#include "MapObject/VectorEntityGeneratorPoly.h"

#include "MapObject/MeshPoly.h"
#include "MapObject/VectorEntity.h"
#include "Platform/Camera.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace MapObject;
using Foundation::Vector3d;

namespace {

// Copies the raw bytes into typed vertices, so that the checks can read fields by name. The byte
// array must hold a whole number of vertices: the division rounds down, while memcpy copies every
// byte.
std::vector<TexturedVertex> verticesOf(const VectorMesh::PartArrays& arrays)
{
    std::vector<TexturedVertex> out(arrays.vertexBytes.size() / sizeof(TexturedVertex));
    std::memcpy(out.data(), arrays.vertexBytes.data(), arrays.vertexBytes.size());
    return out;
}

// Starts at the origin, which is also the lower corner of its box, so positions relative to the
// first point equal the coordinates written here.
const std::vector<Vector3d> kSquare = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};

// Keeps one generator and one entity across calls, so a second generate() meets whatever the first
// one left in the entity.
struct PolyFixture {
    explicit PolyFixture(std::vector<Vector3d> ring, std::vector<std::vector<Vector3d>> holes = {})
    {
        entity.config.type = VectorEntity::Poly;
        entity.config.sampleHeight = false;
        entity.config.id = 42;
        setPoints(std::move(ring), std::move(holes));
    }
    // As the layer does when it replaces the points (no projection: world = geographic).
    void setPoints(std::vector<Vector3d> ring, std::vector<std::vector<Vector3d>> holes = {})
    {
        entity.points = ring;
        entity.vertices = ring;
        entity.worldPoints = ring;
        entity.holes = std::move(holes);
        // Leftover indices would be taken as a finished triangulation of the old ring; empty ones
        // make the next build triangulate again.
        entity.indices.clear();
        entity.setOrigin();
        entity.updateLocalPoints();
        entity.computeBounds();
    }
    // The arguments are the same at each call, so a difference between two builds comes from the
    // entity.
    bool generate() { return generator.generate(1, camera, entity, {0, 0, 1}, nullptr, 1.0); }
    // Valid only once a build has left a mesh; a build refused for too few points leaves none, so
    // that test looks at entity.mesh itself.
    VectorMesh& mesh() { return *entity.mesh; }

    Platform::Camera camera;
    VectorEntityGeneratorPoly generator{1};
    VectorEntity entity{1};
};

} // namespace

TEST(PolyGenerator, SquareTriangulatesOnceAndLaterBuildsReuseIt)
{
    PolyFixture poly(kSquare);
    ASSERT_TRUE(poly.generate());
    // Two triangles of three indices each, sharing the four corners.
    EXPECT_EQ(6u, poly.entity.indices.size());
    ASSERT_EQ(4u, poly.entity.vertices.size());
    EXPECT_EQ(4u, poly.entity.worldPoints.size());
    EXPECT_EQ(4u, poly.entity.localPoints.size());
    EXPECT_TRUE(poly.entity.vertexTree.isBuilt());
    EXPECT_EQ(4u, poly.entity.vertexTree.points().size());
    ASSERT_TRUE(poly.entity.maskBitmap);
    EXPECT_EQ(256, poly.entity.maskBitmap->width);

    ASSERT_EQ(1u, poly.mesh().parts.size());
    const Render::MeshPart& part = poly.mesh().parts[0];
    EXPECT_EQ(4, part.endVertex);
    EXPECT_EQ(6, part.indexCount);
    EXPECT_EQ(1, part.material.depthWrite);
    EXPECT_EQ(BlendModes::Alpha, part.material.blendMode);
    EXPECT_TRUE(poly.mesh().isFlagged());
    // Texture coordinates span the ring's box; positions are relative to the first point.
    for (const TexturedVertex& v : verticesOf(poly.mesh().partArrays[0])) {
        // The box is 10 wide and begins at 0, so x = 10 gives u = 1.
        EXPECT_FLOAT_EQ(v.x / 10.0f, v.u);
        EXPECT_FLOAT_EQ(v.y / 10.0f, v.v);
    }

    const std::vector<uint16_t> indices = poly.entity.indices;
    const Foundation::Bitmap* mask = poly.entity.maskBitmap.get();
    // Holding the first mesh keeps its address occupied, so the new mesh can't be given the same
    // one and the pointer comparison below means something.
    Foundation::SharedPtr<VectorMesh> first = poly.entity.mesh;
    poly.entity.config.innerColor = {0, 0, 1, 1};
    ASSERT_TRUE(poly.generate());
    EXPECT_NE(first.get(), poly.entity.mesh.get());
    EXPECT_EQ(indices, poly.entity.indices);
    EXPECT_EQ(mask, poly.entity.maskBitmap.get());
    EXPECT_EQ(1.0f, poly.mesh().parts[0].material.colour[2]);
}

TEST(PolyGenerator, HolesRepeatedClosingPointsAndCrossingsShapeTheVertexList)
{
    struct Case {
        const char* name;
        std::vector<Vector3d> ring;
        std::vector<std::vector<Vector3d>> holes;
        size_t vertices, triangles; // 0: the tessellator's choice
        double area;
    };
    // The checks after the loop pick rows 0 and 2 by position, so keep the order. Areas: 10 * 10 -
    // 4 * 4 = 84 with the hole; the bow-tie's lobes meet at (5, 5) and cover 25 each, 50 together.
    const Case cases[] = {
        {"square with a square hole", kSquare, {{{3, 3, 0}, {7, 3, 0}, {7, 7, 0}, {3, 7, 0}}}, 8, 8, 84},
        {"repeated closing point", {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}}, {}, 4, 0, 100},
        {"bow-tie", {{0, 0, 0}, {10, 10, 0}, {10, 0, 0}, {0, 10, 0}}, {}, 5, 0, 50},
    };
    for (const Case& c : cases) {
        PolyFixture poly(c.ring, c.holes);
        ASSERT_TRUE(poly.generate()) << c.name;
        EXPECT_EQ(c.vertices, poly.entity.vertices.size()) << c.name;
        if (c.triangles) {
            EXPECT_EQ(c.triangles * 3, poly.entity.indices.size()) << c.name;
        }
        // Both lobes of the bow-tie are filled (non-zero winding), the hole is not.
        double area = 0.0;
        const std::vector<Vector3d>& v = poly.entity.vertices;
        const std::vector<uint16_t>& i = poly.entity.indices;
        // With t + 2 on the left, an empty list ends the loop at once instead of wrapping below
        // zero.
        for (size_t t = 0; t + 2 < i.size(); t += 3) {
            const Vector3d &a = v[i[t]], &b = v[i[t + 1]], &d = v[i[t + 2]];
            // Half the cross product of two edges: (0,0), (10,0), (10,10) gives 100 / 2 = 50. The
            // absolute value keeps triangles of opposite winding from cancelling out.
            area += std::fabs((b.x - a.x) * (d.y - a.y) - (d.x - a.x) * (b.y - a.y)) / 2.0;
        }
        EXPECT_NEAR(c.area, area, 1e-9) << c.name;
    }

    // The crossing of the bow-tie is the extra vertex.
    PolyFixture bowTie(cases[2].ring);
    ASSERT_TRUE(bowTie.generate());
    bool crossing = false;
    for (const Vector3d& v : bowTie.entity.vertices)
        crossing = crossing || (std::fabs(v.x - 5.0) < 1e-9 && std::fabs(v.y - 5.0) < 1e-9);
    EXPECT_TRUE(crossing);

    // Nothing of the hole is filled.
    PolyFixture holed(kSquare, cases[0].holes);
    ASSERT_TRUE(holed.generate());
    // The search distance starts far beyond the 10 units down to the polygon, so it can't rule out
    // a hit.
    double best = 1e30, hit[3], normal[3];
    const double down[3] = {0, 0, -1};
    // (5, 5) lies inside the hole, which spans 3 to 7; (1.5, 5) lies between the outer edge and
    // the hole.
    const double overHole[3] = {5, 5, 10}, overRing[3] = {1.5, 5, 10};
    EXPECT_EQ(-1, holed.mesh().intersect(overHole, down, best, hit, normal));
    // A hit answers with the entity's id, 42 from the fixture; a miss gives -1.
    EXPECT_EQ(42, holed.mesh().intersect(overRing, down, best, hit, normal));
}

TEST(PolyGenerator, DynamicEntitiesTriangulateAtEveryBuild)
{
    PolyFixture poly(kSquare);
    poly.entity.config.dynamic = true;
    ASSERT_TRUE(poly.generate());
    // The ring changes without the layer clearing the indices: a dynamic entity still follows.
    poly.entity.points = {{0, 0, 0}, {20, 0, 0}, {20, 10, 0}, {10, 15, 0}, {0, 10, 0}};
    // Only points was replaced, and vertices still holds the square, so five vertices prove that
    // the build reads points. The convex pentagon splits into three triangles, hence nine indices.
    ASSERT_TRUE(poly.generate());
    EXPECT_EQ(5u, poly.entity.vertices.size());
    EXPECT_EQ(9u, poly.entity.indices.size());
    EXPECT_EQ(5u, poly.entity.vertexTree.points().size());
}

TEST(PolyGenerator, SampledHeightsReachTheTessellator)
{
    PolyFixture poly({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}});
    poly.entity.config.sampleHeight = true;
    // One height per point. The ring itself lies at z = 0, so these values can reach the vertices
    // only from here.
    poly.entity.sampledHeights = {10, 20, 30};
    ASSERT_TRUE(poly.generate());
    std::vector<double> heights;
    for (const Vector3d& v : poly.entity.vertices)
        heights.push_back(v.z);
    // Sorted because the tessellator may emit the vertices in another order than the ring's.
    std::sort(heights.begin(), heights.end());
    EXPECT_EQ((std::vector<double>{10, 20, 30}), heights);
}

TEST(PolyGenerator, FailuresReportOncePerPointSetAndTooFewPointsSayNothing)
{
    PolyFixture few({{0, 0, 0}, {1, 1, 0}});
    {
        testsupport::StdoutCapture capture;
        EXPECT_FALSE(few.generate());
        EXPECT_EQ("", capture.text());
    }
    // Too few points leave no mesh at all, whereas a failed triangulation below leaves an empty,
    // unflagged one.
    EXPECT_FALSE(few.entity.mesh);

    // Coordinates beyond what the tessellator accepts make it fail.
    PolyFixture poly({{0, 0, 0}, {1e200, 0, 0}, {0, 1e200, 0}});
    testsupport::StdoutCapture capture;
    EXPECT_FALSE(poly.generate());
    // The same points fail again without a second warning.
    EXPECT_FALSE(poly.generate());
    EXPECT_TRUE(poly.entity.indices.empty());
    EXPECT_TRUE(poly.entity.mesh);
    EXPECT_TRUE(poly.entity.mesh->parts.empty());
    EXPECT_FALSE(poly.entity.mesh->isFlagged());
    // A new point set is reported afresh, so three failed builds give two lines.
    poly.setPoints({{0, 0, 0}, {2e200, 0, 0}, {0, 1e200, 0}});
    EXPECT_FALSE(poly.generate());
    const std::vector<std::string> lines = capture.lines();
    EXPECT_EQ((std::vector<std::string>{"(GridalSDK) Warning: Failed to triangulate poly.",
                                        "(GridalSDK) Warning: Failed to triangulate poly."}),
              lines);
}

TEST(PolyGenerator, KeptTriangulationWithoutExtentGetsZeroTextureCoordinates)
{
    // A ring whose points share their longitude, with indices given by the caller.
    PolyFixture poly({{5, 0, 0}, {5, 10, 0}, {5, 20, 1}});
    // Set after construction, because setPoints() clears the indices. The box is 0 wide here, and
    // a plain (x - 5) / 0 would be NaN, so u must come out as 0.
    poly.entity.indices = {0, 1, 2};
    ASSERT_TRUE(poly.generate());
    for (const TexturedVertex& v : verticesOf(poly.mesh().partArrays[0])) {
        EXPECT_EQ(0.0f, v.u);
        EXPECT_FALSE(std::isnan(v.v));
    }

    // Indices that name missing vertices build nothing.
    PolyFixture broken(kSquare);
    // The square has vertices 0 to 3, so index 9 points past the end.
    broken.entity.indices = {0, 1, 9};
    EXPECT_FALSE(broken.generate());
}
