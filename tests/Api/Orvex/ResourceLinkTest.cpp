// The resource manager inside a running engine: composites step it every frame,
// its loads ask for redraws and the composite reports active I/O, and destroying
// a composite cancels and retires that composite's jobs.
#include "Resource/ResourceFakes.h"

#include "Compositing/FrameHooks.h"
#include "Orvex/CompositeRegistry.h"
#include "Orvex/Orvex.h"
#include "Orvex/ResourceLink.h"
#include "Threading/Clock.h"
#include "support/FakeRenderSystem.h"

#include <gtest/gtest.h>

using namespace resourcetest;
using Resource::ResourceManager;

namespace {

// Runs a ResourceManager inside a started engine and checks the link in both directions: frames of
// a composite move its jobs on, while the jobs ask for frames and cause active-io messages that
// reach the executor. SetUp installs the link, starts the manager and then creates the composite
// that owns the requests. The tests render by hand through renderUntil or Orvex::render, since the
// executor only records what it is asked. TearDown destroys the composite while the manager still
// exists, then clears the hooks.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        executor = &testsupport::startEngine();
        // Other tests of this program may have replaced the links.
        Orvex::installResourceLink();
        ResourceManager::create(1, 2);
        files.reset(new TableSource("Disk source", "/"));
        ResourceManager::instance()->addSyncSource(files, 1);
        ResourceManager::instance()->start();
        id = Orvex::createComposite();
        // Drops the events of the creation, so a test sees only those it causes.
        executor->take();
    }
    void TearDown() override
    {
        // A test that destroyed the composite itself sets the id to -1, which avoids a second
        // destroy here.
        if (id >= 0)
            Orvex::destroyComposite(id);
        ResourceManager::instance().reset();
        // The hooks are process-wide and outlive this fixture, so they must not go on leading to
        // the manager that was just reset.
        Compositing::frameHooks() = Compositing::FrameHooks();
        Resource::EngineHooks::setRedrawFunction(nullptr);
        Resource::EngineHooks::setEngineThreadFunction(nullptr);
        Resource::EngineHooks::setCompositeCountFunction(nullptr);
    }
    SharedPtr<RecordingHandler> request(const std::string& url)
    {
        SharedPtr<RecordingHandler> handler(new RecordingHandler());
        Resource::QueryOptions q;
        q.url = url;
        ResourceManager::instance()->request(handler, id, Resource::ResourcePriorityGroup::defaultGroup(), q);
        return handler;
    }
    // Renders frames until the handler reaches the state (bounded).
    bool renderUntil(const SharedPtr<RecordingHandler>& handler, int32_t state)
    {
        const int64_t end = Threading::getTimeMs() + 10000;
        // Both must hold: the handler is in the wanted state and the composite has no jobs left.
        while (handler->getState() != state || ResourceManager::instance()->hasJobs(id)) {
            if (Threading::getTimeMs() > end)
                return false;
            Orvex::render(id);
            // Nobody sets this event, so it is a 2 ms pause that gives the I/O thread time between
            // frames.
            Threading::Event(false).timedWait(2);
        }
        // One more frame with no jobs left, in which the composite can report that its I/O has
        // ended.
        Orvex::render(id);
        return true;
    }

    testsupport::RecordingExecutor* executor = nullptr;
    SharedPtr<TableSource> files;
    int id = -1;
};

TEST_F(LinkTest, FramesLoadAndActivateTheCompositeRequests)
{
    files->put("/tiles/1", "T1");
    auto handler = request("/tiles/1");
    const std::vector<std::string> afterRequest = executor->take();
    EXPECT_NE(std::find(afterRequest.begin(), afterRequest.end(), "render " + std::to_string(id)), afterRequest.end())
        << "a request asks for a frame of its owner";
    ASSERT_TRUE(renderUntil(handler, Handler::StateActive));
    EXPECT_EQ("T1", handler->lastData);
    const std::vector<std::string> events = executor->take();
    const std::string prefix = "callback " + std::to_string(id) + " ";
    auto on = std::find(events.begin(), events.end(), prefix + "{\"active-io\":true}\n");
    auto off = std::find(events.begin(), events.end(), prefix + "{\"active-io\":false}\n");
    EXPECT_NE(events.end(), on);
    EXPECT_NE(events.end(), off);
    // Both iterators point into the same vector, so this checks that the start was reported before
    // the end.
    EXPECT_LT(on, off);
}

TEST_F(LinkTest, DestroyingTheCompositeCancelsAndRetiresItsJobs)
{
    Threading::Event entered(false);
    // Runs on the I/O thread and holds it until the job is cancelled. Only the destroy below
    // cancels it, so the test also shows that a load in progress is reached.
    files->onLoadHook = [&](const SharedPtr<Job>& job) {
        entered.set();
        while (!job->isCancelled())
            Threading::Event(false).timedWait(1);
    };
    files->put("/slow", "S");
    auto loading = request("/slow");
    auto queued = request("/never-dispatched");
    // One frame dispatches both; the single I/O thread holds the first.
    Orvex::render(id);
    // Makes sure the first load is really running, so the destroy meets one job in progress and
    // one still waiting.
    ASSERT_EQ(Threading::WaitSignalled, entered.timedWait(10000));
    EXPECT_TRUE(Orvex::destroyComposite(id));
    // No frame is rendered in between: the jobs must be gone when the destroy returns.
    EXPECT_EQ(0, ResourceManager::instance()->jobCount(id));
    for (auto& handler : {loading, queued}) {
        EXPECT_EQ(Handler::StateIdle, handler->getState());
        EXPECT_EQ(0, handler->loads.load());
    }
    id = -1;
}

} // namespace
