// The 2D map camera's commands, configuration, conversions and camera message.
#include "CameraFixture.h"
#include "Convertion/Projection.h"
#include "support/StdoutCapture.h"

#include <cmath>

#include <regex>

namespace {

using map2dtest::CameraTest;
using map2dtest::resolution;
using Layer = Map2D::Map2DGenericInputLayer;

// Gives the composite a simple projection, so that degrees turn into round numbers of map units.
// It takes 1 degree to 1000 units on both axes: longitude 10 is x 10000.
class CameraCommands : public CameraTest {
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        composite->applyProjection(&projection);
    }
    void TearDown() override
    {
        CameraTest::TearDown();
        // The projection is a member of this fixture and dies with it, so the composite must not
        // be left pointing at it.
        composite->applyProjection(nullptr);
    }
    map2dtest::ScaleProjection projection;
};

TEST_F(CameraCommands, SetPositionTargetsAndZoomsJumpAtOnceWithTimeZero)
{
    struct Case {
        const char* params;
        // Each case starts at (5000, 20000) with zoom 2 and expects what it does not name to stay
        // so. An x without y does not count: 7000 is dropped while latitude 30 still moves y to
        // 30000. Where lod and zoom are both given, lod wins.
        double x, y, zoom;
    } const cases[] = {
        {"{\"longitude\": 10}", 10000.0, 20000.0, 2.0},                  // latitude kept
        {"{\"x\": 7000, \"latitude\": 30}", 5000.0, 30000.0, 2.0},      // x alone: the degrees path
        {"{\"x\": 7000, \"y\": -3000}", 7000.0, -3000.0, 2.0},
        {"{\"lod\": 12, \"zoom\": 3}", 5000.0, 20000.0, resolution(12) - 0.001},
        {"{\"zoom\": 0.3}", 5000.0, 20000.0, double(0.3f)},              // single precision
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(run(&Layer::setPosition, "{\"x\": 5000, \"y\": 20000, \"zoom\": 2}"));
        // Throws away the messages of the starting jump, so that the finish found below belongs to
        // the case itself.
        callbacks();
        EXPECT_TRUE(run(&Layer::setPosition, c.params)) << c.params;
        EXPECT_TRUE(answer.isNull()) << "nothing appended on success";
        // A jump reports its end but no start, unlike the timed move further down.
        EXPECT_EQ(actions(callbacks()), std::vector<std::string>{"animationFinished"}) << c.params;
        EXPECT_DOUBLE_EQ(camera().centre().x, c.x) << c.params;
        EXPECT_DOUBLE_EQ(camera().centre().y, c.y) << c.params;
        EXPECT_DOUBLE_EQ(camera().zoom(), c.zoom) << c.params;
    }
}

TEST_F(CameraCommands, SetPositionWithBadXAnswersFalseAndLeavesTheCamera)
{
    placeAt(100, 200, 2);
    // A wrong type is an error here, not a reason to fall back: y is valid, yet nothing moves. The
    // error goes into the answer, and the command also returns false.
    EXPECT_FALSE(run(&Layer::setPosition, "{\"x\": \"left\", \"y\": 3}"));
    ASSERT_TRUE(answer.isArray());
    EXPECT_EQ(answer[0]["error"].asString(),
              "value \"x\" not defined or not of type isNumeric. This value is mandatory for this function.");
    EXPECT_EQ(camera().centre().x, 100.0);
}

TEST_F(CameraCommands, TimedMoveAnnouncesItselfAndFinishesWithTheCameraMessage)
{
    placeAt(0, 0, 2);
    // Lets the message about the placed camera come out and be dropped, so that it is not mistaken
    // for one of the move's.
    frames(600);
    callbacks();
    ASSERT_TRUE(run(&Layer::setPosition, "{\"x\": 1000, \"y\": 0, \"time\": 1000, \"use-jump-animation\": false}"));
    EXPECT_EQ(actions(frame()), std::vector<std::string>{"animationStarted"});
    // Together with the frame before, this makes half of the 1000 ms.
    frames(484);
    EXPECT_GT(camera().centre().x, 500.0) << "sine ease: past half way at half time";
    EXPECT_LT(camera().centre().x, 1000.0);
    // The move has about 500 ms to go, which leaves some 100 ms after its end. The camera message
    // therefore comes with the finish and does not wait for a quiet time.
    const std::vector<std::string> end = frames(600);
    EXPECT_EQ(actions(end), (std::vector<std::string>{"animationFinished", "cameraPositionChange"}));
    EXPECT_EQ(camera().centre().x, 1000.0);
}

