// The composite's per-frame update and render against the recording renderer and frame hooks.
#include "Compositing/Composite.h"
#include "Compositing/FrameHooks.h"
#include "Compositing/IBaseLayer.h"
#include "Convertion/Projection.h"
#include "Orvex/EngineState.h"
#include "Render/RenderList.h"
#include "support/FakeRenderSystem.h"
#include "support/SolarPosition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

std::vector<bool> g_stillFlags;
bool g_hasJobs = false;
// A load that activates in the next resource step, as the manager does it: counted, and one
// redraw asked for.
bool g_activateInNextStep = false;
uint64_t g_activations = 0;
Compositing::Composite* g_composite = nullptr;

void recordResourceUpdate(int32_t, bool cameraStill)
{
    g_stillFlags.push_back(cameraStill);
    if (g_activateInNextStep) {
        g_activateInNextStep = false;
        ++g_activations;
        g_composite->requestRedraw();
    }
}

uint64_t activationCount(int32_t ownerId)
{
    return ownerId == 77 ? g_activations : 0u;
}

bool hasJobs(int32_t ownerId)
{
    return ownerId == -1 && g_hasJobs;
}

// Queues one item when told to and logs its updates and renders.
class FrameLayer : public Compositing::IBaseLayer {
public:
    FrameLayer(int32_t id, int32_t priority, std::vector<std::string>& log, bool queue = false)
        : IBaseLayer(id), m_log(log), m_queue(queue)
    {
        setPriority(priority);
    }
    void update(Compositing::LayerFrameContext& context) override
    {
        m_log.push_back("update " + std::to_string(getId()) + (context.renderList ? " with list" : ""));
    }
    void render(Compositing::LayerFrameContext& context) override
    {
        m_log.push_back("render " + std::to_string(getId()));
        if (m_queue)
            context.renderList->items.push_back(Render::RenderItem{});
    }

private:
    std::vector<std::string>& m_log;
    bool m_queue;
};

// A layer that shows what loaded only once its update has taken it up.
class LoadingLayer : public FrameLayer {
public:
    using FrameLayer::FrameLayer;
    bool showsLoadsAfterUpdate() const override { return true; }
};

class CompositeFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_executor = &testsupport::startEngine();
        Compositing::FrameHooks& hooks = Compositing::frameHooks();
        hooks.resourceUpdate = recordResourceUpdate;
        hooks.resourceHasJobs = hasJobs;
        hooks.resourceActivations = activationCount;
        g_stillFlags.clear();
        g_hasJobs = false;
        g_activateInNextStep = false;
        g_activations = 0;
        setTime(1000);
        m_composite.reset(new Compositing::Composite(77, 1));
        g_composite = m_composite.get();
        m_composite->setViewport(0, 0, 64, 32);
        m_executor->take();
        testsupport::renderer()->takeCalls();
    }
    void TearDown() override
    {
        m_composite->shutdown();
        Compositing::frameHooks() = Compositing::FrameHooks();
    }
    static void setTime(int64_t ms) { Orvex::EngineState::instance().frameTime.store(ms); }
    void addLayer(Compositing::IBaseLayer* layer)
    {
        layer->setComposite(m_composite.get());
        m_composite->getAttachedLayers().push_back(layer);
        m_composite->getLayers().push_back(layer);
        m_composite->setResortNeeded();
    }

    // One frame as the engine draws it, at that engine time: whether it asked for another.
    bool frame(int64_t time)
    {
        setTime(time);
        m_composite->beginFrame();
        m_composite->update();
        m_composite->render();
        const std::vector<std::string> events = m_executor->take();
        return std::find(events.begin(), events.end(), "render 77") != events.end();
    }

    testsupport::RecordingExecutor* m_executor = nullptr;
    std::unique_ptr<Compositing::Composite> m_composite;
};

TEST_F(CompositeFrameTest, CameraCountsAsStillThreeUpdatesAfterAChange)
{
    m_composite->update();
    m_composite->getCamera().viewMatrix = Platform::Matrix4::identity();
    m_composite->getCamera().projectionMatrix = Platform::Matrix4::identity();
    for (int i = 0; i < 5; ++i)
        m_composite->update();
    // The first update finds the matrices unchanged (all zero); the change then takes three.
    EXPECT_EQ(g_stillFlags, (std::vector<bool>{true, false, false, false, true, true}));
}

