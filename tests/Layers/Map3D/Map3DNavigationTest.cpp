// Gestures, the gliding pan, ground following and the frame camera of the 3D map camera.
#include "Map3DFixture.h"

#include "Platform/Camera.h"

#include <limits>

namespace map3dtest {
namespace {

// Drives the camera with touch events on a hand-moved clock and checks where its target, distance,
// pitch and ground height go. A drag is TouchBegin, Pan and TouchEnd, and the time passed with
// advance() before TouchEnd decides whether the map glides on. Later frames carry the glide and
// the ground animation, while callbacks() and frames() return the notifications sent, which have
// to pair up. Tests place the camera first, mostly 1,000 m up, so that pixels convert to metres
// through pixelSizeAtTarget(). The last tests repeat the basics on a geocentric globe.
const double kDegree = 3.141592653589793 / 180.0;

class Map3DNavigation : public Map3DTest {};

TEST_F(Map3DNavigation, OnlyAQuickFlickGlidesAndItSlowsByTheFrameFactor)
{
    placeAt(0, 0, 1000);
    const double m = camera->pixelSizeAtTarget();
    input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
    input(Orvex::Pan, 200, 100, 30, 0, 0);
    advance(100);
    input(Orvex::TouchEnd, 200, 100, 0, 0, 0);
    const double released = camera->inertiaVelocity().x;
    // Half the dragged distance over the time since the last pan: 30 pixels in 0.1 s.
    EXPECT_NEAR(released, m * 30 * 0.5 / 0.1, 1e-9 * released);
    // The first glide frame comes 120 ms after the last update.
    frame(20);
    // The 100 ms before the release count as well: 100 + 20 = 120 ms, a factor of 1 - 2.25 * 0.12
    // = 0.73. The next frame covers just 20 ms and multiplies by 0.955. A drag worth 150 pixels a
    // second thus drops to 109.5 and then to about 104.6.
    EXPECT_NEAR(camera->inertiaVelocity().x, released * (1.0 - 2.25 * 0.12), 1e-9 * released);
    frame(20);
    EXPECT_NEAR(camera->inertiaVelocity().x, released * (1.0 - 2.25 * 0.12) * (1.0 - 2.25 * 0.02), 1e-9 * released);
    const std::vector<std::string> glide = actions(frames(3000));
    // Exactly 0 is expected. Shrinking by a factor only comes closer to 0, so the glide has to be
    // ended outright for "panFinished" to be sent.
    EXPECT_EQ(camera->inertiaVelocity().x, 0.0);
    EXPECT_NE(std::find(glide.begin(), glide.end(), "panFinished"), glide.end());

    placeAt(0, 0, 1000);
    input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
    input(Orvex::Pan, 200, 100, 30, 0, 0);
    // After a rest of 300 ms the release is no flick: there is no velocity, and "panFinished"
    // comes with the release itself instead of after a glide.
    advance(300);
    callbacks();
    input(Orvex::TouchEnd, 200, 100, 0, 0, 0);
    EXPECT_EQ(camera->inertiaVelocity().x, 0.0);
    EXPECT_EQ(actions(callbacks()), (std::vector<std::string>{"panFinished", "cameraPositionChange"}));
}

TEST_F(Map3DNavigation, TouchingAGlidingMapStopsItWithoutANewPanStarted)
{
    placeAt(0, 0, 1000);
    input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
    EXPECT_EQ(actions(callbacks()), (std::vector<std::string>{"panStarted", "cameraPositionChange"}));
    input(Orvex::Pan, 200, 100, 30, 0, 0);
    advance(100);
    input(Orvex::TouchEnd, 200, 100, 0, 0, 0);
    frame();
    frame();
    ASSERT_TRUE(camera->isInertiaActive());
    // Empties the recorder, so that the next check sees only what the new touch sends.
    callbacks();
    input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
    // The pan that began with the first touch is still open while the map glides. The second touch
    // takes it over, and a further "panStarted" would have no finish of its own.
    EXPECT_TRUE(actions(callbacks()).empty());
    frame();
    advance(500);
    input(Orvex::TouchEnd, 200, 100, 0, 0, 0);
    EXPECT_EQ(actions(callbacks()), (std::vector<std::string>{"panFinished", "cameraPositionChange"}));
    // Zero shows that starts and finishes balance. Had the second touch been counted as a start,
    // the one finish would leave 1 here.
    EXPECT_EQ(camera->panNotifier().count(), 0);
}

TEST_F(Map3DNavigation, PansAndPinchCentresMoveAlongTheViewAtAnyHeading)
{
    // Screen right in world axes, from the camera as drawn.
    auto screenRight = [this]() {
        const Platform::Camera& view = composite->getCamera();
        const Vec3 f = view.target - view.eye;
        const Vec3& u = view.up;
        // Forward cross up. Looking straight down with north up, (0, 0, -1) x (0, 1, 0) = (1, 0,
        // 0), which is east. The result is scaled to length 1 because forward has the length of
        // the eye's distance.
        const Vec3 r{f.y * u.z - f.z * u.y, f.z * u.x - f.x * u.z, f.x * u.y - f.y * u.x};
        return r * (1.0 / Foundation::length(r));
    };
    for (const double yaw : {0.0, 45.0, 90.0, 200.0}) {
        placeAt(0, 0, 1000, yaw);
        // Taken after placeAt(), whose frames have already drawn the camera at this yaw; before
        // them the vector would belong to the previous heading.
        const Vec3 right = screenRight();
        const double m = camera->pixelSizeAtTarget();
        Vec3 before = camera->target();
        input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
        input(Orvex::Pan, 200, 100, 40, 0, 0);
        frame();
        Vec3 move = camera->target() - before;
        // Length and dot product are both needed. The length alone would accept a move in a wrong
        // direction, the dot product alone an extra sideways part; when both are 40 pixels the
        // move runs purely to the right.
        EXPECT_NEAR(Foundation::length(move), 40 * m, 1e-6 * m) << yaw;
        EXPECT_NEAR(Foundation::dot(move, right), 40 * m, 1e-6 * m) << yaw;
        // Rests long enough that the release starts no glide, which would shift the target while
        // the pinches are measured.
        advance(300);
        input(Orvex::TouchEnd, 200, 100, 0, 0, 0);

        // A pinch closes in on its centre: half of the 100 pixels right of the middle at 1.5.
        for (const float x : {200.0f, 300.0f}) {
            // Placing again restores the height of 1,000, so the pixel size m measured before
            // still holds after the previous pinch changed the distance.
            placeAt(0, 0, 1000, yaw);
            before = camera->target();
            input(Orvex::Pinch, x, 100, 0, 0, 1.5f);
            move = camera->target() - before;
            // At x = 200, the middle of the view, the expected move is 0; at 300 it is 100 * 0.5 =
            // 50 pixels. The target is read without a frame, so the pinch has to move it at once.
            const double expected = (x - 200.0) * 0.5 * m;
            EXPECT_NEAR(Foundation::length(move), expected, 1e-6 * m) << yaw << " " << x;
            EXPECT_NEAR(Foundation::dot(move, right), expected, 1e-6 * m) << yaw << " " << x;
        }
    }
}

TEST_F(Map3DNavigation, PinchScalesTheDistanceAndBrokenPinchesAreIgnored)
{
    placeAt(0, 0, 1000);
    EXPECT_TRUE(input(Orvex::Pinch, 200, 100, 0, 0, 0.5f));
    // The distance is divided by the pinch value: 1,000 / 0.5 = 2,000.
    EXPECT_DOUBLE_EQ(camera->distance(), 2000.0);
    frame();
    // Dividing by these would give an infinite, negative, NaN or zero distance. The event still
    // counts as handled, so input() returns true, but nothing may change.
    for (float value : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        EXPECT_TRUE(input(Orvex::Pinch, 200, 100, 0, 0, value));
        frame();
        EXPECT_DOUBLE_EQ(camera->distance(), 2000.0) << value;
        EXPECT_TRUE(std::isfinite(camera->eye().x));
    }
    input(Orvex::Pinch, 200, 100, 0, 0, 1000.0f);
    // 2,000 / 1,000 would be 2 m, so the minimum height of 20 takes over.
    EXPECT_EQ(camera->distance(), 20.0);
}

TEST_F(Map3DNavigation, TiltStopsAtTheMaximumPitch)
{
    placeAt(0, 0, 1000);
    input(Orvex::Tilt, 0, 0, 0, 50, 0);
    frame();
    // A tilt of 50 adds 50 degrees to the 0.01 that placing with pitch 0 leaves. The second one
    // would reach 100.01 and is held at 60.
    EXPECT_NEAR(camera->pitch(), 50.01 * kDegree, 1e-6);
    input(Orvex::Tilt, 0, 0, 0, 50, 0);
    frame();
    EXPECT_NEAR(camera->pitch(), 60.0 * kDegree, 1e-12);
    // Pitch 60 and yaw 0: the eye is south of the target, looking north.
    EXPECT_LT(camera->eye().y, camera->target().y);
}

TEST_F(Map3DNavigation, WithoutFollowingAHillBetweenEyeAndTargetPullsTheTargetOntoIt)
{
    GroundLayer* ground = addGround();
    ASSERT_TRUE(run("configure", "{\"height-offset\": 2}"));
    // At pitch 60 the eye is about 866 m south of the target and 500 m up. Over the hill's centre,
    // 300 m south, the line of sight is only about 173 m high, well under the 300 m top, so the
    // hill blocks the view.
    placeAt(0, 0, 1000, 0, 60);
    // A hill south of the target, between it and the eye.
    ground->peak = 300.0;
    ground->radius = 200.0;
    ground->cy = -300.0;
    input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
    // A thousandth of a pixel cannot carry the target 100 m, so the shift checked below comes from
    // the hill and not from the drag.
    input(Orvex::Pan, 200, 100, 0.001f, 0, 0);
    frame();
    EXPECT_LT(camera->target().y, -100.0);
    const double hill = ground->heightAt(camera->target().x, camera->target().y);
    EXPECT_NEAR(camera->target().z, hill + 2.0, 1e-3);
    // The ground height jumps to hill plus offset within a single frame; only following the ground
    // animates it.
    EXPECT_NEAR(camera->groundHeight(), hill + 2.0, 1e-3);
}

TEST_F(Map3DNavigation, FollowingTheGroundAnimatesTwentyMillisecondsAMetre)
{
    GroundLayer* ground = addGround();
    ASSERT_TRUE(run("configure", "{\"follow-ground\": true}"));
    placeAt(0, 0, 1000, 0, 60);
    const double y = camera->target().y;
    ground->base = 10.0;
    input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
    input(Orvex::Pan, 200, 100, 0.001f, 0, 0);
    std::vector<std::string> sent = frame();
    // When following, the target stays above the same spot and only rises; it is not pulled
    // towards the eye as in the test before.
    EXPECT_NEAR(camera->target().y, y, 1e-6);
    for (const std::string& c : frame())
        sent.push_back(c);
    for (const std::string& c : frame(100))
        sent.push_back(c);
    EXPECT_GT(camera->groundHeight(), 0.0);
    EXPECT_LT(camera->groundHeight(), 10.0);
    for (const std::string& c : frames(120))
        sent.push_back(c);
    EXPECT_DOUBLE_EQ(camera->groundHeight(), 10.0); // 10 m take 200 ms
    EXPECT_NEAR(camera->target().z, 10.0, 1e-9);
    const std::vector<std::string> names = actions(sent);
    EXPECT_NE(std::find(names.begin(), names.end(), "groundStarted"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "groundFinished"), names.end());

    // A 100 m step takes at most half a second.
    ground->base = 110.0;
    // From 10 m to 110 m would be 100 * 20 = 2,000 ms, but the limit is 500. The clock starts with
    // the second frame() below, so the ground is still short of 110 m after 499 ms and there after
    // 501.
    input(Orvex::Pan, 200, 100, 0.001f, 0, 0);
    frame();
    frame();
    frame(499);
    EXPECT_LT(camera->groundHeight(), 110.0);
    frame(2);
    EXPECT_DOUBLE_EQ(camera->groundHeight(), 110.0);
}

TEST_F(Map3DNavigation, ABoxEdgeGlideThatHasNowhereToSlideStopsInsteadOfTurningNaN)
{
    placeAt(0.5, 0.5, 1000);
    // The box's east edge runs exactly through the target.
    const double lon = camera->geoTarget()[0];
    Json::Value box;
    box["aabb-min-longitude"] = -1.0;
    box["aabb-min-latitude"] = -1.0;
    box["aabb-max-longitude"] = lon;
    box["aabb-max-latitude"] = 1.0;
    Json::Value results(Json::arrayValue);
    ASSERT_TRUE(camera->callCommand("configure", box, answer, results));
    input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
    input(Orvex::Pan, 200, 100, 30, 0, 0);
    advance(100);
    input(Orvex::TouchEnd, 200, 100, 0, 0, 0);
    frame();
    ASSERT_TRUE(camera->isInertiaActive());
    // The glide pushes east against the edge: the longitude stays put although the velocity is not
    // 0. This is the state the jump below has to meet.
    ASSERT_NE(camera->inertiaVelocity().x, 0.0);
    EXPECT_EQ(camera->geoTarget()[0], lon);
    const double lat = camera->geoTarget()[1];
    // A jump further east clamps onto the point the target already holds.
    Json::Value path;
    path["time"] = 0;
    path["from-current"] = false;
    path["points"][0]["longitude"] = lon + 4.0;
    path["points"][0]["latitude"] = lat;
    path["points"][0]["height"] = 1000.0;
    answer = Json::Value();
    ASSERT_TRUE(camera->callCommand("setAnimation", path, answer, results));
    // A move of length zero has no direction, and scaling it to length 1 would be 0 / 0, a NaN
    // that would reach the eye. The glide has to stop instead, and still send its "panFinished".
    EXPECT_EQ(camera->inertiaVelocity().x, 0.0);
    EXPECT_EQ(camera->inertiaVelocity().y, 0.0);
    const std::vector<std::string> names = actions(frames(200));
    EXPECT_NE(std::find(names.begin(), names.end(), "panFinished"), names.end());
    EXPECT_EQ(camera->geoTarget()[0], lon);
    EXPECT_TRUE(std::isfinite(camera->eye().x));
}

TEST_F(Map3DNavigation, InactiveLayersTakeNoInput)
{
    camera->setActiveInputType(3);
    // False means the event was not taken, unlike a broken pinch, which an active camera takes and
    // ignores.
    EXPECT_FALSE(input(Orvex::Pinch, 200, 100, 0, 0, 2.0f));
    EXPECT_EQ(camera->distance(), 30000000.0);
}

class GlobeNavigation : public Map3DTest {
protected:
    // Has to happen in the constructor: SetUp() reads the name when it gives the composite its
    // projection.
    GlobeNavigation() { projection = "EPSG:4978"; }
};

TEST_F(GlobeNavigation, TheFarPlaneIsTheHorizonDistanceAboveTheGround)
{
    ASSERT_TRUE(composite->isGeocentric());
    placeAt(10, 50, 100000);
    double eye[3] = {camera->eye().x, camera->eye().y, camera->eye().z};
    double geo[3];
    composite->convertToLatLon(eye, geo);
    const double h = geo[2];
    // The tangent from the eye to a sphere of radius 6,378,137 m, whose square is the number
    // subtracted. An eye 100 km up sees about 1,134 km far. The height comes from the eye's own
    // position, while the near plane is an eighth of the distance to the target, 12,500 m.
    EXPECT_NEAR(composite->getCamera().farPlane, std::sqrt((h + 6378137.0) * (h + 6378137.0) - 40680631590769.0), 1e-6);
    EXPECT_NEAR(composite->getCamera().nearPlane, 100000.0 * 0.125, 1e-9);
    EXPECT_NEAR(camera->geoTarget()[0], 10.0, 1e-9);
    EXPECT_NEAR(camera->geoTarget()[1], 50.0, 1e-9);

    // A pan at yaw 0 moves the target north.
    input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
    input(Orvex::Pan, 200, 100, 0, 100, 0);
    advance(500);
    input(Orvex::TouchEnd, 200, 100, 0, 0, 0);
    frame();
    EXPECT_GT(camera->geoTarget()[1], 50.0);
    EXPECT_NEAR(camera->geoTarget()[0], 10.0, 1e-6);
}

TEST_F(GlobeNavigation, SettingTheSameProjectionAgainKeepsThePlace)
{
    placeAt(10, 50, 5000, 30, 40);
    // Applying a projection must not send the camera back to its starting place, even when it is
    // the one already in use; the heading has to survive as well.
    composite->applyProjection(Convertion::Projection::find("EPSG:4978", 1));
    frame();
    EXPECT_NEAR(camera->geoTarget()[0], 10.0, 1e-9);
    EXPECT_NEAR(camera->geoTarget()[1], 50.0, 1e-9);
    EXPECT_NEAR(camera->yaw(), 30.0 * kDegree, 1e-9);
}

} // namespace
} // namespace map3dtest
