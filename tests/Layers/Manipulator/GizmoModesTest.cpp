// The location pin, rotation rings, scale handles and frustum arcs: what a touch grabs, what a
// drag does to the model, and what is drawn.
#include "ManipulatorSupport.h"

#include "Manipulator/GizmoModes.h"
#include "Orvex/IProjection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using manipulatortest::ManipulatorTest;
using manipulatortest::lookAt;
using manipulatortest::screenOf;
using Platform::Vector3;

// The implicit torus: negative inside the tube.
double torusField(const Vector3& p, double R, double r)
{
    // The ring's axis is z. For R = 1 and r = 0.04 the tube's centre at (1, 0, 0) gives 1.9984
    // squared minus 4, about -0.0064, so the sign tells inside from outside.
    const double s = Foundation::dot(p, p) + R * R - r * r;
    return s * s - 4.0 * R * R * (p.x * p.x + p.y * p.y);
}

// First entry into the surface found by fine sampling and bisection; -1 when none.
double sampledTorusHit(const Vector3& o, const Vector3& d, double R, double r)
{
    // With r = 0.04 a step is 0.0008. The shortest crossing among the cases, at height 0.039, is
    // about 0.018 long and so spans some 22 steps.
    const double step = r / 50.0;
    double previous = torusField(o, R, r);
    for (double t = step; t < 20.0; t += step) {
        const double value = torusField(o + d * t, R, r);
        // Looks for a change of sign in either direction, so a ray that starts inside the tube
        // reports where it leaves.
        if ((previous > 0.0) != (value > 0.0)) {
            double lo = t - step, hi = t;
            for (int i = 0; i < 60; ++i) {
                const double mid = (lo + hi) / 2.0;
                // lo stays on the side of the earlier sample and hi on the other, which keeps the
                // surface between them whether the ray enters or leaves.
                if ((torusField(o + d * mid, R, r) > 0.0) == (previous > 0.0))
                    lo = mid;
                else
                    hi = mid;
            }
            return (lo + hi) / 2.0;
        }
        previous = value;
    }
    // The same value intersectRayTorus gives for a miss, so the test can compare misses exactly.
    return -1.0;
}