TEST_F(CameraCommands, RotationReadsBackWithinOneTurnAndHugeValuesFinish)
{
    struct Case {
        double set;
        double read;
    } const cases[] = {{-30.0, 330.0}, {390.0, 30.0}, {1e300, std::fmod(1e300, 360.0)}};
    // The value is brought into 0..360, so -30 reads as 330 and 390 as 30. For 1e300, taking away
    // 360 again and again would not end, since the difference is lost in a double; the remainder
    // has to come from fmod.
    for (const Case& c : cases) {
        ASSERT_TRUE(run(&Layer::setRotation, "{\"value\": " + Json::valueToString(c.set) + "}"));
        ASSERT_TRUE(run(&Layer::getRotation, "{}"));
        EXPECT_NEAR(answer["value"].asDouble(), c.read, 1e-9) << c.set;
    }
    // A rotation reached by turning (not by the command) keeps its sign.
    ASSERT_TRUE(run(&Layer::setRotation, "{\"value\": 0}"));
    configure("{\"rotation-enable\": true}");
    placeAt(0, 0, 2);
    // The gesture gives radians in single precision, hence the wider tolerance below. The sign
    // survives because nothing folds the angle into one turn on this path.
    input(Orvex::Rotate, 0, 0, 0, 0, float(-30.0 * M_PI / 180.0));
    ASSERT_TRUE(run(&Layer::getRotation, "{}"));
    EXPECT_NEAR(answer["value"].asDouble(), -30.0, 1e-5);
}

TEST_F(CameraCommands, RotationFrom350To10TurnsThroughNorth)
{
    placeAt(0, 0, 2);
    // Without a time this is a jump, and it sets the start for the timed turn in the next line.
    ASSERT_TRUE(run(&Layer::setRotation, "{\"value\": 350}"));
    ASSERT_TRUE(run(&Layer::setRotation, "{\"value\": 10, \"time\": 400}"));
    for (int i = 0; i < 30; ++i) {
        frame();
        const double degrees = camera().rotation() * 180.0 / M_PI;
        // The short way from 350 to 10 is 20 degrees through north, seen here as -10 to 10. The
        // long way would pass through 180 and break these bounds, which is why each frame is
        // checked and not just the end.
        EXPECT_GE(degrees, -10.0 - 1e-9);
        EXPECT_LE(degrees, 10.0 + 1e-9);
    }
    EXPECT_NEAR(camera().rotation(), 10.0 * M_PI / 180.0, 1e-12);
}

TEST_F(CameraCommands, SetAnimationRefusesBadPathsWithItsMessages)
{
    // The printed line carries the signature of the method, and the comparison is with the whole
    // line, so a change to that signature needs a change here.
    const std::string prefix = "(GridalSDK bool Map2D::Map2DGenericInputLayer::setAnimation(const ::Json::Value &, "
                               "::Json::Value &, ::Json::Value &)) ";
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
        // A new capture for each case, opened before the command runs, so that a line printed by
        // one case cannot satisfy the next.
        testsupport::StdoutCapture capture;
        EXPECT_FALSE(run(&Layer::setAnimation, c.params)) << c.params;
        EXPECT_TRUE(capture.hasLine(c.line)) << capture.text();
        EXPECT_TRUE(answer.isNull()) << "printed, not appended: " << c.params;
    }
}

