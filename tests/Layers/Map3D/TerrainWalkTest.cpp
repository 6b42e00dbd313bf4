// The terrain quadtree walk without a device: keys and estimated boxes, the coverage rule of the
// walk, the box cache and the level-of-detail test, and the terrain walk over source chains
// (reuse, failed chains, active tiles) with a sampling thread beside it.
#include "Map3D/TerrainTraverse.h"
#include "Map3D/TileKeyTable.h"
#include "Map3D/TileGeodesy.h"
#include "Map3D/TileLodContext.h"
#include "Map3D/TileTraverse.h"

#include "Compositing/LayerFrameContext.h"
#include "MapGeometry/IMapGeometryService.h"
#include "Platform/Camera.h"
#include "Render/RenderList.h"
#include "support/LookAtCamera.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using Map3D::TileTraverse;

namespace {

const double kHalf = Map3D::Geodesy::kMercatorHalf;

Json::Value parseJson(const std::string& text)
{
    Json::Value value;
    std::istringstream(text) >> value;
    return value;
}

std::string nameOf(const Platform::TileKey& key)
{
    return std::to_string(key.level) + "/" + std::to_string(key.x) + "/" + std::to_string(key.y);
}

Platform::TileKey keyAt(int x, int y, int level)
{
    double bounds[4];
    Map3D::Geodesy::tileRectangle(x, y, level, bounds);
    return TileTraverse::makeKey(x, y, level, bounds);
}

// A perspective camera (60 degrees, square viewport) at `eye` looking at `target`.
void perspective(Platform::Camera& camera, Platform::Vector3 eye, Platform::Vector3 target, Platform::Vector3 up,
                 int pixels = 512)
{
    const double distance = std::hypot(eye.x - target.x, eye.y - target.y, eye.z - target.z);
    testsupport::lookAtCamera(camera, eye, target, up, pixels, distance * 0.001, distance * 10.0);
}

// Three earth radii above (0 N, 0 E), looking at the earth's centre.
void overTheAtlantic(Platform::Camera& camera)
{
    perspective(camera, {3.0 * 6378137.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0});
}

// A walk whose answers the test gives: which tiles are outside the view, split, ready now or
// ready in the last walk; it records what the walk asks for.
class ScriptedWalk : public TileTraverse {
public:
    ScriptedWalk() : TileTraverse(nullptr) {}

    bool beginTraversal(Compositing::LayerFrameContext&) override { return true; }
    void endTraversal() override {}
    bool isCulled(const Platform::TileKey& key) override { return culled.count(nameOf(key)) != 0; }
    bool isTileReady(const Platform::TileKey& key) override { return readyBefore.count(nameOf(key)) != 0; }
    bool requestTile(const Platform::TileKey& key, bool visible) override
    {
        requests.push_back(nameOf(key) + (visible ? " visible" : " hidden"));
        return readyNow.count(nameOf(key)) != 0;
    }
    bool needsOwnTile(bool childrenTraversed, const Platform::TileKey&, bool) override { return !childrenTraversed; }
    bool shouldRefine(const Platform::TileKey& key, bool) override { return split.count(nameOf(key)) != 0; }
    void showLoadedDescendants(const Platform::TileKey& key, bool anyDepth) override
    {
        shown.push_back(nameOf(key) + (anyDepth ? " any" : ""));
    }
    bool intersectRay(const double*, const double*, Map3D::TerrainRayHit&) override { return false; }
    bool sampleHeight(const double*, Map3D::TerrainHeightSample&) override { return false; }
    int32_t currentLevel() override { return level; }
    bool providersChanged() override { return false; }
    std::string providersJson() override { return {}; }
    void getActiveTiles(Services::TileKeySet&, const Services::TileLevelMapping&) override {}

    void fail(const Platform::TileKey& key) { m_failedTiles[key] = true; }

    std::set<std::string> culled, split, readyNow, readyBefore;
    std::vector<std::string> requests, shown;
    int32_t level = 0;
};

// A map geometry that knows no heights or boxes; its conversions between map and world are the
// identity here (no projection is configured).
class PlainGeometry : public MapGeometry::IMapGeometryService {
public:
    int32_t highestHeightLevel() const override { return 0; }
    bool sampleHeight(Orvex::IProjection*, int32_t, const Platform::Vector3&, Platform::Vector3&, int32_t&) override
    {
        return false;
    }
    bool sampleHeights(Orvex::IProjection*, double*, int32_t, int32_t) override { return false; }
    bool requestArea(Orvex::IProjection*, const double[6]) override { return false; }
    int32_t getTileBoundingBoxIn(Orvex::IProjection*, const Platform::TileKey&, double[6], double) override
    {
        return 0;
    }
};

} // namespace

