// Camera update, frustum, culling and window/world conversions.
#include "Platform/Camera.h"

#include <cmath>

#include <gtest/gtest.h>

using Platform::Camera;
using Platform::Matrix4;
using Platform::Vector3;

namespace {

// A standard OpenGL perspective projection.
Matrix4 perspective(double fovDegrees, double aspect, double n, double f)
{
    const double t = 1.0 / std::tan(fovDegrees * M_PI / 360.0);
    Matrix4 p;
    p[0] = t / aspect;
    p[5] = t;
    p[10] = -(f + n) / (f - n);
    p[11] = -1;
    p[14] = -2 * f * n / (f - n);
    return p;
}

// Eye at (0, 0, 1) looking at the origin; 45 degrees, aspect 1, near 1, far 100, 200x100 viewport at (10, 20).
Camera lookingAtOrigin()
{
    Camera camera;
    camera.eye = {0, 0, 1};
    camera.target = {0, 0, 0};
    camera.up = {0, 1, 0};
    camera.fieldOfView = 45;
    camera.aspect = 1;
    camera.nearPlane = 1;
    camera.farPlane = 100;
    camera.viewportX = 10;
    camera.viewportY = 20;
    camera.viewportWidth = 200;
    camera.viewportHeight = 100;
    Matrix4::lookAt(camera.viewMatrix, camera.eye, camera.target, camera.up);
    camera.projectionMatrix = perspective(45, 1, 1, 100);
    camera.update();
    return camera;
}

} // namespace

TEST(Camera, PerspectiveFrustumCornersBoxAndPlanes)
{
    const Camera camera = lookingAtOrigin();
    EXPECT_TRUE(camera.flags & Camera::updatedOnce);
    const double t = std::tan(22.5 * M_PI / 180);
    const double* ntr = camera.frustum.corners[1];
    EXPECT_NEAR(t, ntr[0], 1e-12);
    EXPECT_NEAR(t, ntr[1], 1e-12);
    EXPECT_NEAR(0, ntr[2], 1e-12);
    const double* fbl = camera.frustum.corners[7];
    EXPECT_NEAR(-100 * t, fbl[0], 1e-9);
    EXPECT_NEAR(-100 * t, fbl[1], 1e-9);
    EXPECT_NEAR(-99, fbl[2], 1e-9);
    EXPECT_NEAR(-99, camera.frustum.viewBox[2], 1e-9);
    EXPECT_NEAR(0, camera.frustum.viewBox[5], 1e-12);

    // Every normal points inwards: a point on the axis mid-way is inside all six planes.
    const double inside[3] = {0, 0, -10};
    for (const auto& plane : camera.frustum.planes)
        EXPECT_GT(plane[0] * inside[0] + plane[1] * inside[1] + plane[2] * inside[2] + plane[3], 0);

    // The pixel size is the world size of one pixel at unit distance (half diagonal over tan).
    EXPECT_GT(camera.pixelSize, 0);
    EXPECT_LT(camera.pixelSize, 0.02);
}

TEST(Camera, BoxVisibility)
{
    const Camera camera = lookingAtOrigin();
    struct Case { double box[6]; bool visible; const char* what; };
    const Case cases[] = {
        {{-0.5, -0.5, -0.5, 0.5, 0.5, 0.5}, true, "around the origin"},
        {{-0.5, -0.5, 4.5, 0.5, 0.5, 5.5}, false, "behind the eye"},
        {{-0.5, -0.5, -200, 0.5, 0.5, -150}, false, "beyond the far plane"},
        {{30, -0.5, -20.5, 31, 0.5, -19.5}, false, "outside the right plane, inside the world box"},
        {{-1000, -1000, -50, 1000, 1000, -40}, true, "larger than the view"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.visible, camera.isBoxVisible(c.box)) << c.what;
}

TEST(Camera, UnprojectAndWorldToScreenRoundTrip)
{
    const Camera camera = lookingAtOrigin();
    const double cx = 10 + 100, cy = 20 + 50;
    Vector3 nearPoint{cx, cy, 0};
    camera.unproject(nearPoint);
    EXPECT_NEAR(0, nearPoint.x, 1e-9);
    EXPECT_NEAR(0, nearPoint.y, 1e-9);
    EXPECT_NEAR(0, nearPoint.z, 1e-9); // one unit in front of the eye
    Vector3 farPoint{cx, cy, 1};
    camera.unproject(farPoint);
    EXPECT_NEAR(0, farPoint.x, 1e-7);
    EXPECT_NEAR(-99, farPoint.z, 1e-7);

    camera.worldToScreen(nearPoint);
    EXPECT_NEAR(cx, nearPoint.x, 1e-9);
    EXPECT_NEAR(cy, nearPoint.y, 1e-9);
    EXPECT_NEAR(0, nearPoint.z, 1e-9);
    camera.worldToScreen(farPoint);
    EXPECT_NEAR(cx, farPoint.x, 1e-7);
    EXPECT_NEAR(1, farPoint.z, 1e-9);

    // An off-centre pixel goes there and back too.
    Vector3 p{37, 91, 0.5};
    camera.unproject(p);
    camera.worldToScreen(p);
    EXPECT_NEAR(37, p.x, 1e-6);
    EXPECT_NEAR(91, p.y, 1e-6);
    EXPECT_NEAR(0.5, p.z, 1e-9);
}

TEST(Camera, ZeroHomogeneousWLeavesPointsUnchanged)
{
    Camera camera = lookingAtOrigin();
    // A point in the eye plane has clip w = 0.
    Vector3 p{5, 3, 1};
    camera.worldToScreen(p);
    EXPECT_EQ(5, p.x);
    EXPECT_EQ(3, p.y);
    EXPECT_EQ(1, p.z);

    camera.inverseViewProjectionMatrix = Matrix4();
    Vector3 q{50, 60, 0.5};
    camera.unproject(q);
    EXPECT_EQ(50, q.x);
    EXPECT_EQ(60, q.y);
}

TEST(Camera, OrthographicUpdateUsesClipCornersAndKeepsPlanes)
{
    Camera camera = lookingAtOrigin();
    const Camera::Frustum before = camera.frustum;
    camera.flags |= Camera::orthographic;
    // Orthographic box 20 x 10, depth 1 .. 51 in front of the eye at z = 1.
    Matrix4 p = Matrix4::identity();
    p[0] = 2.0 / 20;
    p[5] = 2.0 / 10;
    p[10] = -2.0 / 50;
    p[14] = -(51.0 + 1.0) / 50;
    camera.projectionMatrix = p;
    camera.pixelSize = 7;
    camera.update();
    EXPECT_EQ(1.0, camera.pixelSize);
    const double expected[6] = {-10, -5, -50, 10, 5, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(expected[i], camera.orthoBox[i], 1e-9) << i;
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(before.planes[i][k], camera.frustum.planes[i][k]);

    const double inside[6] = {9, 4, -1, 11, 6, 1};
    const double outside[6] = {10, -1, -1, 11, 1, 1}; // touches the edge only: strict test
    EXPECT_TRUE(camera.isBoxVisible(inside));
    EXPECT_FALSE(camera.isBoxVisible(outside));
}

TEST(Camera, SingularMatricesKeepPreviousDerivedValues)
{
    Camera camera = lookingAtOrigin();
    const Matrix4 inverse = camera.inverseViewProjectionMatrix;
    const double pixelSize = camera.pixelSize;
    camera.projectionMatrix = Matrix4();
    camera.update();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(inverse[i], camera.inverseViewProjectionMatrix[i]);
    EXPECT_EQ(pixelSize, camera.pixelSize);
}
