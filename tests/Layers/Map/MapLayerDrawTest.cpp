// The generic map layer's tile tree and drawing on a real device, renderer and resource
// manager: grid services in a composite whose tiles the test serves by URL, one frame at a time.
#include "MapTileFixture.h"

#include "Compositing/Composite.h"
#include "Compositing/LayerFrameContext.h"
#include "Compositing/LayerManager.h"
#include "Convertion/Projection.h"
#include "Map/MapLayer.h"
#include "Render/IDevice.h"
#include "Render/RenderCommand.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "TileServiceFixture.h"
#include "support/CallbackRecorder.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace maptiletest {
namespace {

const std::array<float, 4> kBlack = {0.0f, 0.0f, 0.0f, 1.0f};

// The grid kind with the shared configuration keys as its "configure".
class ConfigurableGrid : public testsupport::GridTileService {
public:
    static constexpr const char* kTypeName = "configurable-grid";
    explicit ConfigurableGrid(int32_t id) : GridTileService(id) {}
    static Compositing::IBaseLayer* create(int32_t id) { return new ConfigurableGrid(id); }
    void registerCommands() override { addKindCommand("configure", &ConfigurableGrid::configureShared); }
    bool configureShared(const Json::Value& params, Json::Value& answer, Json::Value& results)
    {
        std::set<std::string> consumed;
        return configure_check(params, answer, results, consumed);
    }
};

std::string solid(uint8_t r, uint8_t g, uint8_t b)
{
    return MapTileFixture::rawImage(1, 1, 1, {r, g, b});
}

class MapLayerDraw : public MapTileFixture {
protected:
    void SetUp() override
    {
        MapTileFixture::SetUp();
        testsupport::GridTileService::registerKind();
        Compositing::LayerManager::getInstance().add(ConfigurableGrid::kTypeName, &ConfigurableGrid::create);
        Compositing::LayerManager::getInstance().add(Map::MapLayer::kTypeName, &Map::MapLayer::create);
        composite = std::make_unique<Compositing::Composite>(owner, 1);
        composite->setVisible(true);
        composite->setViewport(0, 0, kWidth, kHeight);
        composite->applyProjection(Convertion::Projection::find("EPSG:3857", 1));
        // The grid world [0, 2] x [0, 2] fills the window.
        double projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
        double view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        mapCamera.viewportWidth = kWidth;
        mapCamera.viewportHeight = kHeight;
        mapCamera.setMatrices(projection, view, true);
    }
    void TearDown() override
    {
        composite->destroyAllLayers();
        composite.reset();
        MapTileFixture::TearDown();
    }