TEST(TerrainWalkTest, KeysAndEstimatedBoxes)
{
    const Platform::TileKey root = TileTraverse::rootKey();
    EXPECT_EQ(0u, root.key);
    const Platform::TileKey southEast = TileTraverse::childKey(root, 3);
    EXPECT_EQ(1, southEast.x);
    EXPECT_EQ(1, southEast.y);
    EXPECT_EQ((1ull << 28) + 1, southEast.key & 0xFFFFFFFFull);
    EXPECT_EQ(1ull << 24, southEast.key >> 32);
    const double expected[4] = {0.0, -kHalf, kHalf, 0.0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(expected[i], southEast.bounds[i]) << i;
    EXPECT_EQ(nameOf(keyAt(0, 1, 1)), nameOf(TileTraverse::childKey(root, 2)));

    const auto box = Map3D::TileLodContext::estimateBounds(root);
    EXPECT_EQ(-6388137.0, box->min[0]);
    EXPECT_EQ(6388137.0, box->max[1]);
    EXPECT_EQ(-6366752.314, box->min[2]);
    EXPECT_EQ(12776274.0, box->size);
    EXPECT_TRUE(box->estimated);
    EXPECT_EQ(6388137.0, Map3D::TileLodContext::estimateBounds(southEast)->size);
    // A deeper tile's box holds its corners from 10 m below to 8500 m above the ellipsoid.
    const Platform::TileKey deep = keyAt(5, 9, 4);
    const auto deepBox = Map3D::TileLodContext::estimateBounds(deep);
    double corner[3];
    Map3D::Geodesy::mercatorToEarthCentred(deep.bounds[0], deep.bounds[3], 8500.0, corner);
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_LE(deepBox->min[axis], corner[axis]);
        EXPECT_GE(deepBox->max[axis], corner[axis]);
    }
}

TEST(TerrainWalkTest, CoverageDecidesWhatIsRequested)
{
    const Platform::TileKey root = TileTraverse::rootKey();
    const std::vector<std::string> children = {"1/0/0", "1/1/0", "1/0/1", "1/1/1"};
    struct Case {
        const char* what;
        std::set<std::string> readyNow, readyBefore;
        bool failSouthEast;
        double coverage;
        std::vector<std::string> requests;
        std::vector<std::string> shown;
    } cases[] = {
        {"four ready children", {"1/0/0", "1/1/0", "1/0/1", "1/1/1"}, {}, false, 1.0,
         {"1/0/0 visible", "1/1/0 visible", "1/0/1 visible", "1/1/1 visible"}, {}},
        {"three ready, parent not ready before", {"1/0/0", "1/1/0", "1/0/1"}, {}, false, 0.75,
         {"1/0/0 visible", "1/1/0 visible", "1/0/1 visible", "1/1/1 visible"}, {"1/1/1 any"}},
        {"three ready, parent ready before", {"1/0/0", "1/1/0", "1/0/1", "0/0/0"}, {"0/0/0"}, false, 1.0,
         {"1/0/0 visible", "1/1/0 visible", "1/0/1 visible", "1/1/1 visible", "0/0/0 visible"}, {"1/1/1 any"}},
        {"a failed child makes the parent draw itself", {"1/0/0", "1/1/0", "1/0/1"}, {}, true, 0.75,
         {"1/0/0 visible", "1/1/0 visible", "1/0/1 visible", "0/0/0 visible"}, {}},
    };
    for (const Case& c : cases) {
        ScriptedWalk walk;
        walk.split = {"0/0/0"};
        walk.readyNow = c.readyNow;
        walk.readyBefore = c.readyBefore;
        if (c.failSouthEast)
            walk.fail(keyAt(1, 1, 1));
        int32_t missing = 0;
        EXPECT_EQ(c.coverage, walk.traverseTile(root, true, missing)) << c.what;
        // A failed tile is reported to its parent only.
        EXPECT_EQ(0, missing) << c.what;
        EXPECT_EQ(c.requests, walk.requests) << c.what;
        EXPECT_EQ(c.shown, walk.shown) << c.what;
    }
}

