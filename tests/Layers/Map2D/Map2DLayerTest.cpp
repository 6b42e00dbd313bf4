// The 2D map layer in a composite: binding of tile services, the camera it owns, its commands,
// its level services and the render items it makes of its draw list.
#include "Compositing/Composite.h"
#include "Compositing/LayerFrameContext.h"
#include "Compositing/LayerManager.h"
#include "Map2D/Map2DGenericInputLayer.h"
#include "Map2D/Map2DLayer.h"
#include "Orvex/InputEvent.h"
#include "Render/RenderList.h"
#include "Render/Renderable.h"
#include "TileServiceFixture.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::GridTileService;
using testsupport::parseJson;

// A grid service that records its map types and may take a block of ids like the
// capabilities-driven kinds.
class RecordingService : public GridTileService {
public:
    explicit RecordingService(int32_t id) : GridTileService(id) {}
    // Factory in the form LayerManager::add() takes. SetUp() registers it, and a createLayer
    // command then reaches it through the type name; it hands back a raw pointer to a new layer.
    static Compositing::IBaseLayer* create(int32_t id) { return new RecordingService(id); }

    bool setMapType(int32_t type) override
    {
        // The type is recorded before the base class acts on it, so mapTypes lists the calls in
        // order, oldest first, whatever the base answers.
        mapTypes.push_back(type);
        return GridTileService::setMapType(type);
    }
    // Two values leave this method: the counter passed by reference and the return value. With
    // next at 0 in block mode the service keeps id 0, next becomes 100 and the answer is 200. As
    // the two differ, the id of the service bound afterwards shows which one the map layer goes
    // by.
    int32_t assignServiceId(int32_t& next) override
    {
        if (!takesBlock)
            return GridTileService::assignServiceId(next);
        // Its own counter moves by half the block, its answer by the whole block.
        serviceId = next;
        next += 100;
        return serviceId + 200;
    }

    std::vector<int32_t> mapTypes;
    bool takesBlock = false;
};

// A layer that is no tile service.
class PlainLayer : public Compositing::IBaseLayer {
public:
    explicit PlainLayer(int32_t id) : IBaseLayer(id) {}
    static Compositing::IBaseLayer* create(int32_t id) { return new PlainLayer(id); }
};

// A draw list entry with a renderable of its own.
class FakeTile : public Map2D::Map2DDrawTile {
public:
    FakeTile(int32_t id, bool drawable) : m_id(id), m_drawable(drawable) { m_renderable.passMask = 0x10; }
    int32_t drawServiceId() const override { return m_id; }
    // Counts calls only. The draw list test expects exactly one for each tile, including the one
    // that reports itself as not drawable.
    void applyRenderOptions() override { ++applied; }
    bool isDrawable() override { return m_drawable; }
    Render::Renderable* renderable() override { return &m_renderable; }

    int applied = 0;

private:
    int32_t m_id;
    bool m_drawable;
    Render::Renderable m_renderable;
};

