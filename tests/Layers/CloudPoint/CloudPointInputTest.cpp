// The fly-over camera in a started engine: pinch, tilt and pan gestures with their glide, the
// position command, and where the camera aims: through the last layer that offers ray hits, or
// at the ground plane.
#include "CloudPointEngine.h"

#include "CloudPoint/CloudPointInputLayer.h"
#include "Compositing/LayerManager.h"
#include "Orvex/InputEvent.h"
#include "Services/IHeightSamplingService.h"

#include <cmath>
#include <limits>

namespace {

using cloudtest::CloudPointEngine;
using CloudPoint::CloudPointInputLayer;
using Vec3 = Foundation::Vector3<double>;

constexpr double kPi = 3.14159265358979323846;

// A layer whose ground is the plane z = 50 everywhere.
class PlaneHeights : public Compositing::IBaseLayer, public Services::IHeightSamplingService {
public:
    static constexpr const char* kTypeName = "TestPlaneHeights";
    static Compositing::IBaseLayer* create(int32_t id) { return new PlaneHeights(id); }
    explicit PlaneHeights(int32_t id) : IBaseLayer(id) {}
    bool sampleHeight(const Platform::Vector3&, Services::HeightSample&) override { return false; }
    bool intersectRay(const Platform::Vector3& origin, const Platform::Vector3& direction,
                      Services::RayHit& hit) override
    {
        if (direction.z == 0.0)
            return false;
        const double t = (50.0 - origin.z) / direction.z;
        if (t < 0.0)
            return false;
        hit.hit = true;
        hit.point = Platform::Vector3{origin.x + t * direction.x, origin.y + t * direction.y, 50.0};
        return true;
    }
};

class CloudPointInputTest : public CloudPointEngine {
protected:
    void SetUp() override
    {
        CloudPointEngine::SetUp();
        if (!Compositing::LayerManager::getInstance().contains(PlaneHeights::kTypeName))
            Compositing::LayerManager::getInstance().add(PlaneHeights::kTypeName, &PlaneHeights::create);
    }
    CloudPointInputLayer* makeInput(int layerId = 1)
    {
        input = makeLayer<CloudPointInputLayer>(CloudPointInputLayer::kTypeName, layerId);
        EXPECT_NE(input, nullptr);
        return input;
    }
    void send(Orvex::InputEventType type, float x2, float y2, float value = 0.0f)
    {
        Orvex::inputEvent(id, type, 0.0f, 0.0f, x2, y2, value);
    }
    Vec3 position() const { return input->momentum().position; }

