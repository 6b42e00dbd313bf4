// The selection pass under a tap, the colour answer without pixels and the depth-query
// result, against hand-made renderables and the recording render system.
#include "Compositing/Composite.h"
#include "Compositing/IBaseLayer.h"
#include "Compositing/LayerFrameContext.h"
#include "Orvex/IProjection.h"
#include "Orvex/InputEvent.h"
#include "Orvex/RenderContext.h"
#include "Render/RenderGroup.h"
#include "Render/RenderList.h"
#include "support/FakeRenderSystem.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <limits>
#include <map>
#include <memory>

namespace {

// A single object at a fixed distance along any ray, with its own hit point.
class SingleObject : public Render::Renderable {
public:
    SingleObject(int64_t id, double distance, bool flagged = true) : m_id(id), m_distance(distance), m_flagged(flagged)
    {
    }
    // Objects built with `flagged` false are left out of the selection pass before their
    // intersect() is called.
    bool isFlagged() override { return m_flagged; }
    // `distance` works both ways: it brings in the nearest hit so far and is shortened on a closer
    // one. A miss returns -1 and leaves both `distance` and `hit` as they were.
    int64_t intersect(const double*, const double*, double& distance, double hit[3], double*) override
    {
        // Counted before the distance check, so misses count too and a zero proves the object was
        // skipped.
        ++tests;
        // A tie counts as a miss. That also makes an object at infinity unhittable, since infinity
        // >= infinity holds even when nothing has been hit yet.
        if (m_distance >= distance)
            return -1;
        distance = m_distance;
        // The x of the hit point comes from the id, so a test can tell whose point reached the
        // event.
        hit[0] = 1.0 + m_id;
        hit[1] = 2.0;
        hit[2] = 3.0;
        return m_id;
    }
    int tests = 0;

private:
    int64_t m_id;
    double m_distance;
    bool m_flagged;
};

// A group of instances in boxes stacked across the view axis at one depth; ids named in
// `clusters` stand for the members given there.
class BoxGroup : public Render::RenderGroup {
public:
    // Every instance gets the same box, 2 by 2 across and 0.02 thick around `z`, so a ray down the
    // z axis meets all of them. With z = 0 the face towards the camera is at 0.01.
    BoxGroup(const std::string& groupName, double z, std::vector<int32_t> ids)
    {
        name = groupName;
        preciseHit = 0;
        for (int32_t id : ids) {
            Render::RenderInstance instance;
            instance.id = id;
            const double low[3] = {-1.0, -1.0, z - 0.01};
            const double high[3] = {1.0, 1.0, z + 0.01};
            std::copy(low, low + 3, instance.boundsMin);
            std::copy(high, high + 3, instance.boundsMax);
            instances[0].push_back(instance);
        }
    }
    void releaseDeviceObjects() override {}
    // With no mesh to offer, the group has nothing but its instance boxes to be hit by.
    Render::RenderableMesh* groupMesh(int) override { return nullptr; }
    bool isGroupId(int64_t id) override { return clusters.count(id) != 0; }
    // Call this after isGroupId() has said yes: operator[] adds an empty entry for an unknown id,
    // and isGroupId() would accept that id from then on.
    void groupMembers(int64_t id, std::vector<int64_t>& members) override { members = clusters[id]; }

