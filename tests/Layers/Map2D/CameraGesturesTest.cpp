// Gestures of the 2D map camera: glides, bounces, pinches, snapping, double taps, the turn back
// to north, and when the host hears of them.
#include "CameraFixture.h"
#include "Convertion/Projection.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace {

using map2dtest::CameraTest;
using map2dtest::resolution;
using Layer = Map2D::Map2DGenericInputLayer;

class CameraGestures : public CameraTest {
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        placeAt(0, 0, 2);
        frames(600); // past the start's camera-message delay
        callbacks();
    }
    // Three pan steps of 10 pixels to the right within one window, released `after` ms after it opened.
    // Three pans of 10 pixels (-10 with `side` -1) spread over `after` ms, then the release.
    void flick(int64_t after, float side = 1.0f)
    {
        input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
        for (int i = 0; i < 3; ++i) {
            input(Orvex::Pan, 200, 100, 10 * side, 0, 0);
            advance(after / 3);
        }
        advance(after - 3 * (after / 3));
        input(Orvex::TouchEnd, 200, 100, 0, 0, 0);
    }
};

TEST_F(CameraGestures, OnlyAQuickFlickGlidesOn)
{
    struct Case {
        int64_t after;
        bool glides;
    } const cases[] = {{6, false}, {60, true}, {150, true}, {240, false}};
    for (const Case& c : cases) {
        placeAt(0, 0, 2);
        flick(c.after);
        EXPECT_EQ(camera().panMotion().coasting, c.glides) << c.after;
        const double released = camera().centre().x;
        EXPECT_DOUBLE_EQ(released, 60.0) << "30 pixels at 2 units a pixel";
        const std::vector<std::string> sent = actions(frames(1000));
        EXPECT_EQ(camera().centre().x > released, c.glides) << c.after;
        EXPECT_FALSE(camera().panMotion().coasting);
        // A glide that comes to rest is announced; a drag that never glided had no frame to end.
        const std::vector<std::string> expected =
            c.glides ? std::vector<std::string>{"animationFinished", "cameraPositionChange"}
                     : std::vector<std::string>{"cameraPositionChange"};
        EXPECT_EQ(sent, expected) << c.after;
    }
}

TEST_F(CameraGestures, AGlideIntoTheDisplayBoxBouncesBackAtFortyPercent)
{
    // 500 pixels a second toward either edge; the view's edge starts 10 units short of the box's.
    for (const double side : {1.0, -1.0}) {
        configure("{\"aabb-max-x\": 450, \"aabb-max-y\": 1000, \"aabb-min-x\": -450, \"aabb-min-y\": -1000}");
        placeAt(0, 0, 2);
        flick(60, static_cast<float>(side));
        ASSERT_TRUE(camera().panMotion().coasting) << side;
        const double before = camera().panMotion().velocity.x;
        frame(16); // 76 ms after the previous frame
        EXPECT_DOUBLE_EQ(camera().centre().x, side * (450.0 - 400.0)) << "edge on the box: " << side;
        EXPECT_NEAR(camera().panMotion().velocity.x, -0.4 * (before - side * 0.076 * 2500.0), 1e-9) << side;
        frames(1000);
    }
}

TEST_F(CameraGestures, APinchPastTheZoomLimitClampsAndKeepsTheCentre)
{
    configure("{\"min-zoom\": 1.5}");
    placeAt(0, 0, 2);
    input(Orvex::Pinch, 300, 150, 0, 0, 2.0f);
    EXPECT_EQ(camera().zoom(), 1.5);
    EXPECT_EQ(camera().centre().x, 0.0);
    EXPECT_EQ(camera().centre().y, 0.0);
    // An ordinary pinch closes in on the pinch centre (a quarter of the view off the middle):
    // the ground there (150) stays 100 pixels right of the middle at the new zoom.
    input(Orvex::Pinch, 300, 150, 0, 0, 1.25f);
    EXPECT_DOUBLE_EQ(camera().zoom(), 1.5);
    configure("{\"min-zoom\": 0.05}");
    frame(); // the pinch centre is found through the camera as last drawn
    input(Orvex::Pinch, 300, 150, 0, 0, 1.25f);
    EXPECT_DOUBLE_EQ(camera().zoom(), 1.2);
    EXPECT_NEAR(camera().centre().x, 150.0 - 100 * 1.2, 1e-9);
}

