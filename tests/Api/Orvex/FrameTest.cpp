// Orvex::render and Orvex::inputEvent against the recording renderer.
#include "Compositing/IBaseLayer.h"
#include "EngineFixture.h"
#include "Orvex/RenderContext.h"
#include "support/StdoutCapture.h"

namespace {

// A layer that records the events it is offered and consumes them when told to.
class InputLayer : public Compositing::IBaseLayer {
public:
    // The log is held by reference, so the vector in the test has to exist for as long as the
    // layer can receive events.
    InputLayer(int32_t id, bool consume, std::vector<std::string>& log) : IBaseLayer(id), m_consume(consume), m_log(log)
    {
    }
    bool handleInput(const Orvex::InputEvent& event) override
    {
        // Dereferences the composite, so the layer must have been given one before it is offered
        // an event. Layer 2 of composite 4 logs a tap as "4:2 type 1".
        m_log.push_back(std::to_string(m_composite->getId()) + ":" + std::to_string(getId()) + " type " +
                        std::to_string(event.type));
        // True ends the offering, so layers below this one do not see the event.
        return m_consume;
    }

private:
    bool m_consume;
    std::vector<std::string>& m_log;
};

// Sets the composite first, since handleInput needs it, then appends the layer to both lists. A
// layer added later lies above the earlier ones and is offered input before them.
void addLayer(Compositing::Composite& composite, Compositing::IBaseLayer* layer)
{
    layer->setComposite(&composite);
    composite.getAttachedLayers().push_back(layer);
    composite.getLayers().push_back(layer);
}

class FrameTest : public EngineTest {};

TEST_F(FrameTest, RenderFlushesCallbacksAndDrivesTheRendererInOrder)
{
    Compositing::Composite& composite = makeComposite();
    composite.setViewport(0, 0, 800, 600);
    // Drops the requests caused by creation and sizing, leaving only what render itself sends.
    m_executor->take();
    EXPECT_TRUE(Orvex::render(composite.getId()));
    EXPECT_EQ(m_executor->take(), (std::vector<std::string>{"flush"}));
    // The size and frame parameters have to be set before the view and the drawing, and the saved
    // state is restored last, after endFrame.
    EXPECT_EQ(testsupport::renderer()->takeCalls(),
              (std::vector<std::string>{"pushState", "setSurfaceSize 800x600", "setFrameParameters 7 0,0,800,600",
                                        "setView", "renderFrame 0", "endFrame", "popState"}));
    // The id remains current after render has returned.
    EXPECT_EQ(Orvex::getCurrentCompositeId(), composite.getId());
}

// Nothing to draw is not a failure: render returns true for a height of 0 and for a hidden
// composite.
TEST_F(FrameTest, HiddenOrUnsizedCompositeDrawsNothing)
{
    Compositing::Composite& composite = makeComposite();
    composite.setViewport(0, 0, 800, 0);
    EXPECT_TRUE(Orvex::render(composite.getId()));
    composite.setViewport(0, 0, 800, 600);
    composite.setVisible(false);
    EXPECT_TRUE(Orvex::render(composite.getId()));
    // Two renders leave two balanced pairs, with no drawing call between push and pop.
    EXPECT_EQ(testsupport::renderer()->takeCalls(),
              (std::vector<std::string>{"pushState", "popState", "pushState", "popState"}));
}

TEST_F(FrameTest, RenderOfAnUnknownCompositeFailsAndRestoresTheRendererState)
{
    testsupport::StdoutCapture capture;
    EXPECT_FALSE(Orvex::render(5555));
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: Cannot find controller with id 5555"));
    // The state is pushed even though the id is unknown, so the failing path has to pop it as
    // well.
    EXPECT_EQ(testsupport::renderer()->takeCalls(), (std::vector<std::string>{"pushState", "popState"}));
}

TEST_F(FrameTest, InputBeforeTheFirstFrameWaitsForItThenInputIsOfferedTopDown)
{
    std::vector<std::string> log;
    Compositing::Composite& composite = makeComposite();
    composite.setViewport(0, 0, 100, 100);
    addLayer(composite, new InputLayer(1, false, log));
    addLayer(composite, new InputLayer(2, true, log));
    addLayer(composite, new InputLayer(3, false, log));
    const std::string id = std::to_string(composite.getId());

    // The camera is not placed yet: the tap waits for the first frame, which it asks for.
    m_executor->take();
    Orvex::inputEvent(composite.getId(), Orvex::Tap, 10, 10, 10, 10, 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(m_executor->take(), (std::vector<std::string>{"render " + id}));
    // The first frame places the camera and then delivers the waiting tap.
    ASSERT_TRUE(Orvex::render(composite.getId()));
    // Layer 3 is on top and declines, layer 2 consumes the tap, and layer 1 is therefore not
    // asked.
    EXPECT_EQ(log, (std::vector<std::string>{id + ":3 type 1", id + ":2 type 1"}));
    // Taken, the tap asks for the frame that shows it.
    EXPECT_EQ(m_executor->take(), (std::vector<std::string>{"flush", "render " + id}));

    // Draws the frame that the tap asked for. Without it that request would still be pending and
    // the one expected from the pan would be dropped as a repeat.
    ASSERT_TRUE(Orvex::render(composite.getId()));
    log.clear();
    m_executor->take();
    // A frame has been drawn by now, so the event reaches the layers during the call instead of
    // waiting.
    Orvex::inputEvent(composite.getId(), Orvex::Pan, 10, 10, 1, 1, 0);
    EXPECT_EQ(log, (std::vector<std::string>{id + ":3 type 3", id + ":2 type 3"}));
    // The consumer asks for a frame.
    EXPECT_EQ(m_executor->take(), (std::vector<std::string>{"render " + id}));

    log.clear();
    // The window is 100 wide, so x = 150 lies outside it.
    Orvex::inputEvent(composite.getId(), Orvex::Tap, 150, 10, 150, 10, 0);
    EXPECT_TRUE(log.empty()) << "a point outside the window is not offered";
}

TEST_F(FrameTest, InputForAllCompositesGoesToTheHighestIdFirst)
{
    std::vector<std::string> log;
    Compositing::Composite& low = makeComposite();
    Compositing::Composite& high = makeComposite();
    for (Compositing::Composite* composite : {&low, &high}) {
        composite->setViewport(0, 0, 100, 100);
        // Both layers have the id 7; the composite id in the log entry tells them apart.
        addLayer(*composite, new InputLayer(7, true, log));
    }
    // Both composites need a first frame, or the tap would be held back and the log would stay
    // empty.
    ASSERT_TRUE(Orvex::render(-1));
    Orvex::inputEvent(-1, Orvex::Tap, 5, 5, 5, 5, 0);
    // The layer of the higher composite consumes the tap, so the lower composite is not offered
    // it.
    EXPECT_EQ(log, (std::vector<std::string>{std::to_string(high.getId()) + ":7 type 1"}));
}

} // namespace
