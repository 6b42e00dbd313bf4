// The orbit camera over models on a bare composite: its link to the model layer, gestures and
// limits, the camera it writes, the re-centring double tap and the model drag.
#include "ModelLayerFixture.h"

#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using modelstest::ModelLayerFixture;
using Models::ModelInputLayer;
using Models::ModelLayer;

// The input types the tests send. The number 99 used further down is none of them and stands for
// an event the orbit does not know.
enum { kDoubleTap = 2, kPan = 3, kPinch = 4, kRotate = 5, kTilt = 6, kEnd = 7, kTouchBegan = 8 };

class ModelInputLayerTest : public ModelLayerFixture {
protected:
    void SetUp() override
    {
        // A fatal failure in the base set-up only returns from that function, so it is passed on
        // here before a layer is attached to an incomplete composite.
        ASSERT_NO_FATAL_FAILURE(ModelLayerFixture::SetUp());
        orbit = attach(new ModelInputLayer(20), "ModelInput");
    }
    // Runs one update of the orbit layer. Changes of the orbit reach the camera here, so tests
    // call it before they look at the camera or pick through it.
    void writeCamera()
    {
        Compositing::LayerFrameContext context;
        context.camera = &camera();
        orbit->update(context);
    }
    // Straight down onto the block's top (z = 2) from 10 units above (3, 0, 1).
    void lookDownOnTheBlock()
    {
        ASSERT_NO_FATAL_FAILURE(load("models/block.orvex", 2));
        // Pitch 0 puts the eye right above the target, at (3, 0, 11). It is below the lower pitch
        // limit, but setting a position does not clamp, so the view stays vertical until an event
        // arrives.
        ASSERT_TRUE(run(*orbit, "setPosition", R"({"x": 3, "y": 0, "z": 1, "pitch": 0, "yaw": 0, "radius": 10})"));
        writeCamera();
    }

    ModelInputLayer* orbit = nullptr;
};

TEST_F(ModelInputLayerTest, TheLinkFollowsTheModelLayersOfTheComposite)
{
    EXPECT_EQ(layer, orbit->linkedModelLayer()) << "found when attached";
    ModelLayer* second = attach(new ModelLayer(11), "Leica");
    EXPECT_EQ(second, orbit->linkedModelLayer()) << "a new model layer takes the link";
    // The link was to layer 11, yet removing layer 10 clears it, and it is not set again to the
    // layer that remains.
    ASSERT_TRUE(destroy(10));
    EXPECT_EQ(nullptr, orbit->linkedModelLayer()) << "removing even an unlinked model layer clears it";

    // Attached after two model layers, it links the first of them.
    attach(new ModelLayer(12), "Model");
    ModelInputLayer* late = attach(new ModelInputLayer(21), "LeicaInput");
    EXPECT_EQ(second, late->linkedModelLayer());
}

