// Commands of the 3D map camera: placing, the jump flight, the area fit, the spline path,
// configuration and the values that would break the projection.
#include "Map3DFixture.h"

#include "Platform/Camera.h"

namespace map3dtest {
namespace {

// Sends JSON commands to a Map3DInput camera and checks both its replies and where it ends up.
// run() passes the command text and leaves the reply in answer: a position, an array of errors or
// warnings, or null. Timed moves need frames: the first frame() starts the move's clock, so a
// following frame(500) lands exactly halfway through a 1000 ms move, and frames() runs on past the
// end and returns the callbacks sent. Commands take angles in degrees while camera->yaw() and
// camera->pitch() give radians, so kDegree converts the expected values.
const double kDegree = 3.141592653589793 / 180.0;

class Map3DCommands : public Map3DTest {};

TEST_F(Map3DCommands, AFreshCameraLooksDownFromThirtyThousandKilometres)
{
    ASSERT_TRUE(run("getPosition"));
    EXPECT_EQ(answer["longitude"].asDouble(), 0.0);
    EXPECT_EQ(answer["latitude"].asDouble(), 0.0);
    EXPECT_EQ(answer["height"].asDouble(), 30000000.0);
    EXPECT_EQ(answer["yaw"].asDouble(), 0.0);
    EXPECT_EQ(answer["pitch"].asDouble(), 0.0);
    EXPECT_EQ(composite->getCamera().fieldOfView, 50.0);
    EXPECT_EQ(answer["roll"].asDouble(), 0.0);
    EXPECT_EQ(answer["type"].asString(), "Map3DInput");
    EXPECT_TRUE(answer["position"].isObject());

    // With another input type active the camera refuses even a plain query, and the answer is left
    // null instead of keeping the position read before.
    camera->setActiveInputType(5);
    EXPECT_FALSE(run("getPosition"));
    EXPECT_TRUE(answer.isNull());
}

TEST_F(Map3DCommands, AnOutOfRangeLatitudeIsRefusedAndNothingMoves)
{
    EXPECT_FALSE(run("setPosition", "{\"latitude\": 91}"));
    ASSERT_TRUE(answer.isArray());
    EXPECT_EQ(answer[0]["error"].asString(), "bad input... lat 91, long 0\n");
    // Still the height of a fresh camera, so the refusal came before any part of the command was
    // applied.
    EXPECT_EQ(camera->distance(), 30000000.0);
}

TEST_F(Map3DCommands, PlacingAtOnceNeverGoesBelowTheMinimumHeight)
{
    // Also the world form: "x" alone is read as the longitude/latitude form.
    struct Case {
        const char* params;
        double distance;
    } const cases[] = {{"{\"height\": 5}", 20.0},
                       {"{\"height\": 0}", 20.0},
                       {"{\"height\": 500, \"x\": 1e9}", 500.0},
                       {"{\"height\": \"high\"}", 30000000.0}};
    for (const Case& c : cases) {
        // Starting again from 30,000 km keeps the cases independent, and it is what the last one
        // relies on: a height that is not a number leaves the distance where it was.
        placeAt(0, 0, 30000000);
        EXPECT_TRUE(run("setPosition", c.params)) << c.params;
        EXPECT_EQ(camera->distance(), c.distance) << c.params;
    }
}

TEST_F(Map3DCommands, AnAnimatedMoveEndsAtItsHeightButNeverAtZero)
{
    // Unlike placing at once, an animated move may end below the minimum height of 20: 10 is kept
    // as given. Only 0 is replaced, by 20.
    placeAt(0, 0, 1000);
    ASSERT_TRUE(run("setPosition", "{\"height\": 10, \"time\": 200, \"use-jump-animation\": false}"));
    frames(400);
    EXPECT_DOUBLE_EQ(camera->distance(), 10.0);
    // A height of 0 would make an infinite projection: it takes the minimum height.
    ASSERT_TRUE(run("setPosition", "{\"height\": 0, \"time\": 200, \"use-jump-animation\": false}"));
    frames(400);
    EXPECT_DOUBLE_EQ(camera->distance(), 20.0);
    EXPECT_TRUE(std::isfinite(composite->getCamera().projectionMatrix.m[14]));
    // A negative time counts as 0.
    ASSERT_TRUE(run("setPosition", "{\"height\": 700, \"time\": -50}"));
    // No frame runs before this check, so the move must have been applied within the command
    // itself.
    EXPECT_DOUBLE_EQ(camera->distance(), 700.0);
}

TEST_F(Map3DCommands, YawTurnsTheShorterWayRound)
{
    // From 10 to 350 degrees the short way is 20 degrees back through 0, not 340 forward. Linear
    // interpolation is therefore at 10 - 10 = 0 after half the time. The end is stored as -10, not
    // wrapped to 350, so code that compares yaws must allow for a full turn of difference.
    placeAt(0, 0, 1000, 10, 20);
    ASSERT_TRUE(run("setPosition", "{\"yaw\": 350, \"time\": 1000, \"use-jump-animation\": false, "
                                   "\"use-linear-interpolation\": true}"));
    frame();
    frame(500);
    EXPECT_NEAR(camera->yaw(), 0.0, 1e-9);
    frames(600);
    EXPECT_NEAR(camera->yaw(), -10.0 * kDegree, 1e-9);
}

TEST_F(Map3DCommands, AShortHopKeepsTheNewAnglesInTheMiddlePoints)
{
    // From 30,000 km a one-degree move is a hop: the middle control points hold the new yaw
    // and pitch, so halfway along the cubic the angles are (old + 7 new) / 8.
    ASSERT_TRUE(run("setPosition", "{\"longitude\": 1, \"latitude\": 1, \"height\": 1000, \"yaw\": 80, "
                                   "\"pitch\": 40, \"time\": 1000}"));
    frame();
    frame(500);
    EXPECT_NEAR(camera->yaw(), 70.0 * kDegree, 1e-9);
    EXPECT_NEAR(camera->pitch(), 35.0 * kDegree, 1e-9);
    // The middle of a cubic is (p0 + 3 p1 + 3 p2 + p3) / 8. Here p1 is the mean of both heights,
    // (30,000,000 + 1,000) / 2 = 15,000,500, and p2 is nine tenths of the end height plus a tenth
    // of p1, 900 + 1,500,050. The result is 9,938,168.75 m.
    EXPECT_NEAR(camera->distance(), (30000000.0 + 3 * 15000500.0 + 3 * (900.0 + 1500050.0) + 1000.0) / 8.0, 1e-3);
}

TEST_F(Map3DCommands, ALongFlightClimbsToOneAndAHalfTimesItsLengthHeadingAlongTheBearing)
{
    placeAt(0, 0, 1000);
    ASSERT_TRUE(run("setPosition", "{\"longitude\": 10, \"latitude\": 0, \"height\": 1000, \"time\": 1000}"));
    // Ten degrees along the equator are 10 * 111,319.49 m in Web Mercator. Together with the
    // height of 1,000 that gives about 1,113,195 m, and so a peak of about 1,669,793 m.
    const double length = std::hypot(10.0 * 20037508.342789244 / 180.0, 1000.0);
    const double peak = 1.5 * length;
    frame();
    frame(500);
    // Placing with pitch 0 stores 0.01 degrees, the smallest pitch a placed camera takes. Start,
    // end and both middle points hold it, so it is also the value halfway.
    const double minPitch = 0.01 * kDegree;
    // The first middle point is the peak itself, the second nine tenths of the end height plus a
    // tenth of the peak. Halfway the camera is therefore about 689 km up, well below the peak that
    // shapes the curve.
    EXPECT_NEAR(camera->distance(), (1000.0 + 3 * peak + 3 * (900.0 + 0.1 * peak) + 1000.0) / 8.0, 1e-3);
    // Both ends have yaw 0 and both middle points the bearing, 90 degrees for due east: (0 + 3 *
    // 90 + 3 * 90 + 0) / 8 = 67.5.
    EXPECT_NEAR(camera->yaw(), 6.0 * 90.0 * kDegree / 8.0, 1e-9);
    EXPECT_NEAR(camera->pitch(), minPitch, 1e-9);
    std::vector<std::string> sent = frames(600);
    EXPECT_NEAR(camera->geoTarget()[0], 10.0, 1e-9);
    EXPECT_NEAR(camera->yaw(), 0.0, 1e-9);
    // The whole list is compared, so a second finish or a change of order also fails.
    EXPECT_EQ(actions(sent), (std::vector<std::string>{"animationFinished", "cameraPositionChange"}));
}

TEST_F(Map3DCommands, TheAreaFitRefusesMoreThanHalfTheWorldAndLooksDownOtherwise)
{
    // From -90 to 91 is 181 degrees, one more than half the world. The refusal gives no error
    // text, only a null answer.
    EXPECT_FALSE(run("setDisplayBoundingBox", "{\"aabb-min-longitude\": -90, \"aabb-max-longitude\": 91, "
                                              "\"aabb-min-latitude\": 0, \"aabb-max-latitude\": 1}"));
    EXPECT_TRUE(answer.isNull());
    // The yaw of 30 and pitch of 40 are there to be lost: the fit has to turn the camera back to
    // north and to the smallest pitch, not keep the angles it finds.
    placeAt(0, 0, 1000, 30, 40);
    ASSERT_TRUE(run("setDisplayBoundingBox", "{\"aabb-min-longitude\": 9, \"aabb-max-longitude\": 11, "
                                             "\"aabb-min-latitude\": 49, \"aabb-max-latitude\": 51}"));
    EXPECT_NEAR(camera->geoTarget()[0], 10.0, 1e-9);
    EXPECT_NEAR(camera->yaw(), 0.0, 1e-12);
    EXPECT_NEAR(camera->pitch(), 0.01 * kDegree, 1e-12);
    EXPECT_GT(camera->distance(), 100000.0);
}

TEST_F(Map3DCommands, SplinePathsJumpWhenShortAndRunLinearlyBetweenTwoPoints)
{
    // Five milliseconds are too short to animate, so the camera goes straight to the last point, 5
    // / 6 at 800 m, without a frame. The point before it leaves no trace.
    placeAt(0, 0, 1000);
    ASSERT_TRUE(run("setAnimation", "{\"time\": 5, \"points\": [{\"longitude\": 3, \"latitude\": 4, \"height\": 500},"
                                    " {\"longitude\": 5, \"latitude\": 6, \"height\": 800}]}"));
    EXPECT_NEAR(camera->geoTarget()[0], 5.0, 1e-9);
    EXPECT_NEAR(camera->distance(), 800.0, 1e-9);
    frames(100);

    // A single point makes a path of two, because the current place is the start unless
    // "from-current" is false. Halfway from longitude 5 to 7 is 6, and from 800 m to 1,800 m is
    // 1,300 m.
    ASSERT_TRUE(run("setAnimation", "{\"time\": 1000, \"points\": [{\"longitude\": 7, \"latitude\": 6, "
                                    "\"height\": 1800}]}"));
    // The callbacks of this first frame must be kept, since "splineStarted" is expected at the
    // front of the list.
    std::vector<std::string> sent = frame();
    frame(500);
    EXPECT_NEAR(camera->geoTarget()[0], 6.0, 1e-6);
    EXPECT_NEAR(camera->distance(), 1300.0, 1e-6);
    for (const std::string& c : frames(600))
        sent.push_back(c);
    const std::vector<std::string> names = actions(sent);
    EXPECT_EQ(names.front(), "splineStarted");
    EXPECT_NE(std::find(names.begin(), names.end(), "splineFinished"), names.end());
    // A spline reports its end under its own name; listeners waiting for "animationFinished" hear
    // nothing.
    EXPECT_EQ(std::find(names.begin(), names.end(), "animationFinished"), names.end());

    // With no points and no current place to start from there is no path at all. The command still
    // succeeds and the camera stays at longitude 7.
    ASSERT_TRUE(run("setAnimation", "{\"time\": 1000, \"from-current\": false, \"points\": []}"));
    frames(100);
    EXPECT_NEAR(camera->geoTarget()[0], 7.0, 1e-6);
}

TEST_F(Map3DCommands, ConfigureRebuildsTheBoxAndRefusesValuesThatBreakTheView)
{
    ASSERT_TRUE(run("configure", "{\"aabb-min-longitude\": -1, \"aabb-min-latitude\": -2, "
                                 "\"aabb-max-longitude\": 3, \"aabb-max-latitude\": 4}"));
    EXPECT_EQ(camera->boundingBox()[2], 3.0);
    placeAt(20, 20, 1000);
    EXPECT_EQ(camera->geoTarget()[0], 3.0);
    // The limits left out do not keep their earlier values: the maximum longitude goes from 3 to
    // the largest double. Each configure here builds the box from its own parameters alone, so an
    // empty one opens it entirely.
    ASSERT_TRUE(run("configure", "{\"aabb-min-longitude\": -1, \"aabb-min-latitude\": -2}"));
    EXPECT_EQ(camera->boundingBox()[0], -1.0);
    EXPECT_EQ(camera->boundingBox()[2], std::numeric_limits<double>::max());
    ASSERT_TRUE(run("configure", "{}"));
    EXPECT_EQ(camera->boundingBox()[0], -std::numeric_limits<double>::max());

    ASSERT_TRUE(run("configure", "{\"height-sampler\": \"terrain\"}"));
    ASSERT_TRUE(run("configure", "{\"height-sampler\": \"x\"}"));
    EXPECT_EQ(camera->samplerMask(), 1u);

    // A field of view of 180 has no finite projection, as the tangent of its half, 90 degrees, is
    // unbounded. All three values are turned down and the defaults 20, 50 and 5 stand, yet the
    // command succeeds and the answer has only two entries.
    ASSERT_TRUE(run("configure", "{\"min-height\": 0, \"field-of-view\": 180, \"double-tap-factor\": 0}"));
    EXPECT_EQ(camera->minHeight(), 20.0);
    EXPECT_EQ(camera->fieldOfView(), 50.0);
    EXPECT_EQ(camera->doubleTapFactor(), 5.0);
    ASSERT_TRUE(answer.isArray());
    EXPECT_EQ(answer.size(), 2u);
    // Values are judged one by one: the height and the field of view are taken although the factor
    // beside them is refused.
    ASSERT_TRUE(run("configure", "{\"min-height\": 30, \"field-of-view\": 70, \"double-tap-factor\": -2}"));
    EXPECT_EQ(camera->minHeight(), 30.0);
    EXPECT_EQ(camera->fieldOfView(), 70.0);
    EXPECT_EQ(camera->doubleTapFactor(), 5.0);
}

TEST_F(Map3DCommands, HeightsBeyondReachAreRefusedSoNothingTurnsNaN)
{
    // Both 1e308 and 1e300 are finite, so a test for infinity would let them through. Their
    // squares overflow, though, and infinity minus infinity is NaN, which would then spread to the
    // whole position.
    placeAt(10, 20, 1000);
    // A ground height this far out is refused; the next sane one applies as usual.
    EXPECT_FALSE(run("setGroundHeight", "{\"ground-height\": 1e308, \"time\": 0}"));
    EXPECT_TRUE(run("setGroundHeight", "{\"ground-height\": 5, \"time\": 0}"));
    EXPECT_EQ(camera->groundHeight(), 5.0);
    frames(100);
    ASSERT_TRUE(run("getPosition"));
    EXPECT_NEAR(answer["latitude"].asDouble(), 20.0, 1e-6);

    // A camera height this far out is ignored with a warning; the rest of the command applies.
    ASSERT_TRUE(run("setPosition", "{\"height\": 1e300, \"longitude\": 11}"));
    ASSERT_TRUE(answer.isArray());
    EXPECT_EQ(answer[0]["warning"].asString(), "ignoring \"height\": it must lie below 1e9.");
    EXPECT_EQ(camera->distance(), 1000.0);
    frames(100);
    ASSERT_TRUE(run("getPosition"));
    EXPECT_NEAR(answer["longitude"].asDouble(), 11.0, 1e-6);
    EXPECT_TRUE(std::isfinite(answer["target-zoom"].asDouble()));
    // A null value reads as 0.0 through asDouble() and would pass the check above, so the type is
    // checked too.
    EXPECT_TRUE(answer["target-zoom"].isDouble());
}

TEST_F(Map3DCommands, ScreenPositionsNeedSamplersAndAProjectionThatExists)
{
    // No layer can sample heights yet, so there is no ground for the ray through the pixel to
    // meet.
    EXPECT_FALSE(run("getPositionForScreenCoordinate", "{\"x\": 200, \"y\": 100}"));
    addGround();
    placeAt(0, 0, 1000);
    frame();
    // (200, 100) is the middle of the 400 by 200 view, so the ray runs to the target: longitude 0,
    // and 1,000 m from the eye.
    ASSERT_TRUE(run("getPositionForScreenCoordinate", "{\"x\": 200, \"y\": 100}"));
    EXPECT_NEAR(answer["longitude"].asDouble(), 0.0, 1e-6);
    EXPECT_NEAR(answer["distance"].asDouble(), 1000.0, 1e-3);
    ASSERT_TRUE(run("getPositionForScreenCoordinate", "{\"x\": 200, \"y\": 100, \"projection\": \"EPSG:4326\"}"));
    EXPECT_NEAR(answer["x"].asDouble(), 0.0, 1e-6);
    // A name no projection can be made from has no answer.
    EXPECT_FALSE(run("getPositionForScreenCoordinate", "{\"x\": 200, \"y\": 100, \"projection\": \"no such thing\"}"));
    EXPECT_FALSE(answer.isObject() && answer.isMember("x"));

    ASSERT_TRUE(run("getScreenCoordinateForPosition", "{\"longitude\": 0, \"latitude\": 0}"));
    EXPECT_NEAR(answer["x"].asDouble(), 200.0, 1e-6);
    EXPECT_NEAR(answer["y"].asDouble(), 100.0, 1e-6);
    // The eye is about 1,000 m up and looks down, so a point at 5,000 m lies behind it. The
    // command still succeeds, and an x of -999 tells that there is no place on the screen.
    ASSERT_TRUE(run("getScreenCoordinateForPosition", "{\"x\": 0, \"y\": 0, \"z\": 5000}"));
    EXPECT_EQ(answer["x"].asDouble(), -999.0);
}

TEST_F(Map3DCommands, RotatingAroundTurnsOnceInASecond)
{
    placeAt(0, 0, 1000, 0, 30);
    ASSERT_TRUE(run("startRotateAround"));
    frame();
    // A quarter of the 1,000 ms turn gives 90 degrees. The 900 ms that follow run past its end.
    frame(250);
    EXPECT_NEAR(camera->yaw(), 90.0 * kDegree, 1e-9);
    const std::vector<std::string> names = actions(frames(900));
    // The remainder takes a final yaw of 0 and one of a full turn as the same heading.
    EXPECT_NEAR(std::remainder(camera->yaw(), 2 * 3.141592653589793), 0.0, 1e-9);
    EXPECT_NE(std::find(names.begin(), names.end(), "animationFinished"), names.end());
}

} // namespace
} // namespace map3dtest