    bool run(const std::string& query)
    {
        Json::Value out(Json::arrayValue);
        return composite->execute(testsupport::parseJson(query), out);
    }
    // A grid service whose tiles are "<prefix>/level/x/y", showing `level` for this camera.
    testsupport::GridTileService& addService(int id, int priority, const std::string& prefix, int level,
                                             const std::string& name = "", const std::string& type = "grid")
    {
        EXPECT_TRUE(run("{\"createLayer\": {\"type\": \"" + type + "\", \"id\": " + std::to_string(id) +
                        ", \"priority\": " + std::to_string(priority) + ", \"name\": \"" + name + "\"}}"));
        testsupport::GridTileService* grid = nullptr;
        for (Compositing::IBaseLayer* layer : composite->getAttachedLayers()) {
            if (layer->getId() == id)
                grid = dynamic_cast<testsupport::GridTileService*>(layer);
        }
        grid->levelZeroSize = 2.0;
        grid->maxLod = 6;
        grid->maxExtent = Map2D::ExtentBox{{0.0, 0.0, -1.0}, {2.0, 2.0, 1.0}};
        grid->urlTemplates[0] = {prefix + "/%l/%x/%y"};
        // The eye lies in the plane of the tiles: with the viewing angle every tile but the one
        // under it would be as coarse as can be.
        grid->flags &= ~static_cast<uint32_t>(Map2D::IMap2DTileService::FlagLodUsingAngle);
        // A pixel is 2 / kWidth units; the factor makes it ask for `level`.
        grid->lodFactor = static_cast<float>(grid->resolution(level) / (2.0 / kWidth));
        return *grid;
    }
    Map::MapLayer& addMap()
    {
        EXPECT_TRUE(run(R"({"createLayer": {"type": "Map", "id": 10}})"));
        EXPECT_TRUE(run(R"({"executeOnLayer": {"id": 10, "query": {"configure": {"blending-time": 0}}}})"));
        for (Compositing::IBaseLayer* layer : composite->getAttachedLayers()) {
            if (auto* map = dynamic_cast<Map::MapLayer*>(layer))
                return *map;
        }
        ADD_FAILURE() << "no map layer";
        return *static_cast<Map::MapLayer*>(nullptr);
    }
    // One update and render of the map layer; the render list is kept in `list`.
    void frame(Map::MapLayer& map)
    {
        Compositing::LayerFrameContext context;
        context.camera = &mapCamera;
        context.renderOptions = &options;
        map.update(context);
        list.clear();
        context.renderList = &list;
        map.render(context);
    }
    // Every URL asked for and not answered yet (the manager hands a few jobs a step to the source).
    std::vector<std::string> pendingUrls()
    {
        for (size_t before = 0, round = 0; round < 10 && (round == 0 || source->pending.size() != before); ++round) {
            before = source->pending.size();
            manager().update(-1, true);
        }
        std::vector<std::string> urls;
        for (const auto& job : source->pending)
            urls.push_back(job->options.url);
        std::sort(urls.begin(), urls.end());
        return urls;
    }
    // "level/x/y" of each drawn tile, in drawing order; "clear <flags>" for each depth clear.
    std::vector<std::string> drawn()
    {
        std::vector<std::string> names;
        for (const Render::RenderItem& item : list.items) {
            if (dynamic_cast<Render::RenderCommand*>(item.renderable)) {
                names.push_back("clear " + std::to_string(item.flags));
                continue;
            }
            for (const Map::MapLayer::TilePtr& tile : lastActive) {
                if (tile->renderable == item.renderable)
                    names.push_back(std::to_string(tile->key.key.level) + "/" + std::to_string(tile->key.key.x) +
                                    "/" + std::to_string(tile->key.key.y));
            }
        }
        return names;
    }
    std::vector<std::string> drawnAfter(Map::MapLayer& map)
    {
        frame(map);
        lastActive = map.activeTiles();
        return drawn();
    }

    // The map layer's answers to a query, run as a host runs it on the layer; the composite's
    // camera is the one the map was drawn with.
    Json::Value ask(Map::MapLayer& map, const std::string& query, bool expected = true)
    {
        composite->getCamera() = mapCamera;
        Json::Value results(Json::arrayValue);
        EXPECT_EQ(expected, map.execute(testsupport::parseJson(query), results)) << query;
        return results;
    }

