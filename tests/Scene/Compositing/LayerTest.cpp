// The layer base's defaults and update-rate timer, and the layer-type registry.
#include "Compositing/IBaseLayer.h"
#include "Compositing/LayerManager.h"
#include "support/ServicesForTest.h"
#include "Orvex/InputEvent.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

namespace {

// Checks the update timer, defaults and ordering of the layer base class, and the registry that
// creates layers by type name. Time comes from a shared test clock that each timer test sets
// before building its layer. Asking whether an update is due also advances the timer, so the
// number and order of those calls are part of what is tested.
void setTime(int64_t ms)
{
    testsupport::sharedTestServices().time.store(ms);
}

// Overrides nothing, so the tests see the base class's own behaviour.
class PlainLayer : public Compositing::IBaseLayer {
public:
    explicit PlainLayer(int32_t id) : IBaseLayer(id) {}
};

Compositing::IBaseLayer* makePlain(int32_t id)
{
    return new PlainLayer(id);
}

Compositing::IBaseLayer* makeOther(int32_t id)
{
    PlainLayer* layer = new PlainLayer(id);
    // The name shows which of the two factories made a layer.
    layer->setName("other");
    return layer;
}

TEST(Layer, UpdateRateTimerTable)
{
    // The clock values follow a first test at time 0. In the second row the fifth test is due
    // because 20 + 40 + 40 reaches 100. In the last row the second test counts 60 again, making
    // 120.
    const struct {
        int64_t interval;
        std::vector<int64_t> clock;
        std::vector<bool> due;
    } cases[] = {
        {0, {0, 0, 10}, {true, true, true}},
        // 40 ms frames against 100 ms: due at the third test (120, remainder 20), then the fifth.
        {100, {40, 80, 120, 160, 200, 240}, {false, false, true, false, true, false}},
        // Two tests within one millisecond add the previous delta again.
        {100, {60, 60}, {false, true}},
    };
    for (const auto& c : cases) {
        setTime(0);
        PlainLayer layer(1);
        // Interval 0 leaves the rate unset, so that row covers the default, where each test is
        // due.
        if (c.interval != 0) {
            layer.setUpdateRate(c.interval);
            // This call uses up the first due update and starts the count at time 0. Without it
            // the expected values below would not line up.
            EXPECT_TRUE(layer.isUpdateDue()) << "the first test after setting the rate is due";
        }
        for (size_t i = 0; i < c.clock.size(); ++i) {
            setTime(c.clock[i]);
            EXPECT_EQ(layer.isUpdateDue(), c.due[i]) << "interval " << c.interval << " test " << i;
        }
    }
}

TEST(Layer, ExtremeRatesAreClampedSoTheTimerCannotOverflow)
{
    const struct {
        int64_t rate;
        int64_t interval;
        std::vector<bool> due;
    } cases[] = {
        {INT64_MAX, Compositing::IBaseLayer::kMaxUpdateIntervalMs, {true, false, false}},
        {INT64_MIN, 0, {true, true, true}},
        {-5, 0, {true, true, true}},
    };
    for (const auto& c : cases) {
        setTime(1000);
        PlainLayer layer(1);
        layer.setUpdateRate(c.rate);
        EXPECT_EQ(c.interval, layer.getUpdateInterval()) << c.rate;
        for (size_t i = 0; i < c.due.size(); ++i) {
            // Each step moves the clock by 4,000,000,000,000 ms. At the cap the layer is still not
            // due after two such steps.
            setTime(1000 + 4000000000000LL * static_cast<int64_t>(i));
            EXPECT_EQ(c.due[i], layer.isUpdateDue()) << c.rate << " test " << i;
        }
    }
}

TEST(Layer, ForcedUpdateIsDueOnceAndDefaultsAreInert)
{
    setTime(0);
    PlainLayer layer(1);
    layer.setUpdateRate(1000);
    EXPECT_TRUE(layer.isUpdateDue());
    EXPECT_FALSE(layer.isUpdateDue());
    // The clock stays at 0 throughout, so the next due update can come from the forced request
    // alone.
    layer.forceUpdate();
    EXPECT_TRUE(layer.isUpdateDue());
    EXPECT_FALSE(layer.isUpdateDue());

    EXPECT_TRUE(layer.isVisible());
    EXPECT_TRUE(layer.onAttached());
    EXPECT_FALSE(layer.handleInput(Orvex::InputEvent()));
    PlainLayer later(1);
    // Serials count constructed layers, whatever their ids, so no other layer may be created
    // between these two.
    EXPECT_EQ(later.getSerial(), layer.getSerial() + 1);
}

TEST(Layer, SortOrdersByPriorityOnly)
{
    PlainLayer a(1);
    PlainLayer b(2);
    // Equal priorities must compare false both ways, as a standard sort requires of its
    // comparison.
    EXPECT_FALSE(Compositing::IBaseLayer::sort(&a, &b));
    EXPECT_FALSE(Compositing::IBaseLayer::sort(&b, &a));
    // Priority 3 is above the default, so the layer with the lower value sorts first.
    b.setPriority(3);
    EXPECT_TRUE(Compositing::IBaseLayer::sort(&a, &b));
}

TEST(LayerManager, FirstFactoryWinsAndUnknownTypesAreReported)
{
    Compositing::LayerManager& manager = Compositing::LayerManager::getInstance();
    manager.add("TestPlain", makePlain);
    // The second factory for a taken name is ignored, which is why the created layer has an empty
    // name and not "other".
    manager.add("TestPlain", makeOther);
    Compositing::IBaseLayer* layer = manager.createLayer("TestPlain", 9);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->getId(), 9);
    EXPECT_EQ(layer->getName(), "");
    // The caller owns the layer that createLayer returns.
    delete layer;

    testsupport::StdoutCapture capture;
    // An unknown type gives null and a logged error, so callers have to check the pointer.
    EXPECT_EQ(manager.createLayer("NoSuchType", 1), nullptr);
    EXPECT_TRUE(capture.hasLine("(GridalSDK Compositing::IBaseLayer *Compositing::LayerManager::createLayer(const "
                                "std::string &, int)) Error: Layer type not found : NoSuchType"));
}

} // namespace
