// The first-person cameras and their momentum, driven through a started engine with a
// hand-set clock.
#include "Compositing/Composite.h"
#include "Compositing/LayerManager.h"
#include "Convertion/Projection.h"
#include "Input/FPP3DInputLayer.h"
#include "Input/FPSInputLayer.h"
#include "Input/Momentum.h"
#include "Orvex/EngineState.h"
#include "Orvex/InputEvent.h"
#include "Platform/Camera.h"
#include "Services/IHeightSamplingService.h"
#include "support/FakeRenderSystem.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <memory>

namespace {

using Vec3 = Foundation::Vector3<double>;

// Stores the global engine clock. Momentum::step and release take no time of day, so whatever was
// stored last decides how long a drag has lasted.
void setTime(int64_t ms)
{
    Orvex::EngineState::instance().frameTime.store(ms);
}

// Two steps at one velocity, 0.00005, which is half the threshold, so neither step moves or damps
// anything. The end of the drag depends on the clock alone and not on the velocity.
TEST(Momentum, BelowTheThresholdNothingMovesAndTheDragEndsAfterAFifthOfASecond)
{
    testsupport::startEngine();
    setTime(10000);
    Input::Momentum m;
    m.velocity = Vec3{0.00005, 0, 0}; // speed 1: threshold 0.0001
    m.dragging = true;
    // At 10000 the drag is 150 ms old, inside the 200 ms limit, so the first step leaves it open.
    m.dragStart = 9850;
    Input::Momentum::step(m, 0.016, 1.0);
    EXPECT_FALSE(m.moving);
    EXPECT_TRUE(m.dragging);
    EXPECT_EQ(m.position.x, 0.0);
    // Now 10201 - 9850 = 351 ms have passed, and the step closes the drag.
    setTime(10201);
    Input::Momentum::step(m, 0.016, 1.0);
    EXPECT_FALSE(m.dragging);
    // Still the exact starting value: below the threshold the damping is skipped as well.
    EXPECT_EQ(m.velocity.x, 0.00005);
}

// The expected velocities fit v * (1 - 25 * dt): 0.001 s keeps 97.5 of 100, and 0.06 s gives a
// factor of -0.5 and so -50. At 0.1 s the factor would be -1.5, longer than the velocity it
// started from, and the result is a full stop instead.
TEST(Momentum, DampingShortensReversesOrStopsTheVelocity)
{
    testsupport::startEngine();
    struct Case {
        double dt;
        double velocity; // afterwards
    } const cases[] = {{0.001, 97.5}, {0.06, -50.0}, {0.1, 0.0}};
    for (const Case& c : cases) {
        Input::Momentum m;
        m.velocity = Vec3{100, 0, 0};
        // The position advances with the velocity from before the damping, times the speed
        // argument: for 0.06 s that is 100 * 0.06 * 2 = 12, although the velocity ends at -50.
        Input::Momentum::step(m, c.dt, 2.0);
        EXPECT_TRUE(m.moving);
        EXPECT_NEAR(m.position.x, 100 * c.dt * 2.0, 1e-12) << c.dt;
        EXPECT_NEAR(m.velocity.x, c.velocity, 1e-9) << c.dt;
    }
}

// A release turns the gathered movement into a velocity by dividing it by the time held: 30 units
// in 100 ms give 300 per second, or 50 when that is the largest speed. Held for 5 ms or 250 ms,
// the drag ends at rest.
TEST(Momentum, AQuickDragGlidesWithItsGatheredMovementUpToTheLargestSpeed)
{
    testsupport::startEngine();
    struct Case {
        int64_t heldMs;
        double maxSpeed;
        double speed; // afterwards; 0: no glide
    } const cases[] = {{100, 1e300, 300.0}, {100, 50.0, 50.0}, {5, 1e300, 0.0}, {250, 1e300, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heldMs);
        Input::Momentum m;
        m.maxSpeed = c.maxSpeed;
        setTime(20000);
        m.drag(Vec3{10, 0, 0});
        m.drag(Vec3{20, 0, 0});
        // Each drag call moves the position at once and also adds to the pending movement, 10 + 20
        // = 30, while lastMovement holds just the newest 20.
        EXPECT_EQ(30.0, m.position.x);
        EXPECT_EQ(30.0, m.pendingMovement.x);
        EXPECT_EQ(20.0, m.lastMovement.x);
        // Both drag calls came at 20000, so heldMs is the whole length of the drag.
        setTime(20000 + c.heldMs);
        m.release();
        EXPECT_FALSE(m.dragging);
        EXPECT_EQ(0.0, m.pendingMovement.x);
        EXPECT_NEAR(c.speed, m.velocity.x, 1e-9);
        EXPECT_EQ(c.speed > 0.0, m.moving);
    }

    // Moving outright ends the drag without a glide.
    Input::Momentum m;
    setTime(30000);
    m.drag(Vec3{0, 10, 0});
    setTime(30050);
    // The drag's 10 and the offset's 2 add up to y = 12, but the drag's movement is not turned
    // into velocity.
    m.moveBy(Vec3{1, 2, 3});
    EXPECT_FALSE(m.dragging);
    EXPECT_EQ(0.0, Foundation::length(m.velocity));
    EXPECT_EQ(12.0, m.position.y);
}

// A round ground of the given radius (around the world origin).
class SphereGround : public Compositing::IBaseLayer, public Services::IHeightSamplingService {
public:
    explicit SphereGround(int32_t id) : IBaseLayer(id) {}
    // Has the shape LayerManager::add takes, so the createLayer command can build this layer by
    // its type name.
    static Compositing::IBaseLayer* create(int32_t id) { return new SphereGround(id); }
    // Projects the query onto the sphere along its direction from the origin; the query's own
    // height does not matter. It writes through sample.point, so the caller must have set that
    // pointer, and a query at the origin has no direction to use.
    bool sampleHeight(const Platform::Vector3& query, Services::HeightSample& sample) override
    {
        *sample.point = Foundation::normalize(query) * radius;
        return true;
    }
    bool intersectRay(const Platform::Vector3&, const Platform::Vector3&, Services::RayHit&) override { return false; }
    // Public and read at each sample, so a test can raise or lower the ground under an eye that is
    // already placed.
    double radius = 6370000.0;
};

// Builds a fresh geocentric composite for each test and drives it as an application would: layers
// come from JSON commands, input goes through the composite, and time passes only when frame()
// moves the clock.
class FirstPerson : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::startEngine();
        // Registered before any create call, since the createLayer command finds the type by this
        // name.
        Compositing::LayerManager::getInstance().add("TestSphere", &SphereGround::create);
        now = 3000000;
        // The clock must be set before the composite is made, because the first frame's interval
        // counts from the creation time.
        setTime(now);
        composite = std::make_unique<Compositing::Composite>(44, 1);
        composite->setViewport(0, 0, 300, 200);
        composite->applyProjection(Convertion::Projection::find("EPSG:4978", 1));
    }
    void TearDown() override { composite->shutdown(); }

    template <class T>
    T* create(const char* type)
    {
        Json::Value query;
        query["createLayer"]["type"] = type;
        // Counts up from 1 within a test, so that two layers in one composite get different ids.
        query["createLayer"]["id"] = ++nextId;
        Json::Value results(Json::arrayValue);
        EXPECT_TRUE(composite->execute(query, results));
        T* found = nullptr;
        // Keeps the last layer that is a T, and returns null when the list holds none.
        for (Compositing::IBaseLayer* layer : composite->getAttachedLayers())
            if (auto* typed = dynamic_cast<T*>(layer))
                found = typed;
        return found;
    }
    bool run(Compositing::IBaseLayer* layer, const char* command, const std::string& params)
    {
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(params, value)) << params;
        // Cleared first, so a field left by an earlier command cannot satisfy a later check.
        answer = Json::Value();
        Json::Value results(Json::arrayValue);
        return layer->callCommand(command, value, answer, results);
    }
    // The movement goes into x2 and y2 as a difference, not a place on the screen. Tests use the
    // result to tell whether the event was consumed.
    bool input(int32_t type, float x2, float y2, float value = 0.0f)
    {
        Orvex::InputEvent event;
        event.type = type;
        event.x2 = x2;
        event.y2 = y2;
        event.value = value;
        return composite->handleInput(event, -1);
    }
    // Moves the clock before the update, so the composite sees an interval of exactly ms since the
    // previous frame.
    void frame(int64_t ms)
    {
        now += ms;
        setTime(now);
        composite->update();
    }

    std::unique_ptr<Compositing::Composite> composite;
    int64_t now = 0;
    int32_t nextId = 0;
    Json::Value answer;
};

