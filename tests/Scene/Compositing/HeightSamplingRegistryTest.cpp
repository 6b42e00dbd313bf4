// Height sources of a composite: masks, level precedence, visibility and listeners.
#include "Compositing/Composite.h"
#include "Compositing/HeightSamplingLayerListener.h"
#include "Compositing/HeightSamplingRegistry.h"
#include "Compositing/IBaseLayer.h"
#include "Compositing/LayerManager.h"

#include <gtest/gtest.h>
#include <json/json.h>

using namespace Compositing;

namespace {

// Checks a registry that answers height and ray queries by asking the layers enrolled in it and
// choosing among their answers. The stub layer returns a fixed height and counts how often it is
// asked, which shows both who was consulted and whose answer won. Most tests enrol layers by hand;
// the last one creates and destroys them through composite commands and follows the changes with a
// listener.
class HeightLayer : public IBaseLayer, public Services::IHeightSamplingService {
public:
    HeightLayer(int32_t id, uint32_t mask, uint32_t level, double height) : IBaseLayer(id), level(level), height(height)
    {
        // A query reaches this layer when its mask shares a bit with this one.
        categoryMask = mask;
    }
    // Reports the level because the registry ranks answers by it. The point is written through the
    // caller's pointer, which must not be null; the normal is left alone.
    bool sampleHeight(const Platform::Vector3& query, Services::HeightSample& sample) override
    {
        ++asked;
        sample.level = level;
        *sample.point = query;
        sample.point->z = height;
        return true;
    }
    bool intersectRay(const Platform::Vector3&, const Platform::Vector3&, Services::RayHit& hit) override
    {
        ++asked;
        // The height stands in for the distance along the ray. A hit counts when it is strictly
        // nearer than the one already recorded, so with heights 3 and 8 the 3 wins in either
        // order.
        if (height >= hit.distance)
            return false;
        hit.hit = true;
        hit.distance = height;
        hit.layerId = getId();
        return true;
    }
    uint32_t level;
    double height;
    int asked = 0;
};

class Listener : public HeightSamplingLayerListener {
public:
    // Joins and leaves go into one list as "+id" and "-id", so their relative order can be checked
    // as well.
    void onHeightSamplerAdded(IBaseLayer* layer) override { events.push_back("+" + std::to_string(layer->getId())); }
    void onHeightSamplerRemoved(IBaseLayer* layer) override { events.push_back("-" + std::to_string(layer->getId())); }
    std::vector<std::string> events;
};

double sample(HeightSamplingRegistry& registry, uint32_t mask, bool visibleOnly, bool* found = nullptr)
{
    // The height starts at 99 so that an unanswered query can be told apart: a result of 0 then
    // proves the registry wrote it.
    Platform::Vector3 point{1, 2, 99};
    Platform::Vector3 normal{};
    // The record holds pointers to the two locals above, which receive the answer and must outlive
    // the call.
    Services::HeightSample record;
    record.point = &point;
    record.normal = &normal;
    const bool ok = registry.sampleHeight({1, 2, 0}, record, mask, visibleOnly);
    if (found)
        *found = ok;
    return point.z;
}

} // namespace

TEST(HeightSamplingRegistry, MasksSelectTheServicesAsked)
{
    HeightSamplingRegistry registry;
    HeightLayer a(1, 1, 10, 5.0), b(2, 2, 10, 7.0);
    ASSERT_TRUE(registry.addService(&a));
    ASSERT_TRUE(registry.addService(&b));
    sample(registry, 1, false);
    EXPECT_EQ(1, a.asked);
    EXPECT_EQ(0, b.asked);
    // Mask 3 combines bits 1 and 2, so both layers are asked, bringing the counts to 2 and 1.
    sample(registry, 3, false);
    EXPECT_EQ(2, a.asked);
    EXPECT_EQ(1, b.asked);
    // Starts as true so that the false checked below has to come from the query.
    bool found = true;
    EXPECT_EQ(0.0, sample(registry, 4, false, &found)); // nobody answers: zero answer
    EXPECT_FALSE(found);
}

TEST(HeightSamplingRegistry, FinerLevelWinsAndTiesKeepTheFirst)
{
    struct Case { uint32_t first, second; double height; };
    // Equal levels keep the first layer's 5. Level 14 beats 12 whichever layer was added first,
    // giving 7 in the second row and 5 in the third.
    const Case cases[] = {{12, 12, 5.0}, {12, 14, 7.0}, {14, 12, 5.0}};
    for (const Case& c : cases) {
        HeightSamplingRegistry registry;
        HeightLayer a(1, 1, c.first, 5.0), b(2, 1, c.second, 7.0);
        registry.addService(&a);
        registry.addService(&b);
        EXPECT_EQ(c.height, sample(registry, 1, false)) << c.first << "/" << c.second;
    }
}