TEST_F(CameraCommands, PathFromCurrentFliesInFirstThenFollowsThePath)
{
    placeAt(0, 0, 2);
    frames(600);
    callbacks();
    // The points are given in map units because of internal-coords. The first lies 1000 units from
    // the camera, so a flight to it has to come before the path.
    ASSERT_TRUE(run(&Layer::setAnimation, "{\"points\": [{\"x\": 1000, \"y\": 0}, {\"x\": 1000, \"y\": 2000}], "
                                          "\"internal-coords\": true, \"time\": 2000}"));
    EXPECT_EQ(actions(frame()), std::vector<std::string>{"animationStarted"});
    frames(520);
    // Just x is compared. The path keeps x at 1000 throughout, so the check holds even if the
    // camera has already started north.
    EXPECT_NEAR(camera().centre().x, 1000.0, 1e-6) << "flown in";
    // The cosine is the same for whole turns, so a rotation of 360 degrees would count as north
    // too.
    EXPECT_NEAR(std::cos(camera().rotation()), 1.0, 1e-9) << "the path runs north: north stays up";
    const std::vector<std::string> rest = frames(2100);
    EXPECT_NEAR(camera().centre().y, 2000.0, 1e-6);
    // Start, fly-in and path make one animation to the outside. Code waiting for the finish would
    // otherwise act while the camera is still under way.
    EXPECT_EQ(actions(rest), (std::vector<std::string>{"animationFinished", "cameraPositionChange"}))
        << "no finish between the fly-in and the path";
}

TEST_F(CameraCommands, ScreenCoordinatesOfPointsInFrontAndBehindTheCamera)
{
    placeAt(1000, 2000, 2);
    // The camera's own centre falls on the middle of the 400 by 200 pixel view.
    ASSERT_TRUE(run(&Layer::getScreenCoordinateForPosition, "{\"x\": 1000, \"y\": 2000}"));
    EXPECT_NEAR(answer["x"].asDouble(), 200.0, 1e-6);
    EXPECT_NEAR(answer["y"].asDouble(), 100.0, 1e-6);
    // 50 units north is 25 pixels up, measured from the top.
    ASSERT_TRUE(run(&Layer::getScreenCoordinateForPosition, "{\"longitude\": 1.1, \"latitude\": 2.05}"));
    EXPECT_NEAR(answer["x"].asDouble(), 250.0, 1e-6);
    EXPECT_NEAR(answer["y"].asDouble(), 75.0, 1e-6);
    // Higher than the eye: outside the depth range.
    ASSERT_TRUE(run(&Layer::getScreenCoordinateForPosition, "{\"x\": 1000, \"y\": 2000, \"z\": 100000}"));
    // -999 in both x and y marks a point that cannot be shown, and callers have to test for it
    // before they use the numbers.
    EXPECT_EQ(answer["x"].asDouble(), -999.0);
    EXPECT_EQ(answer["y"].asDouble(), -999.0);
    EXPECT_LT(answer["z"].asDouble(), 0.0);

    // 100 pixels right of the middle is 200 units, so x is 1200, and 50 pixels above it gives y
    // 2100. The other command counts y from the top, so its answer cannot be passed in here
    // without turning y round.
    ASSERT_TRUE(run(&Layer::getPositionForScreenCoordinate, "{\"x\": 300, \"y\": 150}"));
    EXPECT_NEAR(answer["x"].asDouble(), 1200.0, 1e-6) << "y from the bottom, no flip";
    EXPECT_NEAR(answer["y"].asDouble(), 2100.0, 1e-6);
    EXPECT_NEAR(answer["longitude"].asDouble(), 1.2, 1e-9);
    EXPECT_NEAR(answer["latitude"].asDouble(), 2.1, 1e-9);
}

TEST_F(CameraCommands, GetPositionWithoutADegreesProjectionHasNoLongitude)
{
    placeAt(1000, 2000, 2);
    ASSERT_TRUE(run(&Layer::getPosition, "{}"));
    EXPECT_DOUBLE_EQ(answer["longitude"].asDouble(), 1.0);
    composite->applyProjection(nullptr);
    ASSERT_TRUE(run(&Layer::getPosition, "{}"));
    // The members are left out, not set to 0, which would be a valid place. x and y need no
    // projection and stay in the answer.
    EXPECT_FALSE(answer.isMember("longitude"));
    EXPECT_FALSE(answer.isMember("latitude"));
    EXPECT_EQ(answer["x"].asDouble(), 1000.0);
    EXPECT_EQ(answer["lod"].asInt(), 16) << "2 units a pixel lies between levels 16 and 17";
}