// The ground under a pinch stays under it, zooming in or out, wherever the pinch is; the
// wheel's steps of 1.1 and 1/1.1 among them, and steps that come before the next frame.
TEST_F(CameraGestures, APinchKeepsTheGroundUnderItsCentreInPlace)
{
    struct Case {
        float x, y, scale;
        int steps;
    } const cases[] = {{300, 150, 1.25f, 1}, {50, 20, 1.1f, 1},   {350, 180, 1 / 1.1f, 1},
                       {120, 160, 0.5f, 1},  {200, 100, 2.0f, 1}, {380, 10, 1.1f, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " by " << c.scale << " x" << c.steps);
        placeAt(40, -20, 2);
        // Pixels from the bottom-left, the view's middle on the centre, two units a pixel.
        const double offsetX = c.x - kWidth / 2.0, offsetY = c.y - kHeight / 2.0;
        const double groundX = 40 + offsetX * 2, groundY = -20 + offsetY * 2;
        for (int i = 0; i < c.steps; ++i)
            input(Orvex::Pinch, c.x, c.y, 0, 0, c.scale);
        const double zoom = camera().zoom();
        EXPECT_NEAR(zoom, 2 / std::pow(static_cast<double>(c.scale), c.steps), 1e-9);
        EXPECT_NEAR(camera().centre().x + offsetX * zoom, groundX, 1e-6);
        EXPECT_NEAR(camera().centre().y + offsetY * zoom, groundY, 1e-6);
    }
}

TEST_F(CameraGestures, PinchStepsThatAreNotAPositiveScaleAreIgnored)
{
    const float steps[] = {0.0f, -1.0f, NAN, INFINITY};
    for (float step : steps) {
        input(Orvex::Pinch, 200, 100, 0, 0, step);
        EXPECT_TRUE(lastConsumed);
        frame();
        EXPECT_EQ(camera().zoom(), 2.0) << step;
        EXPECT_EQ(camera().centre().x, 0.0) << step;
    }
    input(Orvex::Pan, 200, 100, NAN, 3, 0);
    input(Orvex::DoubleTap, NAN, 100, 0, 0, 0);
    frames(600);
    EXPECT_EQ(camera().centre().x, 0.0);
    EXPECT_EQ(camera().zoom(), 2.0);
}

TEST_F(CameraGestures, SnappingCoastsToALevelWithinOneSecond)
{
    configure("{\"snap-to-lod\": true}");
    run(&Layer::setPosition, "{\"x\": 0, \"y\": 0, \"lod\": 10}");
    frame();
    const double start = camera().zoom();
    input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
    for (int i = 0; i < 4; ++i) {
        input(Orvex::Pinch, 200, 100, 0, 0, 1.1f);
        advance(20);
    }
    input(Orvex::TouchEnd, 200, 100, 0, 0, 0);
    ASSERT_TRUE(camera().zoomAxis().coasting);
    const double target = camera().zoomAxis().target;
    EXPECT_LT(target, start);
    bool isStop = false;
    for (int level = 11; level <= 20; ++level)
        isStop = isStop || target == resolution(level) - 0.001;
    EXPECT_TRUE(isStop) << target;
    frame(16); // 96 ms of coast: the pinches came after the last frame
    frames(880);
    EXPECT_TRUE(camera().zoomAxis().coasting) << "still easing";
    frames(32);
    EXPECT_FALSE(camera().zoomAxis().coasting);
    EXPECT_EQ(camera().zoom(), target);
}

