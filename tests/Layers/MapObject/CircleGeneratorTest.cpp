// The circle generator: rings and discs, their orientation, bounds and part splitting.
#include "MapObject/VectorEntityGeneratorCircle.h"

#include "MapObject/MeshCircle.h"
#include "MapObject/VectorEntity.h"
#include "Platform/Camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace MapObject;
using Foundation::Vector3d;

namespace {

// Copies the raw bytes into typed vertices, so fields can be read without casting the byte buffer.
// The byte count must be a whole number of vertices, because the vector is sized by the quotient
// while the copy takes every byte.
std::vector<TexturedVertex> verticesOf(const VectorMesh::PartArrays& arrays)
{
    std::vector<TexturedVertex> out(arrays.vertexBytes.size() / sizeof(TexturedVertex));
    std::memcpy(out.data(), arrays.vertexBytes.data(), arrays.vertexBytes.size());
    return out;
}

// The inner colour is red and the outer green, so a test can tell a disc part from a ring part by
// its material. The origin at x = 500 separates the two coordinate frames: vertices come out
// relative to it, bounds include it.
struct CircleFixture {
    CircleFixture(std::vector<Vector3d> local, float inner, float outer)
    {
        entity.config.type = VectorEntity::Circles;
        entity.config.fixedScale = true;
        entity.config.innerSize = inner;
        entity.config.outerSize = outer;
        entity.config.innerColor = {1, 0, 0, 1};
        entity.config.outerColor = {0, 1, 0, 1};
        entity.localPoints = std::move(local);
        entity.origin = {500.0, 0.0, 0.0};
    }
    bool generate(const Vector3d& up = {0, 0, 1}) { return generator.generate(1, camera, entity, up, nullptr, 3.0); }
    VectorMesh& mesh() { return *entity.mesh; }

    Platform::Camera camera;
    VectorEntityGeneratorCircle generator{1};
    VectorEntity entity{1};
};

} // namespace

// A ring is made only when the outer size exceeds the inner one: 5 and 8 give two parts, while 5
// and 5 or 8 and 5 give the disc alone.
TEST(CircleGenerator, DiscOnlyOrRingFirstThenDisc)
{
    struct Case {
        float inner, outer;
        size_t parts;
    };
    for (const Case& c : {Case{5, 5, 1}, Case{5, 8, 2}, Case{8, 5, 1}}) {
        CircleFixture circle({{0, 0, 0}}, c.inner, c.outer);
        ASSERT_TRUE(circle.generate());
        ASSERT_EQ(c.parts, circle.mesh().parts.size()) << c.inner << " " << c.outer;
        for (size_t i = 0; i < c.parts; ++i) {
            // A circle has 50 segments of four vertices and six indices: 50 * 4 = 200 and 50 * 6 =
            // 300.
            EXPECT_EQ(200, circle.mesh().parts[i].endVertex);
            EXPECT_EQ(300, circle.mesh().parts[i].indexCount);
            EXPECT_EQ(0, circle.mesh().parts[i].material.depthWrite);
        }
        const Render::MeshPart& disc = circle.mesh().parts.back();
        EXPECT_EQ(1.0f, disc.material.colour[0]);
        // The disc reaches the inner size whichever size is larger.
        const std::vector<TexturedVertex> v = verticesOf(circle.mesh().partArrays.back());
        EXPECT_NEAR(-c.inner, v[1].x, 1e-5);
        if (c.parts == 2) {
            EXPECT_EQ(1.0f, circle.mesh().parts[0].material.colour[1]);
            // In a ring, vertex 0 lies on the inner edge, where the disc ends, and vertex 1 on the
            // outer edge.
            const std::vector<TexturedVertex> ring = verticesOf(circle.mesh().partArrays[0]);
            EXPECT_NEAR(-5.0f, ring[0].x, 1e-5);
            EXPECT_NEAR(-8.0f, ring[1].x, 1e-5);
        }
    }
}

