// The 2D map camera's commands: moves at once and animated, rotations, paths, configuration
// and the display box.
#include "OrthoFixture.h"

#include "Platform/Camera.h"
#include "support/StdoutCapture.h"

namespace orthotest {
namespace {

// The commands take degrees while the camera keeps radians; the checks convert with this.
const double kPi = 3.141592653589793;

class OrthoCommands : public OrthoTest {};

// Reads the callbacks once before any frame and once after one. This separates the finish, sent
// inside the command, from the camera report, which waits for a frame.
TEST_F(OrthoCommands, SetPositionAtOnceFinishesAtOnceAndReportsTheRestingCameraAFrameLater)
{
    ASSERT_TRUE(run("setPosition", "{\"longitude\": 10.7, \"latitude\": 59.9, \"time\": 0}"));
    EXPECT_EQ(actions(callbacks()), std::vector<std::string>{"animationFinished"});
    const std::vector<std::string> next = frame();
    ASSERT_EQ(actions(next), std::vector<std::string>{"cameraPositionChange"});
    const Json::Value options = parse(next[0])["options"];
    EXPECT_NEAR(options["longitude"].asDouble(), 10.7, 1e-9);
    EXPECT_NEAR(options["latitude"].asDouble(), 59.9, 1e-9);
    for (const char* key : {"z", "zoom", "rotation", "aabb-min-longitude", "aabb-min-latitude", "aabb-max-longitude",
                            "aabb-max-latitude"})
        EXPECT_TRUE(options.isMember(key)) << key;
    // The reported box surrounds the centre, so its limits lie on either side of the position that
    // was set.
    EXPECT_LT(options["aabb-min-longitude"].asDouble(), 10.7);
    EXPECT_GT(options["aabb-max-latitude"].asDouble(), 59.9);
    // At rest nothing more is sent.
    EXPECT_TRUE(frames(100).empty());

    ASSERT_TRUE(run("getDisplayBoundingBox"));
    // The query hands back the options of the last report unchanged, so every member can be
    // compared at once.
    EXPECT_EQ(answer, options);
}

// Each command builds on the state left by the one before, so the expected values carry over from
// step to step.
TEST_F(OrthoCommands, SetPositionKeepsWhatItIsNotGiven)
{
    placeAt(100, 200, 50);
    // "height" does not stand in for "zoom": the zoom stays at 50, and x stays at 100 because it
    // is not given.
    ASSERT_TRUE(run("setPosition", "{\"y\": 700, \"height\": 99}"));
    EXPECT_EQ(camera->position().x, 100.0);
    EXPECT_EQ(camera->position().y, 700.0);
    EXPECT_EQ(camera->zoom(), 50.0);

    // A level other than the current one: just finer than that level's resolution.
    ASSERT_TRUE(run("setPosition", "{\"lod\": 12, \"zoom\": 3}"));
    // Level 12 is 156543.034 / 4096 = 38.2185 units a pixel, so the zoom becomes 38.2175 and the
    // "zoom" of 3 is overridden.
    EXPECT_DOUBLE_EQ(camera->zoom(), resolution(12) - 0.001);
    EXPECT_EQ(camera->position().y, 700.0);
    // The current level leaves the zoom at "zoom".
    ASSERT_TRUE(run("setPosition", "{\"lod\": 12, \"zoom\": 20.5}"));
    // At 38.2175 the fixture's level search finds 12, the finest level whose resolution is not
    // below that value. The requested level is thus the current one and "zoom" decides.
    EXPECT_EQ(camera->zoom(), 20.5);
    // Not an object: moves to where it is, at once.
    ASSERT_TRUE(run("setPosition", "[1]"));
    EXPECT_EQ(camera->position().y, 700.0);
    EXPECT_EQ(camera->zoom(), 20.5);
}

// Samples the zoom on every frame, because the jump shows only in between: start and target have
// the same zoom of 10.
TEST_F(OrthoCommands, AnimatedMoveStartsFinishesAndJumpsOutOnTheWay)
{
    placeAt(0, 0, 10);
    ASSERT_TRUE(run("setPosition", "{\"x\": 1000000, \"y\": 0, \"zoom\": 10, \"time\": 2000}"));
    EXPECT_EQ(actions(frame()), std::vector<std::string>{"animationStarted"});
    double highest = 0.0;
    std::vector<std::string> sent;
    // Enough frames to outlast the 2000 ms, so the finish and the report of the resting camera
    // both fall inside the loop.
    for (int i = 0; i < 140; ++i) {
        for (const std::string& c : frame())
            sent.push_back(c);
        highest = std::max(highest, camera->zoom());
    }
    // The distance spans 256 pixels at about 3906 units a pixel: level 5's 4892 is the top.
    EXPECT_GT(highest, 4000.0);
    EXPECT_EQ(actions(sent), (std::vector<std::string>{"animationFinished", "cameraPositionChange"}));
    EXPECT_DOUBLE_EQ(camera->position().x, 1000000.0);
    EXPECT_NEAR(camera->zoom(), 10.0, 1e-9);

    // Without the jump the zoom eases straight to the target.
    ASSERT_TRUE(run("setPosition", "{\"x\": 0, \"zoom\": 20, \"time\": 1000, \"use-jump-animation\": false}"));
    for (int i = 0; i < 70; ++i) {
        frame();
        EXPECT_LE(camera->zoom(), 20.0 + 1e-9);
        EXPECT_GE(camera->zoom(), 10.0 - 1e-9);
    }
}

// Checks the angle on each frame, since the end value alone would not tell which way the map
// turned.
TEST_F(OrthoCommands, RotationTakesTheShorterWayAndReportsWholeTurnsRemoved)
{
    ASSERT_TRUE(run("setRotation", "{\"value\": 10}"));
    frame();
    // From 10 to 350 the short way is 20 degrees back through north. The camera keeps the angle
    // continuous by starting from 370, so each frame must lie between 350 and 370; the long way
    // would pass through 180.
    ASSERT_TRUE(run("setRotation", "{\"value\": 350, \"time\": 400}"));
    for (int i = 0; i < 30; ++i) {
        frame();
        const double degrees = camera->rotation() * 180.0 / kPi;
        EXPECT_GE(degrees, 350.0 - 1e-9) << i;
        EXPECT_LE(degrees, 370.0 + 1e-9) << i;
    }
    EXPECT_NEAR(camera->rotation() * 180.0 / kPi, 350.0, 1e-9);

    // Negative headings come back as their equal in the positive turn: -90 + 360 = 270.
    ASSERT_TRUE(run("setRotation", "{\"value\": -90}"));
    ASSERT_TRUE(run("getRotation"));
    EXPECT_NEAR(answer["value"].asDouble(), 270.0, 1e-9);
    // A huge heading is one fmod away, not 1e297 turns.
    ASSERT_TRUE(run("setRotation", "{\"value\": 1e300}"));
    EXPECT_GE(camera->rotation(), 0.0);
    EXPECT_LE(camera->rotation(), 2.0 * kPi);

    // Without a "value", or with parameters that are not an object, the command fails and has
    // nothing to turn to.
    EXPECT_FALSE(run("setRotation", "{}"));
    EXPECT_FALSE(run("setRotation", "[]"));
}

// Each refused path must make the command return false, leave the answer null and print its reason
// as a whole log line.
TEST_F(OrthoCommands, SetAnimationRefusesBadPathsWithLogLinesOnly)
{
    // The log puts the signature of the reporting function in front of its message, and hasLine
    // needs that part too. Renaming setAnimation or changing its parameters means changing this
    // text.
    const std::string prefix =
        "(GridalSDK bool Map::OrthoInputLayer::setAnimation(const ::Json::Value &, ::Json::Value &, ::Json::Value &)) ";
    struct Case {
        const char* params;
        std::string line;
    } const cases[] = {
        {"{\"points\": 3}", prefix + "Error: 'points' must be an array."},
        {"[1, 2]", prefix + "Error: 'points' must be an array."},
        {"{\"points\": [{\"x\": 1, \"y\": 2}]}", prefix + "Warning: setAnimation with less than 2 points is disabled. Skipping..."},
        {"{\"points\": [{\"x\": 1}, {\"x\": 2}], \"time\": 0}", prefix + "Warning: animation lasting less than one millisecond"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case: the first two expect the same line, and a shared one
        // would let the second pass on the first one's output.
        testsupport::StdoutCapture capture;
        EXPECT_FALSE(run("setAnimation", c.params)) << c.params;
        EXPECT_TRUE(capture.hasLine(c.line)) << capture.text();
        EXPECT_TRUE(answer.isNull()) << c.params;
    }
}

// The path begins away from the camera, so the move has two stages: an approach to the first point
// and then the path itself. The test stops in each of them.
TEST_F(OrthoCommands, PathFromCurrentApproachesThenFollowsWithTheTravelPointingUp)
{
    placeAt(0, 0, 2);
    // The points are given in the map's own units, and the camera stands at x = 0, short of the
    // first point at 1000.
    ASSERT_TRUE(run("setAnimation", "{\"points\": [{\"x\": 1000, \"y\": 0}, {\"x\": 3000, \"y\": 0}], "
                                    "\"internal-coords\": true, \"time\": 2000}"));
    EXPECT_EQ(actions(frame()), std::vector<std::string>{"animationStarted"});
    // The approach: no finish announced while the path waits for it.
    const std::vector<std::string> approach = frames(520);
    // A finish sent on reaching the first point would tell the caller that the whole animation was
    // over.
    EXPECT_EQ(approach.size(), 0u) << approach.size();
    EXPECT_NEAR(camera->position().x, 1000.0, 1e-6);
    // Travelling east turns the map so that east points up: screen up is (-sin r, cos r).
    frames(1000);
    EXPECT_GT(camera->position().x, 1000.0);
    EXPECT_NEAR(-std::sin(camera->rotation()), 1.0, 1e-9);
    // The composite's camera must carry the same turn as the layer, or the layers would be drawn
    // with the old heading.
    EXPECT_NEAR(composite->getCamera().up.x, 1.0, 1e-9);
    const std::vector<std::string> rest = frames(1200);
    // One finish for both stages, followed by the report of the camera at rest.
    EXPECT_EQ(actions(rest), (std::vector<std::string>{"animationFinished", "cameraPositionChange"}));
    EXPECT_NEAR(camera->position().x, 3000.0, 1e-6);
}

// Goes through the settings one group at a time; the calls share one camera, so later groups run
// with the earlier limits in place.
TEST_F(OrthoCommands, ConfigureReadsLimitsLevelsAndTheBox)
{
    ASSERT_TRUE(run("configure", "{\"snap-to-lod\": true}"));
    // One stop for each level from 0 to 19. The same command is sent again below to show that the
    // list is rebuilt and does not grow to 40.
    ASSERT_EQ(camera->zoomInertia().stops.size(), 20u);
    EXPECT_DOUBLE_EQ(camera->zoomInertia().stops[3], resolution(3) - 0.001);
    ASSERT_TRUE(run("configure", "{\"snap-to-lod\": true}"));
    EXPECT_EQ(camera->zoomInertia().stops.size(), 20u);

    // As listed: "min-lod" gives the lower bound of the zoom value, "max-lod" the upper one.
    ASSERT_TRUE(run("configure", "{\"min-lod\": 15, \"max-lod\": 3}"));
    // A higher level has a smaller resolution: level 15 gives 4.777 + 0.01 as the lower bound and
    // level 3 gives 19567.879 - 0.01 as the upper one.
    EXPECT_DOUBLE_EQ(camera->minZoom(), resolution(15) + 0.01);
    EXPECT_DOUBLE_EQ(camera->maxZoom(), resolution(3) - 0.01);

    ASSERT_TRUE(run("configure", "{\"double-tap-factor\": 0}"));
    // A factor of zero would be no use for zooming, so the camera has 5 in its place.
    EXPECT_EQ(camera->doubleTapFactor(), 5.0);
    ASSERT_TRUE(run("configure", "{\"double-tap-factor\": 2.5}"));
    EXPECT_EQ(camera->doubleTapFactor(), 2.5);

    // The last value is a string, not a number. It spoils the whole upper corner, so the longitude
    // of 10 is dropped with it.
    ASSERT_TRUE(run("configure", "{\"aabb-min-longitude\": 0, \"aabb-min-latitude\": 0, \"aabb-max-longitude\": 10, "
                                 "\"aabb-max-latitude\": \"10\"}"));
    // A corner with a key that is not a number counts as missing: that side is unbounded.
    EXPECT_NEAR(camera->displayBox()[0], 0.0, 1e-6);
    EXPECT_NEAR(camera->displayBox()[1], 0.0, 1e-6);
    EXPECT_EQ(camera->displayBox()[2], std::numeric_limits<double>::max());
    EXPECT_EQ(camera->displayBox()[3], std::numeric_limits<double>::max());
    EXPECT_TRUE(answer.isNull()) << "no warning for the box keys: " << answer;
    // Leaving the box keys out removes the box: the lower corner, at 0 until now, becomes
    // unbounded as well.
    ASSERT_TRUE(run("configure", "{}"));
    EXPECT_EQ(camera->displayBox()[0], -std::numeric_limits<double>::max());
    EXPECT_EQ(camera->displayBox()[1], -std::numeric_limits<double>::max());
}

// Gives the limits the wrong way round, by level and by plain zoom. The command still succeeds,
// but warns and stores them in order.
TEST_F(OrthoCommands, CrossedZoomLimitsAreSwappedSoTheZoomHoldsStill)
{
    const std::string swapped = "the lower zoom limit lies above the upper one: the two are swapped.";
    struct Case {
        const char* keys;
        double minZoom, maxZoom;
    } const cases[] = {
        {"{\"min-lod\": 3, \"max-lod\": 10}", resolution(10) - 0.01, resolution(3) + 0.01},
        {"{\"min-zoom\": 20, \"max-zoom\": 5}", 5.0, 20.0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(run("configure", c.keys));
        ASSERT_TRUE(answer.isArray()) << c.keys;
        EXPECT_EQ(answer[0]["warning"].asString(), swapped) << c.keys;
        EXPECT_DOUBLE_EQ(camera->minZoom(), c.minZoom) << c.keys;
        EXPECT_DOUBLE_EQ(camera->maxZoom(), c.maxZoom) << c.keys;
        // Placed beyond the upper limit, the camera settles there and stays.
        placeAt(0, 0, 1e6);
        EXPECT_DOUBLE_EQ(camera->zoom(), c.maxZoom) << c.keys;
        // Silence shows that the camera is at rest. With crossed limits each one would push the
        // zoom past the other, and the camera would keep moving and reporting.
        EXPECT_EQ(actions(frames(200)), std::vector<std::string>{}) << c.keys;
        EXPECT_DOUBLE_EQ(camera->zoom(), c.maxZoom) << c.keys;
    }

    ASSERT_TRUE(run("configure", "{\"max-zoom\": -1}"));
    ASSERT_TRUE(answer.isArray());
    EXPECT_EQ(answer[0]["warning"].asString(), "ignoring \"max-zoom\": it must not be negative.");
    // The ignored value leaves the earlier limit in force, here the 20 from the last case.
    EXPECT_EQ(camera->maxZoom(), 20.0);
}

// A query answers from the last callback that was built, so it fails on a camera that has none.
// Fitting a box builds one itself: the query below succeeds without a frame in between.
TEST_F(OrthoCommands, DisplayBoundingBoxFitsTheRectangleAndBuildsTheCallback)
{
    // A fresh camera has built no callback yet.
    ASSERT_TRUE(compositeCommand("{\"createLayer\": {\"type\": \"OrthoInput\", \"id\": 3}}"));
    Json::Value fresh;
    Json::Value results(Json::arrayValue);
    // The new camera was attached last, so back() is that one and not the fixture's.
    EXPECT_FALSE(composite->getAttachedLayers().back()->callCommand("getDisplayBoundingBox", Json::Value(), fresh, results));

    ASSERT_TRUE(run("setDisplayBoundingBox", "{\"aabb-min-longitude\": 0, \"aabb-min-latitude\": 0, "
                                             "\"aabb-max-longitude\": 10, \"aabb-max-latitude\": 1}"));
    // 10 degrees of longitude over 400 pixels is the larger ratio.
    EXPECT_NEAR(camera->zoom(), 1113194.9079327357 / 400.0, 1e-6);
    EXPECT_NEAR(camera->position().x, 1113194.9079327357 / 2.0, 1e-6);
    ASSERT_TRUE(run("getDisplayBoundingBox"));
    // Longitude set the zoom, so the view matches it exactly. The latitudes are not compared,
    // because the view reaches beyond them.
    EXPECT_NEAR(answer["aabb-min-longitude"].asDouble(), 0.0, 1e-9);
    EXPECT_NEAR(answer["aabb-max-longitude"].asDouble(), 10.0, 1e-9);

    // Rotated a quarter turn, the tall view must hold the box's width.
    ASSERT_TRUE(run("setRotation", "{\"value\": 90}"));
    ASSERT_TRUE(run("setDisplayBoundingBox", "{\"aabb-min-longitude\": 0, \"aabb-min-latitude\": 0, "
                                             "\"aabb-max-longitude\": 10, \"aabb-max-latitude\": 1}"));
    // After a quarter turn the box's width lies along the 200-pixel side, so the zoom doubles to
    // about 5566.
    EXPECT_NEAR(camera->zoom(), 1113194.9079327357 / 200.0, 1e-3);

    // An incomplete box and parameters that are not an object are refused.
    EXPECT_FALSE(run("setDisplayBoundingBox", "{\"aabb-min-longitude\": 0}"));
    EXPECT_FALSE(run("setDisplayBoundingBox", "[]"));
}

// Covers two inputs that would lead to a division by zero: a box without extent and a view without
// width.
TEST_F(OrthoCommands, AOnePointBoxOrAnUnsizedViewLeavesTheCompositeCameraFinite)
{
    placeAt(0, 0, 10);
    // A copy, not a reference, so that the comparison below sees any change the command makes.
    const Platform::Matrix4 before = composite->getCamera().projectionMatrix;
    ASSERT_TRUE(run("setDisplayBoundingBox", "{\"aabb-min-longitude\": 5, \"aabb-min-latitude\": 5, "
                                             "\"aabb-max-longitude\": 5, \"aabb-max-latitude\": 5}"));
    // The box of one point asks for a zoom of 0. The composite's camera must keep its last
    // projection until a frame has brought the zoom back into its limits.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(composite->getCamera().projectionMatrix[i], before[i]) << i;
    frame();
    // The frame raises the zoom from 0 to the lower limit, from which a finite projection can be
    // built.
    EXPECT_EQ(camera->zoom(), camera->minZoom());
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(std::isfinite(composite->getCamera().projectionMatrix[i])) << i;

    // A view of no pixels writes nothing.
    camera->setViewport(0, 0, 0, 200);
    Platform::Camera untouched;
    camera->applyCamera(untouched);
    EXPECT_EQ(untouched.viewportHeight, 0);
    EXPECT_FALSE(untouched.isOrthographic());
}

} // namespace
} // namespace orthotest
