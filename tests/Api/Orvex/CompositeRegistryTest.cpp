// Composite ids, destruction and the last window through the entry points.
#include "EngineFixture.h"
#include "support/StdoutCapture.h"

namespace {

// Checks how composite ids are issued and released, and how a window size reaches existing and
// later composites, all through the Orvex entry points. The fixture supplies a started engine; a
// composite that is still alive when the test body ends has its id in m_created, so that TearDown
// destroys it. Warnings are compared with captured standard output, and redraw requests are read
// back from the recording executor.
class CompositeRegistryTest : public EngineTest {};

TEST_F(CompositeRegistryTest, IdsAreHandedOutInOrderAndNeverReused)
{
    const int first = Orvex::createComposite();
    const int second = Orvex::createComposite();
    EXPECT_EQ(second, first + 1);
    EXPECT_TRUE(Orvex::destroyComposite(first));
    const int third = Orvex::createComposite();
    // The first composite is already gone, yet its id is not handed out again: if first is 5,
    // second is 6 and third is 7.
    EXPECT_EQ(third, first + 2);
    // Created without makeComposite, so the two survivors have to be listed for TearDown by hand.
    m_created = {second, third};
}

TEST_F(CompositeRegistryTest, DestroyingUnknownAndUnusedComposites)
{
    testsupport::StdoutCapture capture;
    EXPECT_FALSE(Orvex::destroyComposite(4242));
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: Cannot find Composite with id 4242"));

    const int id = Orvex::createComposite();
    EXPECT_TRUE(Orvex::destroyComposite(id));
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: Destroying unused composite."));
    EXPECT_EQ(Orvex::getCompositeRegistry()->find(id), nullptr);
}

TEST_F(CompositeRegistryTest, UnknownWindowTargetFailsButTheNextCompositeUsesTheWindow)
{
    testsupport::StdoutCapture capture;
    // The call fails for the unknown id but the size is still kept, and the composite created next
    // starts with it.
    EXPECT_FALSE(Orvex::setCompositeWindow(4242, 0, 0, 320, 200));
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: Cannot find controller with id 4242"));
    Compositing::Composite& composite = makeComposite();
    EXPECT_EQ(composite.getViewportWidth(), 320);
    EXPECT_EQ(composite.getViewportHeight(), 200);
    // 320 / 200 = 1.6, so the camera takes its aspect from the same remembered window.
    EXPECT_DOUBLE_EQ(composite.getCamera().aspect, 1.6);
}

TEST_F(CompositeRegistryTest, WindowForAllCompositesRequestsOneRedrawEach)
{
    Compositing::Composite& a = makeComposite();
    Compositing::Composite& b = makeComposite();
    // Drops the requests that creation caused, so that the comparison below sees only those of the
    // window calls.
    m_executor->take();
    EXPECT_TRUE(Orvex::setCompositeWindow(-1, 0, 0, 800, 600));
    // No frame begins between the two calls, so the requests of the first are still pending and
    // this one adds none.
    EXPECT_TRUE(Orvex::setCompositeWindow(-1, 0, 0, 800, 600));
    EXPECT_EQ(a.getViewportWidth(), 800);
    EXPECT_EQ(b.getViewportHeight(), 600);
    EXPECT_EQ(m_executor->take(), (std::vector<std::string>{"render " + std::to_string(a.getId()),
                                                            "render " + std::to_string(b.getId())}));
}

} // namespace
