// The generic map layer in a composite, without GL: binding of services and input layers, its
// commands, the level it asks of a tile and the release of a removed service's tiles.
#include "Compositing/Composite.h"
#include "Compositing/LayerFrameContext.h"
#include "Compositing/LayerManager.h"
#include "Convertion/Projection.h"
#include "Map/BaseMapInputLayer.h"
#include "Map/MapLayer.h"
#include "Orvex/IProjection.h"
#include "Platform/Camera.h"
#include "TileServiceFixture.h"
#include "support/GridTileService.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cfloat>
#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::parseJson;

// A grid service whose tiles may or may not depend on the map type, with a URL-less request
// (its tiles never load), so that trees grow without a resource manager.
class TypedService : public testsupport::GridTileService {
public:
    // A level-0 tile is 2 units wide, which is exactly what gridCamera shows, so one tile at level
    // 0 fills the 256-pixel window.
    explicit TypedService(int32_t id) : GridTileService(id) { levelZeroSize = 2.0; }
    static Compositing::IBaseLayer* create(int32_t id) { return new TypedService(id); }
    // The type is stored whatever the answer, so a test can see that a service was told the new
    // type even though its tiles were kept. The answer says whether the tiles depend on the type,
    // which is what decides a reload.
    bool setMapType(int32_t type) override
    {
        mapType = type;
        return typeDependent;
    }
    bool typeDependent = false;
};

// A typed service with two sub-layers, each answering its own id, as a WMS or WMTS service does.
class TwoLayerService : public TypedService {
public:
    explicit TwoLayerService(int32_t id) : TypedService(id) {}
    static Compositing::IBaseLayer* create(int32_t id) { return new TwoLayerService(id); }
    int getSubLayerCount() override { return 2; }
    // The selection changes what getServiceId answers: after index 1 it is serviceId + 1. Code
    // that wants a sub-layer's id has to select first and ask afterwards.
    bool selectSubLayer(int index) override
    {
        current = index;
        return index >= 0 && index < 2;
    }
    int32_t getServiceId() const override { return serviceId + current; }
    // Answers for both sub-layers whatever the current selection is, unlike getServiceId.
    bool ownsServiceId(int32_t id) const override { return id == serviceId || id == serviceId + 1; }
    int current = 0;
};

// An input layer that leaves the camera alone and counts the hand-overs, so a test can tell a real
// take-over from a type that was merely stored.
class CountingInput : public Map::BaseMapInputLayer {
public:
    explicit CountingInput(int32_t id) : BaseMapInputLayer(id) {}
    static Compositing::IBaseLayer* create(int32_t id) { return new CountingInput(id); }
    void takeOverCamera(const Platform::Camera&) override { ++takeOvers; }
    int takeOvers = 0;
};

// An orthographic camera over [0, 2] x [0, 2] on a 256-pixel window: 2 / 256 world units a pixel.
Platform::Camera gridCamera()
{
    Platform::Camera camera;
    camera.viewportWidth = 256;
    camera.viewportHeight = 256;
    // Column-major: elements 12 and 13 shift x and y by -1 with a scale of 1, so world 0 lands on
    // -1 and world 2 on +1 in clip space.
    double projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
    double view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    camera.setMatrices(projection, view, true);
    return camera;
}