TEST_F(CompositeFrameTest, ActiveIoIsReportedOnlyWhenItChanges)
{
    const std::string prefix = "callback 77 ";
    m_composite->update();
    g_hasJobs = true;
    m_composite->update();
    m_composite->update();
    g_hasJobs = false;
    m_composite->update();
    EXPECT_EQ(m_executor->take(),
              (std::vector<std::string>{prefix + "{\"active-io\":true}\n", "render 77",
                                        prefix + "{\"active-io\":false}\n", "render 77"}));
}

TEST_F(CompositeFrameTest, FrameDeltaFollowsTheApiClock)
{
    setTime(1040);
    m_composite->update();
    EXPECT_EQ(m_composite->getFrameDelta(), 40);
    m_composite->update();
    EXPECT_EQ(m_composite->getFrameDelta(), 40) << "an unchanged clock keeps the last delta";
    setTime(1100);
    m_composite->update();
    EXPECT_EQ(m_composite->getFrameDelta(), 60);
}

TEST_F(CompositeFrameTest, VisibleLayersUpdateWhenDueAndRenderInPriorityOrder)
{
    std::vector<std::string> log;
    addLayer(new FrameLayer(1, 5, log));
    FrameLayer* slow = new FrameLayer(2, 1, log);
    slow->setUpdateRate(100);
    addLayer(slow);
    FrameLayer* hidden = new FrameLayer(3, 0, log);
    hidden->setVisible(false);
    addLayer(hidden);

    m_composite->update();
    m_composite->render();
    setTime(1040);
    m_composite->update();
    m_composite->render();
    // Sorted by priority at the first render; the slow layer is not due 40 ms later.
    EXPECT_EQ(log, (std::vector<std::string>{"update 1", "update 2", "render 2", "render 1", "update 1", "render 2",
                                             "render 1"}));
}

// A host that draws only when asked: a load that activates between two updates of a layer with
// an update interval is shown only once that layer updates again, so frames must be asked for
// until then, not only the one frame the activation asks for.
TEST_F(CompositeFrameTest, ALoadActivatedBetweenUpdatesAsksForFramesUntilEveryLayerHasUpdated)
{
    std::vector<std::string> log;
    FrameLayer* slow = new LoadingLayer(1, 0, log);
    slow->setUpdateRate(100);
    addLayer(slow);
    addLayer(new LoadingLayer(2, 1, log));
    // One that shows loads without its update (a picture drawn as soon as it activates) is not
    // waited for, however long its interval.
    FrameLayer* picture = new FrameLayer(3, 2, log);
    picture->setUpdateRate(5000);
    addLayer(picture);
    EXPECT_FALSE(frame(1000)) << "nothing loaded: no other frame";
    log.clear();

    // The load activates in the frame at 1016; the slow layer is next due at 1112.
    g_activateInNextStep = true;
    int64_t time = 1016;
    while (frame(time) && time < 2000)
        time += 16;
    EXPECT_EQ(time, 1112) << "the last frame asked for is the slow layer's next update";
    EXPECT_EQ(std::count(log.begin(), log.end(), "update 1"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "update 2"), 7);
    EXPECT_FALSE(frame(1128)) << "every layer has seen the load: no other frame";
}

// A layer that says it refines further, with no resource job of its own: the host hears its I/O
// as active and frames are asked for until it stops, then the I/O is reported idle once.
class RefiningLayer : public FrameLayer {
public:
    using FrameLayer::FrameLayer;
    bool refinesFurther(const Platform::Camera&) const override { return refining; }
    bool refining = false;
};

TEST_F(CompositeFrameTest, ALayerStillRefiningKeepsTheIoActiveAndAsksForFrames)
{
    std::vector<std::string> log;
    auto* layer = new RefiningLayer(1, 0, log);
    addLayer(layer);
    EXPECT_FALSE(frame(1000));
    layer->refining = true;
    const std::string prefix = "callback 77 ";
    for (int64_t time = 1016; time <= 1048; time += 16) {
        setTime(time);
        m_composite->beginFrame();
        m_composite->update();
        m_composite->render();
        const std::vector<std::string> events = m_executor->take();
        EXPECT_NE(std::find(events.begin(), events.end(), "render 77"), events.end()) << "a frame asked at " << time;
        EXPECT_EQ(time == 1016, std::find(events.begin(), events.end(), prefix + "{\"active-io\":true}\n") != events.end());
    }
    layer->refining = false;
    setTime(1064);
    m_composite->beginFrame();
    m_composite->update();
    EXPECT_EQ(m_executor->take(), (std::vector<std::string>{prefix + "{\"active-io\":false}\n", "render 77"}));
    EXPECT_FALSE(frame(1080)) << "settled: no other frame";

    layer->refining = true;
    layer->setVisible(false);
    EXPECT_FALSE(frame(1096)) << "a hidden layer is not waited for";
}