TEST(HeightSamplingRegistry, VisibleOnlySkipsHiddenLayersAndRaysOrTheirAnswers)
{
    HeightSamplingRegistry registry;
    // The hidden layer has the finer level, 20 against 10, so it would win if it were asked. An
    // answer of 8 proves it was skipped.
    HeightLayer hidden(1, 1, 20, 3.0), shown(2, 1, 10, 8.0);
    hidden.setVisible(false);
    registry.addService(&hidden);
    registry.addService(&shown);
    EXPECT_EQ(8.0, sample(registry, 1, true));
    EXPECT_EQ(3.0, sample(registry, 1, false));

    Services::RayHit hit;
    EXPECT_TRUE(registry.intersectRay({0, 0, 10}, {0, 0, -1}, hit, 1, false));
    EXPECT_EQ(1, hit.layerId); // the nearer hit, whichever answered first
    Services::RayHit none;
    // Mask 8 matches neither layer, so there is no hit.
    EXPECT_FALSE(registry.intersectRay({0, 0, 10}, {0, 0, -1}, none, 8, false));
}

TEST(HeightSamplingRegistry, ListenersHearJoinsAndLeaves)
{
    HeightSamplingRegistry registry, other;
    Listener listener;
    listener.setRegistry(&registry);
    // Setting the same registry twice must not enter the listener twice, or it would hear each
    // event double.
    listener.setRegistry(&registry);
    EXPECT_EQ(1u, registry.listenerCount());

    // A layer that does not implement the height sampling service.
    class Plain : public IBaseLayer {
    public:
        Plain() : IBaseLayer(9) {}
    } plain;
    // Such a layer and a null pointer are refused, while removing a layer that was not enrolled
    // still reports success.
    EXPECT_FALSE(registry.addService(&plain));
    EXPECT_FALSE(registry.addService(nullptr));
    EXPECT_TRUE(registry.removeService(&plain));

    HeightLayer a(1, 1, 1, 0.0);
    registry.addService(&a);
    registry.removeService(&a);
    // The repeated removal is silent: the list holds a single "-1".
    registry.removeService(&a);
    EXPECT_EQ((std::vector<std::string>{"+1", "-1"}), listener.events);

    // Moving to another registry also takes the listener out of the old one.
    listener.setRegistry(&other);
    EXPECT_EQ(0u, registry.listenerCount());
    EXPECT_EQ(1u, other.listenerCount());
    {
        // Goes out of scope at the closing brace, and the count falling from 2 to 1 shows that its
        // destruction deregisters it.
        Listener temporary;
        temporary.setRegistry(&other);
        EXPECT_EQ(2u, other.listenerCount());
    }
    EXPECT_EQ(1u, other.listenerCount());
}

namespace {
// Returns a newly allocated layer whose release is left to whoever asked for it.
IBaseLayer* makeHeight(int32_t id) { return new HeightLayer(id, 1, 1, 0.0); }
}

TEST(HeightSamplingRegistry, CompositeEntersAndRemovesHeightLayers)
{
    // The layer manager is shared by the whole process, and createLayer finds the type by this
    // name, so it is registered before the query runs.
    LayerManager::getInstance().add("HeightProbe", &makeHeight);
    Composite composite(41, 1);
    Listener listener;
    // Attached before any layer is created, so that the joins are heard too.
    listener.setRegistry(&composite.getHeightSamplingRegistry());
    Json::Value query;
    Json::Reader().parse(R"([{"createLayer":{"type":"HeightProbe","id":1}},{"createLayer":{"type":"HeightProbe","id":2}}])",
                         query);
    Json::Value results(Json::arrayValue);
    ASSERT_TRUE(composite.execute(query, results));
    EXPECT_EQ(2u, composite.getHeightSamplingRegistry().serviceCount());
    // Creating a layer through the composite also gives the layer a pointer to the composite's
    // registry.
    EXPECT_EQ(composite.getLayers()[0]->getHeightSamplingRegistry(), &composite.getHeightSamplingRegistry());
    Json::Reader().parse(R"({"destroyLayer":{"id":1}})", query);
    ASSERT_TRUE(composite.execute(query, results));
    // Layer 2 is still there at this point, so its leave follows that of layer 1 in the list.
    composite.destroyAllLayers();
    EXPECT_EQ((std::vector<std::string>{"+1", "+2", "-1", "-2"}), listener.events);
    EXPECT_EQ(0u, composite.getHeightSamplingRegistry().serviceCount());
    composite.shutdown();
}