TEST_F(CameraCommands, DisplayBoxLimitsOnlyTheGivenSidesAndAConfigureWithoutItLiftsThem)
{
    placeAt(0, 0, 1);
    // Half the view is 200 by 100 units at zoom 1, so the centre may go no further left than 100
    // and no lower than 50.
    configure("{\"aabb-min-x\": -100, \"aabb-min-y\": -50}");
    placeAt(-1000, -1000, 1);
    EXPECT_DOUBLE_EQ(camera().centre().x, -100.0 + 200.0) << "left edge on the box";
    EXPECT_DOUBLE_EQ(camera().centre().y, -50.0 + 100.0);
    placeAt(1e6, 1e6, 1);
    EXPECT_DOUBLE_EQ(camera().centre().x, 1e6) << "no right or top limit";
    // This configuration has no box keys, and that alone lifts the limits. Whoever wants to keep
    // the box has to give its sides again in each configure.
    configure("{\"flip-y\": true}");
    placeAt(-1000, -1000, 1);
    EXPECT_DOUBLE_EQ(camera().centre().x, -1000.0);
}

TEST_F(CameraCommands, AViewWiderThanTheBoxIsZoomedAndCentredToFit)
{
    configure("{\"aabb-min-longitude\": 0, \"aabb-min-latitude\": 0, \"aabb-max-longitude\": 0.2, "
              "\"aabb-max-latitude\": 0.3}");
    // The width would allow 200 / 400 = 0.5 and the height 300 / 200 = 1.5. The smaller one is
    // used, so the view of 200 by 100 units stays inside the box. It is centred in y as well,
    // where it would have had room to stay nearer to 50.
    placeAt(50, 50, 5);
    // 200 by 300 units in a 400 by 200 view: the width limits, 0.5 a pixel.
    EXPECT_DOUBLE_EQ(camera().zoom(), 0.5);
    EXPECT_DOUBLE_EQ(camera().centre().x, 100.0);
    EXPECT_DOUBLE_EQ(camera().centre().y, 150.0);
}

TEST_F(CameraCommands, SetDisplayBoundingBoxFitsTheBoxAndTurnsWithTheView)
{
    placeAt(0, 0, 1);
    // Here the larger ratio counts, as the whole box has to be visible: 800 / 400 = 2 and 800 /
    // 200 = 4, so 4. The limiting box above works the other way round.
    ASSERT_TRUE(run(&Layer::setDisplayBoundingBox,
                    "{\"aabb-min-x\": 0, \"aabb-min-y\": 0, \"aabb-max-x\": 800, \"aabb-max-y\": 800}"));
    EXPECT_DOUBLE_EQ(camera().zoom(), 4.0) << "800 high in 200 pixels";
    EXPECT_DOUBLE_EQ(camera().centre().x, 400.0);
    // After a quarter turn the box's height lies along the screen's width: 800 / 400 = 2 against
    // 200 / 200 = 1. The tolerance allows for the cosine of 90 degrees not being exactly 0 in
    // floating point.
    ASSERT_TRUE(run(&Layer::setRotation, "{\"value\": 90}"));
    ASSERT_TRUE(run(&Layer::setDisplayBoundingBox,
                    "{\"aabb-min-x\": 0, \"aabb-min-y\": 0, \"aabb-max-x\": 200, \"aabb-max-y\": 800}"));
    EXPECT_NEAR(camera().zoom(), 2.0, 1e-9) << "turned a quarter, the box lies 800 across 400 pixels";
}