TEST(TerrainWalkTest, TilesOutsideTheView)
{
    const Platform::TileKey tile = keyAt(3, 5, 4);
    struct Case {
        int32_t currentLevel;
        bool reset;
        double coverage;
        std::vector<std::string> requests;
    } cases[] = {
        {15, false, 0.0, {"4/3/5 hidden"}},
        {16, false, 1.0, {}},
        {0, true, 1.0, {}},
    };
    for (const Case& c : cases) {
        ScriptedWalk walk;
        walk.culled = {"4/3/5"};
        walk.split = {"4/3/5"}; // never asked: a tile outside the view is not split
        walk.level = c.currentLevel;
        if (c.reset)
            walk.reset();
        int32_t missing = 0;
        EXPECT_EQ(c.coverage, walk.traverseTile(tile, true, missing)) << c.currentLevel;
        EXPECT_EQ(c.requests, walk.requests) << c.currentLevel;
        EXPECT_TRUE(walk.shown.empty());
    }
    // A failed tile counts as missing and is not asked for.
    ScriptedWalk walk;
    walk.fail(tile);
    int32_t missing = 0;
    EXPECT_EQ(0.0, walk.traverseTile(tile, true, missing));
    EXPECT_EQ(1, missing);
    EXPECT_TRUE(walk.requests.empty());
    walk.clearFailedTiles();
    EXPECT_FALSE(walk.isFailed(tile));
}

TEST(TerrainWalkTest, BoxCacheKeepsTheRecentlyUsedAndLoadedBoxes)
{
    Map3D::TileLodContext context;
    std::vector<Platform::TileKey> keys;
    for (int i = 0; i < 1025; ++i)
        keys.push_back(keyAt(i, 0, 12));
    for (int i = 0; i < 1024; ++i)
        context.computeBounds(keys[static_cast<size_t>(i)]);
    EXPECT_EQ(1024u, context.cachedCount());
    ASSERT_TRUE(context.lookup(keys[0])); // looked up again: protected
    context.computeBounds(keys[1024]);
    EXPECT_EQ(1024u, context.cachedCount());
    EXPECT_TRUE(context.lookup(keys[0]));
    EXPECT_FALSE(context.lookup(keys[1]));
    EXPECT_TRUE(context.lookup(keys[2]));

    // A loaded tile's box is kept; an estimate is replaced only by a loaded box.
    Foundation::SharedPtr<Map3D::TileBounds> loaded(new Map3D::TileBounds());
    loaded->key = keys[5];
    context.insert(keys[5], loaded);
    EXPECT_EQ(loaded.get(), context.getTileBounds(nullptr, keys[5]).get());
    const auto estimate = context.getTileBounds(nullptr, keys[6]);
    EXPECT_TRUE(estimate->estimated);
    EXPECT_EQ(estimate.get(), context.getTileBounds(nullptr, keys[6]).get());
    EXPECT_TRUE(context.getTileBounds(nullptr, keyAt(0, 0, 3))->estimated);
}

TEST(TerrainWalkTest, LevelOfDetailTest)
{
    Platform::Camera camera;
    // 20 km above the tile at (0 N, 0 E) of level 10.
    perspective(camera, {6378137.0 + 20000.0, 0.0, 0.0}, {6378137.0, 0.0, 0.0}, {0.0, 0.0, 1.0});
    Map3D::TileLodContext context;
    context.setFrame(&camera);
    EXPECT_NEAR(0.0, context.eyeMap[0], 1e-6);
    EXPECT_NEAR(0.0, context.targetMap[1], 1e-6);
    const Platform::TileKey tile = keyAt(512, 511, 10);
    // The lod factor at which the tile stops splitting, visible or not.
    auto threshold = [&](bool visible) {
        double low = 1e-3, high = 1e9;
        for (int i = 0; i < 200; ++i) {
            context.lodFactor = std::sqrt(low * high);
            (context.shouldRefine(nullptr, tile, visible) ? low : high) = context.lodFactor;
        }
        return low;
    };
    const double visible = threshold(true);
    EXPECT_GT(visible, 1.0);
    EXPECT_NEAR(2.5, visible / threshold(false), 1e-6);

    // The deepest level of the tile's sources never splits.
    TileSourceList sources(1, parseJson(R"({"s": {"maxlevel": 20}})"));
    const Platform::TileKey deepest = keyAt(512 << 10, 511 << 10, 20);
    const auto chain = sources.createTile(deepest, true);
    context.lodFactor = 1e-9;
    EXPECT_FALSE(context.shouldRefine(chain.get(), deepest, true));
    EXPECT_TRUE(context.shouldRefine(nullptr, deepest, true));
}

