// Direction to yaw and pitch, box corners, Euler rotations.
#include "Foundation/Geometry.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace Foundation;

TEST(DirectionToYawPitch, YawAndPitchTable)
{
    const double q = 1.5707963705062866, q3 = 4.71238899230957, quarter = 1.5707963267948966;
    struct Case { double x, y, z, yaw, pitch; };
    const Case cases[] = {
        {1, 0, 0, q3 - q - quarter, q3 - q},   // +x: yaw about pi/2, horizontal pitch about pi
        {0, 1, 0, q3 - (q + q) - quarter, q3 - q}, // +y: yaw about 0
        {0, -1, 0, M_PI, M_PI},                // -y: yaw about pi
        {-1, 0, 0, -quarter, M_PI},            // -x: continuous with its neighbours, not +x's yaw
        {-1, 1e-9, 0, -quarter, M_PI},
        {-1, -1e-9, 0, 2 * M_PI - quarter, M_PI},
        {1, 1, 0, M_PI - M_PI / 4 - quarter, M_PI},
        {0, 0, 1, -quarter, M_PI / 2},         // straight up
        {0, 0, -1, -quarter, 3 * M_PI / 2},    // straight down
        {0, 0, 0, -quarter, 0},
    };
    for (const Case& c : cases) {
        const double dir[3] = {c.x, c.y, c.z};
        double out[3] = {9, 9, 9};
        directionToYawPitch(dir, out);
        EXPECT_NEAR(c.yaw, out[0], 1e-6) << c.x << "," << c.y << "," << c.z;
        EXPECT_NEAR(c.pitch, out[1], 1e-6) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(0.0, out[2]);
    }
    // Away from the axis the yaw follows pi - atan2(y, x) - pi/2.
    for (double angle = -3.0; angle <= 3.0; angle += 0.37) {
        const double dir[3] = {std::cos(angle), std::sin(angle), 0.3};
        double out[3];
        directionToYawPitch(dir, out);
        double expected = M_PI - std::atan2(dir[1], dir[0]);
        EXPECT_NEAR(expected - quarter, out[0], 1e-6) << angle;
        EXPECT_NEAR(M_PI - std::asin(0.3 / std::sqrt(1.09)), out[1], 1e-6) << angle;
    }
}

TEST(GetBoxCorner, BitsSelectMaxima)
{
    const double box[6] = {1, 2, 3, 10, 20, 30};
    struct Case { int index; double x, y, z; };
    const Case cases[] = {
        {0, 1, 2, 3}, {1, 1, 2, 30}, {2, 1, 20, 3}, {5, 10, 2, 30}, {7, 10, 20, 30}, {9, 1, 2, 3}, {-1, 1, 2, 3},
    };
    for (const Case& c : cases) {
        double out[3];
        getBoxCorner(out, box, c.index);
        EXPECT_EQ(c.x, out[0]) << c.index;
        EXPECT_EQ(c.y, out[1]) << c.index;
        EXPECT_EQ(c.z, out[2]) << c.index;
    }
}

TEST(RotationMatrixFromEuler, AxesAndComposition)
{
    Platform::Matrix4 m;
    rotationMatrixFromEuler(m, 0, 0, 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(Platform::Matrix4::identity()[i], m[i], 1e-15) << i;

    auto apply = [](const Platform::Matrix4& r, double x, double y, double z) {
        const double in[4] = {x, y, z, 1};
        double out[4];
        Platform::Matrix4::transform(out, r, in);
        return Platform::Vector3{out[0], out[1], out[2]};
    };
    // a3 turns about z: x onto y.
    rotationMatrixFromEuler(m, 0, 0, M_PI / 2);
    Platform::Vector3 v = apply(m, 1, 0, 0);
    EXPECT_NEAR(0, v.x, 1e-12);
    EXPECT_NEAR(1, v.y, 1e-12);
    EXPECT_NEAR(0, v.z, 1e-12);
    // a1 turns about y: z onto x.
    rotationMatrixFromEuler(m, M_PI / 2, 0, 0);
    v = apply(m, 0, 0, 1);
    EXPECT_NEAR(1, v.x, 1e-12);
    EXPECT_NEAR(0, v.z, 1e-12);
    // a2 turns about x: y onto z.
    rotationMatrixFromEuler(m, 0, M_PI / 2, 0);
    v = apply(m, 0, 1, 0);
    EXPECT_NEAR(1, v.z, 1e-12);
    EXPECT_NEAR(0, v.y, 1e-12);
    // Rz * Ry * Rx: x first goes through Ry (to -z), then Rz leaves it.
    rotationMatrixFromEuler(m, M_PI / 2, 0, M_PI / 2);
    v = apply(m, 1, 0, 0);
    EXPECT_NEAR(0, v.x, 1e-12);
    EXPECT_NEAR(0, v.y, 1e-12);
    EXPECT_NEAR(-1, v.z, 1e-12);
}