// Drives the layers as a client would, through JSON commands to a real composite, and then looks
// at the map layer's state directly. The map layer has id 10 in all tests because onMap and map()
// rely on that id.
class MapLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The projections have to exist before one is looked up by name below, and the layer types
        // have to be registered before a createLayer command can name them.
        testsupport::ensureProjections();
        Compositing::LayerManager& manager = Compositing::LayerManager::getInstance();
        manager.add("typed", &TypedService::create);
        manager.add("two-layer", &TwoLayerService::create);
        manager.add("counting-input", &CountingInput::create);
        manager.add(Map::MapLayer::kTypeName, &Map::MapLayer::create);
        composite = std::make_unique<Compositing::Composite>(9, 1);
        composite->setVisible(true);
        composite->setViewport(0, 0, 256, 256);
        composite->applyProjection(Convertion::Projection::find("EPSG:3857", 1));
    }
    // Runs before gtest deletes the fixture object, so the layers go while their composite is
    // still alive.
    void TearDown() override { composite->destroyAllLayers(); }

    // Answers what the composite's execute answers. The results are handed out on failure too, so
    // a test can look at the messages of a refused command.
    bool run(const std::string& query, Json::Value* results = nullptr)
    {
        Json::Value out(Json::arrayValue);
        const bool ok = composite->execute(parseJson(query), out);
        if (results)
            *results = out;
        return ok;
    }
    // The assertion inside a helper leaves the helper, not the test: after a failed creation the
    // test body goes on, and a later layer lookup gives null.
    void create(const std::string& type, int id, int priority = 0)
    {
        ASSERT_TRUE(run("{\"createLayer\": {\"type\": \"" + type + "\", \"id\": " + std::to_string(id) +
                        ", \"priority\": " + std::to_string(priority) + "}}"));
    }
    bool onMap(const std::string& query, Json::Value* results = nullptr)
    {
        return run("{\"executeOnLayer\": {\"id\": 10, \"query\": " + query + "}}", results);
    }
    // Looks a layer up by its id. The result is null both when no attached layer has the id and
    // when the layer found is not of the requested class.
    template <class Layer>
    Layer* layer(int id)
    {
        for (Compositing::IBaseLayer* l : composite->getAttachedLayers()) {
            if (l->getId() == id)
                return dynamic_cast<Layer*>(l);
        }
        return nullptr;
    }
    Map::MapLayer* map() { return layer<Map::MapLayer>(10); }
    TypedService* service(int id) { return layer<TypedService>(id); }
    // Gives layer ids in the order in which the map layer holds its services, so comparing the
    // vectors checks the order as well as the set.
    std::vector<int> boundIds()
    {
        std::vector<int> ids;
        for (Map2D::IMap2DTileService* s : map()->services())
            ids.push_back(s->getId());
        return ids;
    }
    // Updates the map layer alone, without a frame of the composite. The camera is passed by
    // address, so changes the layer makes to it are visible to the caller.
    void update(Platform::Camera& camera)
    {
        Compositing::LayerFrameContext context;
        context.camera = &camera;
        context.renderOptions = &composite->getRenderOptions();
        map()->update(context);
    }
    // The tile of the first node of a service's tree, or null. Callers hold it, so that a
    // replacement cannot be given the address of the tile it replaced.
    Foundation::SharedPtr<Map::MapTile> firstTile(int serviceId)
    {
        // The map is keyed by service id, not by the layer id used in the commands. A tree that
        // has not grown any children yet counts as having no tile.
        auto found = map()->serviceTiles().find(serviceId);
        if (found == map()->serviceTiles().end() || found->second.root.children.empty())
            return {};
        return found->second.root.children.front().tile;
    }

    std::unique_ptr<Compositing::Composite> composite;
};

// Before sorting, the services stand in reverse order of creation, 3, 2, 1, whether they were
// there when the map layer came or arrived later. After configure and an update they stand by
// ascending priority.
TEST_F(MapLayerTest, ServicesBindTheSameWhetherMadeBeforeOrAfterTheLayerAndConfigureSortsThem)
{
    // Priorities 5, 1, 3 for ids 1, 2, 3: sorted 2, 3, 1.
    struct Case {
        bool mapFirst;
        std::vector<int> bound;
    };
    for (const Case& c : {Case{false, {3, 2, 1}}, Case{true, {3, 2, 1}}}) {
        // Both cases share one composite and use the same layer ids, so the second has to start
        // from an empty one.
        composite->destroyAllLayers();
        if (c.mapFirst)
            create(Map::MapLayer::kTypeName, 10);
        create("typed", 1, 5);
        create("typed", 2, 1);
        create("typed", 3, 3);
        if (!c.mapFirst)
            create(Map::MapLayer::kTypeName, 10);
        EXPECT_EQ(c.bound, boundIds()) << c.mapFirst;
        ASSERT_TRUE(onMap("{\"configure\": {}}"));
        Platform::Camera camera = gridCamera();
        update(camera);
        EXPECT_EQ((std::vector<int>{2, 3, 1}), boundIds()) << c.mapFirst;
        // The draw order counts from 1 along the sorted list: id 2 with priority 1 comes first, id
        // 1 with priority 5 comes third.
        EXPECT_EQ(1, service(2)->drawOrder);
        EXPECT_EQ(3, service(1)->drawOrder);
    }
}