// Tests drive a real composite mostly through JSON commands, as a client would, and then look at
// the layers directly. Two kinds of id occur: the layer id given at creation, which map() and
// service() take, and the service id that a map layer hands out when it binds a service.
class Map2DLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::ensureProjections();
        Compositing::LayerManager& manager = Compositing::LayerManager::getInstance();
        // createLayer finds a type by its registered name, so all three must be known before a
        // test calls create(). The manager is a shared instance, so this registration is repeated
        // for it with every test.
        manager.add("recording", &RecordingService::create);
        manager.add("plain", &PlainLayer::create);
        manager.add(Map2D::Map2DLayer::kTypeName, &Map2D::Map2DLayer::create);
        composite = std::make_unique<Compositing::Composite>(7, 1);
        composite->setVisible(true);
        composite->setViewport(0, 0, 400, 200);
    }
    void TearDown() override { composite->destroyAllLayers(); }

    // Returns what execute() returned. The caller's results are replaced and not appended to, so
    // one Json::Value can serve several commands in a test without old answers showing up in later
    // checks.
    bool run(const std::string& query, Json::Value* results = nullptr)
    {
        Json::Value out(Json::arrayValue);
        const bool ok = composite->execute(parseJson(query), out);
        if (results)
            *results = out;
        return ok;
    }
    void create(const std::string& type, int id)
    {
        // A fatal assertion in a helper leaves only the helper. The test body runs on after a
        // failed creation, and a later service(id) or map(id) then gives null.
        ASSERT_TRUE(run("{\"createLayer\": {\"type\": \"" + type + "\", \"id\": " + std::to_string(id) + "}}"));
    }
    // Runs a query on one layer; its results come back.
    bool onLayer(int id, const std::string& query, Json::Value* results = nullptr)
    {
        // The query is spliced in as raw JSON, so it has to be a complete object with its own
        // braces. The layer's answer comes back wrapped in further arrays, which is why expected
        // texts look like [[[1]]].
        return run("{\"executeOnLayer\": {\"id\": " + std::to_string(id) + ", \"query\": " + query + "}}", results);
    }
    template <class Layer>
    Layer* layer(int id)
    {
        for (Compositing::IBaseLayer* l : composite->getAttachedLayers()) {
            // The first layer with the id ends the search, and the cast decides the result: null
            // means either that no attached layer has this id or that the one found is of another
            // type.
            if (l->getId() == id)
                return dynamic_cast<Layer*>(l);
        }
        return nullptr;
    }
    Map2D::Map2DLayer* map(int id) { return layer<Map2D::Map2DLayer>(id); }
    RecordingService* service(int id) { return layer<RecordingService>(id); }
    // Gives layer ids, not service ids, in the order in which the map layer holds its services.
    // The map layer must exist, as its pointer is used unchecked.
    std::vector<int> boundIds(int mapId)
    {
        std::vector<int> ids;
        for (Map2D::IMap2DTileService* s : map(mapId)->services())
            ids.push_back(s->getId());
        return ids;
    }

    std::unique_ptr<Compositing::Composite> composite;
};

TEST_F(Map2DLayerTest, ServicesBeforeTheLayerBindInReverseAndLaterOnesInCreationOrder)
{
    create("recording", 1);
    create("recording", 2);
    create(Map2D::Map2DLayer::kTypeName, 10);
    create("recording", 3);
    create("recording", 4);

    // Service ids follow the order of binding and not the layer ids. The new map layer goes back
    // from the newest service, so layer 2 gets service id 0 and layer 1 gets 1; layers 3 and 4
    // then arrive one by one and get 2 and 3.
    EXPECT_EQ((std::vector<int>{2, 1, 3, 4}), boundIds(10));
    EXPECT_EQ(0, service(2)->getServiceId());
    EXPECT_EQ(1, service(1)->getServiceId());
    EXPECT_EQ(2, service(3)->getServiceId());
    EXPECT_EQ(3, service(4)->getServiceId());
    // The counter holds the next id to give out, so after ids 0 to 3 it stands at 4.
    EXPECT_EQ(4, map(10)->serviceIdCounter());
    for (int id : {1, 2, 3, 4})
        EXPECT_TRUE(service(id)->flags & Map2D::IMap2DTileService::FlagBound) << id;
    EXPECT_NE(nullptr, map(10)->camera());

    // A second map layer finds every service taken and owns no camera; a service created
    // afterwards goes to the first map layer, which hears of it first.
    create(Map2D::Map2DLayer::kTypeName, 11);
    EXPECT_TRUE(boundIds(11).empty());
    EXPECT_EQ(nullptr, map(11)->camera());
    create("recording", 5);
    EXPECT_EQ((std::vector<int>{2, 1, 3, 4, 5}), boundIds(10));
    EXPECT_TRUE(boundIds(11).empty());
}