// On a Web Mercator map a box whose west edge lies east of its east edge lies across the 180
// degree meridian: it is framed there, not as the world between the two edges the long way.
TEST_F(CameraCommands, SetDisplayBoundingBoxFramesABoxAcrossTheMeridianOnAMapRoundTheWorld)
{
    // The registered projections outlast a single test, so they are added just when an earlier one
    // has not done so.
    if (!Convertion::Projection::find("EPSG:4326", 0))
        Convertion::Projection::registerBuiltins(false, nullptr);
    Orvex::IProjection* mercator = Convertion::Projection::find("EPSG:3857", 1);
    ASSERT_TRUE(mercator);
    composite->applyProjection(mercator);
    composite->getRenderOptions().projectionName = "EPSG:3857";
    // Without a width to wrap at, the map has no way round the back, and the first case below
    // would mean nothing.
    ASSERT_GT(composite->wrapWidth(), 0.0);
    // Half the width of the Web Mercator world, or 180 degrees of longitude.
    constexpr double H = 20037508.342789244;
    placeAt(0, 0, 1);
    ASSERT_TRUE(run(&Layer::setDisplayBoundingBox, "{\"aabb-min-longitude\": 179, \"aabb-max-longitude\": -179, "
                                                  "\"aabb-min-latitude\": -0.25, \"aabb-max-latitude\": 0.25}"));
    // Centres that lie a whole world apart show the same place, so the remainder brings them
    // together before the comparison.
    EXPECT_NEAR(std::remainder(camera().centre().x, 2 * H), std::remainder(H, 2 * H), 1e-3) << "on the meridian";
    // From 179 to -179 across the meridian is 2 degrees, about 222639 units over 400 pixels, or
    // 556.6 a pixel. The half degree of latitude needs about half of that, so the width decides.
    EXPECT_NEAR(camera().zoom(), 2.0 / 180 * H / 400, 1e-6) << "2 degrees across 400 pixels";
    // West of east: the box between them, as before.
    ASSERT_TRUE(run(&Layer::setDisplayBoundingBox, "{\"aabb-min-longitude\": -179, \"aabb-max-longitude\": 179, "
                                                  "\"aabb-min-latitude\": -0.25, \"aabb-max-latitude\": 0.25}"));
    // The same two edges swapped mean the other 358 degrees, with the centre at longitude 0.
    EXPECT_NEAR(camera().centre().x, 0.0, 1e-3);
    EXPECT_NEAR(camera().zoom(), 358.0 / 180 * H / 400, 1e-3);
    // Tearing down takes back the projection but not its name, so the name is cleared here for the
    // tests that follow.
    composite->getRenderOptions().projectionName.clear();
}

TEST_F(CameraCommands, SnapStopsAreRebuiltByEveryConfigure)
{
    configure("{\"snap-to-lod\": true}");
    configure("{\"snap-to-lod\": true}");
    configure("{\"double-tap-factor\": 2}");
    // Two configures asking for snapping and a third that leaves it out still give 21 stops, so
    // the list is neither added to nor emptied. Stop 3 belongs to level 3, set just under that
    // level's resolution.
    ASSERT_EQ(camera().zoomAxis().stops.size(), 21u);
    EXPECT_DOUBLE_EQ(camera().zoomAxis().stops[3], resolution(3) - 0.001);
}

TEST_F(CameraCommands, ConfigureWarnsAboutWrongTypesAndSetsLevelLimits)
{
    // The key of the wrong type brings one warning and is skipped, while the other two still
    // apply.
    configure("{\"min-zoom\": \"near\", \"min-lod\": 18, \"max-lod\": 2}");
    ASSERT_TRUE(answer.isArray());
    EXPECT_EQ(answer[0]["warning"].asString(), "value \"min-zoom\" is defined but not of type isNumeric.");
    EXPECT_EQ(answer.size(), 1u);
    // Zoom is units per pixel, so the lower zoom limit belongs to the finer level: min-lod is 18
    // and max-lod 2. Each limit is moved 0.01 inwards from its level.
    EXPECT_DOUBLE_EQ(camera().minZoom(), resolution(18) + 0.01);
    EXPECT_DOUBLE_EQ(camera().maxZoom(), resolution(2) - 0.01);
}

TEST_F(CameraCommands, CrossedZoomLimitsAreSwappedSoTheZoomHoldsStill)
{
    struct Case {
        const char* keys;
        double minZoom, maxZoom;
    } const cases[] = {
        {"{\"min-lod\": 2, \"max-lod\": 18}", resolution(18) - 0.01, resolution(2) + 0.01},
        {"{\"min-zoom\": 20, \"max-zoom\": 5}", 5.0, 20.0},
    };
    for (const Case& c : cases) {
        configure(c.keys);
        ASSERT_TRUE(answer.isArray()) << c.keys;
        EXPECT_EQ(answer[0]["warning"].asString(),
                  "the lower zoom limit lies above the upper one: the two are swapped.");
        EXPECT_DOUBLE_EQ(camera().minZoom(), c.minZoom) << c.keys;
        EXPECT_DOUBLE_EQ(camera().maxZoom(), c.maxZoom) << c.keys;
        // Far beyond the upper limit, so the zoom has to come to rest exactly on it.
        placeAt(0, 0, 1e6);
        frames(600);
        EXPECT_DOUBLE_EQ(camera().zoom(), c.maxZoom) << c.keys;
        // Another 200 ms without a message shows that the zoom is not swinging between the two
        // limits, which would go on sending changes.
        EXPECT_EQ(actions(frames(200)), std::vector<std::string>{}) << c.keys;
        EXPECT_DOUBLE_EQ(camera().zoom(), c.maxZoom) << c.keys;
    }

    // The rejected value leaves the limit of the last case in place, hence the 20 below. Adding a
    // case after that one changes what is expected here.
    configure("{\"max-zoom\": -1}");
    ASSERT_TRUE(answer.isArray());
    EXPECT_EQ(answer[0]["warning"].asString(), "ignoring \"max-zoom\": it must not be negative.");
    EXPECT_EQ(camera().maxZoom(), 20.0);
}