TEST(TerrainWalkTest, ProjectedLevelOfDetailTest)
{
    PlainGeometry geometry;
    const double map[3] = {10.0, 20.0, 30.0};
    double world[3];
    ASSERT_TRUE(geometry.fromServiceProjection(map, world));
    ASSERT_EQ(10.0, world[0]) << "the test needs the identity between map and world";
    Map3D::TileLodContext context;
    context.geometryService = &geometry;
    const double bounds[4] = {0.0, 0.0, 100.0, 100.0};
    const Platform::TileKey tile = TileTraverse::makeKey(0, 0, 5, bounds);
    // 500 above the tile's centre, looking down: the tile's edge is 512 x 100 / (1000 tan 30)
    // pixels long.
    Platform::Camera camera;
    perspective(camera, {50.0, 50.0, 500.0}, {50.0, 50.0, 0.0}, {0.0, 1.0, 0.0});
    context.setFrame(&camera);
    const double edge = 512.0 * 100.0 / (1000.0 * std::tan(M_PI / 6.0));
    for (double factor : {0.99, 1.01}) {
        context.lodFactor = edge * factor;
        EXPECT_EQ(factor < 1.0, context.shouldRefine(nullptr, tile, true)) << factor;
        context.lodFactor = edge / 2.5 * factor;
        EXPECT_EQ(factor < 1.0, context.shouldRefine(nullptr, tile, false)) << factor;
    }
    // A tile reaching behind the eye has no size on screen: it is refined.
    perspective(camera, {50.0, 50.0, 10.0}, {150.0, 50.0, 10.0}, {0.0, 0.0, 1.0});
    context.setFrame(&camera);
    context.lodFactor = 1e30;
    EXPECT_TRUE(context.shouldRefine(nullptr, tile, true));
}

TEST(TerrainWalkTest, TheTerrainWalkReusesChainsAndRemembersExhaustedOnes)
{
    Platform::Camera camera;
    overTheAtlantic(camera);
    Compositing::LayerFrameContext frame;
    frame.camera = &camera;

    // A walk that requests nothing (looking away from the earth, culled tiles not requested).
    {
        Map3D::TerrainTraverse walk(Foundation::SharedPtr<TileSourceList>(
                                        new TileSourceList(1, parseJson(R"({"s": {"maxlevel": 2}})"))),
                                    nullptr);
        Platform::Camera away;
        perspective(away, {3.0 * 6378137.0, 0.0, 0.0}, {6.0 * 6378137.0, 0.0, 0.0}, {0.0, 0.0, 1.0});
        Compositing::LayerFrameContext awayFrame;
        awayFrame.camera = &away;
        walk.reset();
        walk.traverse(awayFrame);
        EXPECT_TRUE(walk.activeTiles().empty());
        EXPECT_EQ(0u, walk.chainsMade());
        EXPECT_EQ(0, walk.currentLevel());
        EXPECT_FALSE(walk.providersChanged());
    }

    // A chain with data only deeper is split, never drawn: kept while the walks ask for it,
    // made again once a walk did not or after a clear.
    {
        Map3D::TerrainTraverse deeper(Foundation::SharedPtr<TileSourceList>(new TileSourceList(
                                          1, parseJson(R"({"s": {"minlevel": 2, "maxlevel": 2}})"))),
                                      nullptr);
        Platform::Camera away;
        perspective(away, {3.0 * 6378137.0, 0.0, 0.0}, {6.0 * 6378137.0, 0.0, 0.0}, {0.0, 0.0, 1.0});
        Compositing::LayerFrameContext awayFrame;
        awayFrame.camera = &away;
        deeper.setLodFactor(1.0);
        struct Step {
            Compositing::LayerFrameContext* frame;
            bool clearFirst;
            uint64_t chains;
        } steps[] = {
            {&awayFrame, false, 1}, // the culled root is asked for: split
            {&awayFrame, false, 1},
            {&awayFrame, true, 2},
            {&frame, false, 18},    // the root is refined, not asked for: its chain goes
            {&awayFrame, false, 19},
        };
        for (const Step& step : steps) {
            if (step.clearFirst)
                deeper.clear(false);
            deeper.traverse(*step.frame);
            EXPECT_EQ(step.chains, deeper.chainsMade());
        }
        EXPECT_TRUE(deeper.activeTiles().empty());
    }

    // Every tile down to level 2: the second walk over the same view makes no chain.
    Map3D::TerrainTraverse all(
        Foundation::SharedPtr<TileSourceList>(new TileSourceList(1, parseJson(R"({"s": {"maxlevel": 2}})"))), nullptr);
    all.setLodFactor(1.0);
    all.traverse(frame);
    EXPECT_EQ(16u, all.chainsMade());
    EXPECT_EQ(16u, all.activeTiles().size());
    EXPECT_EQ(2, all.currentLevel());
    const auto first = all.activeTiles();
    all.traverse(frame);
    EXPECT_EQ(16u, all.chainsMade());
    ASSERT_EQ(16u, all.activeTiles().size());
    for (const Foundation::SharedPtr<TerrainTile>& tile : all.activeTiles())
        EXPECT_NE(first.end(), std::find(first.begin(), first.end(), tile)) << nameOf(tile->key());
    // Nearest first.
    for (size_t i = 1; i < all.activeTiles().size(); ++i)
        EXPECT_LE(all.activeTiles()[i - 1]->distance(), all.activeTiles()[i]->distance());

    // Only the western half has a source: the eastern tiles' chains run out and are remembered as
    // failed from the second walk on, until cleared.
    Map3D::TerrainTraverse west(Foundation::SharedPtr<TileSourceList>(new TileSourceList(
                                    1, parseJson(R"({"s": {"maxlevel": 2, "aabb": {"2": 0}}})"))),
                                nullptr);
    west.setLodFactor(1.0);
    west.traverse(frame);
    const Platform::TileKey east = keyAt(3, 1, 2);
    EXPECT_FALSE(west.isFailed(east));
    west.traverse(frame);
    EXPECT_TRUE(west.isFailed(east));
    EXPECT_FALSE(west.isFailed(keyAt(0, 1, 2)));
    west.traverse(frame);
    EXPECT_TRUE(west.isFailed(east));
    west.clearFailedTiles();
    EXPECT_FALSE(west.isFailed(east));
}