TEST_F(CameraGestures, ATouchTurnsARotatedMapBackToNorthAndStopsAMove)
{
    run(&Layer::setRotation, "{\"value\": 90}");
    run(&Layer::setPosition, "{\"x\": 5000, \"y\": 0, \"time\": 2000}");
    frames(160);
    callbacks();
    const double stoppedAt = camera().centre().x;
    input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
    const std::vector<std::string> first = actions(frame());
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0], "animationFinished") << "the stopped move";
    EXPECT_EQ(camera().centre().x, stoppedAt);
    frames(234);
    EXPECT_GT(camera().rotation(), 0.0);
    EXPECT_LT(camera().rotation(), M_PI / 2.0);
    frames(300);
    EXPECT_EQ(camera().rotation(), 0.0);
    // With rotation enabled a touch leaves the angle alone.
    configure("{\"rotation-enable\": true}");
    run(&Layer::setRotation, "{\"value\": 45}");
    input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
    frames(600);
    EXPECT_NEAR(camera().rotation(), M_PI / 4.0, 1e-12);
}

TEST_F(CameraGestures, ADoubleTapBringsThePointToTheMiddleWhileZoomingByFive)
{
    placeAt(0, 0, 100);
    frames(600);
    callbacks();
    input(Orvex::DoubleTap, 300, 150, 0, 0, 0); // 100 px right and 50 up: (10000, 5000)
    EXPECT_TRUE(lastConsumed);
    EXPECT_EQ(actions(frame()), std::vector<std::string>{"animationStarted"});
    frames(240);
    EXPECT_GT(camera().zoom(), 20.0);
    EXPECT_LT(camera().zoom(), 100.0);
    const std::vector<std::string> end = actions(frames(300));
    EXPECT_NEAR(camera().zoom(), 20.0, 1e-9);
    EXPECT_NEAR(camera().centre().x, 10000.0, 1e-6);
    EXPECT_NEAR(camera().centre().y, 5000.0, 1e-6);
    EXPECT_EQ(end, (std::vector<std::string>{"animationFinished", "cameraPositionChange"}));
}

TEST_F(CameraGestures, PinchesHoldTheCameraMessageBackForTheDelay)
{
    input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
    input(Orvex::Pinch, 200, 100, 0, 0, 4.0f); // level 16 to 18
    input(Orvex::TouchEnd, 200, 100, 0, 0, 0);
    EXPECT_TRUE(actions(frames(480)).empty());
    EXPECT_EQ(actions(frames(32)), std::vector<std::string>{"cameraPositionChange"});
    EXPECT_TRUE(actions(frames(500)).empty()) << "once per rest";
}

TEST_F(CameraGestures, TapsAndTiltsAreLeftForTheLayersBelow)
{
    struct Case {
        Orvex::InputEventType type;
        bool consumed;
    } const cases[] = {{Orvex::Tap, false}, {Orvex::Tilt, false}, {Orvex::Rotate, true},
                       {Orvex::TouchEnd, true}, {Orvex::TouchBegin, true}, {Orvex::Pan, true}};
    for (const Case& c : cases) {
        input(c.type, 200, 100, 0, 0, 0.1f);
        EXPECT_EQ(lastConsumed, c.consumed) << c.type;
    }
}

TEST_F(CameraGestures, TwoStepsInOneFrameAdvanceTheGlideByTheSameStep)
{
    flick(60);
    frame(20); // 80 ms after the previous frame
    const double x0 = camera().centre().x;
    const double v0 = camera().panMotion().velocity.x;
    Compositing::LayerFrameContext context;
    context.camera = &composite->getCamera();
    camera().update(context); // the render's step, at the same clock
    EXPECT_NEAR(camera().centre().x - x0, v0 * 2.0 * 0.080, 1e-9);
    EXPECT_NEAR(camera().panMotion().velocity.x, v0 - 0.080 * 2500.0, 1e-9);
}

// On a Web Mercator map, which goes round the world and has nothing past its top and bottom
// edges: a view (turned or not) that would reach past an edge stops at it, a view taller than the
// world holds the whole of it as near the centre asked for as it can, and a drag towards the
// pole stops at the edge too. Checked on the view's four corners as the composite's camera has them.
class CameraWorldEdge : public CameraGestures {
protected:
    static constexpr double H = 20037508.342789244;