TEST_F(MapLayerTest, ConfigureReadsItsKeysNarrowsNumbersAndSwitchesTheInputLayers)
{
    create("counting-input", 5);
    create(Map::MapLayer::kTypeName, 10);
    // Without the renderer's camera the input type is 0 and the input layer is shown. With it the
    // type becomes -1 and the input layer is hidden.
    ASSERT_TRUE(onMap("{\"configure\": {\"camera-from-renderer\": false}}"));
    EXPECT_EQ(0, map()->inputType());
    EXPECT_TRUE(layer<CountingInput>(5)->isVisible());
    ASSERT_TRUE(onMap("{\"configure\": {\"camera-from-renderer\": true}}"));
    EXPECT_EQ(-1, map()->inputType());
    EXPECT_FALSE(layer<CountingInput>(5)->isVisible());

    struct Case {
        const char* keys;
        uint64_t blendingTime;
        int32_t type;
        int32_t inputType;
        float priority;
    };
    // Fractions are cut off, not rounded: 250.7 gives 250. Values outside the target type stop at
    // its limits: -40 becomes 0 for the unsigned time, 1e12 becomes INT_MAX and 1e300 becomes
    // FLT_MAX. A plain cast of such doubles would be undefined behaviour.
    const Case cases[] = {
        {R"({"blending-time": 250.7, "type": 2, "input-type": 3, "resource-priority": 5})", 250, 2, 3, 5.0f},
        {R"({"blending-time": -40, "type": 1e12, "input-type": -1e12, "resource-priority": 1e300})", 0, INT_MAX,
         INT_MIN, FLT_MAX},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(onMap(std::string("{\"configure\": ") + c.keys + "}")) << c.keys;
        EXPECT_EQ(c.blendingTime, map()->blendingTime()) << c.keys;
        EXPECT_EQ(c.type, map()->mapType()) << c.keys;
        EXPECT_EQ(c.inputType, map()->inputType()) << c.keys;
        EXPECT_EQ(c.priority, map()->resourcePriority()) << c.keys;
    }

    // A key of the wrong type warns, keeps its value, and the rest still runs.
    Json::Value results;
    // The command still answers true; the bad key shows up in the results alone.
    ASSERT_TRUE(onMap(R"({"configure": {"blending-time": "fast", "clear-depth": true}})", &results));
    EXPECT_EQ(R"([[[{"warning":"value \"blending-time\" is defined but not of type isNumeric."}]]])",
              testsupport::compactJson(results));
    // The 0 is left over from the -40 of the second case above.
    EXPECT_EQ(0u, map()->blendingTime());
    EXPECT_TRUE(map()->clearDepth());
}

TEST_F(MapLayerTest, TheDeprecatedProjectionKeyIsLoggedAndBecomesTheCompositesProjection)
{
    create(Map::MapLayer::kTypeName, 10);
    // The capture has to exist before the command runs, since the warning is written while
    // configure is executed.
    testsupport::StdoutCapture capture;
    ASSERT_TRUE(onMap(R"({"configure": {"target-projection": "EPSG:4326"}})"));
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: MapLayer configure, using deprecated \"projection\", use "
                                "composite command \"setProjection\" instead"))
        << capture.text();
    ASSERT_NE(nullptr, composite->getProjection());
    EXPECT_EQ("EPSG:4326", composite->getProjection()->name);
    // Compares the objects, not the names: the map layer works with the very projection the
    // composite holds.
    EXPECT_EQ(composite->getProjection(), map()->projection());
}