    std::map<int64_t, std::vector<int64_t>> clusters;
};

// Queues its renderables and keeps the events it is given.
class PickLayer : public Compositing::IBaseLayer {
public:
    // The renderables stay owned by the test, usually as locals that are gone before TearDown()
    // runs, so the layer must not touch them outside render().
    PickLayer(int32_t id, std::vector<Render::Renderable*> items) : IBaseLayer(id), m_items(std::move(items)) {}
    void render(Compositing::LayerFrameContext& context) override
    {
        for (Render::Renderable* item : m_items)
            context.renderList->items.push_back(Render::RenderItem{item, 0, 1.0f, uint32_t(getId()), 0});
    }
    bool handleInput(const Orvex::InputEvent& event) override
    {
        // A copy is kept, so the test can read the event after the frame has ended.
        events.push_back(event);
        return true;
    }
    std::vector<Orvex::InputEvent> events;

private:
    std::vector<Render::Renderable*> m_items;
};

class CompositePickingTest : public ::testing::Test {
protected:
    // The composite's id 31 is the number tap() looks for in the callback prefix, and the 800x600
    // viewport puts its centre at the tapped point (400, 300). Change these together.
    void SetUp() override
    {
        executor = &testsupport::startEngine();
        composite.reset(new Compositing::Composite(31, 1));
        composite->setViewport(0, 0, 800, 600);
        // Looking down the z axis from z = 10.
        Json::Value camera;
        Json::Reader().parse("{\"setCameraPerspective\": {\"fov\": 45, \"near\": 1, \"far\": 100},"
                             " \"setCameraLookAt\": {\"position\": [0, 0, 10], \"target\": [0, 0, 0],"
                             " \"up\": [0, 1, 0]}}",
                             camera);
        Json::Value results(Json::arrayValue);
        EXPECT_TRUE(composite->execute(camera, results));
        // The first update makes the camera usable for input.
        composite->update();
        // Throws away what was recorded during setup, so each test sees just its own callbacks.
        executor->take();
    }
    // shutdown() deletes the layers that addLayer() allocated, so tests must not delete them.
    void TearDown() override { composite->shutdown(); }

    // The composite owns the new layer; the returned pointer is for looking at its events and is
    // valid until shutdown(). The layer has to be in both lists, as attached and as drawn.
    PickLayer* addLayer(int32_t id, std::vector<Render::Renderable*> items)
    {
        auto* layer = new PickLayer(id, std::move(items));
        layer->setComposite(composite.get());
        composite->getAttachedLayers().push_back(layer);
        composite->getLayers().push_back(layer);
        composite->setResortNeeded();
        return layer;
    }
    // Taps the centre of the view and renders one frame; the callbacks it sent.
    std::vector<std::string> tap()
    {
        // The point and the request must both be set before render(), which runs the selection
        // pass and sends the answer.
        composite->setSelectionPoint(400.0, 300.0);
        composite->addPendingRequest(Compositing::Composite::SelectionRequest);
        composite->render();
        // One frame uses up the request, whether or not anything was hit.
        EXPECT_EQ(composite->getPendingRequests() & Compositing::Composite::SelectionRequest, 0u);
        std::vector<std::string> callbacks;
        // take() drains the recording, so a second tap() starts empty. The rfind() at position 0
        // is a prefix test, and the prefix with its trailing space is 12 characters long, which
        // leaves the bare JSON.
        for (const std::string& event : executor->take())
            if (event.rfind("callback 31 ", 0) == 0)
                callbacks.push_back(event.substr(12));
        return callbacks;
    }