// Checks the ray-torus solver against a slow search that shares no code with it. The directions
// have unit length, so both results are distances along the ray.
TEST(ManipulatorGeometry, RayTorusMatchesTheSampledSurface)
{
    struct Case {
        const char* what;
        Vector3 origin;
        Vector3 direction;
        double R;
        double r;
    };
    const double s = std::sqrt(0.5);
    // The near misses and near hits sit close to the tube's edges: with r = 0.04 the tube reaches
    // a height of 0.04, between 0.039 and 0.045, and its inner edge is at 0.96, just outside 0.95.
    const Case cases[] = {
        {"through the tube along x", {-3.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, 1.0, 0.04},
        {"down onto the tube", {1.0, 0.0, 5.0}, {0.0, 0.0, -1.0}, 1.0, 0.04},
        {"down through the hole", {0.0, 0.0, 5.0}, {0.0, 0.0, -1.0}, 1.0, 0.04},
        {"down just inside the hole", {0.95, 0.0, 5.0}, {0.0, 0.0, -1.0}, 1.0, 0.04},
        {"grazing above the tube", {-3.0, 0.0, 0.045}, {1.0, 0.0, 0.0}, 1.0, 0.04},
        {"skimming the top of the tube", {-3.0, 0.0, 0.039}, {1.0, 0.0, 0.0}, 1.0, 0.04},
        {"slanted", {2.0, 1.5, 3.0}, Foundation::normalize(Vector3{-2.0, -1.0, -3.0}), 1.0, 0.04},
        {"diagonal through the ring's plane", {-2.0, -2.0, 1.0}, Foundation::normalize(Vector3{s, s, -0.5}), 1.0,
         0.04},
        {"from inside the tube", {1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, 1.0, 0.04},
        {"away from the torus", {-3.0, 0.0, 0.0}, {-1.0, 0.0, 0.0}, 1.0, 0.04},
        {"a fat torus", {0.0, -4.0, 0.3}, {0.0, 1.0, 0.0}, 2.0, 0.5},
    };
    for (const Case& c : cases) {
        const double expected = sampledTorusHit(c.origin, c.direction, c.R, c.r);
        const double got = Manipulator::intersectRayTorus(c.origin, c.direction, c.R, c.r);
        ASSERT_FALSE(std::isnan(got)) << c.what;
        if (expected < 0.0)
            EXPECT_EQ(-1.0, got) << c.what;
        else
            EXPECT_NEAR(expected, got, 1e-5) << c.what;
    }
    // The rings are grabbed on a torus 1.0 / 0.04 while 0.996 / 0.008 is drawn.
    EXPECT_GT(Manipulator::intersectRayTorus({1.03, 0.0, 5.0}, {0.0, 0.0, -1.0}, 1.0, 0.04), 0.0);
    // 1.03 lies within the grabbed tube, which reaches 1.04, but outside the drawn one, which ends
    // at 0.996 + 0.008 = 1.004.
    EXPECT_LT(sampledTorusHit({1.03, 0.0, 5.0}, {0.0, 0.0, -1.0}, 0.996, 0.008), 0.0);
}

// Stands for "nothing drawn here"; alpha is ignored.
bool dark(const std::array<uint8_t, 4>& p)
{
    return p[0] < 10 && p[1] < 10 && p[2] < 10;
}

// A gizmo of one world unit per gizmo unit at the origin, the camera ahead of it.
class GizmoTest : public ManipulatorTest {
protected:
    // The extra text closes the JSON object, so a key repeated there, such as a test's own "size",
    // comes after the default and relies on the parser letting the later one win.
    void add(const std::string& extra)
    {
        ASSERT_TRUE(run("addManipulator", R"({"name": "m", "size": 1, "zoom-scale": false, )" + extra + "}"));
        frame();
        // Takes out the callbacks caused by the creation, so a test sees those of its own actions.
        manipulatortest::CallbackRecorder::instance().take();
    }
    // Works out the pixel with the camera as it stands, so the camera must be placed before the
    // touch. The result tells whether the touch was consumed.
    bool touch(const Vector3& world)
    {
        m_touch = screenOf(camera(), world);
        return input(Orvex::TouchBegin, m_touch.x, m_touch.y);
    }
    // Sends the previous finger position minus the new one, so a move from x = 100 to 130 is a pan
    // of -30. Storing the new position lets several pans follow each other.
    bool panTo(const Vector3& world)
    {
        const Vector3 to = screenOf(camera(), world);
        const bool consumed = input(Orvex::Pan, 0.0, 0.0, m_touch.x - to.x, m_touch.y - to.y);
        m_touch = to;
        return consumed;
    }
    // Where the finger was last, in screen pixels; each pan is measured from here.
    Vector3 m_touch;
};

// The pin's ball is the one part that can be grabbed here. A drag puts the pin on the level plane
// through the grab height, so the first pan shifts its centre even when the finger has not moved.
TEST_F(GizmoTest, LocationGrabsOnlyTheBallAndItsCentreJumpsUnderTheFinger)
{
    lookAt(camera(), {0.0, -3.0, 3.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0});
    add(R"("type": "location")");
    EXPECT_TRUE(model("m").item(Manipulator::kLocation, 0).mesh.flags & Render::Renderable::kDrawable);
    EXPECT_FALSE(model("m").item(Manipulator::kLocation, 2).mesh.flags & Render::Renderable::kDrawable)
        << "no arrow without location-use-z-axis";

    for (const Vector3& below : {Vector3{0.0, 0.0, -0.5}, Vector3{0.0, 0.0, -0.97}, Vector3{0.0, 0.0, 0.2}}) {
        touch(below);
        EXPECT_EQ(Manipulator::kNoAxis, model("m").selectedAxis) << "stem, tip and no arrow: " << below.z;
        // Sent even though nothing was grabbed, so the next point starts with a fresh touch.
        input(Orvex::TouchEnd);
    }

    // Off the ball's centre; a zero pan puts the centre where the ray meets z = the grab offset.
    const Vector3 grabbed{0.03, 0.0, 0.02};
    touch(grabbed);
    ASSERT_EQ(0, model("m").selectedAxis);
    const Vector3 eye = camera().eye;
    const Vector3 ray = Foundation::normalize(grabbed - eye);
    // The height on the pin's z axis that comes closest to the view ray. It is the grab offset,
    // and the ray is then cut with the level plane at that height.
    const double offset = Manipulator::closestLinePoints(eye, ray, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}).t;
    // The ray points down, so ray.z is negative and offset - eye.z as well, which makes the
    // distance positive.
    const Vector3 expected = eye + ray * ((offset - eye.z) / ray.z);
    EXPECT_TRUE(input(Orvex::Pan, 0.0, 0.0, 0.0, 0.0));
    EXPECT_NEAR(expected.x, model("m").position.x, 1e-4);
    EXPECT_NEAR(expected.y, model("m").position.y, 1e-4);
    EXPECT_DOUBLE_EQ(0.0, model("m").position.z) << "over the ground plane only";

    panTo({0.5, 0.4, 0.0});
    // The pin follows the finger's path from the grab, 0.5 - 0.03, on top of the first shift. The
    // tolerance covers the target being at z = 0 while the grab was slightly above it.
    EXPECT_NEAR(0.5 + expected.x - 0.03, model("m").position.x, 0.02);
    EXPECT_TRUE(input(Orvex::TouchEnd));
    const float* colour = model("m").item(Manipulator::kLocation, 0).mesh.parts[1].material.colour;
    EXPECT_FLOAT_EQ(1.0f, colour[0]);
    EXPECT_FLOAT_EQ(0.2f, colour[1]) << "the x axis colour after a release";
    EXPECT_FLOAT_EQ(0.4f, colour[2]);
}

TEST_F(GizmoTest, LocationSeenLevelDoesNotMoveAndTheArrowLifts)
{
    lookAt(camera(), {0.0, -3.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0});
    add(R"("type": "location", "location-use-z-axis": true)");
    EXPECT_TRUE(model("m").item(Manipulator::kLocation, 2).mesh.flags & Render::Renderable::kDrawable);
    touch({0.0, 0.0, 0.0});
    ASSERT_EQ(0, model("m").selectedAxis);
    // Seen from (0, -3, 0) this ray climbs 0.1 over a length of about 3, so d.z is near 0.03. The
    // pan is still consumed, so it does not reach the map.
    EXPECT_TRUE(panTo({0.3, 0.0, 0.1}));
    EXPECT_DOUBLE_EQ(0.0, model("m").position.x) << "|d.z| <= 0.1 changes nothing";
    input(Orvex::TouchEnd);

    touch({0.0, 0.0, 0.2});
    ASSERT_EQ(2, model("m").selectedAxis);
    // The arrow moves along z alone: 0.7 - 0.2 = 0.5 is taken over and the 0.05 sideways is
    // dropped.
    EXPECT_TRUE(panTo({0.05, 0.0, 0.7}));
    EXPECT_NEAR(0.5, model("m").position.z, 1e-3);
    EXPECT_NEAR(0.0, model("m").position.x, 1e-12);
}

// Only the projection's name matters to the composite's geocentric flag.
class NamedProjection : public Orvex::IProjection {
public:
    explicit NamedProjection(const std::string& projectionName) { name = projectionName; }
    bool transform(IProjection&, double*, int, int) override { return false; }
    bool fromLonLat(double*, int, int) override { return false; }
    bool toLonLat(double*, int, int) override { return false; }
};

// On the globe the pin's drag is worked out in its local frame and stored as longitude and
// latitude, so a move to the east must leave the latitude as it was.
TEST_F(GizmoTest, LocationOnTheGlobeMovesLongitudeByMetresEast)
{
    NamedProjection geocentric("EPSG:4978");
    composite->applyProjection(&geocentric);
    ASSERT_TRUE(composite->isGeocentric());
    add(R"("type": "location", "size": 1000)");
    model("m").setGeoPosition(10.0, 60.0, 0.0);
    frame();
    const Platform::Matrix4& frameMatrix = model("m").localFrame;
    // The frame's first three columns are the local east, north and up directions in world
    // coordinates.
    const Vector3 east{frameMatrix.at(0, 0), frameMatrix.at(1, 0), frameMatrix.at(2, 0)};
    const Vector3 north{frameMatrix.at(0, 1), frameMatrix.at(1, 1), frameMatrix.at(2, 1)};
    const Vector3 up{frameMatrix.at(0, 2), frameMatrix.at(1, 2), frameMatrix.at(2, 2)};
    ASSERT_NEAR(1.0, Foundation::length(up), 1e-9) << "a local frame on the globe";
    const Vector3 centre = model("m").position;
    // Looks from 300 south and 300 up, a slope of 45 degrees, steep enough for the ray to meet the
    // level plane.
    lookAt(camera(), centre - north * 300.0 + up * 300.0, centre, up);
    frame();

    touch(centre);
    ASSERT_EQ(0, model("m").selectedAxis);
    EXPECT_TRUE(panTo(centre + east * 100.0));
    const Vector3& geo = model("m").geoPosition;
    // The constant acts as degrees per metre. A circle of latitude at 60 degrees is half as long
    // as the equator, cos 60 = 0.5, so 100 m come to about 0.0018 degrees.
    EXPECT_NEAR(10.0 + 100.0 * 9.013372974228811e-06 / 0.5, geo.x, 1e-7);
    EXPECT_NEAR(60.0, geo.y, 1e-7);
    // The projection is local to this test while the composite belongs to the fixture, so it is
    // detached before it goes out of scope.
    composite->applyProjection(nullptr);
}

// The angle is measured from the point of the grab to the finger's present place on the ring, so
// the path in between has no effect on the result.
TEST_F(GizmoTest, RotationTurnsByTheAngleAroundTheRingFromTheGrab)
{
    lookAt(camera(), {0.0, 0.0, 5.0}, {0.0, 0.0, 0.0}, {0.0, 1.0, 0.0});
    add(R"("type": "rotation", "use-selected-color": false)");
    const auto ring = [](double degrees) {
        const double a = degrees * M_PI / 180.0;
        return Vector3{std::cos(a), std::sin(a), 0.0};
    };
    touch(ring(45.0));
    ASSERT_EQ(2, model("m").selectedAxis);
    // Ends at 135, which is 90 degrees from the grab. Adding the angle from the grab at each event
    // would give 15 + 55 + 105 + 90 = 265.
    for (double degrees : {60.0, 100.0, 150.0, 135.0})
        EXPECT_TRUE(panTo(ring(degrees)));
    const Platform::Matrix4 quarter = Manipulator::rotationFromAxisAngle({0.0, 0.0, 1.0}, M_PI / 2.0);
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(quarter[i], model("m").orientation[i], 1e-3) << i;
        EXPECT_NEAR(quarter[i], model("m").locationOrientation[i], 1e-3)
            << "one rotation by the final angle, not one per pan event: " << i;
    }
    panTo(ring(45.0));
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(Platform::Matrix4::identity()[i], model("m").orientation[i], 0.05) << "back at the grab";
    frame();
    const std::vector<Json::Value> changed = callbacks("manipulatorChanged");
    ASSERT_FALSE(changed.empty());
    // The last callback reports a turn of nearly zero, where an axis or angle found by division
    // could stop being a number.
    EXPECT_FALSE(changed.back().toStyledString().find("nan") != std::string::npos);
    input(Orvex::TouchEnd);

    // The ring's middle is no hit for ring 2.
    touch({0.0, 0.0, 0.0});
    EXPECT_NE(2, model("m").selectedAxis);
    input(Orvex::TouchEnd);
}