// Tells the two services apart by object identity: a kept tile is the same object after the type
// change, a reloaded one is a different object.
TEST_F(MapLayerTest, SetMapTypeReloadsOnlyTheServicesWhoseTilesDependOnIt)
{
    create("typed", 1);
    create("typed", 2);
    create(Map::MapLayer::kTypeName, 10);
    service(2)->typeDependent = true;
    Platform::Camera camera = gridCamera();
    // The first update grows the trees; without it there would be no tiles to compare.
    update(camera);
    Foundation::SharedPtr<Map::MapTile> kept = firstTile(service(1)->serviceId);
    Foundation::SharedPtr<Map::MapTile> replaced = firstTile(service(2)->serviceId);
    ASSERT_NE(nullptr, kept.get());
    ASSERT_NE(nullptr, replaced.get());

    // The same type changes nothing; {} is type 0 again after type 4.
    for (const char* query : {R"({"setMapType": {"type": 0}})", R"({"setMapType": {"type": 4}})"}) {
        ASSERT_TRUE(onMap(query));
        update(camera);
    }
    EXPECT_EQ(4, service(1)->mapType);
    EXPECT_EQ(kept, firstTile(service(1)->serviceId));
    EXPECT_NE(replaced, firstTile(service(2)->serviceId));
    // Taken again so that the last comparison is against the tile made for type 4, not against the
    // one from the start.
    replaced = firstTile(service(2)->serviceId);
    ASSERT_TRUE(onMap(R"({"setMapType": {}})"));
    update(camera);
    EXPECT_EQ(0, service(1)->mapType);
    EXPECT_NE(replaced, firstTile(service(2)->serviceId));
}

TEST_F(MapLayerTest, SubLayersOfOneServiceKeepTheirOwnTiles)
{
    create("two-layer", 1);
    create(Map::MapLayer::kTypeName, 10);
    Platform::Camera camera = gridCamera();
    update(camera);
    // Reads the field instead of calling getServiceId, whose answer depends on the sub-layer the
    // update selected last.
    const int32_t first = service(1)->serviceId;
    Foundation::SharedPtr<Map::MapTile> a = firstTile(first);
    Foundation::SharedPtr<Map::MapTile> b = firstTile(first + 1);
    ASSERT_NE(nullptr, a.get());
    ASSERT_NE(nullptr, b.get()) << "the second sub-layer took the first one's tree";
    // Each tile's key has to carry the id of its own sub-layer, or both would ask for the same
    // data.
    EXPECT_EQ(first, a->key.key.serviceId);
    EXPECT_EQ(first + 1, b->key.key.serviceId);
    EXPECT_NE(a, b);
}

TEST_F(MapLayerTest, SetInputTypeAnswersWhetherAnInputLayerTookItOver)
{
    create("counting-input", 5);
    create(Map::MapLayer::kTypeName, 10);
    auto* input = layer<CountingInput>(5);
    // Gives the input layer type 2, so that of the types tried below 2 alone finds a layer.
    ASSERT_TRUE(run(R"({"executeOnLayer": {"id": 5, "query": {"configure": {"type": 2}}}})"));

    struct Case {
        const char* query;
        bool answer;
        int32_t stored;
        int takeOvers;
    };
    // The rows run in order on one map layer and build on each other. Storing the type and finding
    // a layer are separate: 7 is stored with the answer false. The take-over count is a running
    // total, so it stays 1 in the last row, where the missing type means 0.
    const Case cases[] = {
        {R"({"setInputType": {"type": 0}})", false, 0, 0},  // the current type
        {R"({"setInputType": {"type": 7}})", false, 7, 0},  // no layer has it, yet it is stored
        {R"({"setInputType": {"type": 2}})", true, 2, 1},
        {R"({"setInputType": {}})", false, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.answer, onMap(c.query)) << c.query;
        EXPECT_EQ(c.stored, map()->inputType()) << c.query;
        EXPECT_EQ(c.takeOvers, input->takeOvers) << c.query;
    }
    // The last row left the type at 0, which layer 5 with its type 2 does not match.
    EXPECT_FALSE(input->isVisible());
}