TEST_F(CompositeFrameTest, WithoutAlwaysClearAnEmptyFrameDrawsNothing)
{
    std::vector<std::string> log;
    m_composite->setAlwaysClear(false);
    m_composite->render();
    EXPECT_EQ(testsupport::renderer()->takeCalls(), (std::vector<std::string>{"setSurfaceSize 64x32"}));

    addLayer(new FrameLayer(1, 0, log, true));
    m_composite->setClear(false);
    m_composite->render();
    EXPECT_EQ(testsupport::renderer()->takeCalls(),
              (std::vector<std::string>{"setSurfaceSize 64x32", "setFrameParameters 6 0,0,64,32", "setView",
                                        "renderFrame 1", "endFrame"}));
}

TEST_F(CompositeFrameTest, ColourProbeAsksTheRendererForItsPoint)
{
    m_composite->setColourProbePoint(10.7, 20.2);
    m_composite->addPendingRequest(Compositing::Composite::ColourProbe);
    m_composite->render();
    const std::vector<std::string> calls = testsupport::renderer()->takeCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[1], "requestPick 77 10,20,10,20 1");
    EXPECT_EQ(m_composite->getPendingRequests(), 0u);
}

TEST_F(CompositeFrameTest, TheSunTimeLightsAFlatSceneInItsOwnAxesAndTheGlobeInEarthCentredOnes)
{
    // A flat scene without a projection: the camera's x, y are longitude and latitude (Oslo), and
    // the light is east, north, up there, where the solar position equations put the sun.
    const double longitude = 10.75, latitude = 59.9;
    Compositing::RenderOptions& options = m_composite->getRenderOptions();
    m_composite->getCamera().eye = Platform::Vector3{longitude, latitude, 100.0};
    for (const int64_t time : {1782018000000LL, 1782061200000LL, 1782082800000LL}) { // 05, 17, 23 UTC
        options.sunTime = time;
        m_composite->update();
        const Foundation::Vector4<float>& sun = options.shadowMappingDirection;
        double elevation = 0.0, azimuth = 0.0;
        testsupport::noaaSun(longitude, latitude, time, elevation, azimuth);
        EXPECT_NEAR(std::asin(sun.z) * 180.0 / M_PI, elevation, 0.5) << time;
        const double horizontal = std::hypot(sun.x, sun.y);
        EXPECT_NEAR(sun.x / horizontal, std::sin(azimuth * M_PI / 180.0), 0.02) << time;
        EXPECT_NEAR(sun.y / horizontal, std::cos(azimuth * M_PI / 180.0), 0.02) << time;
        EXPECT_EQ(sun.w, 0.0f);
    }
    // A camera at no place on the earth keeps the last light.
    const Foundation::Vector4<float> last = options.shadowMappingDirection;
    m_composite->getCamera().eye = Platform::Vector3{0.0, 300.0, 100.0};
    options.sunTime = 1782018000000LL;
    m_composite->update();
    EXPECT_EQ(options.shadowMappingDirection.x, last.x);
    EXPECT_EQ(options.shadowMappingDirection.z, last.z);

    // The globe keeps the earth-centred direction wherever its camera is.
    if (!Convertion::Projection::find("EPSG:4978", 0))
        Convertion::Projection::registerBuiltins(false, nullptr);
    m_composite->applyProjection(Convertion::Projection::find("EPSG:4978", 0));
    ASSERT_TRUE(m_composite->isGeocentric());
    m_composite->getCamera().eye = Platform::Vector3{3.0e6, 1.0e6, 5.5e6};
    m_composite->update();
    const Foundation::Vector4<float> earth = Compositing::computeSunDirection(1782018000000LL);
    EXPECT_EQ(options.shadowMappingDirection.x, earth.x);
    EXPECT_EQ(options.shadowMappingDirection.y, earth.y);
    EXPECT_EQ(options.shadowMappingDirection.z, earth.z);
    m_composite->applyProjection(nullptr);
}

} // namespace