TEST_F(FirstPerson, TheGlobeEyeLooksAtMostStraightUpOrDown)
{
    auto* eye = create<Input::FPP3DInputLayer>("FPP3DInput");
    ASSERT_TRUE(run(eye, "setPosition", "{\"longitude\": 10, \"latitude\": 50, \"height\": 100}"));
    frame(16);
    // A negative y2 looks up. The movement is large enough to reach the limit, so the exact 90
    // shows the clamp and not the turning rate.
    EXPECT_TRUE(input(12, 0, -200));
    EXPECT_EQ(eye->pitch(), 90.0);
    // Starting from +90, the 500 units down have to cover the whole 180 degrees to the other
    // limit.
    EXPECT_TRUE(input(12, 0, 500));
    EXPECT_EQ(eye->pitch(), -90.0);
    EXPECT_FALSE(input(Orvex::Tilt, 1, 1));
    EXPECT_FALSE(input(Orvex::Rotate, 0, 0, 1));
}

TEST_F(FirstPerson, TheGlobeEyeFacesWestAtYawZeroNorthAtNinetyAndSurvivesThePole)
{
    auto* eye = create<Input::FPP3DInputLayer>("FPP3DInput");
    ASSERT_TRUE(run(eye, "setPosition", "{\"longitude\": 0, \"latitude\": 0, \"height\": 100}"));
    frame(16);
    // At longitude 0 and latitude 0 the eye sits on the x axis: up is +x, east +y and north +z, so
    // -y is west.
    EXPECT_NEAR(eye->forwardVector().y, -1.0, 1e-9);
    // Without longitude, latitude or height the eye keeps its place and just turns.
    ASSERT_TRUE(run(eye, "setPosition", "{\"yaw\": 90, \"pitch\": 30}"));
    frame(16);
    EXPECT_NEAR(eye->forwardVector().z, 1.0, 1e-9);
    EXPECT_NEAR(eye->viewDirection().x, 0.5, 1e-9); // sin 30 up, cos 30 north
    EXPECT_NEAR(eye->viewDirection().z, std::sqrt(3.0) / 2.0, 1e-9);

    // Exactly over the pole the world z axis gives no heading; the view stays a unit vector.
    ASSERT_TRUE(run(eye, "setPosition", "{\"latitude\": 90}"));
    frame(16);
    EXPECT_NEAR(Foundation::length(eye->forwardVector()), 1.0, 1e-9);
    EXPECT_NEAR(Foundation::length(eye->viewDirection()), 1.0, 1e-9);
    EXPECT_TRUE(std::isfinite(composite->getCamera().viewMatrix.m[0]));
}