TEST_F(Map2DLayerTest, AttachmentTakesOnlyTheLastRunOfUnboundServices)
{
    create("recording", 1);
    create("plain", 2);
    create("recording", 3);
    create("recording", 4);
    create(Map2D::Map2DLayer::kTypeName, 10);
    // Going back from the map layer, services 4 and 3 are taken and the plain layer 2 ends the
    // run. Service 1 lies beyond it and stays unbound, although no other map layer holds it.
    EXPECT_EQ((std::vector<int>{4, 3}), boundIds(10));
    EXPECT_FALSE(service(1)->flags & Map2D::IMap2DTileService::FlagBound);
}

TEST_F(Map2DLayerTest, RemovalUnbindsAndForgetsTheServicesStatesAndTiles)
{
    create(Map2D::Map2DLayer::kTypeName, 10);
    create("recording", 1);
    create("recording", 2);
    Map2D::Map2DLayer* m = map(10);
    // States are keyed by service id: layers 1 and 2 were bound in that order and have service ids
    // 0 and 1. Indexing creates the missing entries, so no tiles need to be loaded for the test.
    m->serviceStates()[0];
    m->serviceStates()[1];
    m->drawList().emplace_back(new FakeTile(0, true));
    m->drawList().emplace_back(new FakeTile(1, true));

    // Destroying layer 1 must take away everything filed under service id 0, its state and its
    // tile, and leave what belongs to service id 1.
    ASSERT_TRUE(run(R"({"destroyLayer": {"id": 1}})"));
    EXPECT_EQ((std::vector<int>{2}), boundIds(10));
    EXPECT_EQ(0u, m->serviceStates().count(0));
    EXPECT_EQ(1u, m->serviceStates().count(1));
    ASSERT_EQ(1u, m->drawList().size());
    EXPECT_EQ(1, m->drawList()[0]->drawServiceId());

    // Ids are never given twice.
    create("recording", 3);
    // Id 0 is free again after the removal, yet the new service gets 2, so an id left over from a
    // destroyed service cannot come to mean another one.
    EXPECT_EQ(2, service(3)->getServiceId());
}

TEST_F(Map2DLayerTest, AServiceTakingABlockOfIdsKeepsTheNextServiceClearOfTheBlock)
{
    create(Map2D::Map2DLayer::kTypeName, 10);
    // This layer is put into the composite by hand because takesBlock has to be set before
    // binding. A service made by createLayer while a map layer exists is bound during that command
    // and would already have its id.
    auto* block = new RecordingService(1);
    block->takesBlock = true;
    block->setComposite(composite.get());
    composite->getAttachedLayers().push_back(block);
    composite->getLayers().push_back(block);
    map(10)->onLayerAdded(block);
    create("recording", 2);
    EXPECT_EQ(0, block->getServiceId());
    // The next service starts at 200, the returned value, and not at 100, where the service left
    // the counter it was given.
    EXPECT_EQ(200, service(2)->getServiceId());
}

TEST_F(Map2DLayerTest, CameraCommandsGoToTheCameraOfTheFirstMapLayerOnly)
{
    create("recording", 1);
    create(Map2D::Map2DLayer::kTypeName, 10);
    create(Map2D::Map2DLayer::kTypeName, 11);
    // A level other than 0 is planted so that the reset done by setPosition can be seen.
    service(1)->currentLevel = 6;

    Json::Value results;
    EXPECT_TRUE(onLayer(10, R"({"setPosition": {"x": 1000, "y": 2000, "zoom": 2}})"));
    EXPECT_EQ(0, service(1)->currentLevel) << "the next level choice is made afresh";
    ASSERT_TRUE(onLayer(10, R"({"getPosition": {}})", &results));
    EXPECT_NE(std::string::npos, testsupport::compactJson(results).find("\"x\":1000")) << results;
    // Layer 11 came second and owns no camera, so each camera command sent to it fails.
    for (const char* command : {"getPosition", "getRotation", "getDisplayBoundingBox", "setRotation"})
        EXPECT_FALSE(onLayer(11, std::string("{\"") + command + "\": {}}")) << command;

    // "camera-from-renderer" drops the camera for good.
    EXPECT_TRUE(onLayer(10, R"({"configure": {"camera-from-renderer": true}})"));
    EXPECT_EQ(nullptr, map(10)->camera());
    // Without a camera of its own the layer refuses camera commands and leaves input events
    // unhandled.
    EXPECT_FALSE(onLayer(10, R"({"setPosition": {"x": 0, "y": 0}})"));
    EXPECT_FALSE(map(10)->handleInput(Orvex::InputEvent{}));
}