    std::unique_ptr<Compositing::Composite> composite;
    Platform::Camera mapCamera;
    Compositing::RenderOptions options;
    Render::RenderList list;
    std::vector<Map::MapLayer::TilePtr> lastActive;
};

using Names = std::vector<std::string>;

TEST_F(MapLayerDraw, AParentStaysUntilAllChildrenSettleAndAFailedChildLeavesAHole)
{
    addService(1, 0, "a", 2);
    Map::MapLayer& map = addMap();

    frame(map);
    EXPECT_EQ((Names{"a/0/0/0"}), pendingUrls());
    serve({{"a/0/0/0", solid(255, 0, 0)}});
    EXPECT_EQ((Names{"0/0/0"}), drawnAfter(map));
    EXPECT_EQ((Names{"a/1/0/0", "a/1/0/1", "a/1/1/0", "a/1/1/1"}), pendingUrls());

    // Three children arrived, one is still loading: the parent stays in their place and no
    // grandchild is asked for.
    decodeOnly({{"a/1/0/0", solid(0, 255, 0)}, {"a/1/1/0", solid(0, 255, 0)}, {"a/1/0/1", solid(0, 255, 0)}});
    activate();
    EXPECT_EQ((Names{"0/0/0"}), drawnAfter(map));
    EXPECT_EQ((Names{"a/1/1/1"}), pendingUrls());

    // The last one fails: its area is empty, its siblings are drawn and refined (and so is it:
    // a sparse pyramid may hold finer tiles where one is missing).
    serve({});
    EXPECT_EQ((Names{"1/0/0", "1/0/1", "1/1/0"}), drawnAfter(map));
    const Names grandchildren = pendingUrls();
    EXPECT_EQ(16u, grandchildren.size());
    for (const std::string& url : grandchildren)
        EXPECT_EQ(0u, url.rfind("a/2/", 0)) << url;
}

TEST_F(MapLayerDraw, OneCallbackAFrameReportsEveryServiceWhoseLoadingStateChanged)
{
    testsupport::CallbackRecorder& recorder = testsupport::CallbackRecorder::instance();
    addService(3, 1, "a", 0, "aerial");
    testsupport::GridTileService& labels = addService(4, 2, "b", 0, "labels");
    Map::MapLayer& map = addMap();
    ASSERT_TRUE(run(R"({"executeOnLayer": {"id": 10, "query": {"configure": {}}}})"));
    recorder.take();

    std::vector<std::string> frames;
    auto next = [&] {
        frame(map);
        std::string text;
        for (const Json::Value& value : recorder.take())
            text += testsupport::compactJson(value);
        frames.push_back(text);
    };
    next();
    // The labels arrive first: only they change.
    decodeOnly({{"b/0/0/0", solid(0, 255, 0)}});
    activate();
    next();
    next();
    // The aerial tile arrives in the frame in which the labels ask for finer tiles.
    serve({{"a/0/0/0", solid(255, 0, 0)}});
    labels.lodFactor = static_cast<float>(labels.resolution(1) / (2.0 / kWidth));
    next();
    const std::vector<std::string> expected = {
        R"({"action":"loadingInformation","loadingInProgress":{"id":[3,4],"name":["aerial","labels"]}})",
        R"({"action":"loadingInformation","loadingComplete":{"id":[4],"name":["labels"]}})",
        "",
        R"({"action":"loadingInformation","loadingComplete":{"id":[3],"name":["aerial"]},)"
        R"("loadingInProgress":{"id":[4],"name":["labels"]}})",
    };
    EXPECT_EQ(expected, frames);
}

TEST_F(MapLayerDraw, LevelsBelowTheFirstShownOneAreNeverRequested)
{
    testsupport::GridTileService& grid = addService(1, 0, "a", 2);
    grid.minDisplayLod = 2;
    Map::MapLayer& map = addMap();
    frame(map);
    serve({{"a/0/0/0", solid(255, 0, 0)}});
    frame(map);
    const Names urls = pendingUrls();
    EXPECT_EQ(16u, urls.size());
    for (const std::string& url : urls)
        EXPECT_EQ(0u, url.rfind("a/2/", 0)) << url;
}

TEST_F(MapLayerDraw, ServicesAreSeparatedByADepthClearAndTheHigherPriorityDrawsOnTop)
{
    addService(1, 2, "top", 0);
    addService(2, 1, "bottom", 0);
    Map::MapLayer& map = addMap();
    ASSERT_TRUE(run(R"({"executeOnLayer": {"id": 10, "query": {"configure": {}}}})"));
    frame(map);
    serve({{"top/0/0/0", solid(0, 255, 0)}, {"bottom/0/0/0", solid(255, 0, 0)}});
    EXPECT_EQ((Names{"0/0/0", "clear 1", "0/0/0"}), drawnAfter(map));
    EXPECT_EQ(1u, list.itemFlags & 1u);
    // The second tile is the higher priority's.
    EXPECT_EQ(lastActive.back()->key.key.serviceId, [&] {
        for (Map2D::IMap2DTileService* s : map.services())
            if (s->getId() == 1)
                return s->serviceId;
        return -1;
    }());

    drawFrame(list, options, kBlack, gridCamera());
    const std::array<uint8_t, 4> centre = pixelAt(kWidth / 2, kHeight / 2);
    EXPECT_LT(centre[0], 16) << int(centre[0]);
    EXPECT_GT(centre[1], 240) << int(centre[1]);

    ASSERT_TRUE(run(R"({"executeOnLayer": {"id": 10, "query": {"configure": {"clear-depth": true}}}})"));
    EXPECT_EQ((Names{"0/0/0", "clear 1", "0/0/0", "clear 0"}), drawnAfter(map));

    // One service alone has no clear between tiles.
    ASSERT_TRUE(run(R"({"destroyLayer": {"id": 2}})"));
    EXPECT_EQ((Names{"0/0/0", "clear 0"}), drawnAfter(map));
}

TEST_F(MapLayerDraw, RaysHitTheDrawnTilesAndNameTheirService)
{
    addService(7, 0, "a", 1);
    Map::MapLayer& map = addMap();
    frame(map);
    serve({{"a/0/0/0", solid(255, 0, 0)}});
    frame(map);
    // One child fails: no tile is drawn there, so nothing is hit there.
    serve({{"a/1/0/0", solid(0, 255, 0)}, {"a/1/1/0", solid(0, 255, 0)}, {"a/1/0/1", solid(0, 255, 0)}});
    frame(map);

    struct Case {
        Platform::Vector3 origin;
        Platform::Vector3 direction;
        bool hit;
    };
    const Case cases[] = {
        {{0.5, 0.5, 10.0}, {0.0, 0.0, -1.0}, true},
        {{1.5, 0.5, 10.0}, {0.0, 0.0, -1.0}, true},
        {{0.0, 0.5, 10.0}, {0.1, 0.0, -1.0}, true},   // slanted
        {{1.5, 1.5, 10.0}, {0.0, 0.0, -1.0}, false},  // over the failed tile
        {{0.5, 0.5, 10.0}, {0.0, 0.0, 1.0}, false},   // away from the map
        {{5.0, 5.0, 10.0}, {0.0, 0.0, -1.0}, false},  // beside it
    };
    for (const Case& c : cases) {
        Services::RayHit hit;
        EXPECT_EQ(c.hit, map.intersectRay(c.origin, c.direction, hit)) << c.origin.x << " " << c.origin.y;
        if (!c.hit)
            continue;
        EXPECT_EQ(7, hit.layerId);
        EXPECT_NEAR(0.0, hit.point.z, 1e-6);
        EXPECT_NEAR(10.0, hit.distance, 0.1);
    }
    // Without a map geometry there are no heights to sample.
    Platform::Vector3 point;
    Services::HeightSample sample;
    sample.point = &point;
    EXPECT_FALSE(map.sampleHeight({0.5, 0.5, 0.0}, sample));
}

TEST_F(MapLayerDraw, AReloadBlanksTheMapWhileARefreshKeepsTheOldImages)
{
    testsupport::GridTileService& grid = addService(1, 0, "a", 0);
    Map::MapLayer& map = addMap();
    frame(map);
    serve({{"a/0/0/0", solid(255, 0, 0)}});
    ASSERT_EQ((Names{"0/0/0"}), drawnAfter(map));

    // A refresh asked by the service: the same tile loads again and stays drawn meanwhile.
    grid.setReloadRequest(1);
    frame(map);
    EXPECT_EQ((Names{"0/0/0"}), drawnAfter(map));
    EXPECT_EQ((Names{"a/0/0/0"}), pendingUrls());
    serve({{"a/0/0/0", solid(0, 0, 255)}});
    EXPECT_EQ((Names{"0/0/0"}), drawnAfter(map));

    ASSERT_TRUE(run(R"({"executeOnLayer": {"id": 10, "query": {"reloadTiles": {}}}})"));
    EXPECT_EQ(Names{}, drawnAfter(map));
    serve({{"a/0/0/0", solid(0, 255, 0)}});
    EXPECT_EQ((Names{"0/0/0"}), drawnAfter(map));

    // Asked of the tile service itself, as the application does after new servers: its tiles
    // load again, the old ones drawn meanwhile.
    ASSERT_TRUE(run(R"({"executeOnLayer": {"id": 1, "query": {"reloadTiles": null}}})"));
    frame(map);
    EXPECT_EQ((Names{"0/0/0"}), drawnAfter(map));
    EXPECT_EQ((Names{"a/0/0/0"}), pendingUrls());
    serve({{"a/0/0/0", solid(0, 0, 255)}});
    EXPECT_EQ((Names{"0/0/0"}), drawnAfter(map));
}

TEST_F(MapLayerDraw, TheMarkerIsDrawnOverTheTilesItOverlapsOnly)
{
    addService(1, 0, "a", 1);
    Map::MapLayer& map = addMap();
    frame(map);
    serve({{"a/0/0/0", solid(255, 0, 0)}});
    frame(map);
    serve({{"a/1/0/0", solid(0, 255, 0)}, {"a/1/1/0", solid(0, 255, 0)}, {"a/1/0/1", solid(0, 255, 0)},
           {"a/1/1/1", solid(0, 255, 0)}});

    struct Case {
        double x, y;
        float radius;
        size_t overlays;
    };
    const Case cases[] = {
        {0.5, 0.5, 0.0f, 0},   // no radius
        {0.5, 0.5, 0.25f, 1},  // inside one tile
        {1.0, 1.0, 0.25f, 4},  // over the common corner
        {0.5, 1.25, 0.25f, 1}, // touching the lower row's edge only
    };
    for (const Case& c : cases) {
        options.markerPosition = {c.x, c.y, 0.0, 0.0};
        options.markerRadius = c.radius;
        const size_t tiles = drawnAfter(map).size();
        ASSERT_EQ(c.overlays, map.markerOverlays().size()) << c.x << " " << c.y << " " << c.radius;
        // Drawn after the tiles, with the marker program, writing depth in the first part only.
        EXPECT_EQ(4u + c.overlays, list.items.size());
        EXPECT_EQ(4u, tiles);
        for (const Map::MapLayer::MarkerOverlay& overlay : map.markerOverlays()) {
            ASSERT_FALSE(overlay.mesh.parts.empty());
            EXPECT_STREQ("tile_overlay", overlay.mesh.parts[0].material.shaderName);
            EXPECT_EQ(1, overlay.mesh.parts[0].material.depthWrite);
            EXPECT_EQ(BlendModes::Alpha, overlay.mesh.parts[0].material.blendMode);
            EXPECT_TRUE(overlay.mesh.flags & Render::Renderable::kDrawable);
        }
    }
}

TEST_F(MapLayerDraw, AColourTableBecomesAnEntriesWideTextureCutToTheDevicesWidest)
{
    testsupport::GridTileService& grid = addService(1, 0, "a", 0);
    Map::MapLayer& map = addMap();
    const int32_t widest = Render::IDevice::maxTextureSize;
    struct Case {
        size_t entries;
        int32_t width;
    };
    for (const Case& c : {Case{3, 3}, Case{static_cast<size_t>(widest) + 5, widest}, Case{0, 0}}) {
        grid.colorTable.assign(c.entries, 0xFF00FF00u);
        grid.colorTableChanged = true;
        frame(map);
        EXPECT_FALSE(grid.colorTableChanged);
        if (c.width == 0) {
            EXPECT_EQ(0u, grid.colorTableTexture);
            continue;
        }
        ASSERT_NE(0u, grid.colorTableTexture) << c.entries;
        EXPECT_EQ(c.width, device().textureWidth(grid.colorTableTexture)) << c.entries;
        EXPECT_EQ(1, device().textureHeight(grid.colorTableTexture)) << c.entries;
    }
}

// A 512 x 512 tile image.
std::string largeTile()
{
    static const std::string image =
        MapTileFixture::rawImage(1, 512, 512, std::vector<uint8_t>(512u * 512u * 3u, 128));
    return image;
}

TEST_F(MapLayerDraw, GetServicesAtAnswersTheVisibleServicesCoveringTheHitLowerPriorityFirst)
{
    addService(1, 2, "a", 0);
    testsupport::GridTileService& left = addService(2, 1, "b", 0);
    testsupport::GridTileService& hidden = addService(3, 0, "c", 0);
    left.maxExtent = Map2D::ExtentBox{{0.0, 0.0, -1.0}, {1.0, 2.0, 1.0}};
    hidden.setVisible(false);
    Map::MapLayer& map = addMap();
    frame(map);
    // Nothing drawn yet: nothing is hit, although every extent covers the point.
    EXPECT_EQ("[]", testsupport::compactJson(ask(map, R"({"getServicesAt": {"x": 16, "y": 16}})", false)));

    serve({{"a/0/0/0", solid(255, 0, 0)}, {"b/0/0/0", solid(0, 255, 0)}});
    frame(map);
    struct Case {
        const char* query;
        bool answer;
        const char* results;
    };
    const Case cases[] = {
        {R"({"getServicesAt": {"x": 16, "y": 16}})", true, "[2,1]"},
        {R"({"getServicesAt": {"x": 48, "y": 16}})", true, "[1]"},
        // Straight down onto the edge between the two halves of the left service's extent.
        {R"({"getServicesAt": {"x": 32, "y": 0}})", true, "[2,1]"},
        {R"({"getServicesAt": {"x": 1e300, "y": 16}})", false, "[]"},
        {R"({"getServicesAt": {"y": 16}})", false,
         R"([{"error":"value \"x\" not defined or not of type isNumeric. This value is mandatory for this function."}])"},
        {R"({"getServicesAt": {"x": 1, "y": "2"}})", false,
         R"([{"error":"value \"y\" not defined or not of type isNumeric. This value is mandatory for this function."}])"},
        {R"({"getServicesAt": [1, 2]})", false, R"([{"error":"trying to read from an array instead of an object."}])"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.results, testsupport::compactJson(ask(map, c.query, c.answer))) << c.query;
}