TEST(TerrainWalkTest, ActiveTilesMappedToTheLevelsAskedFor)
{
    // Tiles of levels 0 to 2 through a walk, then the mapping.
    Platform::Camera camera;
    overTheAtlantic(camera);
    Compositing::LayerFrameContext frame;
    frame.camera = &camera;
    Map3D::TerrainTraverse walk(
        Foundation::SharedPtr<TileSourceList>(new TileSourceList(1, parseJson(R"({"s": {"maxlevel": 2}})"))), nullptr);
    walk.setLodFactor(1.0);
    walk.traverse(frame);
    ASSERT_EQ(16u, walk.activeTiles().size());

    struct Case {
        Services::TileLevelMapping mapping;
        size_t count;
        int32_t level;
    } cases[] = {
        {{0, 10, std::vector<int32_t>(10, -1)}, 16, 2}, // levels below the last keep their keys
        {{0, 1, {-1}}, 4, 1},                           // the last level and deeper: ancestors at it
        {{0, 10, {}}, 16, 2},                           // a short table: keys kept
        {{0, 10, std::vector<int32_t>(10, 5)}, 16, 2},  // finer than the tile: keys kept
        {{0, 10, {0, 0, 0}}, 1, 0},
        {{3, 10, {}}, 0, 0},                            // all above the first level
    };
    for (const Case& c : cases) {
        Services::TileKeySet out;
        walk.getActiveTiles(out, c.mapping);
        EXPECT_EQ(c.count, out.size()) << c.mapping.first << " " << c.mapping.last;
        for (const Platform::TileKey& key : out)
            EXPECT_EQ(c.level, key.level);
    }
    // Bounds in degrees; keys already in the set stay as they are.
    Services::TileKeySet out;
    Platform::TileKey kept = TileTraverse::rootKey();
    kept.bounds[0] = 7.0;
    out.insert(kept);
    walk.getActiveTiles(out, {0, 0, {}});
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(7.0, out.begin()->bounds[0]);
    out.clear();
    walk.getActiveTiles(out, {0, 0, {}});
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(-180.0, out.begin()->bounds[0]);
    EXPECT_NEAR(-85.0511287798, out.begin()->bounds[1], 1e-9);
    EXPECT_EQ(180.0, out.begin()->bounds[2]);
    EXPECT_NEAR(85.0511287798, out.begin()->bounds[3], 1e-9);
}

