// The composite's per-frame update and render against the recording renderer and frame hooks.
#include "Compositing/Composite.h"
#include "Compositing/FrameHooks.h"
#include "Compositing/IBaseLayer.h"
#include "Orvex/EngineState.h"
#include "Render/RenderList.h"
#include "support/FakeRenderSystem.h"

#include <gtest/gtest.h>

namespace {

std::vector<bool> g_stillFlags;
bool g_hasJobs = false;

void recordResourceUpdate(int32_t, bool cameraStill)
{
    g_stillFlags.push_back(cameraStill);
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

class CompositeFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_executor = &testsupport::startEngine();
        Compositing::FrameHooks& hooks = Compositing::frameHooks();
        hooks.resourceUpdate = recordResourceUpdate;
        hooks.resourceHasJobs = hasJobs;
        g_stillFlags.clear();
        g_hasJobs = false;
        setTime(1000);
        m_composite.reset(new Compositing::Composite(77, 1));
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

} // namespace