TEST_F(Map2DLayerTest, EmptyConfigureResetsTheUpdateRateAndProjectionAndKeepsTheMapType)
{
    create("recording", 1);
    create(Map2D::Map2DLayer::kTypeName, 10);
    // An interval other than the default is set first, so that the return to 250 by an empty
    // configure is visible.
    ASSERT_TRUE(run(R"({"setLayerUpdateRate": {"id": 10, "update-rate": 1000}})"));
    ASSERT_EQ(nullptr, composite->getProjection());
    // Types recorded before this point are dropped, so that the list holds only what the configure
    // commands below pass on.
    service(1)->mapTypes.clear();

    EXPECT_TRUE(onLayer(10, R"({"configure": {}})"));
    EXPECT_EQ(250, map(10)->getUpdateInterval());
    EXPECT_TRUE(service(1)->mapTypes.empty()) << "without \"type\" the services keep theirs";
    EXPECT_TRUE(onLayer(10, R"({"configure": {"type": 2}})"));
    EXPECT_EQ((std::vector<int32_t>{2}), service(1)->mapTypes);
    ASSERT_NE(nullptr, composite->getProjection());
    EXPECT_EQ("EPSG:3857", composite->getProjection()->name);

    // The deprecated key still switches the whole composite, with a log line only.
    testsupport::StdoutCapture capture;
    Json::Value results;
    EXPECT_TRUE(onLayer(10, R"({"configure": {"projection": "EPSG:4326"}})", &results));
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: Map2DLayer configure, using deprecated \"projection\", use "
                                "composite command \"setProjection\" instead"))
        << capture.text();
    EXPECT_EQ("[]", testsupport::compactJson(results));
    EXPECT_EQ("EPSG:4326", composite->getProjection()->name);
    // The pointers are compared, not the names: the layer and the composite must refer to the same
    // projection object.
    EXPECT_EQ(composite->getProjection(), map(10)->projection());
}

TEST_F(Map2DLayerTest, ConfigureReadsItsKeysAndWarnsOfWrongTypes)
{
    create(Map2D::Map2DLayer::kTypeName, 10);
    // Each value is read back through its own getter below, so a key stored in the wrong place
    // would show up.
    ASSERT_TRUE(onLayer(10, R"({"configure": {"update-delta": 400, "blending-time": 100, "tile-load-max-query": 8,
        "visible-load-priority": 3, "hidden-load-priority": 1, "use-filtering": false,
        "child-tile-max-level-difference": 5, "name": "chart"}})"));
    Map2D::Map2DLayer* m = map(10);
    EXPECT_EQ(400, m->getUpdateInterval());
    EXPECT_EQ(100u, m->blendingTime());
    EXPECT_EQ(8, m->tileLoadLimit());
    EXPECT_EQ(3.0f, m->visibleLoadPriority());
    EXPECT_EQ(1.0f, m->hiddenLoadPriority());
    EXPECT_FALSE(m->useFiltering());
    EXPECT_EQ(5, m->childLevelDifference());
    EXPECT_EQ("chart", m->getName());

    testsupport::StdoutCapture capture;
    Json::Value results;
    // A wrong type is a warning and not a failure: the command still returns true. It also differs
    // from a missing key, since an empty configure puts the interval back to 250 while a value of
    // the wrong type leaves the 400 set earlier.
    EXPECT_TRUE(onLayer(10, R"({"configure": {"update-delta": "x"}})", &results));
    const std::vector<std::string> lines = capture.lines();
    // This must be a fatal check, because the lines are read by index below.
    ASSERT_GE(lines.size(), 2u) << capture.text();
    EXPECT_EQ("(GridalSDK) Info: The Map2DLayer command configure option 'update-delta' is deprecated. Please "
              "instead use the Composite command 'setLayerUpdateRate'.",
              lines[0]);
    // The logged prefix contains the full signature of configure(), so renaming the method or
    // changing its parameters changes this expected text too.
    EXPECT_EQ("(GridalSDK bool Map2D::Map2DLayer::configure(const ::Json::Value &, ::Json::Value &, ::Json::Value "
              "&)) Warning: value \"update-delta\" is defined but not of type isNumeric.",
              lines[1]);
    EXPECT_EQ(400, m->getUpdateInterval()) << "the earlier delta stays";
    EXPECT_EQ(R"([[[{"warning":"value \"update-delta\" is defined but not of type isNumeric."}]]])",
              testsupport::compactJson(results));
}