// From the side the ring looks like a line and its plane gives no usable angle. The pan is then
// read as a length along the tangent, with 0.5 gizmo units giving 0.5 radians.
TEST_F(GizmoTest, RotationSeenEdgeOnTurnsOneRadianPerGizmoUnit)
{
    lookAt(camera(), {0.0, -6.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0});
    add(R"("type": "rotation")");
    // A point on the unit ring on the side facing the camera.
    const Vector3 near{0.6, -0.8, 0.0};
    touch(near);
    ASSERT_EQ(2, model("m").selectedAxis);
    // At right angles to the grabbed point, 0.6 * 0.8 - 0.8 * 0.6 = 0, and of length 1, so the
    // factor 0.5 below is the distance itself.
    const Vector3 tangent{0.8, 0.6, 0.0};
    EXPECT_TRUE(panTo(near + tangent * 0.5));
    // For a turn about z the first column holds the cosine and the sine, which gives the angle
    // with its sign.
    const double angle = std::atan2(model("m").orientation.at(1, 0), model("m").orientation.at(0, 0));
    EXPECT_NEAR(0.5, angle, 0.05);
}

TEST_F(GizmoTest, ScaleFollowsTheFingerAndTheHandleIsRedrawn)
{
    // Centred at x = 0.75, so the handle is in view both at 1 and at its later place, 1.5.
    lookAt(camera(), {0.75, 0.0, 2.0}, {0.75, 0.0, 0.0}, {0.0, 1.0, 0.0});
    add(R"("type": "scale")");
    const auto* mode = dynamic_cast<Manipulator::ScaleMode*>(layer->find("m")->getModes()[0].get());
    ASSERT_NE(nullptr, mode);
    const Manipulator::Box& x = mode->handleBox(0);
    // The box reaches 0.08 in x and y and 0.12 in z around the handle's end at 1. The z handle has
    // the same extents, hence 1 + 0.12 below.
    EXPECT_NEAR(0.92, x.min.x, 1e-9);
    EXPECT_NEAR(0.08, x.max.y, 1e-9);
    EXPECT_NEAR(0.12, x.max.z, 1e-9) << "not turned onto the axis";
    const Manipulator::Box& z = mode->handleBox(2);
    EXPECT_NEAR(1.12, z.max.z, 1e-9);
    EXPECT_NEAR(-0.08, z.min.x, 1e-9);

    // The pixel where the handle will end up; it must be dark before the drag for the later check
    // to mean anything.
    const Vector3 far = screenOf(camera(), {1.5, 0.0, 0.0});
    const auto pixel = [&](const Vector3& at) { return pixelAt(static_cast<int>(at.x), static_cast<int>(at.y)); };
    EXPECT_TRUE(dark(pixel(far))) << testing::PrintToString(pixel(far));
    touch({1.0, 0.0, 0.0});
    ASSERT_EQ(0, model("m").selectedAxis);
    EXPECT_TRUE(panTo({1.25, 0.0, 0.0}));
    EXPECT_TRUE(panTo({1.5, 0.0, 0.0}));
    EXPECT_NEAR(1.5, model("m").scale.x, 1e-6);
    frame();
    // 1.5 - 0.08: the box moves with the scale but keeps its own size, as a scaled box would begin
    // at 1.5 * 0.92 = 1.38.
    EXPECT_NEAR(1.42, mode->handleBox(0).min.x, 1e-6) << "rebuilt";
    const float* colour = model("m").item(Manipulator::kScale, 0).mesh.parts[1].material.colour;
    EXPECT_FLOAT_EQ(0.0f, colour[2]) << "the highlight is kept";
    EXPECT_TRUE(input(Orvex::TouchEnd));
    frame();
    EXPECT_FALSE(dark(pixel(far))) << "the box drawn at the handle's new end";

    // Grabbing at 1.5 works because the box used for hits has moved along with the drawn one.
    touch({1.5, 0.0, 0.0});
    ASSERT_EQ(0, model("m").selectedAxis);
    EXPECT_TRUE(panTo({-0.3, 0.0, 0.0}));
    EXPECT_NEAR(-0.3, model("m").scale.x, 1e-6) << "the far side gives a negative scale";
}