    testsupport::RecordingExecutor* executor = nullptr;
    std::unique_ptr<Compositing::Composite> composite;
};

TEST_F(CompositePickingTest, EmptySpaceAnswersNoCollision)
{
    // `far` is tested but cannot be hit, while `hidden` at distance 1 would win if it were tested.
    // The noCollision answer therefore depends on both rules.
    SingleObject far(5, std::numeric_limits<double>::infinity()), hidden(6, 1.0, false);
    addLayer(1, {&far, &hidden});
    EXPECT_EQ(tap(), (std::vector<std::string>{"{\"action\":\"noCollision\"}"}));
    EXPECT_EQ(hidden.tests, 0) << "objects that take no part in selection are not tested";
}

TEST_F(CompositePickingTest, OnlyTheNearerSingleObjectsLayerGetsTheEvent)
{
    SingleObject behind(7, 9.0), front(0x100000008ll, 2.0);
    PickLayer* back = addLayer(1, {&behind});
    PickLayer* near = addLayer(2, {&front});
    // A single hit goes to its layer as an event and sends no callback.
    EXPECT_TRUE(tap().empty());
    EXPECT_TRUE(back->events.empty());
    ASSERT_EQ(near->events.size(), 1u);
    const Orvex::InputEvent& event = near->events[0];
    EXPECT_EQ(event.type, Orvex::SelectionEvent);
    EXPECT_EQ(event.selectionId(), 8) << "the low 32 bits of the id";
    // The sum is 4294967305, which a float rounds to 4294967296. The same cast on both sides keeps
    // the exact comparison valid.
    EXPECT_EQ(event.x, float(1.0 + 0x100000008ll));
    EXPECT_EQ(event.y, 2.0f);
    EXPECT_EQ(event.x2, 3.0f);
    EXPECT_EQ(event.y2, 0.0f);
}

TEST_F(CompositePickingTest, EventsWaitForTheFirstCameraUpdate)
{
    // This composite replaces the fixture's and has had no update(), so its camera is not ready
    // for input. tap() renders without updating, and still expects the request bit to be cleared.
    composite.reset(new Compositing::Composite(31, 1));
    composite->setViewport(0, 0, 800, 600);
    SingleObject object(3, 1.0);
    PickLayer* layer = addLayer(4, {&object});
    EXPECT_TRUE(tap().empty());
    EXPECT_TRUE(layer->events.empty());
}

TEST_F(CompositePickingTest, GroupsListEveryMemberUnderMultipleSelection)
{
    composite->setAllowMultipleSelection(true);
    // Seen from z = 10, the ray enters these boxes at z = 0.01 and those of `back` at z = -4.99,
    // so four instances lie under one tap.
    BoxGroup front("icons", 0.0, {11, 12});
    BoxGroup back("ships", -5.0, {21, 22});
    addLayer(3, {&front});
    addLayer(4, {&back});
    const std::vector<std::string> callbacks = tap();
    ASSERT_EQ(callbacks.size(), 1u);
    Json::Value answer;
    ASSERT_TRUE(Json::Reader().parse(callbacks[0], answer));
    EXPECT_EQ(answer["action"].asString(), "multipleObjectClicked");
    EXPECT_EQ(answer["screen-x"].asDouble(), 400.0);
    EXPECT_EQ(answer["screen-y"].asDouble(), 300.0);
    std::vector<std::string> entries;
    // Each option is flattened to group/layer/id, so one comparison checks contents and order. The
    // front group comes first, which here is also the order the layers were added in.
    for (const Json::Value& entry : answer["options"])
        entries.push_back(entry["group"].asString() + "/" + std::to_string(entry["layer-id"].asInt()) + "/" +
                          std::to_string(entry["id"].asInt64()));
    EXPECT_EQ(entries, (std::vector<std::string>{"icons/3/11", "icons/3/12", "ships/4/21", "ships/4/22"}))
        << "the group behind is not hidden by the one in front";
}

TEST_F(CompositePickingTest, AClusterIdListsItsMembers)
{
    composite->setAllowMultipleSelection(true);
    BoxGroup group("icons", 0.0, {50});
    // One instance is hit, but its id stands for three members. The answer lists those three
    // without 50 itself, and is a multiple selection although there was one hit.
    group.clusters[50] = {501, 502, 503};
    addLayer(3, {&group});
    const std::vector<std::string> callbacks = tap();
    ASSERT_EQ(callbacks.size(), 1u);
    Json::Value answer;
    ASSERT_TRUE(Json::Reader().parse(callbacks[0], answer));
    ASSERT_EQ(answer["options"].size(), 3u);
    EXPECT_EQ(answer["options"][2]["id"].asInt64(), 503);
}

TEST_F(CompositePickingTest, OneGroupMemberIsASingleHit)
{
    // Allowing multiple selection does not change the path for one plain member: the layer gets an
    // event and no list is sent.
    composite->setAllowMultipleSelection(true);
    BoxGroup group("icons", 0.0, {42});
    PickLayer* layer = addLayer(3, {&group});
    EXPECT_TRUE(tap().empty());
    ASSERT_EQ(layer->events.size(), 1u);
    EXPECT_EQ(layer->events[0].selectionId(), 42);
    EXPECT_NEAR(layer->events[0].x2, 0.01f, 1e-4f) << "the top of the instance's box";
}

TEST_F(CompositePickingTest, ColourAnswerWithoutPixelsKeepsItsOtherMembers)
{
    Json::Value query;
    ASSERT_TRUE(Json::Reader().parse("{\"getColorAt\": {\"x\": 12.75, \"y\": 30.5}}", query));
    Json::Value results(Json::arrayValue);
    ASSERT_TRUE(composite->execute(query, results));
    // Clears earlier renderer calls, so the pick request found below must come from this frame.
    testsupport::renderer()->takeCalls();
    composite->render();
    // The recording device fails every read.
    std::vector<std::string> callbacks;
    for (const std::string& event : executor->take())
        if (event.rfind("callback 31 ", 0) == 0)
            callbacks.push_back(event.substr(12));
    // The answer repeats the fractional coordinates as asked, with zero colours for the failed
    // read. The strings are compared whole, so the line break at the end counts; the noCollision
    // answer has none.
    EXPECT_EQ(callbacks, (std::vector<std::string>{"{\"action\":\"colorAt\",\"options\":{\"b16\":0,\"g16\":0,\"id\":31,"
                                                   "\"r16\":0,\"x\":12.75,\"y\":30.5}}\n"}));
    const std::vector<std::string> calls = testsupport::renderer()->takeCalls();
    // The renderer works in whole pixels: 12.75 and 30.5 are cut to 12 and 30, giving a rectangle
    // of one pixel.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "requestPick 31 12,30,12,30 1"), calls.end());
    EXPECT_EQ(composite->getPendingRequests(), 0u);
}

// Answers one finished depth read for composite 31.
class DepthRenderer : public testsupport::RecordingRenderer {
public:
    // Gives its result once per arming: `pending` drops before returning, so the next call reports
    // nothing until the test sets it again.
    bool depthResult(int32_t compositeId, int32_t& x, int32_t& y, std::vector<Render::DepthHit>& hits) override
    {
        if (compositeId != 31 || !pending)
            return false;
        pending = false;
        x = 17;
        y = 23;
        Render::DepthHit hit;
        hit.layerId = 4;
        hit.distance = 2.5f;
        hit.position[0] = 100.0;
        hit.position[1] = 200.0;
        hit.position[2] = -30.0;
        hit.normal[2] = 1.0;
        hits = {hit};
        return true;
    }
    bool pending = true;
};

// Shifts points by fixed amounts, standing in for a map projection.
class ShiftProjection : public Orvex::IProjection {
public:
    bool transform(Orvex::IProjection&, double*, int, int) override { return false; }
    bool fromLonLat(double*, int, int) override { return false; }
    // Changes the point in place: (100, 200, -30) becomes longitude 10, latitude 20 and height
    // -20.
    bool toLonLat(double* points, int, int) override
    {
        points[0] /= 10.0;
        points[1] /= 10.0;
        points[2] += 10.0;
        return true;
    }
};

TEST_F(CompositePickingTest, DepthResultBecomesOneCallback)
{
    DepthRenderer depth;
    Render::IDevice* device = currentDevice();
    Render::IRenderer* previous = currentRenderer();
    Orvex::setCurrentRenderSystem(device, &depth);
    ShiftProjection projection;
    // The casts give both list entries one type, which a bare nullptr beside a ShiftProjection
    // pointer would not. The first pass runs without a projection, the second with one.
    for (Orvex::IProjection* p : {static_cast<Orvex::IProjection*>(nullptr), static_cast<Orvex::IProjection*>(&projection)}) {
        composite->applyProjection(p);
        depth.pending = true;
        // The second update finds no result waiting and must stay silent, or the count below would
        // be two.
        composite->update();
        composite->update();
        std::vector<std::string> callbacks;
        for (const std::string& event : executor->take())
            if (event.rfind("callback 31 ", 0) == 0)
                callbacks.push_back(event.substr(12));
        ASSERT_EQ(callbacks.size(), 1u) << "one result, one callback";
        // The hit's own height, below the ellipsoid too.
        const std::string expected = p ? "\"height\":-20.0,\"latitude\":20.0,\"layerid\":4,\"longitude\":10.0,"
                                       : "\"height\":0.0,\"latitude\":0.0,\"layerid\":4,\"longitude\":0.0,";
        // Without a projection the geographic members are still present, as zeros. JsonCpp writes
        // object members sorted by name, which fixes the order of this text.
        EXPECT_EQ(callbacks[0], "{\"action\":\"depthClicked\",\"hits\":[{\"distance\":2.5," + expected +
                                    "\"nx\":0.0,\"ny\":0.0,\"nz\":1.0,\"x\":100.0,\"y\":200.0,\"z\":-30.0}],"
                                    "\"x\":17,\"y\":23}\n");
    }
    // The projection and the renderer are locals of this test, so both are detached before they go
    // out of scope; TearDown() still uses the composite.
    composite->applyProjection(nullptr);
    Orvex::setCurrentRenderSystem(device, previous);
}

} // namespace