TEST(TerrainWalkTest, FadeOpacityFollowsTheTilt)
{
    const double up[3] = {0.0, 0.0, 1.0};
    const double target[3] = {0.0, 0.0, 0.0};
    const float angle = 60.0f * 3.1415927f / 180.0f;
    struct Case {
        double tilt;
        float opacity;
    } cases[] = {{0.0, 1.0f}, {30.0, 0.5f}, {60.0, 0.0f}, {80.0, 0.0f}};
    for (const Case& c : cases) {
        const double t = c.tilt * M_PI / 180.0;
        const double eye[3] = {std::sin(t) * 100.0, 0.0, std::cos(t) * 100.0};
        EXPECT_NEAR(c.opacity, Map3D::TerrainTraverse::fadeOpacity(eye, target, up, angle), 1e-5) << c.tilt;
    }
    // Rounding above 1 and an eye on its target give no NaN.
    const double above[3] = {1e-300, 0.0, 1.0};
    EXPECT_EQ(1.0f, Map3D::TerrainTraverse::fadeOpacity(above, target, up, angle));
    EXPECT_EQ(1.0f, Map3D::TerrainTraverse::fadeOpacity(target, target, up, angle));
}

TEST(TerrainWalkTest, QueriesRunBesideWalksAndDeferredClears)
{
    Platform::Camera camera;
    overTheAtlantic(camera);
    Compositing::LayerFrameContext frame;
    frame.camera = &camera;
    Render::RenderList list;
    Compositing::LayerFrameContext render = frame;
    render.renderList = &list;
    Map3D::TerrainTraverse walk(
        Foundation::SharedPtr<TileSourceList>(new TileSourceList(1, parseJson(R"({"s": {"maxlevel": 2}})"))), nullptr);
    walk.setLodFactor(1.0);
    std::atomic<bool> done{false};
    std::atomic<int> queries{0};
    std::thread sampler([&] {
        const double point[3] = {6378137.0, 0.0, 0.0};
        const double down[3] = {-1.0, 0.0, 0.0};
        while (!done.load()) {
            Map3D::TerrainHeightSample sample;
            Map3D::TerrainRayHit hit;
            Services::TileKeySet tiles;
            walk.sampleHeight(point, sample);
            walk.intersectRay(point, down, hit);
            walk.getActiveTiles(tiles, {0, 2, {}});
            ++queries;
        }
    });
    for (int round = 0; round < 20; ++round) {
        walk.traverse(frame);
        walk.clear(round % 2 == 0);
        walk.collectRenderables(render, 3);
    }
    while (queries.load() < 3)
        std::this_thread::yield();
    done = true;
    sampler.join();
    // The last round's deferred clear emptied the drawn set at the drawing.
    walk.clear(true);
    walk.collectRenderables(render, 3);
    EXPECT_TRUE(walk.activeTiles().empty());
    EXPECT_TRUE(list.items.empty());
}

TEST(TerrainWalkTest, TheKeyTableFindsEveryKeyThroughGrowthAndLetsGoOfItsValuesWhenEmptied)
{
    Map3D::TileKeyTable<std::shared_ptr<int>> table;
    const auto keyOf = [](int32_t x, int32_t y, int32_t level, int32_t service) {
        Platform::TileKey key;
        key.set(x, y, level, service);
        return key;
    };
    const std::shared_ptr<int> held = std::make_shared<int>(7);
    // Far more keys than the first slots hold; the same address under two services is two keys.
    for (int32_t i = 0; i < 500; ++i)
        for (int32_t service : {0, 3})
            table[keyOf(i, i / 2, 10, service)] = std::make_shared<int>(i * 10 + service);
    table[keyOf(1, 1, 1, 0)] = held;
    EXPECT_EQ(1001u, table.size());
    for (int32_t i = 0; i < 500; ++i)
        for (int32_t service : {0, 3}) {
            const std::shared_ptr<int>* found = table.find(keyOf(i, i / 2, 10, service));
            ASSERT_TRUE(found && *found) << i << " " << service;
            EXPECT_EQ(i * 10 + service, **found);
        }
    EXPECT_FALSE(table.find(keyOf(0, 0, 10, 1))) << "another service";
    EXPECT_FALSE(table.find(keyOf(500, 250, 10, 0)));
    bool added = true;
    table.insert(keyOf(1, 1, 1, 0), added);
    EXPECT_FALSE(added);
    EXPECT_EQ(2, held.use_count());
    table.clear();
    EXPECT_EQ(1, held.use_count()) << "emptying lets go of the values";
    EXPECT_EQ(0u, table.size());
    EXPECT_FALSE(table.find(keyOf(1, 1, 1, 0)));
    table[keyOf(1, 1, 1, 0)] = held;
    EXPECT_EQ(held, *table.find(keyOf(1, 1, 1, 0)));
}