TEST_F(MapLayerDraw, GetTilesAtAnswersEachServicesFinestTileUnderThePointWithThePixelInIt)
{
    addService(1, 0, "a", 2, "a");
    addService(2, 1, "b", 0, "7");
    Map::MapLayer& map = addMap();
    frame(map);
    serve({{"a/0/0/0", largeTile()}, {"b/0/0/0", largeTile()}});
    frame(map);
    serve({{"a/1/0/0", largeTile()}, {"a/1/1/0", largeTile()}, {"a/1/0/1", largeTile()}, {"a/1/1/1", largeTile()}});
    frame(map);
    // The lower-left quarter refines to level 2; the others keep their level-1 tiles while their
    // children load.
    decodeOnly({{"a/2/0/0", largeTile()}, {"a/2/1/0", largeTile()}, {"a/2/0/1", largeTile()}, {"a/2/1/1", largeTile()}});
    activate();
    frame(map);

    // "layer-id i,j url bbox" of each answer.
    auto summary = [](const Json::Value& results) {
        std::vector<std::string> lines;
        for (const Json::Value& tile : results) {
            EXPECT_EQ(512, tile["width"].asInt());
            EXPECT_EQ(512, tile["height"].asInt());
            EXPECT_EQ("grid", tile["layer-type"].asString());
            lines.push_back(std::to_string(tile["layer-id"].asInt()) + " " + std::to_string(tile["i"].asInt()) + "," +
                            std::to_string(tile["j"].asInt()) + " " + tile["url"].asString() + " " +
                            tile["bbox"].asString());
        }
        return lines;
    };
    struct Case {
        const char* query;
        std::vector<std::string> tiles;
    };
    const Case cases[] = {
        // On edges between a level-2 tile and a level-1 one: the finer answers, at its right
        // edge and at its top edge.
        {R"({"x": 32, "y": 8})", {"1 511,256 a/2/1/0 0.5,0,1,0.5", "2 255,448 b/0/0/0 0,0,2,2"}},
        {R"({"x": 8, "y": 32})", {"1 255,0 a/2/0/1 0,0.5,0.5,1", "2 63,256 b/0/0/0 0,0,2,2"}},
        // The lower-left corner: left and bottom edge.
        {R"({"x": 0, "y": 0, "layer-names": []})", {"1 0,511 a/2/0/0 0,0,0.5,0.5", "2 0,511 b/0/0/0 0,0,2,2"}},
        {R"({"x": 0, "y": 0, "layer-names": [7]})", {"2 0,511 b/0/0/0 0,0,2,2"}},
        {R"({"x": 48, "y": 48, "layer-names": ["a", "zz"]})", {"1 255,256 a/1/1/1 1,1,2,2"}},
        {R"({"x": 48, "y": 48, "layer-names": [[]]})", {}},
        {R"({"x": 48, "y": 48, "layer-names": "a"})", {"1 255,256 a/1/1/1 1,1,2,2", "2 383,128 b/0/0/0 0,0,2,2"}},
    };
    for (const Case& c : cases) {
        const Json::Value results =
            ask(map, std::string(R"({"getTilesAt": )") + c.query + "}", !c.tiles.empty());
        EXPECT_EQ(c.tiles, summary(results)) << c.query;
    }
    const Json::Value bad = ask(map, R"({"getTilesAt": {"x": 3}})", false);
    EXPECT_EQ(R"([{"error":"value \"y\" not defined or not of type isNumeric. This value is mandatory for this function."}])",
              testsupport::compactJson(bad));
}