TEST_F(FirstPerson, TheGlobeEyeIsLiftedToTheMinimumHeightAndPulledDownOnlyWhenItSticks)
{
    auto* ground = create<SphereGround>("TestSphere");
    auto* eye = create<Input::FPP3DInputLayer>("FPP3DInput");
    ground->radius = 6370000.0;
    eye->setActiveInputType(0);
    // Only "height" given: longitude and latitude stay.
    ASSERT_TRUE(run(eye, "setPosition", "{\"longitude\": 20, \"latitude\": 40, \"height\": 500}"));
    ASSERT_TRUE(run(eye, "setPosition", "{\"height\": 700}"));
    ASSERT_TRUE(run(eye, "getPosition", "{}"));
    EXPECT_NEAR(answer["longitude"].asDouble(), 20.0, 1e-9);
    EXPECT_NEAR(answer["latitude"].asDouble(), 40.0, 1e-9);
    EXPECT_NEAR(answer["height"].asDouble(), 700.0, 1e-6);

    frame(16);
    const double above = Foundation::length(eye->position());
    ground->radius = above + 50.0; // the ground now lies above the eye
    // A tap carries no movement, so any change in the eye's place comes from the ground check that
    // runs with the event.
    input(Orvex::Tap, 0, 0);
    EXPECT_NEAR(Foundation::length(eye->position()), above + 50.0 + double(1.8f), 1e-6);
    EXPECT_EQ(eye->groundRadius(), above + 50.0);

    // The ground drops 1050 below its raised level, yet the eye stays: without sticking, the
    // minimum height works as a lower limit.
    ground->radius = above - 1000.0;
    input(Orvex::Tap, 0, 0);
    EXPECT_NEAR(Foundation::length(eye->position()), above + 50.0 + double(1.8f), 1e-6);
    ASSERT_TRUE(run(eye, "configure", "{\"stick-to-minimum-height\": true}"));
    input(Orvex::Tap, 0, 0);
    EXPECT_NEAR(Foundation::length(eye->position()), above - 1000.0 + double(1.8f), 1e-6);
}

