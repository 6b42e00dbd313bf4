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

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace maptiletest {
namespace {

const std::array<float, 4> kBlack = {0.0f, 0.0f, 0.0f, 1.0f};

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
                                             const std::string& name = "")
    {
        EXPECT_TRUE(run("{\"createLayer\": {\"type\": \"grid\", \"id\": " + std::to_string(id) +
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

} // namespace
} // namespace maptiletest