TEST_F(MapLayerTest, CameraMatricesThatWouldDivideByZeroOrAreNoNumbersAreRefused)
{
    create(Map::MapLayer::kTypeName, 10);
    const std::string identity = "[1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]";
    const std::string good = "{\"setCameraMatrices\": {\"projection\": " + identity + ", \"view\": " + identity +
                             ", \"viewport\": [0, 0, 200, 100]}}";
    // Valid matrices go in first, so that the refusals below have something they could wrongly
    // overwrite.
    ASSERT_TRUE(onMap(good));
    ASSERT_TRUE(map()->hasCameraMatrices());

    const char* projectionMessage = "(GridalSDK) Warning: setCameraMatrices : invalid projection matrix.";
    const char* viewMessage = "(GridalSDK) Warning: setCameraMatrices : invalid view matrix";
    const char* viewportMessage = "(GridalSDK) Warning: setCameraMatrices : invalid viewport values";
    struct Case {
        std::string projection;
        std::string view;
        std::string viewport;
        const char* message;
    };
    // Each row spoils one thing: a missing element, an object in place of an array, a zero in one
    // of the first three diagonal elements, an element that is no number, or a viewport whose
    // width or height is not positive, that is too short or that holds a boolean.
    const Case cases[] = {
        {"[1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0]", identity, "[0,0,1,1]", projectionMessage},
        {"{\"m0\": 1}", identity, "[0,0,1,1]", projectionMessage},
        {"[0,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]", identity, "[0,0,1,1]", projectionMessage},
        {"[1,0,0,0, 0,0,0,0, 0,0,1,0, 0,0,0,1]", identity, "[0,0,1,1]", projectionMessage},
        {"[1,0,0,0, 0,1,0,0, 0,0,0,0, 0,0,0,1]", identity, "[0,0,1,1]", projectionMessage},
        {"[1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,\"1\"]", identity, "[0,0,1,1]", projectionMessage},
        {identity, "[1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,null]", "[0,0,1,1]", viewMessage},
        {identity, identity, "[0,0,0,100]", viewportMessage},
        {identity, identity, "[0,0,200,-1]", viewportMessage},
        {identity, identity, "[0,0,200]", viewportMessage},
        {identity, identity, "[0,0,true,100]", viewportMessage},
    };
    for (const Case& c : cases) {
        // A new capture for each row, so that the message of an earlier row cannot satisfy this
        // one.
        testsupport::StdoutCapture capture;
        EXPECT_FALSE(onMap("{\"setCameraMatrices\": {\"projection\": " + c.projection + ", \"view\": " + c.view +
                           ", \"viewport\": " + c.viewport + "}}"))
            << c.projection << " " << c.view << " " << c.viewport;
        EXPECT_TRUE(capture.hasLine(c.message)) << capture.text();
        // The earlier matrices stay.
        EXPECT_EQ(200, map()->matrixViewport()[2]);
        // Storing has to wait until all three parts are checked. A layer that stored them one by
        // one would have taken over the 0 of the third row here before refusing a later part.
        EXPECT_EQ(1.0, map()->projectionMatrix()[0]);
        EXPECT_EQ(1.0, map()->viewMatrix()[15]);
    }

    // Taken over by every update as an orthographic camera.
    Platform::Camera camera;
    // This camera starts with its defaults, so the values below come from the stored matrices: the
    // aspect is 200 / 100 = 2, and an identity projection shows -1 to 1, a width of 2.
    update(camera);
    EXPECT_TRUE(camera.isOrthographic());
    EXPECT_EQ(200, camera.viewportWidth);
    EXPECT_DOUBLE_EQ(2.0, camera.aspect);
    EXPECT_DOUBLE_EQ(2.0, camera.orthoSize[0]);
}