    void SetUp() override
    {
        CameraGestures::SetUp();
        if (!Convertion::Projection::find("EPSG:4326", 0))
            Convertion::Projection::registerBuiltins(false, nullptr);
        composite->applyProjection(Convertion::Projection::find("EPSG:3857", 1));
        composite->getRenderOptions().projectionName = "EPSG:3857";
        ASSERT_GT(composite->wrapWidth(), 0.0);
    }
    void TearDown() override
    {
        composite->getRenderOptions().projectionName.clear();
        CameraGestures::TearDown();
    }
    // The lowest and highest y of the view's corners.
    std::pair<double, double> viewSpan()
    {
        double low = HUGE_VAL, high = -HUGE_VAL;
        for (const double sx : {-1.0, 1.0})
            for (const double sy : {-1.0, 1.0}) {
                const double ndc[4] = {sx, sy, 0.0, 1.0};
                double point[4];
                Platform::Matrix4::transform(point, composite->getCamera().inverseViewProjectionMatrix, ndc);
                low = std::min(low, point[1]);
                high = std::max(high, point[1]);
            }
        return {low, high};
    }
};

TEST_F(CameraWorldEdge, TheViewStaysWithinTheWorldsTopAndBottomAtEveryLevelAndTurn)
{
    const struct {
        int level;
        double degrees;
        double y; // the centre asked for
    } cases[] = {{3, 0, 0.95 * H}, {3, 0, -0.9 * H}, {3, 90, 0.95 * H}, {3, 30, -H}, {5, 0, 0.3 * H},
                 {0, 0, 0.2 * H}, {0, 45, -0.5 * H}, {1, 0, 0.9 * H}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + " " + std::to_string(c.degrees) + " " + std::to_string(c.y / H));
        ASSERT_TRUE(run(&Layer::setRotation, "{\"value\": " + std::to_string(c.degrees) + "}"));
        ASSERT_TRUE(run(&Layer::setPosition, "{\"x\": 1000, \"y\": " + std::to_string(c.y) +
                                                 ", \"zoom\": " + std::to_string(resolution(c.level)) + "}"));
        // A jump is held at once, before a frame draws it.
        const double atOnce = camera().centre().y;
        frame();
        callbacks();
        const auto [low, high] = viewSpan();
        const double half = (high - low) / 2.0;
        // The 400 x 200 view, turned: its corners reach half of |w sin| + |h cos| up and down.
        const double r = c.degrees * M_PI / 180.0;
        EXPECT_NEAR(half, (std::fabs(200 * std::sin(r)) + std::fabs(100 * std::cos(r))) * resolution(c.level), half * 1e-6);
        double expected = std::max(-H + half, std::min(H - half, c.y));
        if (half >= H)
            expected = std::max(H - half, std::min(half - H, c.y));
        EXPECT_NEAR(expected, camera().centre().y, 1e-3);
        EXPECT_NEAR(expected, atOnce, 1e-3);
        EXPECT_DOUBLE_EQ(1000.0, camera().centre().x) << "across, the map goes on";
        if (half < H) {
            EXPECT_GE(low, -H - 1e-3);
            EXPECT_LE(high, H + 1e-3);
        } else {
            EXPECT_LE(low, -H + 1e-3);
            EXPECT_GE(high, H - 1e-3);
        }
    }
}

TEST_F(CameraWorldEdge, ADragAndAGlideTowardsThePoleStopAtTheEdge)
{
    ASSERT_TRUE(run(&Layer::setRotation, "{\"value\": 0}"));
    placeAt(0.0, H - 150 * resolution(4), resolution(4));
    // Dragged by 60 pixels a step towards the north, quickly released: the glide would carry it on.
    input(Orvex::TouchBegin, 200, 100, 0, 0, 0);
    for (int i = 0; i < 3; ++i) {
        input(Orvex::Pan, 200, 100, 0, 60, 0);
        frames(20);
    }
    input(Orvex::TouchEnd, 200, 100, 0, 0, 0);
    frames(2000);
    EXPECT_NEAR(H - 100 * resolution(4), camera().centre().y, 0.1) << "the zoom is taken at single precision";
    EXPECT_LE(viewSpan().second, H + 1e-3);
    EXPECT_FALSE(camera().panMotion().coasting);
}

} // namespace
