// The executor list, the callback broadcast and redraw-request coalescing.
#include "EngineFixture.h"
#include "Orvex/CallbackExecutors.h"
#include "Orvex/RedrawRequests.h"
#include "support/StdoutCapture.h"

#include <json/value.h>

namespace {

// Checks what registered executors receive: broadcast callbacks, each followed by a render
// request, and redraw requests. A redraw request stays pending until clearRedrawRequest or the
// composite's beginFrame, and repeats are dropped meanwhile; a callback asks for its render
// regardless. The pending requests are shared by the whole process, so the redraw tests end by
// clearing their own.
class ExecutorsTest : public EngineTest {};

TEST_F(ExecutorsTest, EveryExecutorGetsEachCallbackInRegistrationOrder)
{
    // Executors are never removed, so this one lives as long as the process.
    static testsupport::RecordingExecutor second;
    {
        testsupport::StdoutCapture capture;
        Orvex::registerCallbackExecutor(&second);
        Orvex::registerCallbackExecutor(&second);
        Orvex::registerCallbackExecutor(m_executor);
        // Three calls give two warnings: the first adds second, the next repeats it, and the last
        // names the executor that the fixture has already registered.
        EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                       "(GridalSDK) Warning: Orvex::initialize, trying to register an existing callbackExecutor.",
                                       "(GridalSDK) Warning: Orvex::initialize, trying to register an existing callbackExecutor.",
                                   }));
    }
    // Has to be fatal, as the next line indexes the list. The count also shows that the refused
    // registrations added nothing.
    ASSERT_EQ(Orvex::getCallbackExecutors().size(), 2u);
    EXPECT_EQ(Orvex::getCallbackExecutors()[0], m_executor);

    Orvex::sendCallbackToExecutors(-1, "{\"a\":1}\n");
    const std::vector<std::string> expected{"callback -1 {\"a\":1}\n", "render -1"};
    EXPECT_EQ(m_executor->take(), expected);
    EXPECT_EQ(second.take(), expected);
}

TEST_F(ExecutorsTest, RedrawRequestsAreCoalescedUntilTheFrameBegins)
{
    Orvex::requestRedraw(5);
    Orvex::requestRedraw(5);
    EXPECT_EQ(m_executor->take(), (std::vector<std::string>{"render 5"}));
    Orvex::clearRedrawRequest(5);
    // The request was cleared just before, so the same id is passed on again.
    Orvex::requestRedraw(5);
    EXPECT_EQ(m_executor->take(), (std::vector<std::string>{"render 5"}));
    Orvex::clearRedrawRequest(5);

    Orvex::requestRedraw(-1);
    Orvex::requestRedraw(5);
    // While the request for all composites is pending it covers id 5 too, so the second call sends
    // nothing.
    EXPECT_EQ(m_executor->take(), (std::vector<std::string>{"render -1"}));
    // Any composite's frame ends the all-composites request, even one that was not pending.
    Orvex::clearRedrawRequest(7);
    Orvex::requestRedraw(5);
    EXPECT_EQ(m_executor->take(), (std::vector<std::string>{"render 5"}));
    // A request left pending here would swallow the first one for this id in a later test.
    Orvex::clearRedrawRequest(5);
}

TEST_F(ExecutorsTest, CompositeAsksOncePerFrameAndCallbacksAlwaysAsk)
{
    Compositing::Composite& composite = makeComposite();
    const std::string id = std::to_string(composite.getId());
    composite.requestRedraw();
    composite.requestRedraw();
    Json::Value value(Json::objectValue);
    value["action"] = "x";
    composite.sendCallback(value);
    // The second requestRedraw is dropped, but the callback brings its own render even though one
    // is already pending.
    EXPECT_EQ(m_executor->take(), (std::vector<std::string>{"render " + id, "callback " + id + " {\"action\":\"x\"}\n",
                                                            "render " + id}));
    composite.beginFrame();
    composite.requestRedraw();
    EXPECT_EQ(m_executor->take(), (std::vector<std::string>{"render " + id}));
    // The frame that begins here clears the last request, so nothing stays pending after the test.
    composite.beginFrame();
}

// Needs no started engine: it calls the default implementations that an executor inherits when it
// does not override them.
TEST(ExecutorDefaults, OptionalCallbacksWarn)
{
    testsupport::RecordingExecutor executor;
    testsupport::StdoutCapture capture;
    EXPECT_EQ(executor.createProjection("p", "+proj=longlat"), nullptr);
    executor.destroyProjection(nullptr);
    std::string style;
    executor.getStyle(1, style);
    // A value other than -1, so that the check below proves the default implementation writes its
    // output.
    int styleId = 5;
    executor.getStyleID(0, 0, "f", std::string(), 0, nullptr, nullptr, styleId);
    EXPECT_EQ(styleId, -1);
    // Four calls give three lines: getStyleID reports through its -1 and prints nothing.
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "(GridalSDK) Warning: request to create a projection, but createProjection has not been overriden from ICallbackExecutor",
                  "(GridalSDK) Warning: request to destroy a projection, but destroyProjection has not been overriden from ICallbackExecutor",
                  "(GridalSDK) Warning: request to get a style, but getStyle has not been overriden from ICallbackExecutor",
              }));
}

} // namespace