TEST_F(ModelInputLayerTest, GesturesChangeTheOrbitWithinItsLimits)
{
    // One event on a fresh orbit: its configuration and position as JSON, the event's type and
    // values, whether it is taken, and the orbit expected afterwards.
    struct Case {
        const char* name;
        const char* configure;
        const char* position;
        int type;
        double dx, dy, value;
        bool consumed;
        double yaw, pitch, radius;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The orbit starts at yaw 0, pitch 90 and radius 1500. A pinch divides the radius: 1500 / 2 =
    // 750, and with half the speed only half of that change is made, 1125. A pinch of 0.25 would
    // reach 6000 and stops at 2000. Ignored pinches still count as taken, and an unknown event
    // still applies the limits although it is not taken.
    const Case cases[] = {
        {"a tilt stops at the lower pitch limit", R"({"pitch-min": 10, "pitch-max": 80})", R"({"pitch": 12})",
         kTilt, 4, 14, 0, true, -2, 10, 1500},
        {"a pinch of 2 halves the radius", "{}", "{}", kPinch, 0, 0, 2, true, 0, 90, 750},
        {"with half the speed a pinch of 2 takes it to three quarters", R"({"radius-speed-factor": 0.5})", "{}",
         kPinch, 0, 0, 2, true, 0, 90, 1125},
        {"a pinch of 0 is ignored", "{}", "{}", kPinch, 0, 0, 0, true, 0, 90, 1500},
        {"a negative pinch is ignored", "{}", "{}", kPinch, 0, 0, -2, true, 0, 90, 1500},
        {"a pinch that is no number is ignored", "{}", "{}", kPinch, 0, 0, nan, true, 0, 90, 1500},
        {"a pinch stops at the radius limit", R"({"radius-max": 2000})", "{}", kPinch, 0, 0, 0.25, true, 0, 90, 2000},
        {"a turn of one radian", "{}", "{}", kRotate, 0, 0, 1, true, -57.29578, 90, 1500},
        {"a pitch set beyond the limit is clamped by the next event", "{}", R"({"pitch": 200})", 99, 0, 0, 0, false,
         0, 179, 1500},
        {"crossed radius limits: the minimum wins", R"({"radius-min": 3000, "radius-max": 2000})", "{}", 99, 0, 0, 0,
         false, 0, 90, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The layers share state between them, so it is reset and a new layer attached for every
        // case; otherwise one case's settings could reach the next.
        ModelInputLayer::resetSharedState();
        ModelInputLayer* fresh = attach(new ModelInputLayer(30), "ModelInput");
        ASSERT_TRUE(run(*fresh, "configure", c.configure));
        ASSERT_TRUE(run(*fresh, "setPosition", c.position));
        EXPECT_EQ(c.consumed, fresh->handleInput(event(c.type, 0.0, 0.0, c.dx, c.dy, c.value)));
        // The looser tolerance fits the expected yaw of one radian, which is written with five
        // decimals.
        EXPECT_NEAR(c.yaw, fresh->yaw(), 1e-4);
        EXPECT_NEAR(c.pitch, fresh->pitch(), 1e-9);
        EXPECT_NEAR(c.radius, fresh->radius(), 1e-9);
        // Frees id 30 for the next case.
        ASSERT_TRUE(destroy(30));
    }
}

TEST_F(ModelInputLayerTest, APanMovesTheTargetAlongTheOrbitAxesByPixelsAtItsDistance)
{
    writeCamera();
    // 1500 units from the eye, at pitch 90 the second axis points down (-z).
    const double pixel = 1500.0 * 2.0 * std::tan(M_PI / 6.0) / kWidth;
    EXPECT_TRUE(input(kPan, 32, 32, 10, 5));
    EXPECT_NEAR(10.0 * pixel, orbit->target().x, 1e-6);
    EXPECT_NEAR(0.0, orbit->target().y, 1e-6);
    EXPECT_NEAR(-5.0 * pixel, orbit->target().z, 1e-6);
    EXPECT_EQ(0.0, orbit->centre().x) << "the centre stays";
}

TEST_F(ModelInputLayerTest, SetPositionWaitsForTheNextEventAndGetPositionAnswersOneObject)
{
    // The pitch is beyond the limit on purpose, to show that the raw value is kept and read back.
    // The yaw is left out and keeps its value of 0.
    ASSERT_TRUE(run(*orbit, "setPosition", R"({"x": 1, "y": 2, "z": 3, "pitch": 200, "radius": 5})"));
    ASSERT_TRUE(run(*orbit, "getPosition", "{}"));
    ASSERT_TRUE(answer.isArray());
    ASSERT_EQ(1u, answer.size());
    EXPECT_EQ(200.0, answer[0]["pitch"].asDouble()) << "no clamp before an event";
    EXPECT_EQ(3.0, answer[0]["z"].asDouble());
    EXPECT_EQ(5.0, answer[0]["radius"].asDouble());
    EXPECT_EQ(0.0, answer[0]["yaw"].asDouble());
    // Setting a position moves the centre along with the target, whereas a pan moves the target
    // alone.
    EXPECT_EQ(orbit->target(), orbit->centre());
    {
        testsupport::StdoutCapture quiet;
        // A value of the wrong type draws a warning in the answer but does not fail the call, and
        // the old yaw stays.
        ASSERT_TRUE(run(*orbit, "setPosition", R"({"yaw": "north"})"));
        EXPECT_EQ("value \"yaw\" is defined but not of type isNumeric.", answer[0]["warning"].asString());
    }
    EXPECT_EQ(0.0, orbit->yaw());
}

TEST_F(ModelInputLayerTest, TheCameraIsAPerspectiveOrbitWrittenOnlyWithAViewport)
{
    writeCamera();
    const Platform::Camera& c = camera();
    // The tangent of 30 degrees, half the field of view.
    const double t = 0.5773502691896256;
    EXPECT_NEAR(1.0 / t, c.projectionMatrix.m[0], 1e-12);
    EXPECT_NEAR(1.0 / t, c.projectionMatrix.m[5], 1e-12);
    // With near 1 and far 10000 the depth terms are -(far + near) / (far - near) and -2 x far x
    // near / (far - near).
    EXPECT_NEAR(-10001.0 / 9999.0, c.projectionMatrix.m[10], 1e-12);
    EXPECT_EQ(-1.0, c.projectionMatrix.m[11]);
    EXPECT_NEAR(-20000.0 / 9999.0, c.projectionMatrix.m[14], 1e-12);
    EXPECT_EQ(60.0, c.fieldOfView);
    EXPECT_FALSE(c.isOrthographic());
    // Pitch 90 looks horizontally: from 1500 units along -y towards the target.
    EXPECT_NEAR(0.0, c.eye.x, 1e-9);
    EXPECT_NEAR(-1500.0, c.eye.y, 1e-9);
    EXPECT_NEAR(0.0, c.eye.z, 1e-9);
    EXPECT_NEAR(1.0, c.up.z, 1e-12);

    // A yaw of 90 carries the eye a quarter turn about z, from -y to -x.
    ASSERT_TRUE(run(*orbit, "setPosition", R"({"yaw": 90})"));
    writeCamera();
    EXPECT_NEAR(-1500.0, c.eye.x, 1e-9);
    EXPECT_NEAR(0.0, c.eye.y, 1e-9);

    // No height: nothing written until there is one.
    orbit->setViewport(0, 0, 64, 0);
    // Had this been written, the eye would have moved to (0, -10, 0); the x of -1500 checked below
    // shows the old camera is still there.
    ASSERT_TRUE(run(*orbit, "setPosition", R"({"yaw": 0, "radius": 10})"));
    writeCamera();
    EXPECT_NEAR(-1500.0, c.eye.x, 1e-9);
    // The aspect must not have been worked out by dividing by the height of zero.
    EXPECT_TRUE(std::isfinite(c.aspect));

    // Planes that would divide by zero are refused with the range they take, and the call
    // changes nothing; the others are taken as a pair.
    orbit->setViewport(0, 0, 64, 64);
    // A plane that is left out is checked with its current value: near 20000 alone fails against
    // the far plane of 10000. The far plane must be strictly beyond the near one, so 5 and 5 is
    // refused too. The first case also carries a valid tool, which must not be taken.
    const struct {
        const char* params;
        const char* error;
    } refused[] = {
        {R"({"camera-near": 0, "tool": 1})", R"(value "camera-near" is 0, out of its range [1e-06, 1e+09].)"},
        {R"({"camera-near": 20000})",
         R"(value "camera-far" is 10000, out of its range [20000, 1e+09]. It must lie beyond "camera-near".)"},
        {R"({"camera-far": -1})",
         R"(value "camera-far" is -1, out of its range [1, 1e+09]. It must lie beyond "camera-near".)"},
        {R"({"camera-near": 5, "camera-far": 5})",
         R"(value "camera-far" is 5, out of its range [5, 1e+09]. It must lie beyond "camera-near".)"},
        {R"({"camera-far": 2e9})", R"(value "camera-far" is 2e+09, out of its range [1e-06, 1e+09].)"},
    };
    // Inside this loop c is the refused case and hides the camera of the same name.
    for (const auto& c : refused) {
        testsupport::StdoutCapture quiet;
        EXPECT_FALSE(run(*orbit, "configure", c.params));
        ASSERT_TRUE(answer.isArray()) << c.params;
        EXPECT_EQ(c.error, answer[0]["error"].asString()) << c.params;
        EXPECT_EQ(0, orbit->tool()) << "nothing of a refused call is taken";
    }
    // The same near plane is accepted when the far plane comes with it, as the two are judged
    // together. The depth term is then -(30000 + 20000) / (30000 - 20000) = -5.
    ASSERT_TRUE(run(*orbit, "configure", R"({"camera-near": 20000, "camera-far": 30000})"));
    EXPECT_TRUE(answer.isNull());
    writeCamera();
    EXPECT_NEAR(-50000.0 / 10000.0, c.projectionMatrix.m[10], 1e-12);
}

TEST_F(ModelInputLayerTest, ADoubleTapOnAModelMakesItTheCentre)
{
    ASSERT_NO_FATAL_FAILURE(lookDownOnTheBlock());
    EXPECT_FALSE(input(kDoubleTap, 2, 2)) << "nothing under the corner";
    EXPECT_EQ(1.0, orbit->target().z);

    // The ray through the middle goes straight down from (3, 0, 11) and meets the top of the block
    // at z = 2, which leaves a radius of 9.
    EXPECT_TRUE(input(kDoubleTap, 32, 32));
    EXPECT_NEAR(3.0, orbit->target().x, 1e-6);
    EXPECT_NEAR(0.0, orbit->target().y, 1e-6);
    EXPECT_NEAR(2.0, orbit->target().z, 1e-6);
    EXPECT_EQ(orbit->target(), orbit->centre());
    EXPECT_NEAR(9.0, orbit->radius(), 1e-6) << "the distance from the eye";
    EXPECT_EQ(1.0, orbit->pitch()) << "straight down, clamped to the lower limit";
    // The marker is checked after an update.
    writeCamera();
    EXPECT_NEAR(2.0, layer->markerPosition[2], 1e-6) << "the marker follows the centre";

    // Unlinked, double taps are not taken.
    ASSERT_TRUE(destroy(10));
    EXPECT_FALSE(input(kDoubleTap, 32, 32));
}

TEST_F(ModelInputLayerTest, TheSecondToolDragsAModelOverThePlaneFacingTheCamera)
{
    ASSERT_NO_FATAL_FAILURE(lookDownOnTheBlock());
    ASSERT_TRUE(run(*orbit, "configure", R"({"tool": 1})"));
    EXPECT_FALSE(input(kTouchBegan, 32, 32)) << "the drag never takes an event";
    EXPECT_TRUE(ModelInputLayer::isDragging());
    EXPECT_FALSE(input(kPan, 40, 32, 8, 0));
    // 8 pixels right on the plane z = 0, 11 units below the eye: 11 x 2 tan 30 / 64 units each.
    const Platform::Matrix4& m = layer->models()[0]->drawable->placementMatrix;
    // A pixel is 11 x 1.1547 / 64 = 0.198 units, so 8 pixels carry the block from x = 3 to about
    // 4.588.
    EXPECT_NEAR(3.0 + 8.0 * 11.0 * 2.0 * std::tan(M_PI / 6.0) / 64.0, m.m[12], 1e-3);
    EXPECT_NEAR(0.0, m.m[13], 1e-3);
    EXPECT_NEAR(0.0, m.m[14], 1e-3);
    EXPECT_FALSE(input(kEnd, 40, 32));
    EXPECT_FALSE(ModelInputLayer::isDragging());

    // The camera stays where tool 0 left it.
    const Platform::Vector3 eye = camera().eye;
    // With tool 1 active, an update must leave the camera as it was.
    writeCamera();
    EXPECT_EQ(eye, camera().eye);

    // Level with the block and diagonal to the axes: no axis faces the camera more than another,
    // so the plane stays z = 0, which every ray through the middle row runs along.
    ASSERT_TRUE(run("setPosition", R"({"id": 2, "x": 0, "y": 0, "z": 0})"));
    // The eye and the point looked at are both at z = 1, and the direction (5.5, 5.5, 0) has equal
    // parts along x and y.
    modelstest::lookAt(camera(), {-2.0, -4.5, 1.0}, {3.5, 1.0, 1.0}, {0.0, 0.0, 1.0});
    EXPECT_FALSE(input(kTouchBegan, 32, 32));
    ASSERT_TRUE(ModelInputLayer::isDragging());
    // The ray never meets the plane, so there is no point to drag to, and the block must stay at 0
    // instead of taking an endless or undefined position.
    EXPECT_FALSE(input(kPan, 36, 32, 4, 0));
    EXPECT_EQ(0.0, m.m[12]);
    EXPECT_EQ(0.0, m.m[13]);
}

} // namespace
