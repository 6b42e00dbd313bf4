// The ray test of line and polygon meshes.
#include "MapObject/MeshLine.h"
#include "MapObject/MeshPoly.h"
#include "MapObject/VectorEntity.h"
#include "MapObject/VectorEntityGeneratorLine.h"
#include "MapObject/VectorEntityGeneratorPoly.h"
#include "Platform/Camera.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace MapObject;

namespace {

// A square polygon of 10 x 10 at (100, 200, 50), id with bits above 32.
struct SquareMesh {
    // The order matters: the origin is set from the world points, the local points are relative to
    // that origin, and generate() needs them ready. EXPECT is used because a constructor cannot
    // hold a fatal assertion.
    SquareMesh()
    {
        entity.config.sampleHeight = false;
        // The low 32 bits are 9 and the high part is 5, so a result of 9 shows that the upper bits
        // are dropped.
        entity.config.id = (int64_t(5) << 32) + 9;
        entity.points = {{100, 200, 50}, {110, 200, 50}, {110, 210, 50}, {100, 210, 50}};
        entity.worldPoints = entity.points;
        entity.setOrigin();
        entity.updateLocalPoints();
        EXPECT_TRUE(generator.generate(1, camera, entity, {0, 0, 1}, nullptr, 1.0));
    }
    // best is the distance limit going in and the hit distance coming out. hit and normal live in
    // the fixture and keep their values from one cast to the next; -1 means a miss.
    int64_t cast(std::array<double, 3> origin, std::array<double, 3> direction, double& best)
    {
        return entity.mesh->intersect(origin.data(), direction.data(), best, hit, normal);
    }

    Platform::Camera camera;
    VectorEntityGeneratorPoly generator{1};
    VectorEntity entity{1};
    double hit[3] = {-1, -1, -1};
    double normal[3] = {0, 0, 0};
};

} // namespace

TEST(MeshRayTest, HitGivesTheLowIdBitsTheWorldPointAndShortensTheDistance)
{
    SquareMesh square;
    double best = 1e30;
    // An unnormalised direction is normalised first.
    EXPECT_EQ(9, square.cast({104, 203, 80}, {0, 0, -5}, best));
    // From z 80 down to 50 is 30. Measured in steps of the raw direction, 5 long, it would be 6.
    EXPECT_NEAR(30.0, best, 1e-9);
    EXPECT_NEAR(104.0, square.hit[0], 1e-9);
    EXPECT_NEAR(203.0, square.hit[1], 1e-9);
    EXPECT_NEAR(50.0, square.hit[2], 1e-9);
    // The sign is left open, so a normal facing up or down will do.
    EXPECT_NEAR(1.0, std::fabs(square.normal[2]), 1e-9);

    // A nearer hit elsewhere already found: nothing changes.
    best = 10.0;
    // A value outside the square, so that any write to the hit point would show.
    square.hit[0] = -1;
    EXPECT_EQ(-1, square.cast({104, 203, 80}, {0, 0, -1}, best));
    EXPECT_EQ(10.0, best);
    EXPECT_EQ(-1.0, square.hit[0]);
}

TEST(MeshRayTest, ParallelBehindAndOutsideRaysMiss)
{
    SquareMesh square;
    double best = 1e30;
    // The three casts share best, and the last check shows that no miss changed it.
    EXPECT_EQ(-1, square.cast({104, 203, 50}, {1, 0, 0}, best)) << "in the plane";
    EXPECT_EQ(-1, square.cast({104, 203, 80}, {0, 0, 1}, best)) << "behind the origin";
    EXPECT_EQ(-1, square.cast({115, 203, 80}, {0, 0, -1}, best)) << "beside the square";
    EXPECT_EQ(1e30, best);
}

TEST(MeshRayTest, LinesAreHitOnTheirCoreStripOnly)
{
    Platform::Camera camera;
    VectorEntityGeneratorLine generator(1);
    VectorEntity entity(1);
    entity.config.fixedScale = true;
    // The core reaches 1 either side of the line and the outline 4, so the ray at y = 3 meets the
    // outline alone and the one at y = 0.5 the core.
    entity.config.innerSize = 2.0f;
    entity.config.outerSize = 8.0f;
    entity.config.id = 12;
    entity.worldPoints = {{0, 0, 0}, {10, 0, 0}};
    entity.setOrigin();
    entity.updateLocalPoints();
    ASSERT_TRUE(generator.generate(1, camera, entity, {0, 0, 1}, nullptr, 1.0));
    // Without this check, the first miss below could simply mean that no outline was made.
    ASSERT_EQ(2u, entity.mesh->parts.size());
    double best = 1e30, hit[3], normal[3];
    const double down[3] = {0, 0, -1};
    const double onOutline[3] = {5, 3, 10}, onCore[3] = {5, 0.5, 10};
    EXPECT_EQ(-1, entity.mesh->intersect(onOutline, down, best, hit, normal));
    EXPECT_EQ(12, entity.mesh->intersect(onCore, down, best, hit, normal));
    EXPECT_NEAR(0.5, hit[1], 1e-6);
}