// With an orthographic camera the view rays are parallel and do not start from one eye point. For
// each gizmo a point on it and a point beside it are tried, so that hits and drawing agree.
TEST_F(GizmoTest, OnA2DMapRingsAndHandlesAreGrabbedWhereTheyAreDrawn)
{
    // Looking straight down with an orthographic camera, 2 world units either side.
    const auto ring = [](double degrees) {
        const double a = degrees * M_PI / 180.0;
        return Vector3{std::cos(a), std::sin(a), 0.0};
    };
    struct Case {
        const char* type;
        Vector3 onGizmo;  // drawn there: grabbed, and a pan moves it
        Vector3 offGizmo; // nothing drawn there: no grab, the pan goes to the map
        int32_t axis;
    } const cases[] = {
        {"rotation", ring(45.0), {-1.5, -1.5, 0.0}, 2},
        {"scale", {1.0, 0.0, 0.0}, {-1.0, -1.5, 0.0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Placed again for each case, before the gizmo is added and any point is turned into
        // pixels.
        manipulatortest::orthoLookAt(camera(), {0.0, 0.0, 10.0}, {0.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, 2.0);
        add(std::string(R"("type": ")") + c.type + "\"");
        // Whether anything is drawn within a pixel of the point.
        const auto drawnNear = [&](const Vector3& at) {
            const Vector3 p = screenOf(camera(), at);
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!dark(pixelAt(static_cast<int>(p.x) + dx, static_cast<int>(p.y) + dy)))
                        return true;
                }
            }
            return false;
        };
        // The ring is thinner than a pixel and drawn in dots: only the handle's box is checked.
        if (std::string(c.type) == "scale") {
            EXPECT_TRUE(drawnNear(c.onGizmo));
        }
        // Shows that the second point really is empty before the touch there is expected to miss.
        EXPECT_FALSE(drawnNear(c.offGizmo));

        touch(c.offGizmo);
        EXPECT_EQ(Manipulator::kNoAxis, model("m").selectedAxis);
        EXPECT_FALSE(panTo(c.offGizmo + Vector3{0.2, 0.0, 0.0})) << "the pan is the map's";
        input(Orvex::TouchEnd);

        touch(c.onGizmo);
        ASSERT_EQ(c.axis, model("m").selectedAxis);
        // Both targets have simple results: from 45 to 135 degrees is a quarter turn, and from 1
        // to 1.5 is a scale of 1.5.
        EXPECT_TRUE(panTo(std::string(c.type) == "rotation" ? ring(135.0) : Vector3{1.5, 0.0, 0.0}));
        input(Orvex::TouchEnd);
        if (std::string(c.type) == "rotation") {
            EXPECT_NEAR(M_PI / 2.0, std::atan2(model("m").orientation.at(1, 0), model("m").orientation.at(0, 0)),
                        1e-3);
        } else {
            EXPECT_NEAR(1.5, model("m").scale.x, 1e-6);
        }
        // Frees the name "m" for the next case, which adds its gizmo under the same name.
        ASSERT_TRUE(run("destroyManipulator", R"({"name": "m"})"));
    }
}