TEST_F(Map2DLayerTest, ReloadTilesSetsTheRequestOfTheChosenServices)
{
    create(Map2D::Map2DLayer::kTypeName, 10);
    create("recording", 1);
    create("recording", 2);
    struct Case {
        const char* params;
        int32_t first;
        int32_t second;
    };
    // The request is a set of bits: 1 for diffuse, 2 for mask, and 3 for both when neither option
    // is given. With both options set the mask wins and the result is 2, not 3. "id" is the layer
    // id: 2 picks the second service, whose service id is 1. An id that matches nothing changes no
    // service, yet the command succeeds.
    const Case cases[] = {
        {R"({})", 3, 3},
        {R"({"only-diffuse": true})", 1, 1},
        {R"({"only-mask": true})", 2, 2},
        {R"({"only-mask": true, "only-diffuse": true})", 2, 2},
        {R"({"id": 2, "only-diffuse": true})", 0, 1},
        {R"({"id": 7})", 0, 0},
    };
    for (const Case& c : cases) {
        // Both requests are cleared for each case, since a value left by the case before could
        // pass for a new one.
        service(1)->setReloadRequest(0);
        service(2)->setReloadRequest(0);
        EXPECT_TRUE(onLayer(10, std::string("{\"reloadTiles\": ") + c.params + "}")) << c.params;
        EXPECT_EQ(c.first, service(1)->getReloadRequest()) << c.params;
        EXPECT_EQ(c.second, service(2)->getReloadRequest()) << c.params;
    }
}

TEST_F(Map2DLayerTest, SetMapTypeReachesEveryServiceAndForgetsItsTiles)
{
    create(Map2D::Map2DLayer::kTypeName, 10);
    create("recording", 1);
    map(10)->serviceStates()[0];
    map(10)->drawList().emplace_back(new FakeTile(0, true));
    EXPECT_TRUE(onLayer(10, R"({"setMapType": {"type": 4}})"));
    // Only the last recorded type is checked, so calls made before this command do not matter.
    EXPECT_EQ(4, service(1)->mapTypes.back());
    EXPECT_TRUE(map(10)->serviceStates().empty());
    EXPECT_TRUE(map(10)->drawList().empty());
}

