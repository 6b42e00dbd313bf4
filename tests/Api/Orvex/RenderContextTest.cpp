// Render contexts: thread slots, failed device start, and composites tied to their context.
// Runs last in this executable: a second initialize moves every later frame to a new context.
#include "EngineFixture.h"
#include "Orvex/CallbackExecutors.h"
#include "Orvex/EngineState.h"
#include "Orvex/RenderContext.h"
#include "Orvex/ReplayWriter.h"
#include "support/StdoutCapture.h"
#include "support/TempDir.h"

#include <algorithm>

#include <thread>

namespace {

// Checks how a thread is bound to a render context, using short-lived second threads and a second
// initialize in the running engine. The first two tests look at a thread of their own, which is
// joined before its results are judged or the shared factory is put back. The other two call
// initialize again, so the calling thread moves to the next context index, and then look at what
// that changes for an existing composite, the executor list and an attached replay writer.
class RenderContextTest : public EngineTest {};

TEST_F(RenderContextTest, SlotsAreEmptyOnAThreadThatNeverBoundAContext)
{
    ASSERT_NE(currentRenderer(), nullptr);
    // These locals start with values the other thread must not report (a live renderer, -2, true),
    // so the checks after the join pass only if the thread really overwrote them.
    Render::IRenderer* renderer = currentRenderer();
    int compositeId = -2;
    bool engineThread = true;
    std::thread other([&] {
        renderer = currentRenderer();
        compositeId = Orvex::getCurrentCompositeId();
        engineThread = Orvex::isEngineThread();
    });
    other.join();
    EXPECT_EQ(renderer, nullptr);
    EXPECT_EQ(compositeId, 0);
    EXPECT_FALSE(engineThread);
    EXPECT_TRUE(Orvex::isEngineThread());
}

TEST_F(RenderContextTest, DeviceThatFailsLeavesTheThreadWithoutARenderer)
{
    std::thread other([] {
        Orvex::RenderSystemFactory failing;
        failing.createDevice = [] { return static_cast<Render::IDevice*>(nullptr); };
        testsupport::StdoutCapture capture;
        // A failed start must leave the index of this thread alone, so it is read before
        // initRenderSystem and compared after.
        const int32_t before = Orvex::getCurrentRenderContextIndex();
        // The shared factory is restored right after: only this thread builds meanwhile.
        Orvex::setRenderSystemFactory(failing);
        initRenderSystem();
        EXPECT_EQ(currentDevice(), nullptr);
        EXPECT_EQ(currentRenderer(), nullptr);
        EXPECT_EQ(Orvex::getCurrentRenderContextIndex(), before);
        EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: Cannot initialize rendering system."));
    });
    other.join();
    testsupport::installRecordingRenderSystem();
}

TEST_F(RenderContextTest, CompositeFirstRenderedOnAnotherContextIsRefused)
{
    Compositing::Composite& composite = makeComposite();
    composite.setViewport(0, 0, 10, 10);
    // This render ties the composite to the context whose index is read next.
    ASSERT_TRUE(Orvex::render(composite.getId()));
    const int32_t before = Orvex::getCurrentRenderContextIndex();

    testsupport::StdoutCapture capture;
    // The false result does not mean that nothing happened: the context index still goes up by
    // one.
    EXPECT_FALSE(Orvex::initialize("{}", m_executor));
    EXPECT_EQ(Orvex::getCurrentRenderContextIndex(), before + 1);
    EXPECT_FALSE(Orvex::render(composite.getId()));
    EXPECT_FALSE(Orvex::destroyComposite(composite.getId()));
    // A refused destroy must leave the composite in the registry.
    EXPECT_NE(Orvex::getCompositeRegistry()->find(composite.getId()), nullptr);
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning:  !!!!!!!! trying to use a composite on the wrong context, "
                                "bailing off to avoid crash"));
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: !!!! trying to destroy a composite on the wrong context."));
    EXPECT_FALSE(Orvex::destroyComposite(-1));
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: Orvex::initialize, trying to register an existing callbackExecutor."));
    // It stays tied to its first context for good; the registry frees it at exit.
    m_created.clear();
}

TEST_F(RenderContextTest, LaterInitializeRegistersItsExecutorAndIsRecorded)
{
    // Static because the engine keeps this pointer in its executor list after the test ends; a
    // local would leave it dangling.
    static testsupport::RecordingExecutor later;
    testsupport::TempDir dir;
    Orvex::ReplayWriter writer;
    ASSERT_TRUE(writer.startRecording(0, dir.file("run-"), "{}"));
    Orvex::EngineState::instance().replayWriter = &writer;
    testsupport::StdoutCapture capture;
    // Its configuration is not read: a wrong type draws no warning.
    EXPECT_FALSE(Orvex::initialize("{\"cachePath\": 1}", &later));
    Orvex::EngineState::instance().replayWriter = nullptr;
    const Orvex::CallbackExecutorList& executors = Orvex::getCallbackExecutors();
    EXPECT_NE(std::find(executors.begin(), executors.end(), &later), executors.end());
    EXPECT_FALSE(capture.contains("is defined but not of type"));

    const std::string bytes = testsupport::TempDir::read(writer.fileName());
    // The index is read after the initialize, so the record must name the new context. The quotes
    // of the configuration are escaped because it is stored as a JSON string.
    const std::string last = "\"command\":\"initialize\",\"context\":" +
                             std::to_string(Orvex::getCurrentRenderContextIndex()) +
                             ",\"json\":\"{\\\"cachePath\\\": 1}\"";
    EXPECT_NE(bytes.find(last), std::string::npos) << bytes;
}

} // namespace