TEST(CircleGenerator, FirstVertexAndTurningDirectionFollowTheUpVector)
{
    CircleFixture circle({{1, 2, 3}}, 5, 8);
    ASSERT_TRUE(circle.generate());
    const std::vector<TexturedVertex> ring = verticesOf(circle.mesh().partArrays[0]);
    // Up z: first vertex west of the centre, then counter-clockwise seen from above (to the south).
    EXPECT_NEAR(-4.0, ring[0].x, 1e-5);
    EXPECT_NEAR(2.0, ring[0].y, 1e-5);
    EXPECT_NEAR(3.0, ring[0].z, 1e-5);
    EXPECT_LT(ring[3].y, 2.0f);
    // Texture u runs from 0 to 1 along a segment, and v is 1 on the outer edge.
    EXPECT_FLOAT_EQ(0.0f, ring[0].u);
    EXPECT_FLOAT_EQ(1.0f, ring[1].v);
    EXPECT_FLOAT_EQ(1.0f, ring[3].u);
    // The last segment closes on the first vertex.
    EXPECT_NEAR(ring[0].x, ring[199].x, 1e-4);
    EXPECT_NEAR(ring[0].y, ring[199].y, 1e-4);
    const std::vector<uint16_t>& indices = circle.mesh().partArrays[0].indices;
    // Indices 6 to 11 belong to the second segment, whose vertices start at 4: two triangles
    // sharing the edge from 4 to 6.
    EXPECT_EQ((std::vector<uint16_t>{4, 5, 6, 6, 4, 7}), std::vector<uint16_t>(indices.begin() + 6, indices.begin() + 12));

    // With y as up the first vertex lies at +x, not at -x as it does with z as up.
    CircleFixture sideways({{0, 0, 0}}, 5, 5);
    ASSERT_TRUE(sideways.generate({0, 1, 0}));
    const std::vector<TexturedVertex> disc = verticesOf(sideways.mesh().partArrays[0]);
    EXPECT_NEAR(5.0, disc[1].x, 1e-5);
    EXPECT_NEAR(0.0, disc[1].y, 1e-5);
    EXPECT_NEAR(0.0, disc[1].z, 1e-5);
    for (const TexturedVertex& v : disc)
        EXPECT_NEAR(0.0, v.y, 1e-5); // in the plane across up
}

TEST(CircleGenerator, BoundsCoverEveryCircle)
{
    CircleFixture circle({{0, 0, 0}, {100, 0, 0}, {40, -30, 0}}, 2, 6);
    circle.entity.bounds = {};
    ASSERT_TRUE(circle.generate());
    // All three circles share one part, 3 * 200 vertices. The bounds take the larger size, 6,
    // around the centres in world coordinates: 500 + 0 - 6 = 494 and 500 + 100 + 6 = 606 in x, -30
    // - 6 = -36 and 0 + 6 = 6 in y.
    EXPECT_EQ(600, circle.mesh().parts[0].endVertex);
    EXPECT_EQ(494.0, circle.entity.bounds.min.x);
    EXPECT_EQ(606.0, circle.entity.bounds.max.x);
    EXPECT_EQ(-36.0, circle.entity.bounds.min.y);
    EXPECT_EQ(6.0, circle.entity.bounds.max.y);
    EXPECT_EQ(494.0, circle.mesh().boundsMin[0]);
    EXPECT_EQ(606.0, circle.mesh().boundsMax[0]);
}

TEST(CircleGenerator, ManyCirclesSplitIntoPartsWhoseIndicesStayInRange)
{
    std::vector<Vector3d> points;
    for (int i = 0; i < 400; ++i)
        points.push_back({double(i), 0.0, 0.0});
    CircleFixture circle(points, 1, 2);
    ASSERT_TRUE(circle.generate());
    VectorMesh& mesh = circle.mesh();
    // A 16-bit index reaches 65,535, so a part holds at most 327 whole circles of 200 vertices,
    // 65,400 in all. The 400 circles therefore split into 327 and 73, once for the rings and once
    // for the discs.
    ASSERT_EQ(4u, mesh.parts.size());
    // Rings (green) first, then discs (red).
    EXPECT_EQ(1.0f, mesh.parts[0].material.colour[1]);
    EXPECT_EQ(1.0f, mesh.parts[1].material.colour[1]);
    EXPECT_EQ(1.0f, mesh.parts[2].material.colour[0]);
    EXPECT_EQ(327 * 200, mesh.parts[0].endVertex);
    EXPECT_EQ(73 * 200, mesh.parts[1].endVertex);
    EXPECT_EQ(327 * 200, mesh.parts[2].endVertex);
    // Indices count from the start of their own part. The highest must be that part's last vertex,
    // 65,399 for a full one, which shows that none wrapped round and none points past the end; a
    // vertex takes 20 bytes.
    for (const VectorMesh::PartArrays& arrays : mesh.partArrays) {
        uint16_t highest = 0;
        for (uint16_t index : arrays.indices)
            highest = std::max(highest, index);
        EXPECT_EQ(arrays.vertexBytes.size() / 20 - 1, highest);
    }
    // The second disc part starts at circle 327.
    EXPECT_NEAR(326.0f, verticesOf(mesh.partArrays[3])[1].x, 1e-4);
}

TEST(CircleGenerator, NeverPicked)
{
    CircleFixture circle({{0, 0, 0}}, 5, 5);
    ASSERT_TRUE(circle.generate());
    double best = 1e30, hit[3], normal[3];
    // The ray starts 10 above the disc's centre and points straight at it, and the best distance
    // so far is huge, so the -1 cannot come from a miss or from a nearer hit.
    const double origin[3] = {500, 0, 10}, down[3] = {0, 0, -1};
    EXPECT_EQ(-1, circle.mesh().intersect(origin, down, best, hit, normal));
    EXPECT_EQ(2, circle.generator.getType());
}