TEST_F(Map2DLayerTest, SetCameraMatricesStoresNothingUnlessAllThreeAreValid)
{
    create(Map2D::Map2DLayer::kTypeName, 10);
    Map2D::Map2DLayer* m = map(10);
    const std::string sixteen = "[1,0,0,0, 0,1,0,0, 0,0,1,0, 5,6,7,1]";
    const std::string fifteen = "[1,0,0,0, 0,1,0,0, 0,0,1,0, 5,6,7]";
    Json::Value results(Json::arrayValue);
    {
        testsupport::StdoutCapture capture;
        EXPECT_FALSE(m->execute(parseJson(R"({"setCameraMatrices": {"projection": )" + fifteen + R"(, "view": )" +
                                          sixteen + R"(, "viewport": [0, 0, 10, 10]}})"),
                                results));
        EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: setCameraMatrices : invalid projection matrix."))
            << capture.text();
    }
    EXPECT_FALSE(m->hasCameraMatrices());

    ASSERT_TRUE(m->execute(parseJson(R"({"setCameraMatrices": {"projection": )" + sixteen + R"(, "view": )" +
                                     sixteen + R"(, "viewport": [1, 2, 30, 40]}})"),
                           results));
    EXPECT_TRUE(m->hasCameraMatrices());
    // Elements 12 to 14 of the sixteen are 5, 6 and 7, so index 13 must read 6. The distinct
    // numbers would reveal a shifted copy.
    EXPECT_EQ(6.0, m->projectionMatrix()[13]);
    EXPECT_EQ(40, m->matrixViewport()[3]);

    // A bad viewport after good matrices changes nothing stored: three values, or an area
    // without width or height (which would divide the aspect by zero).
    for (const char* viewport : {"[0, 0, 10]", "[0, 0, 0, 10]", "[0, 0, 10, 0]", "[0, 0, -4, 10]"}) {
        // A new capture for each viewport keeps the warning of one case from satisfying the check
        // of the next.
        testsupport::StdoutCapture capture;
        // The projection sent here is valid and begins with 2, whereas the stored one begins with
        // 1. Reading 1 and the old width of 30 afterwards shows that all three values are checked
        // before any is stored.
        EXPECT_FALSE(m->execute(parseJson(R"({"setCameraMatrices": {"projection": [2,0,0,0, 0,2,0,0, 0,0,2,0, 0,0,0,1],
        "view": )" + sixteen + R"(, "viewport": )" + viewport + "}}"),
                                results))
            << viewport;
        EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: setCameraMatrices : invalid viewport values")) << viewport;
        EXPECT_EQ(1.0, m->projectionMatrix()[0]) << viewport;
        EXPECT_EQ(30, m->matrixViewport()[2]) << viewport;
    }
}

