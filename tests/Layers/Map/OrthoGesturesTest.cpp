// Gestures on the 2D map camera: pans and their glides, pinches, double taps, rotations, the
// snapping and smooth zooms, the display box and the resting-camera callback.
#include "OrthoFixture.h"

#include "Platform/Camera.h"

#include <algorithm>
#include <limits>

namespace orthotest {
namespace {

const double kPi = 3.141592653589793;

// Adds one shared gesture to the fixture. The camera, the clock and the captured messages come
// from OrthoTest, so each test below sets its own start with placeAt or configure before it sends
// input.
class OrthoGestures : public OrthoTest {
protected:
    // A pan of 60 then 40 pixels, 50 ms apart, released at 1000 pixels a second: it glides.
    void releaseAGlide()
    {
        // Zoom is in world units per pixel, so at zoom 2 the glide distances in pixels count
        // double on the map.
        placeAt(0, 0, 2);
        input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
        input(Orvex::Pan, 200, 100, 60, 0, 0);
        // The speed at release comes from the distance and time between events: 60 + 40 pixels
        // over 50 + 50 ms is 1000 pixels a second. Without these frames no time would pass between
        // the pans.
        frame(50);
        input(Orvex::Pan, 200, 100, 40, 0, 0);
        frame(50);
        input(Orvex::TouchEnd, 200, 100, 0, 0, 0);
    }
};

TEST_F(OrthoGestures, OnlyAQuickReleaseOfAPanGlides)
{
    struct Case {
        int64_t releaseAfterMs;
        // The pan is the same 30 pixels each time and just the delay before the release differs.
        // 150 ms gives a glide. After 300 ms the finger counts as resting, and 5 ms is too short a
        // time to take a speed from.
        bool glides;
    } const cases[] = {{150, true}, {300, false}, {5, false}};
    for (const Case& c : cases) {
        placeAt(0, 0, 1);
        input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
        input(Orvex::Pan, 200, 100, 30, 0, 0);
        advance(c.releaseAfterMs);
        input(Orvex::TouchEnd, 200, 100, 0, 0, 0);
        EXPECT_EQ(camera->panInertia().coasting, c.glides) << c.releaseAfterMs;
        // The velocity is checked as well as the flag, so a release without a glide must not leave
        // a speed to the right behind.
        EXPECT_EQ(camera->panInertia().velocity.x > 0.0, c.glides) << c.releaseAfterMs;
        // Lets a glide run out, so that the next case does not start with the inertia of this one.
        frames(1000);
    }
}

TEST_F(OrthoGestures, AGlideAsksItsOwnCompositeForItsNextFrame)
{
    releaseAGlide();
    ASSERT_TRUE(camera->panInertia().coasting);
    composite->beginFrame();
    // Drops the events gathered so far, so that a render request found below can come from nothing
    // but the update under test.
    executor->take();
    // One update by hand: frame() would take the render requests along with the callbacks.
    now += 16;
    setTime(now);
    composite->update();
    ASSERT_TRUE(camera->panInertia().coasting);
    const std::vector<std::string> events = executor->take();
    // The request must carry this composite's id, as a glide that asked for no further frame would
    // stall until something else caused a redraw.
    EXPECT_NE(std::find(events.begin(), events.end(), "render " + std::to_string(kCompositeId)), events.end())
        << ::testing::PrintToString(events);
}

TEST_F(OrthoGestures, AGlideAtAThousandPixelsASecondStopsAfterFourTenthsOfASecond)
{
    releaseAGlide();
    EXPECT_DOUBLE_EQ(camera->panInertia().velocity.x, 1000.0);
    // The way glided is measured from the point of release, because the two pans have already
    // moved the camera.
    const double released = camera->position().x;
    int64_t glided = 0;
    std::vector<std::string> sent;
    // Steps of 10 ms until the glide stops. The 1000 ms bound ends the loop if it does not stop at
    // all.
    while (glided < 1000) {
        for (const std::string& c : frame(10))
            sent.push_back(c);
        if (!camera->panInertia().coasting)
            break;
        // Reached just when the glide is still running, so the frame in which it stops is not
        // counted. That is why the lower bound below lies under the exact 400 ms, which is 1000
        // pixels a second slowed by 2500 a second.
        glided += 10;
    }
    EXPECT_GE(glided, 380);
    EXPECT_LE(glided, 410);
    // v^2 / 2a = 200 pixels, two world units each.
    EXPECT_NEAR(camera->position().x - released, 400.0, 12.0);
    // Runs past the quiet time as well, so the list checked next holds whatever was sent from the
    // release until the camera rests.
    for (const std::string& c : frames(600))
        sent.push_back(c);
    // Exactly one finish and one camera message, in that order. A report for each gliding frame
    // would show up here.
    EXPECT_EQ(actions(sent), (std::vector<std::string>{"animationFinished", "cameraPositionChange"}));
}

TEST_F(OrthoGestures, PinchZoomsAboutItsCentreUpToTheLimits)
{
    placeAt(0, 0, 10);
    // A pinch value divides the zoom, so 2 halves 10 to 5 and brings the map closer. The view is
    // 400 pixels wide, which puts x 300 at 100 pixels right of the middle.
    input(Orvex::Pinch, 300, 100, 0, 0, 2.0f);
    EXPECT_DOUBLE_EQ(camera->zoom(), 5.0);
    // The map closes in on the pinch centre, 100 pixels right: the ground there (1000 at zoom
    // 10) stays 100 pixels right of the middle at zoom 5.
    EXPECT_NEAR(camera->position().x, 1000.0 - 100 * 5.0, 1e-6);

    placeAt(0, 0, 0.05);
    // Half of 0.05 would be 0.025, but the zoom is held at the lower limit. The centre then stays
    // put too, although the pinch lies off the middle: a zoom that cannot change must not let the
    // map creep sideways.
    input(Orvex::Pinch, 300, 100, 0, 0, 2.0f);
    EXPECT_EQ(camera->zoom(), camera->minZoom());
    EXPECT_EQ(camera->position().x, 0.0);
}

TEST_F(OrthoGestures, APinchThatIsNotAPositiveNumberIsIgnored)
{
    placeAt(0, 0, 10);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each row is x, y and pinch value. The last one has a valid value but a position that is not
    // a number, which would otherwise end up in the camera's centre.
    const float values[][3] = {{300, 100, 0.0f}, {300, 100, -1.0f}, {300, 100, nan}, {300, 100, inf}, {nan, 100, 2.0f}};
    for (const auto& v : values) {
        // The gesture is still reported as taken, although it has no effect.
        EXPECT_TRUE(input(Orvex::Pinch, v[0], v[1], 0, 0, v[2]));
        EXPECT_EQ(camera->zoom(), 10.0);
        EXPECT_EQ(camera->position().x, 0.0);
    }
    EXPECT_TRUE(input(Orvex::Pan, 0, 0, nan, 0, 0));
    EXPECT_TRUE(input(Orvex::Rotate, 0, 0, 0, 0, inf));
    EXPECT_TRUE(input(Orvex::DoubleTap, inf, 0, 0, 0, 0));
    // Leaves time for an animation or glide begun by one of these inputs to show itself. NaN
    // compares unequal to every number, so the checks below also fail if one has reached the
    // camera.
    frames(600);
    EXPECT_EQ(camera->position().x, 0.0);
    EXPECT_EQ(camera->zoom(), 10.0);
    EXPECT_EQ(camera->rotation(), 0.0);
}

TEST_F(OrthoGestures, ALongSmoothPinchOutKeepsTheZoomFiniteAndPositive)
{
    ASSERT_TRUE(run("configure", "{\"smooth-zoom\": true}"));
    placeAt(0, 0, 10);
    input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
    // Twenty halvings, 5 ms apart, ask for far more than one step of zooming out. They pile up in
    // the smooth zoom's inertia.
    for (int i = 0; i < 20; ++i) {
        input(Orvex::Pinch, 200, 100, 0, 0, 0.5f);
        frame(5);
    }
    // However many pinches come in, the inertia's value is held at -0.5 or above.
    EXPECT_GE(camera->smoothZoomInertia().value, -0.5);
    input(Orvex::TouchEnd, 200, 100, 0, 0, 0);
    for (int i = 0; i < 80; ++i) {
        frame();
        // Checked after each frame and with ASSERT, so the first bad zoom ends the test and its
        // frame number is printed.
        ASSERT_TRUE(std::isfinite(camera->zoom())) << i;
        ASSERT_GT(camera->zoom(), 0.0) << i;
    }
    EXPECT_FALSE(camera->smoothZoomInertia().coasting);
}

TEST_F(OrthoGestures, DoubleTapZoomsInFiveTimesAndCentresThePointUnlessAPinchStopsIt)
{
    placeAt(0, 0, 100);
    // The tapped point lies 100 pixels right of the middle, at 100 units a pixel: 10000 units
    // east. The tap makes that the new centre and takes the zoom from 100 to 100 / 5 = 20.
    input(Orvex::DoubleTap, 300, 100, 0, 0, 0);
    EXPECT_EQ(actions(frame()), std::vector<std::string>{"animationStarted"});
    const std::vector<std::string> sent = frames(520);
    EXPECT_DOUBLE_EQ(camera->zoom(), 20.0);
    EXPECT_NEAR(camera->position().x, 10000.0, 1e-6);
    EXPECT_NEAR(camera->position().y, 0.0, 1e-6);
    EXPECT_EQ(actions(sent), (std::vector<std::string>{"animationFinished", "cameraPositionChange"}));

    // A second tap, from zoom 20 towards 20 / 5 = 4, to be cut short on its way.
    input(Orvex::DoubleTap, 300, 100, 0, 0, 0);
    frames(200);
    // A pinch of 1 leaves the zoom as it is, so what it does here is stop the running animation.
    // Staying above 4 shows that the target was not reached.
    input(Orvex::Pinch, 200, 100, 0, 0, 1.0f);
    const double stoppedAt = camera->zoom();
    EXPECT_GT(stoppedAt, 4.0);
    EXPECT_EQ(actions(frame()), std::vector<std::string>{"animationFinished"});
    frames(600);
    EXPECT_EQ(camera->zoom(), stoppedAt);
}

TEST_F(OrthoGestures, RotationNeedsRotationEnableAndATouchTurnsALockedMapBackNorth)
{
    // Rotation by gesture is off until it is configured, so this half radian is dropped.
    input(Orvex::Rotate, 0, 0, 0, 0, 0.5f);
    EXPECT_EQ(camera->rotation(), 0.0);

    // The command turns the map even while gestures may not. 90 degrees is kPi / 2, the upper
    // bound used below.
    ASSERT_TRUE(run("setRotation", "{\"value\": 90}"));
    frame();
    // The touch starts an animated turn back to north: still on its way after 250 ms, and at
    // exactly 0 by 520 ms.
    input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
    frames(250);
    EXPECT_GT(camera->rotation(), 0.0);
    EXPECT_LT(camera->rotation(), kPi / 2.0);
    frames(270);
    EXPECT_EQ(camera->rotation(), 0.0);

    ASSERT_TRUE(run("configure", "{\"rotation-enable\": true}"));
    // With rotation enabled the same touch no longer starts a turn to north, and the gesture's
    // angle is taken in radians.
    input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
    input(Orvex::Rotate, 0, 0, 0, 0, 0.5f);
    EXPECT_FLOAT_EQ(static_cast<float>(camera->rotation()), 0.5f);
    // A pan on the turned map moves along the turned axes.
    const double x = camera->position().x;
    const double y = camera->position().y;
    input(Orvex::Pan, 0, 0, 10, 0, 0);
    EXPECT_NEAR(camera->position().x - x, 10 * std::cos(0.5) * camera->zoom(), 1e-6);
    EXPECT_NEAR(camera->position().y - y, 10 * std::sin(0.5) * camera->zoom(), 1e-6);
}

TEST_F(OrthoGestures, SnapToLodSettlesOnALevelWithinOneSecond)
{
    ASSERT_TRUE(run("configure", "{\"snap-to-lod\": true}"));
    placeAt(0, 0, resolution(10) - 0.001);
    const double start = camera->zoom();
    input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
    // Two pinches with time between them give the zoom a speed at release. Together they divide it
    // by 1.2 * 1.2 = 1.44.
    input(Orvex::Pinch, 200, 100, 0, 0, 1.2f);
    frame(30);
    input(Orvex::Pinch, 200, 100, 0, 0, 1.2f);
    frame(30);
    input(Orvex::TouchEnd, 200, 100, 0, 0, 0);
    const double released = camera->zoom();
    EXPECT_LT(released, start);
    ASSERT_TRUE(camera->zoomInertia().coasting);
    const double target = camera->zoomInertia().target;
    // The target lies ahead in the direction of the pinch. Going back to the level just left would
    // undo the gesture.
    EXPECT_LT(target, released);
    bool isStop = false;
    // Compared exactly, since the target has to be one of the stops themselves and the zoom later
    // ends on it without a rounding remainder.
    for (double stop : camera->zoomInertia().stops)
        isStop = isStop || stop == target;
    EXPECT_TRUE(isStop) << target;
    // Still moving at 500 ms and at rest by 1020 ms, which frames the one second from both sides.
    frames(500);
    EXPECT_TRUE(camera->zoomInertia().coasting);
    frames(520);
    EXPECT_FALSE(camera->zoomInertia().coasting);
    EXPECT_EQ(camera->zoom(), target);

    // Past the finest level there is no stop ahead: towards 0, held at the lower limit.
    placeAt(0, 0, resolution(19) - 0.001);
    input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
    input(Orvex::Pinch, 200, 100, 0, 0, 2.0f);
    frame(30);
    input(Orvex::TouchEnd, 200, 100, 0, 0, 0);
    EXPECT_EQ(camera->zoomInertia().target, 0.0);
    frames(1100);
    EXPECT_EQ(camera->zoom(), camera->minZoom());
}

TEST_F(OrthoGestures, AGlideBouncesOffEitherDisplayBoxEdge)
{
    ASSERT_TRUE(run("configure", "{\"aabb-min-longitude\": -10, \"aabb-min-latitude\": -10, "
                                 "\"aabb-max-longitude\": 10, \"aabb-max-latitude\": 10}"));
    // +1 glides right into the right edge, -1 left into the left edge.
    for (const double side : {1.0, -1.0}) {
        // The box holds min x, min y, max x and max y, in this order.
        const double edge = side > 0 ? camera->displayBox()[2] : camera->displayBox()[0];
        // The view's edge 10 pixels short of the box's.
        placeAt(edge - side * (200 * 100.0 + 10 * 100.0), 0, 100);
        input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
        input(Orvex::Pan, 200, 100, static_cast<float>(100 * side), 0, 0);
        frame(100);
        input(Orvex::TouchEnd, 200, 100, 0, 0, 0);
        const double before = camera->panInertia().velocity.x;
        ASSERT_GT(before * side, 0.0) << side;
        frame(16);
        EXPECT_NEAR(camera->position().x, edge - side * 200 * 100.0, 1e-6) << side;
        // The frame first slows the glide and then turns it round at 0.4 of its speed. From 1000
        // pixels a second, 16 ms at 2500 a second take off 40, and the bounce makes 960 into -384.
        EXPECT_NEAR(camera->panInertia().velocity.x, -0.4 * (before - side * 2500.0 * 0.016), 1e-6) << side;
        frames(1000);
    }
}

TEST_F(OrthoGestures, ABoxSmallerThanTheViewIsFittedAndCentred)
{
    // At this zoom the 400 by 200 pixel view spans 4000000 by 2000000 units, far more than the
    // one-degree box set next.
    placeAt(0, 0, 10000);
    ASSERT_TRUE(run("configure", "{\"aabb-min-longitude\": 0, \"aabb-min-latitude\": 0, "
                                 "\"aabb-max-longitude\": 1, \"aabb-max-latitude\": 1}"));
    frame();
    const double* box = camera->displayBox();
    // The smaller of the two ratios, so that neither side of the view reaches past the box. In the
    // other direction the box may stick out of the view.
    const double expected = std::min((box[2] - box[0]) / 400.0, (box[3] - box[1]) / 200.0);
    EXPECT_DOUBLE_EQ(camera->zoom(), expected);
    EXPECT_DOUBLE_EQ(camera->position().x, (box[0] + box[2]) / 2.0);
    EXPECT_DOUBLE_EQ(camera->position().y, (box[1] + box[3]) / 2.0);
    EXPECT_DOUBLE_EQ(composite->getCamera().orthoSize[0], box[2] - box[0]);
}

TEST_F(OrthoGestures, TheRestingCameraIsReportedOnlyAfterTheQuietTimeOfAPinch)
{
    placeAt(0, 0, 10);
    // The pinch sits in the middle of the view, so it changes the zoom but not the centre.
    input(Orvex::Pinch, 200, 100, 0, 0, 1.5f);
    int64_t elapsed = 0;
    int64_t reportedAt = -1;
    // Stops at the first message of any kind. If none comes, reportedAt stays -1 and the lower
    // bound below fails.
    while (elapsed < 1000 && reportedAt < 0) {
        const std::vector<std::string> sent = frame(16);
        elapsed += 16;
        if (!sent.empty()) {
            EXPECT_EQ(actions(sent), std::vector<std::string>{"cameraPositionChange"});
            reportedAt = elapsed;
        }
    }
    // In steps of 16 ms, 31 frames make 496 and 32 make 512, so the report is due in the first
    // frame past 500 ms.
    EXPECT_GT(reportedAt, 500);
    EXPECT_LE(reportedAt, 516);
}

TEST_F(OrthoGestures, TapsAndTiltsAreTakenAndChangeNothing)
{
    placeAt(5, 5, 10);
    EXPECT_TRUE(input(Orvex::Tap, 10, 10, 10, 10, 0));
    EXPECT_TRUE(input(Orvex::Tilt, 10, 10, 3, 3, 0));
    // 100 ms is well inside the quiet time, when no camera message is due, so anything sent here
    // would come from the tap or the tilt.
    EXPECT_TRUE(frames(100).empty());
    EXPECT_EQ(camera->position().x, 5.0);
}

} // namespace
} // namespace orthotest