    CloudPointInputLayer* input = nullptr;
};

TEST_F(CloudPointInputTest, PinchesMoveAlongTheViewAndIgnoreValuesThatDivideByNothing)
{
    makeInput();
    frame(0);
    ASSERT_EQ(10.0, input->pitch());
    const Vec3 forward{std::cos(10.0 * kPi / 180.0), 0.0, -std::sin(10.0 * kPi / 180.0)};
    struct Case {
        float value;
        double along;
    } const cases[] = {
        {2.0f, 87.0}, {0.5f, -174.0}, {100.0f, 169.0}, {0.0f, 0.0}, {-2.0f, 0.0},
        {std::numeric_limits<float>::quiet_NaN(), 0.0}, {std::numeric_limits<float>::infinity(), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const Vec3 before = position();
        send(Orvex::Pinch, 0.0f, 0.0f, c.value);
        send(Orvex::TouchEnd, 0.0f, 0.0f);
        const Vec3 moved = position() - before;
        EXPECT_NEAR(c.along, Foundation::dot(moved, forward), 1e-6);
        EXPECT_NEAR(std::fabs(c.along), Foundation::length(moved), 1e-6);
        EXPECT_FALSE(input->momentum().moving) << "released at once: no glide";
    }
}

TEST_F(CloudPointInputTest, TiltTurnsAtOnceAndThePitchIsHeldAtTheNextUpdate)
{
    makeInput();
    frame(0);
    send(Orvex::Tilt, 90.0f, 100.0f);
    EXPECT_EQ(90.0, input->heading());
    EXPECT_EQ(110.0, input->pitch()) << "kept until the update";
    frame(16);
    EXPECT_EQ(90.0, input->pitch());
    EXPECT_NEAR(0.0, input->forward().x, 1e-12);
    EXPECT_NEAR(-1.0, input->forward().z, 1e-12) << "straight down";
    send(Orvex::Tilt, 0.0f, -500.0f);
    frame(16);
    EXPECT_EQ(10.0, input->pitch());
    // Heading 90 looks along +y.
    EXPECT_NEAR(1.0, input->forward().y / std::cos(10.0 * kPi / 180.0), 1e-12);
}

TEST_F(CloudPointInputTest, OnlyAPanReleasedSoonAfterItsStartGlides)
{
    makeInput();
    frame(0);
    struct Case {
        int64_t heldMs;
        bool glides;
    } const cases[] = {
        // The window opens just below 0.01 s (its single-precision value), so 10 ms glides.
        {5, false}, {10, true}, {100, true}, {199, true}, {300, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heldMs);
        const Vec3 before = position();
        send(Orvex::Pan, 0.0f, 10.0f);
        // Heading 0: the pan's y2 goes ahead, along +x.
        EXPECT_NEAR(10.0, position().x - before.x, 1e-9);
        frame(c.heldMs);
        send(Orvex::TouchEnd, 0.0f, 0.0f);
        EXPECT_EQ(c.glides, input->momentum().moving);
        if (c.glides) {
            EXPECT_NEAR(10.0 / (double(c.heldMs) / 1000.0), Foundation::length(input->momentum().velocity), 1e-6);
        }
        // The glide is damped to a stop.
        for (int i = 0; i < 10; ++i)
            frame(100);
        EXPECT_FALSE(input->momentum().moving);
    }

    // moveBy ends a glide at once.
    send(Orvex::Pan, 0.0f, 10.0f);
    frame(50);
    send(Orvex::TouchEnd, 0.0f, 0.0f);
    ASSERT_TRUE(input->momentum().moving);
    const Vec3 before = position();
    input->moveBy(Vec3{1.0, 2.0, 3.0});
    EXPECT_EQ(0.0, Foundation::length(input->momentum().velocity));
    frame(16);
    EXPECT_NEAR(0.0, Foundation::length(position() - before - Vec3{1.0, 2.0, 3.0}), 1e-9);
}

TEST_F(CloudPointInputTest, SetPositionKeepsWhatItIsNotGiven)
{
    makeInput();
    const Vec3 start = position();
    EXPECT_EQ(174.0, start.z);
    const std::string at = R"({"executeOnLayer": {"id": 1, "query": {"setPosition": )";
    run(at + R"({"height": 40}}}})");
    EXPECT_NEAR(start.x, position().x, 1e-6);
    EXPECT_NEAR(start.y, position().y, 1e-6);
    EXPECT_EQ(40.0, position().z);

    run(at + R"({"longitude": 10, "latitude": 0}}}})");
    EXPECT_NEAR(20037508.342789244 / 18.0, position().x, 1e-6);
    EXPECT_NEAR(0.0, position().y, 1e-6);
    EXPECT_EQ(0.0, position().z) << "no height means 0";

    const std::string out = run(at + R"({"longitude": "east", "latitude": 89, "height": 3}}}})");
    EXPECT_NE(std::string::npos, out.find(R"(value \"longitude\" is defined but not of type isNumeric.)")) << out;
    EXPECT_NEAR(20037508.342789244 / 18.0, position().x, 1e-6);
    EXPECT_NEAR(CloudPoint::toWebMercator(0.0, 85.05112878, 0.0).y, position().y, 1e-6) << "held at the map's edge";

    // No latitude past the pole, no height past a billion metres: refused, the camera stays.
    for (const char* bad : {R"({"latitude": 95}}}})", R"({"longitude": -181}}}})", R"({"height": 1e300}}}})"}) {
        const std::string refused = run(at + bad);
        EXPECT_NE(std::string::npos, refused.find("out of its range")) << refused;
        EXPECT_EQ(3.0, position().z);
    }
}

TEST_F(CloudPointInputTest, AimsThroughTheLastLayerOfferingRayHitsElseAtTheGround)
{
    // Heights made before the camera count too; a later layer without them changes nothing.
    makeLayer<Compositing::IBaseLayer>(PlaneHeights::kTypeName, 5);
    makeInput(1);
    makeLayer<Compositing::IBaseLayer>("SkyBox", 6);
    ASSERT_NE(nullptr, input->heightSamplerLayer());
    EXPECT_EQ(5, input->heightSamplerLayer()->getId());
    frame(0);
    EXPECT_NEAR(50.0, input->target().z, 1e-6);
    EXPECT_NEAR(50.0, composite().getCamera().target.z, 1e-6);

    run(R"({"destroyLayer": {"id": 5}})");
    EXPECT_EQ(nullptr, input->heightSamplerLayer());
    frame(16);
    EXPECT_NEAR(0.0, input->target().z, 1e-6) << "the ground plane";
    // From 174 up at 10 degrees down, the ground lies 174 / tan(10 degrees) ahead.
    EXPECT_NEAR(174.0 / std::tan(10.0 * kPi / 180.0), input->target().x - position().x, 1e-6);

    // Below the ground the camera looks 100 ahead.
    run(R"({"executeOnLayer": {"id": 1, "query": {"setPosition": {"height": -10}}}})");
    frame(16);
    EXPECT_NEAR(100.0, Foundation::length(input->target() - position()), 1e-6);
}

} // namespace