TEST_F(Map2DLayerTest, GetServicesAtAnswersTheServicesCoveringTheMapPoint)
{
    create(Map2D::Map2DLayer::kTypeName, 10);
    create("recording", 1);
    create("recording", 2);
    create("recording", 3);
    map(10)->setViewport(0, 0, 400, 200);
    service(1)->maxExtent = Map2D::ExtentBox{{0, 0, -1}, {200, 100, 1}};
    service(2)->maxExtent = Map2D::ExtentBox{{150, 60, -1}, {300, 300, 1}};
    // Service 3 has the same extent as service 1 but is hidden, so its absence from the answers
    // can only come from its visibility.
    service(3)->maxExtent = Map2D::ExtentBox{{0, 0, -1}, {200, 100, 1}};
    service(3)->setVisible(false);
    // Writes straight into the composite camera's matrix. Elements 0 and 5 scale the view
    // coordinates and 12 and 13 shift them, so a point (u, v) between -1 and 1 maps to (100 +
    // 1000u, 50 + 500v).
    double* m = composite->getCamera().inverseViewProjectionMatrix.m;
    for (int i = 0; i < 16; ++i)
        m[i] = 0.0;
    m[0] = 1000.0;
    m[5] = 500.0;
    m[12] = 100.0;
    m[13] = 50.0;

    // The centre of the viewport is the map point (M[12], M[13]).
    Json::Value results;
    // Pixel (200, 100) is the middle of the 400 x 200 viewport, so u and v are 0 and the point is
    // (100, 50). Service 1 covers it; service 2 starts only at x = 150.
    ASSERT_TRUE(onLayer(10, R"({"getServicesAt": {"x": 200, "y": 100}})", &results));
    EXPECT_EQ("[[[1]]]", testsupport::compactJson(results));
    // u = 0.1, v = 0.2 give (200, 150): only service 2.
    ASSERT_TRUE(onLayer(10, R"({"getServicesAt": {"x": 220, "y": 120}})", &results));
    EXPECT_EQ("[[[2]]]", testsupport::compactJson(results));
    // Nobody covers (-900, 50).
    EXPECT_FALSE(onLayer(10, R"({"getServicesAt": {"x": 0, "y": 100}})", &results));
    EXPECT_EQ("[]", testsupport::compactJson(results));

    EXPECT_FALSE(onLayer(10, R"({"getServicesAt": {"x": 1}})", &results));
    EXPECT_EQ(R"([[[{"error":"value \"y\" not defined or not of type isNumeric. This value is mandatory for this function."}]]])",
              testsupport::compactJson(results));
    EXPECT_FALSE(onLayer(10, R"({"getServicesAt": [1, 2]})", &results));
    EXPECT_EQ(R"([[[{"error":"trying to read from an array instead of an object."}]]])",
              testsupport::compactJson(results));

    // A service in degrees is asked in its own projection: the map point (100, 50) in metres
    // lies at about (0.0009, 0.00045) degrees.
    create("recording", 4);
    service(4)->projection = Convertion::Projection::find("EPSG:4326", 0);
    // The box is a narrow one around the converted point. Unconverted metres such as (100, 50)
    // would fall far outside it, so service 4 can appear in the answer only if the point was
    // converted to its projection.
    service(4)->maxExtent = Map2D::ExtentBox{{0.0008, 0.0004, -1}, {0.001, 0.0005, 1}};
    ASSERT_TRUE(onLayer(10, R"({"getServicesAt": {"x": 200, "y": 100}})", &results));
    EXPECT_EQ("[[[1,4]]]", testsupport::compactJson(results));
    ASSERT_TRUE(onLayer(10, R"({"getServicesAt": {"x": 220, "y": 120}})", &results));
    EXPECT_EQ("[[[2]]]", testsupport::compactJson(results));

    ASSERT_TRUE(onLayer(10, R"({"configure": {"camera-from-renderer": true}})"));
    testsupport::StdoutCapture capture;
    EXPECT_FALSE(onLayer(10, R"({"getServicesAt": {"x": 200, "y": 100}})", &results));
    EXPECT_TRUE(capture.hasLine("(GridalSDK bool Map2D::Map2DLayer::getServicesAt(const ::Json::Value &, ::Json::Value "
                                "&, ::Json::Value &)) Error: No input layer was constructed"))
        << capture.text();
}