TEST_F(FirstPerson, PlanesThatBreakTheProjectionAreRefused)
{
    auto* eye = create<Input::FPP3DInputLayer>("FPP3DInput");
    // Refused values leave the defaults in place while the command still succeeds; the answer is
    // an array with one entry for each of the two.
    ASSERT_TRUE(run(eye, "configure", "{\"near-plane\": 0, \"far-plane\": -5}"));
    EXPECT_EQ(eye->nearPlane(), 1.0);
    EXPECT_EQ(eye->farPlane(), 1000000.0);
    ASSERT_TRUE(answer.isArray());
    EXPECT_EQ(answer.size(), 2u);
    EXPECT_FALSE(run(eye, "getScreenCoordinateForPosition", "{\"longitude\": 0, \"latitude\": 0, \"height\": 0}"));

    auto* fps = create<Input::FPSInputLayer>("FPSInput");
    // A far plane of 0.5 is positive but lies before the near plane, which stays at 1. A field of
    // view of 180 degrees would need the tangent of 90.
    ASSERT_TRUE(run(fps, "configure", "{\"camera-near\": -1, \"camera-far\": 0.5, \"camera-fov\": 180}"));
    EXPECT_EQ(fps->cameraNear(), 1.0);
    EXPECT_EQ(fps->cameraFar(), 10000.0);
    EXPECT_EQ(fps->cameraFov(), 60.0);
    ASSERT_TRUE(run(fps, "configure", "{\"camera-near\": 0.5, \"camera-far\": 50, \"camera-fov\": 90}"));
    EXPECT_EQ(fps->cameraFar(), 50.0);
    frame(16);
    // The vertical scale is 1 / tan(fov / 2), and tan 45 is 1.
    EXPECT_DOUBLE_EQ(composite->getCamera().projectionMatrix.m[5], 1.0);
}

TEST_F(FirstPerson, TheFreeEyeClampsPitchAfterEveryEventButNotWhenPlaced)
{
    auto* fps = create<Input::FPSInputLayer>("FPSInput");
    frame(16);
    ASSERT_TRUE(run(fps, "setPosition", "{\"x\": 1, \"y\": 2, \"z\": 3, \"yaw\": 10, \"pitch\": 200}"));
    ASSERT_TRUE(run(fps, "getPosition", "{}"));
    EXPECT_EQ(answer["pitch"].asDouble(), 200.0);
    // The tap is not consumed, yet the clamp still runs and brings 200 down to 180.
    EXPECT_FALSE(input(Orvex::Tap, 0, 0));
    EXPECT_EQ(fps->pitch(), 180.0);
    // Yaw falls by half a degree per unit, 10 - 4 * 0.5 = 8. The 400 units push pitch past its
    // lower limit, which is 1 and not 0.
    EXPECT_TRUE(input(Orvex::Tilt, 4, 400));
    EXPECT_EQ(fps->pitch(), 1.0);
    EXPECT_EQ(fps->yaw(), 8.0);

    // Pan: y2 forward along the view, x2 to the right.
    ASSERT_TRUE(run(fps, "setPosition", "{\"x\": 0, \"y\": 0, \"z\": 0, \"yaw\": 0, \"pitch\": 0}"));
    frame(16);
    // At yaw 0 forward is +x and right is -y, hence the negative y after the second pan.
    EXPECT_TRUE(input(Orvex::Pan, 0, 2));
    EXPECT_NEAR(fps->position().x, 2.0, 1e-12);
    EXPECT_TRUE(input(Orvex::Pan, 3, 0));
    EXPECT_NEAR(fps->position().y, -3.0, 1e-12);
}

TEST_F(FirstPerson, TheFreeEyeStepsItsMomentumWithTheClampedFrameTime)
{
    auto* fps = create<Input::FPSInputLayer>("FPSInput");
    EXPECT_EQ(fps->momentum().compositeId, 44);
    // The first frame, at the composite's creation time, has an interval of 0.
    struct Case {
        int64_t frameMs;
        double dt;
    } const cases[] = {{0, 0.0001}, {5000, 1.0}, {40, 0.04}};
    for (const Case& c : cases) {
        // Position and velocity are set anew for each case, since the frame before has moved and
        // damped them.
        fps->momentum().position = Vec3{};
        fps->momentum().velocity = Vec3{10000, 0, 0};
        frame(c.frameMs);
        EXPECT_NEAR(fps->momentum().position.x, 10000 * c.dt, 1e-9) << c.frameMs;
    }
}

} // namespace
