// The panorama camera ("PanoInput") through a started engine: drag speed and inertia, limits,
// heading normalisation, callbacks, ground height and its commands.
#include "PanoFixture.h"

#include "Orvex/InputEvent.h"
#include "Platform/Camera.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace panotest {
namespace {

class PanoCamera : public PanoTest {
protected:
    // The turn of one pixel of drag at the default field of view, in degrees.
    static double pixelDegrees() { return 60.0 / kWidth; }
};

TEST_F(PanoCamera, DragSpeedComesFromTheLastWindowAndFrictionBringsItToRest)
{
    struct Case {
        const char* name;
        int64_t releaseAfter;   // ms after the first pan
        bool secondWindow;      // a frame 250 ms in closes the window; a 30 px pan opens the next
        double velocity;        // px/s at the release
    } const cases[] = {
        {"a release within 0.01 s", 5, false, 0.0},
        {"100 px in 0.1 s", 100, false, 1000.0},
        {"the window after a long drag", 300, true, 600.0},
    };
    for (const Case& c : cases) {
        const int64_t start = now;
        ASSERT_TRUE(input(Orvex::TouchBegin, 10, 10, 0, 0, 0)) << c.name;
        ASSERT_TRUE(input(Orvex::Pan, 10, 10, 100, 0, 0)) << c.name;
        if (c.secondWindow) {
            frame(250);
            input(Orvex::Pan, 10, 10, 30, 0, 0);
        }
        advance(start + c.releaseAfter - now);
        input(Orvex::TouchEnd, 10, 10, 0, 0, 0);
        EXPECT_NEAR(camera->velocity().x, c.velocity, 1e-6) << c.name;
        frames(2000);
        EXPECT_FALSE(camera->isInertiaActive()) << c.name;
    }
}

TEST_F(PanoCamera, InertiaTurnsTheViewSlowingByFrictionUntilItStops)
{
    const double before = yawDegrees();
    input(Orvex::TouchBegin, 10, 10, 0, 0, 0);
    input(Orvex::Pan, 10, 10, 100, 0, 0);
    EXPECT_NEAR(yawDegrees() - before, 100 * pixelDegrees(), 1e-9);
    frame(100);
    input(Orvex::TouchEnd, 10, 10, 0, 0, 0);
    frame(16);
    EXPECT_NEAR(camera->velocity().x, 1000.0 - 5000.0 * 0.016, 1e-9);
    // 1000, 920, ..., 40 px/s, one frame each; the step that would swing the view back stops it.
    frames(12 * 16);
    EXPECT_EQ(camera->velocity().x, 0.0);
    const double glide = 0.016 * (1000.0 + 40.0) * 13 / 2;
    EXPECT_NEAR(yawDegrees() - before, (100 + glide) * pixelDegrees(), 1e-6);
    frames(100);
    EXPECT_NEAR(yawDegrees() - before, (100 + glide) * pixelDegrees(), 1e-6);
}

TEST_F(PanoCamera, TurningByCommandAsksForAFrame)
{
    const std::string render = "render " + std::to_string(kCompositeId);
    for (const char* command : {"setYaw", "setPitch"}) {
        SCOPED_TRACE(command);
        frame();
        // The frame is drawn: nothing is pending until something asks again.
        composite->beginFrame();
        executor->take();
        ASSERT_TRUE(run(command, std::string("{\"") + (command[3] == 'Y' ? "yaw" : "pitch") + "\": 40}"));
        const std::vector<std::string> sent = executor->take();
        EXPECT_NE(std::find(sent.begin(), sent.end(), render), sent.end());
    }
}

TEST_F(PanoCamera, PitchAndZoomStayWithinTheirLimitsAndBadGesturesChangeNothing)
{
    ASSERT_TRUE(run("setPitch", "{\"pitch\": 0}"));
    frame();
    EXPECT_NEAR(pitchDegrees(), 10.0, 1e-9);
    ASSERT_TRUE(run("setPitch", "{\"pitch\": 180}"));
    frame();
    EXPECT_NEAR(pitchDegrees(), 170.0, 1e-9);

    input(Orvex::Pinch, 0, 0, 0, 0, 2.0f);
    EXPECT_EQ(camera->zoom(), 30.0);
    for (int i = 0; i < 5; ++i)
        input(Orvex::Pinch, 0, 0, 0, 0, 2.0f);
    frame();
    EXPECT_EQ(camera->zoom(), 5.0);

    // No scale, a negative or an endless one, and a drag over a viewport without width.
    for (float scale : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        EXPECT_TRUE(input(Orvex::Pinch, 0, 0, 0, 0, scale));
    EXPECT_EQ(camera->zoom(), 5.0);
    const double yaw = camera->yaw();
    composite->setViewport(0, 0, 0, kHeight);
    EXPECT_TRUE(input(Orvex::Pan, 0, 0, 50, 50, 0));
    composite->setViewport(0, 0, kWidth, kHeight);
    frame();
    EXPECT_EQ(camera->yaw(), yaw);
    EXPECT_TRUE(std::isfinite(camera->pitch()));
}

TEST_F(PanoCamera, TheHeadingIsKeptWithinOneTurnWhateverItsSize)
{
    struct Case {
        double set;
        double shown;
    } const cases[] = {{360, 360}, {720, 360}, {370, 10}, {-360, 0}, {-30, 330}, {1e300, 360} /* whole turns */};
    for (const Case& c : cases) {
        ASSERT_TRUE(run("setYaw", "{\"yaw\": " + std::to_string(c.set) + "}"));
        frame();
        EXPECT_NEAR(yawDegrees(), c.shown, 1e-9) << c.set;
    }
}

TEST_F(PanoCamera, CameraMovesAreReportedOnceTheFirstPositionIsSetAndTheViewIsStill)
{
    ASSERT_TRUE(run("setYaw", "{\"yaw\": 45}"));
    EXPECT_TRUE(frames(100).empty());

    ASSERT_TRUE(run("setPosition", "{}"));
    std::vector<std::string> sent = frame();
    ASSERT_EQ(actions(sent), std::vector<std::string>{"cameraPositionChange"});
    const Json::Value options = parse(sent[0])["options"];
    EXPECT_NEAR(options["yaw"].asDouble(), 45.0, 1e-9);
    EXPECT_NEAR(options["pitch"].asDouble(), 90.0, 1e-9);
    EXPECT_EQ(options["zoom"].asDouble(), 60.0);
    EXPECT_NEAR(options["horizontal-zoom"].asDouble(), 2.0 * std::atan(std::tan(30.0 * kDegree) * 2.0) / kDegree, 1e-9);

    // A zoom change of exactly 2 degrees alone is not reported; more is.
    ASSERT_TRUE(run("setPosition", "{\"zoom\": 62}"));
    EXPECT_TRUE(frame().empty());
    ASSERT_TRUE(run("setPosition", "{\"zoom\": 62.5}"));
    EXPECT_EQ(frame().size(), 1u);

    // Nothing while a drag's window is open; once it closed (a fifth of a second), the turn is
    // reported. The frame drawn while it is open asks for a later one, so a finger held still
    // is reported by a host that draws only when asked.
    input(Orvex::TouchBegin, 10, 10, 0, 0, 0);
    input(Orvex::Pan, 10, 10, 40, 0, 0);
    composite->beginFrame();
    executor->take();
    now += 16;
    setTime(now);
    composite->update();
    const std::vector<std::string> open = executor->take();
    EXPECT_EQ(open, std::vector<std::string>{"render " + std::to_string(kCompositeId)});
    EXPECT_EQ(actions(frame(250)), std::vector<std::string>{"cameraPositionChange"});
    input(Orvex::TouchEnd, 10, 10, 0, 0, 0);
    EXPECT_TRUE(frame().empty());
}

TEST_F(PanoCamera, TheEyeStaysItsHeightAboveTheSampledGround)
{
    ASSERT_TRUE(compositeCommand("{\"createLayer\": {\"type\": \"TestFlatGround\", \"id\": 7}}"));
    ASSERT_TRUE(run("setPosition", "{\"longitude\": 0, \"latitude\": 0, \"height\": 1.5}"));
    frame();
    EXPECT_NEAR(camera->position().z, 13.5, 1e-9);
    EXPECT_EQ(camera->groundHeight(), 12.0);
    const Platform::Camera& view = composite->getCamera();
    EXPECT_EQ(view.nearPlane, 1.0);
    EXPECT_EQ(view.farPlane, 5000.0);
    EXPECT_EQ(view.fieldOfView, 60.0);

    // Straight down the middle of the screen: the ground 0.1 above the hit, the normal as a unit.
    ASSERT_TRUE(run("setPitch", "{\"pitch\": 0}"));
    frame();
    ASSERT_TRUE(run("getPositionForScreenCoordinate", "{\"x\": 128, \"y\": 64}"));
    EXPECT_NEAR(answer["z"].asDouble(), 12.1, 1e-6);
    EXPECT_NEAR(answer["nz"].asDouble(), 1.0, 1e-12);
    EXPECT_EQ(answer["layer-id"].asInt(), 7);
    EXPECT_NEAR(answer["distance"].asDouble(), 1.5 / std::cos(10.0 * kDegree), 1e-2);
}

TEST_F(PanoCamera, SetPositionTurnsTheShortWayAndEndsWithOneFinishedCallback)
{
    ASSERT_TRUE(run("setYaw", "{\"yaw\": 10}"));
    ASSERT_TRUE(run("setPosition", "{\"yaw\": 350, \"time\": 1000}"));
    frame();
    frame(500);
    // Halfway along the sine from 10 to -10 degrees, through 0 rather than 180.
    EXPECT_NEAR(yawDegrees(), 360.0 + 10.0 - 20.0 * std::sin(3.141592653589793 / 4.0), 1e-6);
    std::vector<std::string> sent = frames(600);
    EXPECT_NEAR(yawDegrees(), 350.0, 1e-9);
    const std::vector<std::string> names = actions(sent);
    EXPECT_EQ(std::count(names.begin(), names.end(), "animationFinished"), 1);

    ASSERT_TRUE(run("setPosition", "{\"x\": 5, \"y\": 6, \"zoom\": 40, \"time\": 0}"));
    EXPECT_EQ(camera->position().x, 5.0);
    EXPECT_EQ(camera->zoom(), 40.0);
    const std::vector<std::string> later = actions(frames(600));
    EXPECT_EQ(std::count(later.begin(), later.end(), "animationFinished"), 0);

    // A negative duration applies at once too.
    ASSERT_TRUE(run("setPosition", "{\"yaw\": 20, \"time\": -5}"));
    frame();
    EXPECT_NEAR(yawDegrees(), 20.0, 1e-9);
}

TEST_F(PanoCamera, TheRotationOffsetShiftsTheReportedHeadingOnly)
{
    ASSERT_TRUE(run("setRotationOffset", "{\"yaw\": 12.7}"));
    EXPECT_EQ(camera->rotationOffset(), 12);
    ASSERT_TRUE(run("setRotationOffset", "{\"yaw\": 180}"));
    ASSERT_TRUE(run("setYaw", "{\"yaw\": 0}"));
    ASSERT_TRUE(run("setPosition", "{\"yaw\": 90}"));
    EXPECT_NEAR(yawDegrees(), -90.0, 1e-9);
    const std::vector<std::string> sent = frame();
    EXPECT_NEAR(yawDegrees(), 270.0, 1e-9);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NEAR(parse(sent[0])["options"]["yaw"].asDouble(), 90.0, 1e-9);
    ASSERT_TRUE(run("getPosition"));
    EXPECT_NEAR(answer["yaw"].asDouble(), 270.0, 1e-9);
    EXPECT_EQ(answer["type"].asString(), "PanoInput");
    EXPECT_FALSE(run("setRotationOffset", "{}"));
}

TEST_F(PanoCamera, ScreenCoordinatesOfPointsAheadAndBehind)
{
    ASSERT_TRUE(run("setPosition", "{\"x\": 0, \"y\": 0, \"z\": 2, \"yaw\": 0, \"pitch\": 90}"));
    frame();
    ASSERT_TRUE(run("getScreenCoordinateForPosition", "{\"x\": 0, \"y\": 100, \"z\": 2}"));
    EXPECT_NEAR(answer["x"].asDouble(), kWidth / 2.0, 1e-6);
    EXPECT_NEAR(answer["y"].asDouble(), kHeight / 2.0, 1e-6);
    ASSERT_TRUE(run("getScreenCoordinateForPosition", "{\"x\": 0, \"y\": -100, \"z\": 2}"));
    EXPECT_EQ(answer["x"].asDouble(), -999.0);
    EXPECT_EQ(answer["y"].asDouble(), -999.0);
    EXPECT_TRUE(answer["z"].asDouble() > 1.0 || answer["z"].asDouble() < 0.0);
    // Without "latitude" the world form applies, and "x" is missing.
    EXPECT_FALSE(run("getScreenCoordinateForPosition", "{\"longitude\": 3}"));
    ASSERT_TRUE(answer.isArray());
    EXPECT_NE(answer[0]["error"].asString().find("\"x\""), std::string::npos);
}

TEST_F(PanoCamera, ARotationMatrixSetsTheViewAndBadOnesAreRefused)
{
    std::string nine = "[1, 0, 0, 0, 1, 0, 0, 0, 1]";
    std::string zeros = "[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]";
    EXPECT_FALSE(run("setRotationMatrix", "{\"enable\": true, \"rotation\": " + nine + "}"));
    EXPECT_FALSE(run("setRotationMatrix", "{\"enable\": true, \"rotation\": " + zeros + "}"));
    EXPECT_TRUE(run("setRotationMatrix", "{\"enable\": false, \"rotation\": " + nine + "}"));
    frame();
    EXPECT_TRUE(std::isfinite(camera->yaw()));

    // Looking along +x with +z up.
    ASSERT_TRUE(run("setRotationMatrix", "{\"enable\": true, \"rotation\": [0, 0, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0, "
                                         "0, 0, 0, 1]}"));
    frame();
    EXPECT_NEAR(yawDegrees(), 90.0, 1e-9);
    EXPECT_NEAR(pitchDegrees(), 90.0, 1e-9);
    EXPECT_NEAR(composite->getCamera().target.x - composite->getCamera().eye.x, 1.0, 1e-12);
}

TEST_F(PanoCamera, RotateAroundTurnsOnceInASecondWithoutAFinishedCallback)
{
    ASSERT_TRUE(run("startRotateAround"));
    frame();
    frame(500);
    EXPECT_NEAR(yawDegrees(), 180.0, 1e-6);
    const std::vector<std::string> names = actions(frames(600));
    EXPECT_NEAR(yawDegrees(), 360.0, 1e-6);
    EXPECT_EQ(std::count(names.begin(), names.end(), "animationFinished"), 0);
}

TEST_F(PanoCamera, ConfigureSetsTheLimitsAndTheSamplersAndTakesOverAView)
{
    ASSERT_TRUE(run("configure", "{\"type\": 4, \"min-pitch\": 30, \"max-pitch\": 120, \"min-zoom\": 20, "
                                 "\"max-zoom\": 50, \"clip-distance\": 100, \"height-sampler\": \"all\", "
                                 "\"utm-zone\": 33}"));
    EXPECT_EQ(camera->getInputType(), 4);
    EXPECT_EQ(camera->samplerMask(), 3u);
    ASSERT_TRUE(run("configure", "{\"height-sampler\": \"sea\"}"));
    EXPECT_EQ(camera->samplerMask(), 3u);
    struct Case {
        const char* command;
        const char* params;
        double pitch;
        double zoom;
    } const cases[] = {
        {"setPitch", "{\"pitch\": 0}", 30.0, 50.0},
        {"setPitch", "{\"pitch\": 180}", 120.0, 50.0},
        {"setPosition", "{\"zoom\": 1}", 120.0, 20.0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(run(c.command, c.params));
        frame();
        EXPECT_NEAR(pitchDegrees(), c.pitch, 1e-9) << c.params;
        EXPECT_EQ(camera->zoom(), c.zoom) << c.params;
    }
    EXPECT_EQ(composite->getCamera().farPlane, 100.0);
    EXPECT_FALSE(run("setUtmZone", "{\"zone\": 33}"));

    // Taking over a view looking east from (10, 20, 5).
    Platform::Camera view;
    view.eye = Platform::Vector3{10, 20, 5};
    view.target = Platform::Vector3{11, 20, 5};
    camera->takeOverCamera(view);
    frame();
    EXPECT_EQ(camera->position(), (Foundation::Vector3<double>{10, 20, 5}));
    EXPECT_NEAR(yawDegrees(), 90.0, 1e-9);
    EXPECT_NEAR(pitchDegrees(), 90.0, 1e-9);
}

TEST_F(PanoCamera, AHiddenCameraNeitherTakesInputNorWritesTheCamera)
{
    camera->setVisible(false);
    EXPECT_FALSE(input(Orvex::Pan, 10, 10, 40, 0, 0));
    ASSERT_TRUE(run("setYaw", "{\"yaw\": 90}"));
    const Platform::Vector3 target = composite->getCamera().target;
    frame();
    EXPECT_EQ(composite->getCamera().target.x, target.x);
    EXPECT_FALSE(run("getPosition"));
}

} // namespace
} // namespace panotest