TEST_F(CameraCommands, CameraMessageIsCompactJsonInKeyOrderWithAnIntegerLevel)
{
    // A camera that has not been moved by any command still reports itself once, after the quiet
    // time.
    const std::vector<std::string> sent = frames(600);
    ASSERT_EQ(actions(sent), std::vector<std::string>{"cameraPositionChange"});
    placeAt(1000, 2000, 2);
    frames(600);
    callbacks();
    ASSERT_TRUE(run(&Layer::setPosition, "{\"x\": 1500, \"y\": 2000}"));
    const std::vector<std::string> texts = frame();
    // The finish of the jump comes first and the camera message second, so the shape is checked on
    // the second text.
    ASSERT_EQ(texts.size(), 2u);
    // Members in key order; the level an integer, the other values reals ("2.0", not "2").
    const std::string real = "-?[0-9]+(\\.[0-9]+)?(e[-+]?[0-9]+)?";
    // The text is compared as it was sent, because parsing would hide the order of the keys and
    // the difference between 16 and 16.0. The box values depend on rounding, so they are matched
    // just as numbers of any form.
    const std::regex shape("\\{\"action\":\"cameraPositionChange\",\"options\":\\{\"aabb-max-latitude\":" + real +
                           ",\"aabb-max-longitude\":" + real + ",\"aabb-max-x\":" + real + ",\"aabb-max-y\":" + real +
                           ",\"aabb-min-latitude\":" + real + ",\"aabb-min-longitude\":" + real +
                           ",\"aabb-min-x\":" + real + ",\"aabb-min-y\":" + real +
                           ",\"latitude\":2\\.0,\"longitude\":1\\.5,\"rotation\":0\\.0,\"z\":16,\"zoom\":2\\.0\\}\\}");
    EXPECT_TRUE(std::regex_match(texts[1], shape)) << texts[1];
    Json::Value message;
    Json::Reader().parse(texts[1], message);
    // Half of 400 pixels at 2 units is 400, which puts the left edge at 1100. Half of 200 pixels
    // is 200 units, which puts the top at 2200.
    EXPECT_NEAR(message["options"]["aabb-min-x"].asDouble(), 1500.0 - 400.0, 1e-6);
    EXPECT_NEAR(message["options"]["aabb-max-y"].asDouble(), 2000.0 + 200.0, 1e-6);
}

TEST_F(CameraCommands, ByDefaultOnlyALevelChangeCountsBesidesCentreAndRotation)
{
    struct Case {
        const char* configure;
        double zoom;
        bool sent;
    } const cases[] = {
        {"{}", 2.25, false},                                      // still level 16
        {"{}", 1.0, true},                                        // level 17
        {"{\"callback-only-on-LOD-change\": false}", 2.25, true}, // any zoom change
    };
    for (const Case& c : cases) {
        // Turned on again for each case, so that a case which switches it off has no effect on
        // those after it.
        configure("{\"callback-only-on-LOD-change\": true}");
        placeAt(0, 0, 2);
        frames(600);
        callbacks();
        configure(c.configure);
        ASSERT_TRUE(run(&Layer::setPosition, "{\"zoom\": " + std::to_string(c.zoom) + "}"));
        const std::vector<std::string> sent = actions(frames(100));
        // The jump's animationFinished comes in any case. A second message is the
        // cameraPositionChange, due when the zoom counts as changed. Only the zoom is set, so
        // centre and rotation cannot be the cause.
        EXPECT_EQ(sent.size(), c.sent ? 2u : 1u) << c.configure << " " << c.zoom;
    }
}

} // namespace