// The frustum is for show: touches, pans and releases on it all go unconsumed, so they remain
// available to the map.
TEST_F(GizmoTest, FrustumIsNeverGrabbedAndKeepsItsPartsAcrossChanges)
{
    lookAt(camera(), {0.0, 0.0, 3.0}, {0.0, 0.0, 0.0}, {0.0, 1.0, 0.0});
    add(R"("type": "frustum")");
    for (const Vector3& at : {Vector3{-0.3, 0.0, 0.0}, Vector3{0.0, 0.0, 0.0}, Vector3{-0.2, 0.2, 0.0}}) {
        EXPECT_FALSE(touch(at));
        EXPECT_EQ(Manipulator::kNoAxis, model("m").selectedAxis);
        EXPECT_FALSE(input(Orvex::Pan, 0.0, 0.0, 3.0, 3.0));
        EXPECT_FALSE(input(Orvex::TouchEnd));
    }
    // Counts the mesh parts of one axis; axis 1 has none in this mode.
    const auto partCount = [&](int axis) { return model("m").item(Manipulator::kFrustum, axis).mesh.parts.size(); };
    for (int change = 0; change < 3; ++change) {
        // Changes to the type it already has. Parts appended at each change instead of replaced
        // would make the count grow from 3 to 6 and 9.
        ASSERT_TRUE(run("changeManipulator", R"({"name": "m", "type": "frustum"})"));
        frame();
        EXPECT_EQ(3u, partCount(0)) << "arc and two heads, change " << change;
        EXPECT_EQ(0u, partCount(1));
        EXPECT_EQ(3u, partCount(2));
    }
    // The axis-0 arc lies in the x-y plane around -x: orange left of the centre.
    const Vector3 arc = screenOf(camera(), {-0.3, 0.0, 0.0});
    const std::array<uint8_t, 4> p = pixelAt(static_cast<int>(arc.x), static_cast<int>(arc.y));
    // Orange has far more red than blue; the margin of 40 leaves room for shading.
    EXPECT_GT(p[0], p[2] + 40) << testing::PrintToString(p);
    // The mirrored point on the +x side stays dark, so the arc does not run round the whole
    // circle.
    const Vector3 right = screenOf(camera(), {0.3, 0.0, 0.0});
    EXPECT_TRUE(dark(pixelAt(static_cast<int>(right.x), static_cast<int>(right.y))));
}

} // namespace