TEST_F(MapLayerDraw, ServicesAreListedReconfiguredByNameAndRefreshedByLayerId)
{
    Map::MapLayer& lonely = addMap();
    EXPECT_EQ("[null]", testsupport::compactJson(ask(lonely, R"({"getTileServices": {}})")));
    EXPECT_EQ("[]", testsupport::compactJson(ask(lonely, R"({"updateTileServices": {"name": "a"}})", false)));

    testsupport::GridTileService& a = addService(0, 0, "a", 0, "a", ConfigurableGrid::kTypeName);
    addService(2, 1, "b", 0, "b", ConfigurableGrid::kTypeName);
    Map::MapLayer& map = lonely;
    frame(map);
    serve({{"a/0/0/0", solid(255, 0, 0)}, {"b/0/0/0", solid(0, 255, 0)}});
    frame(map);
    ASSERT_EQ((Names{}), pendingUrls());

    const Json::Value listed = ask(map, R"({"getTileServices": {}})");
    ASSERT_EQ(1u, listed.size());
    ASSERT_EQ(2u, listed[0].size());
    EXPECT_EQ((std::set<std::string>{"a", "b"}),
              (std::set<std::string>{listed[0][0]["name"].asString(), listed[0][1]["name"].asString()}));

    struct Case {
        const char* query;
        bool answer;
        const char* results;
        Names refreshed;
    };
    const Case cases[] = {
        {R"({"updateTileServices": [{"name": "a", "reset": false, "alpha": 0.5}, {"name": "missing"}]})", true, "[]",
         {}},
        {R"({"updateTileServices": {"name": "a", "reset": 3}})", true,
         R"([{"warning":"value \"reset\" is defined but not of type isBool."}])", {"a/0/0/0"}},
        {R"({"updateTileServices": [{"name": "b"}, 4]})", true,
         R"([{"warning":"trying to read from an array instead of an object."}])", {"b/0/0/0"}},
        {R"({"updateTileServices": {"reset": true}})", false,
         R"([{"error":"value \"name\" not defined or not of type isString. This value is mandatory for this function."}])",
         {}},
        {R"({"updateTileServices": 5})", false, R"([{"error":"trying to read from an array instead of an object."}])",
         {}},
        {R"({"reloadTileServices": {"id": 2}})", false, "[]", {}},
        {R"({"reloadTileServices": [{"id": 2}, {"id": 9}]})", true, "[]", {"b/0/0/0"}},
        // A missing id is 0.
        {R"({"reloadTileServices": [{}]})", true, "[]", {"a/0/0/0"}},
        {R"({"reloadTileServices": [{"id": "2"}, "x"]})", true,
         R"([{"warning":"value \"id\" is defined but not of type isNumeric."},)"
         R"({"warning":"trying to read from an array instead of an object."}])",
         {}},
    };
    for (const Case& c : cases) {
        testsupport::StdoutCapture capture;
        EXPECT_EQ(c.results, testsupport::compactJson(ask(map, c.query, c.answer))) << c.query;
        // A refreshed service asks for its tiles again and keeps showing the old ones meanwhile.
        EXPECT_EQ((Names{"0/0/0", "clear 1", "0/0/0"}), drawnAfter(map)) << c.query;
        EXPECT_EQ(c.refreshed, pendingUrls()) << c.query;
        serve({{"a/0/0/0", solid(255, 0, 0)}, {"b/0/0/0", solid(0, 255, 0)}});
        frame(map);
    }
    EXPECT_FLOAT_EQ(0.5f, a.alpha);

    testsupport::StdoutCapture capture;
    ask(map, R"({"updateTileServices": [{"name": "missing"}]})");
    EXPECT_EQ(1u, capture.lines().size()) << capture.text();
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: updateTileServices: cannot find service with name missing"))
        << capture.text();
}

} // namespace
} // namespace maptiletest