TEST_F(Map2DLayerTest, LevelServicesAnswerFromTheFirstServiceAndZeroWithoutOne)
{
    create(Map2D::Map2DLayer::kTypeName, 10);
    Map2D::Map2DLayer* m = map(10);
    EXPECT_EQ(0, m->getMinLevel());
    EXPECT_EQ(0, m->getMaxLevel());
    EXPECT_EQ(0.0, m->getResolution(3));
    EXPECT_EQ(0, m->getLevelForResolution(1.0));
    EXPECT_EQ(0.0, m->getFinestResolution());
    EXPECT_EQ(0.0, m->getCoarsestResolution());

    create("recording", 1);
    EXPECT_EQ(10, m->getMaxLevel());
    EXPECT_EQ(0.25, m->getResolution(2));
    EXPECT_EQ(0.05, m->getFinestResolution());
    // In a metric projection the resolution is used as it is: 0.25 is level 2.
    service(1)->projection = Convertion::Projection::find("EPSG:3857", 0);
    // The level is put back to 0 before each question, so that every answer starts from the same
    // state and not from the level chosen before.
    service(1)->currentLevel = 0;
    EXPECT_EQ(2, m->getLevelForResolution(0.25));
    // In degrees, metres per pixel become degrees per pixel first.
    service(1)->projection = Convertion::Projection::find("EPSG:4326", 0);
    service(1)->currentLevel = 0;
    // The factor cancels out: 0.25 times the metres per degree, divided by the same constant, is
    // 0.25 degrees per pixel again and so level 2.
    EXPECT_EQ(2, m->getLevelForResolution(0.25 * Map2D::Map2DLayer::kMetresPerDegree));
    service(1)->currentLevel = 0;
    // With the flag cleared the same number is no longer divided. It is then taken as a far
    // coarser resolution than 0.25, and the answer drops to level 0.
    service(1)->flags &= ~static_cast<uint32_t>(Map2D::IMap2DTileService::FlagDegreeScaling);
    EXPECT_EQ(0, m->getLevelForResolution(0.25 * Map2D::Map2DLayer::kMetresPerDegree));

    // The camera's level comes through the same conversion; none without a camera.
    EXPECT_EQ(m->getLevelForResolution(m->camera()->zoom()), m->getCurrentLOD());
    ASSERT_TRUE(onLayer(10, R"({"configure": {"camera-from-renderer": true}})"));
    EXPECT_EQ(0, m->getCurrentLOD());
}

TEST_F(Map2DLayerTest, DrawListBecomesTilesWithASeparatorBeforeEachChangeOfService)
{
    create(Map2D::Map2DLayer::kTypeName, 10);
    create("recording", 1);
    Map2D::Map2DLayer* m = map(10);
    // The bound service is given id 3 to match three of the tiles. Ids 5 and 9 belong to no bound
    // service, and the tile of 5 is still expected in the list.
    service(1)->serviceId = 3;
    std::vector<FakeTile*> tiles;
    for (int id : {3, 3, 9, 5, 3}) {
        // The tile of service 9 cannot be drawn yet: it brings no separator either.
        tiles.push_back(new FakeTile(id, id != 9));
        m->drawList().emplace_back(tiles.back());
    }

    Render::RenderList list;
    Compositing::LayerFrameContext context;
    context.camera = &composite->getCamera();
    context.renderList = &list;
    m->render(context);

    const Render::Renderable* separator = &m->serviceSeparator();
    // Ids 3, 3, 9, 5, 3 become six items. No separator stands before the first tile or between the
    // two of service 3. The skipped 9 does not count as a change, so one separator, not two, lies
    // between 3 and 5. Both separators are the same renderable, owned by the layer.
    const std::vector<const Render::Renderable*> expected = {
        tiles[0]->renderable(), tiles[1]->renderable(), separator, tiles[3]->renderable(),
        separator,              tiles[4]->renderable()};
    // A fatal check, since the loop below reads the items by index up to the expected count.
    ASSERT_EQ(expected.size(), list.items.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i], list.items[i].renderable) << i;
        const bool isSeparator = expected[i] == separator;
        // Separators stand out by kind 13 and flag 1, while layer id and depth are the same as for
        // the tiles.
        EXPECT_EQ(isSeparator ? 13u : 0u, list.items[i].kind) << i;
        EXPECT_EQ(isSeparator ? 1u : 0u, list.items[i].flags) << i;
        EXPECT_EQ(10u, list.items[i].layerId) << i;
        EXPECT_EQ(1.0f, list.items[i].depth) << i;
    }
    // The flags of the single items are gathered in the list, so one separator is enough to set
    // this bit.
    EXPECT_EQ(1u, list.itemFlags & 1u);
    EXPECT_EQ(0xFFFFFCFFu | 0x10u, list.passMask);
    // Options are applied to every tile, also to that of service 9, which gave no item. The
    // pointers are still valid here because the layer's draw list keeps the tiles after rendering.
    for (FakeTile* tile : tiles)
        EXPECT_EQ(1, tile->applied);
}

} // namespace