TEST_F(MapLayerTest, DesiredLevelFollowsTheViewingAngleAndADegenerateCameraAsksForTheCoarsest)
{
    create("typed", 1);
    create(Map::MapLayer::kTypeName, 10);
    TypedService& grid = *service(1);
    // Keeps the finest level well above the expected 5, so that the limit cannot hide a level that
    // comes out too fine.
    grid.maxLod = 10;
    // A pixel of the camera is 2 / 256 units: level 0; the factor brings it to level 5.
    grid.lodFactor = static_cast<float>(grid.resolution(5) / (2.0 / 256.0));
    // A node made by hand: desiredLevel is called directly, so neither a grown tree nor a loaded
    // tile is needed.
    Map::MapLayer::TileNode node;
    Map2D::TileEntry key;
    key.key.set(0, 0, 0, grid.serviceId);
    const double bounds[4] = {0.0, 0.0, 1.0, 1.0};
    std::copy(bounds, bounds + 4, key.key.bounds);
    node.tile.reset(new Map::MapTile(9, key));

    struct Case {
        bool angle;
        Platform::Vector3 eye;
        int viewport;
        int32_t level;
    };
    // The tile covers [0, 1] x [0, 1]. The eye at x = 2 is 1 unit beyond its edge at x = 1 and 1
    // unit high, hence the 45 degrees. Seen at that angle a pixel covers about twice the size,
    // which costs one level, 5 to 4. Without the flag the same eye stays at 5.
    const Case cases[] = {
        {false, {0.5, 0.5, 1.0}, 256, 5},
        {true, {0.5, 0.5, 1.0}, 256, 5},   // straight above: b = 0.99
        {true, {0.5, 0.5, 0.0}, 256, 5},   // on the tile: no angle at all, not the finest level
        {true, {2.0, 0.5, 1.0}, 256, 4},   // 45 degrees: b = 1.99, twice the size
        {false, {2.0, 0.5, 1.0}, 256, 5},
        {false, {0.5, 0.5, 1.0}, 0, 0},    // no viewport: the coarsest level
    };
    for (const Case& c : cases) {
        // The service is shared by all rows, so the flag has to be cleared explicitly; otherwise
        // the rows after an angle row would inherit it.
        if (c.angle)
            grid.flags |= Map2D::IMap2DTileService::FlagLodUsingAngle;
        else
            grid.flags &= ~static_cast<uint32_t>(Map2D::IMap2DTileService::FlagLodUsingAngle);
        Platform::Camera camera = gridCamera();
        camera.viewportWidth = c.viewport;
        camera.viewportHeight = c.viewport;
        EXPECT_EQ(c.level, map()->desiredLevel(camera, c.eye, node, grid))
            << c.angle << " " << c.eye.x << " " << c.eye.z << " " << c.viewport;
    }
}

TEST_F(MapLayerTest, ARemovedServiceTakesItsTreesAlongAndTheLevelServicesFallBack)
{
    create("typed", 1);
    create("typed", 2);
    create(Map::MapLayer::kTypeName, 10);
    Platform::Camera camera = gridCamera();
    update(camera);
    // Read before the layer is destroyed, because afterwards the lookup by layer id gives null.
    const int32_t removedId = service(1)->serviceId;
    ASSERT_EQ(1u, map()->serviceTiles().count(removedId));
    ASSERT_TRUE(run(R"({"destroyLayer": {"id": 1}})"));
    EXPECT_EQ(0u, map()->serviceTiles().count(removedId));
    EXPECT_EQ(1u, map()->serviceTiles().count(service(2)->serviceId));

    ASSERT_TRUE(run(R"({"destroyLayer": {"id": 2}})"));
    EXPECT_TRUE(map()->serviceTiles().empty());
    // With no service left the resolutions run from 0 to DBL_MAX, a range that limits nothing, and
    // the deepest level is 0.
    EXPECT_EQ(0.0, map()->getFinestResolution());
    EXPECT_EQ(DBL_MAX, map()->getCoarsestResolution());
    EXPECT_EQ(0, map()->getMaxLevel());
}

} // namespace
