// The feature service map: its level table, the non-overlapping answer built from the
// recorded tiles, the tree refined from a camera, and culling by the map geometry's boxes.
#include "FeatureServiceMap/FeatureServiceMapLayer.h"
#include "Convertion/Projection.h"
#include "MapGeometry/IMapGeometryService.h"
#include "Platform/Camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

using FeatureServiceMap::FeatureServiceMapLayer;
using FeatureServiceMap::LevelTable;

namespace {

using Triple = std::tuple<int32_t, int32_t, int32_t>;
constexpr double kHalf = OpenStreetMap::OpenStreetMapServiceLayer::kWorldHalf;

// Each test gets its own service. The helpers either write the recorded tiles straight into the
// service or build a camera, so the answer rules and the tree walk can be tested apart from each
// other.
class FeatureServiceMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SetUp runs before every test while the registered projections outlive the fixture, so
        // they are registered only when the lookup finds nothing.
        if (!Convertion::Projection::find("EPSG:4326", 0))
            Convertion::Projection::registerBuiltins(false, nullptr);
        service.reset(new FeatureServiceMapLayer());
    }

    // Puts tiles into `activeTiles` as an update would have left them, but without camera or tree.
    // Order and duplicates are kept and no bounds are filled in, so whatever `getActiveTiles`
    // answers about them it must work out itself.
    void record(const std::vector<Triple>& tiles)
    {
        for (const Triple& t : tiles) {
            Map2D::TileEntry entry;
            entry.key.set(std::get<0>(t), std::get<1>(t), std::get<2>(t), 0);
            service->activeTiles.push_back(entry);
        }
    }

    // Fills in only the two ends and leaves `dataLevels` empty. The table is handed to
    // `getActiveTiles` as an argument, so the service's own `levelTable` stays unset.
    static std::shared_ptr<LevelTable> levels(int32_t min, int32_t max)
    {
        auto table = std::make_shared<LevelTable>();
        table->minLevel = min;
        table->maxLevel = max;
        return table;
    }

    // Keeps the list's order, so comparing two results also compares the order of the tiles;
    // bounds and priorities are dropped and need checks of their own.
    static std::vector<Triple> triples(const Map2D::TileList& list)
    {
        std::vector<Triple> out;
        for (const Map2D::TileEntry& entry : list)
            out.emplace_back(entry.key.x, entry.key.y, entry.key.level);
        return out;
    }

    // A perspective camera record in Web Mercator metres, looking down from `height`.
    static Platform::Camera cameraAt(double x, double y, double height)
    {
        Platform::Camera camera;
        camera.eye = {x, y, height};
        camera.target = {x, y, 0.0};
        // Resolution is distance times this value: from a height of 2000 a point straight below is
        // seen at 2 metres a pixel.
        camera.pixelSize = 0.001;
        return camera;
    }

    std::unique_ptr<FeatureServiceMapLayer> service;
};

// Answers a fixed box for every tile.
class BoxGeometry : public MapGeometry::IMapGeometryService {
public:
    int32_t highestHeightLevel() const override { return 12; }
    bool sampleHeight(Orvex::IProjection*, int32_t, const Platform::Vector3& in, Platform::Vector3& out,
                      int32_t&) override
    {
        out = {in.x, in.y, 0.0};
        return true;
    }
    bool sampleHeights(Orvex::IProjection*, double*, int32_t, int32_t) override { return true; }
    bool requestArea(Orvex::IProjection*, const double*) override { return true; }
    // The key is ignored, so one box stands for whichever tile is asked about. The six values are
    // the three minima followed by the three maxima, and the answer 1 reports that a box was
    // written.
    int32_t getTileBoundingBoxIn(Orvex::IProjection*, const Platform::TileKey&, double out[6], double) override
    {
        std::copy(box, box + 6, out);
        return 1;
    }
    // Tests overwrite this between calls to move the tile in or out of view without touching the
    // tile itself.
    double box[6] = {};
};

// Two tiles overlap when one is the other or its ancestor. Shifting the finer column and row right
// by the level difference gives the ancestor at the coarser level: (3, 2) at level 2 becomes (1,
// 1) at level 1. At equal levels the shift is 0 and only the same tile matches.
bool overlap(const Platform::TileKey& a, const Platform::TileKey& b)
{
    const Platform::TileKey& coarse = a.level <= b.level ? a : b;
    const Platform::TileKey& fine = a.level <= b.level ? b : a;
    const int shift = fine.level - coarse.level;
    return (fine.x >> shift) == coarse.x && (fine.y >> shift) == coarse.y;
}

} // namespace

TEST_F(FeatureServiceMapTest, LevelTableHoldsTheHighestDataLevelNotAbove)
{
    service->setLevels({3, 7});
    ASSERT_TRUE(service->levelTable);
    EXPECT_EQ(3, service->levelTable->minLevel);
    EXPECT_EQ(7, service->levelTable->maxLevel);
    // The first entry belongs to `minLevel`, not to level 0. Levels 3 to 7 give five entries: 4, 5
    // and 6 have no data of their own and fall back to 3, while 7 holds itself.
    EXPECT_EQ((std::vector<int32_t>{3, 3, 3, 3, 7}), service->levelTable->dataLevels);
    service->setLevels({2, 4, 5});
    EXPECT_EQ((std::vector<int32_t>{2, 2, 4, 5}), service->levelTable->dataLevels);

    // A set that is empty or holds only negative levels must remove an existing table. That is why
    // valid levels are set first in each round; otherwise the check could pass on a table that was
    // never made.
    for (const std::set<int32_t>& none : {std::set<int32_t>{}, std::set<int32_t>{-2, -1}}) {
        service->setLevels({3, 7});
        service->setLevels(none);
        EXPECT_FALSE(service->levelTable);
    }
}

TEST_F(FeatureServiceMapTest, StartValues)
{
    EXPECT_EQ(0x6C0u, service->flags);
    // This is the float 0.05 widened to double, compared exactly; the double 0.05 would not match.
    EXPECT_EQ(0.05000000074505806, service->lodDeadZone);
    ASSERT_TRUE(service->projection);
    EXPECT_EQ("EPSG:3857", service->projection->name);
    ASSERT_TRUE(service->cameraProjection);
    // Passing null does not leave the service without a camera projection: it falls back to the
    // geocentric one.
    service->setCameraProjection(nullptr);
    ASSERT_TRUE(service->cameraProjection);
    EXPECT_EQ("EPSG:4978", service->cameraProjection->name);
    EXPECT_TRUE(service->isExtentVisible(Platform::Camera()));

    double b[4];
    // Rows count from the south here, so tile (0, 0) at level 1 is the south-west quarter: from
    // -180 to 0 in longitude and from the Mercator limit up to the equator. The order is west,
    // south, east, north. Latitudes get a tolerance because they come out of the inverse Mercator
    // formula.
    FeatureServiceMapLayer::degreeBounds(0, 0, 1, b);
    EXPECT_DOUBLE_EQ(-180.0, b[0]);
    EXPECT_NEAR(-85.05112877980659, b[1], 1e-12);
    EXPECT_DOUBLE_EQ(0.0, b[2]);
    EXPECT_NEAR(0.0, b[3], 1e-12);
}

TEST_F(FeatureServiceMapTest, ActiveTilesNeverOverlap)
{
    const struct {
        std::vector<Triple> recorded;
        int32_t min, max;
        std::vector<Triple> expected;
    } cases[] = {
        // Covered by all four children: the children, in key order.
        {{Triple(0, 0, 0), Triple(0, 0, 1), Triple(1, 0, 1), Triple(0, 1, 1), Triple(1, 1, 1)}, 0, 1,
         {Triple(0, 0, 1), Triple(1, 0, 1), Triple(0, 1, 1), Triple(1, 1, 1)}},
        // Children outside the levels do not count.
        {{Triple(0, 0, 0), Triple(0, 0, 1), Triple(1, 0, 1), Triple(0, 1, 1), Triple(1, 1, 1)}, 0, 0,
         {Triple(0, 0, 0)}},
        // Missing children are filled in; the parent is not answered.
        {{Triple(0, 0, 0), Triple(1, 1, 1)}, 0, 1,
         {Triple(0, 0, 1), Triple(1, 0, 1), Triple(0, 1, 1), Triple(1, 1, 1)}},
        {{Triple(3, 2, 2), Triple(3, 2, 2)}, 0, 19, {Triple(3, 2, 2)}},
        {{Triple(3, 2, 2)}, 3, 19, {}},
    };
    // One service runs through all cases, so the records are cleared each time. In the last two
    // cases a tile recorded twice is answered once, and a level 2 tile is dropped when the levels
    // start at 3.
    for (const auto& c : cases) {
        service->activeTiles.clear();
        record(c.recorded);
        Map2D::TileList out;
        service->getActiveTiles(out, levels(c.min, c.max));
        EXPECT_EQ(c.expected, triples(out)) << c.min << ".." << c.max;
        for (const Map2D::TileEntry& entry : out) {
            double b[4];
            FeatureServiceMapLayer::degreeBounds(entry.key.x, entry.key.y, entry.key.level, b);
            // Answered bounds are in degrees although the records carried none. Exact equality
            // holds only if they come from the same calculation as `degreeBounds`.
            EXPECT_EQ(b[0], entry.key.bounds[0]);
            EXPECT_EQ(b[3], entry.key.bounds[3]);
            EXPECT_EQ(0, entry.key.serviceId);
        }
    }

    // Through the shared service interface: nothing without a table, packed keys with one.
    service->activeTiles.clear();
    // The cases above passed their own tables, so the service still has none here. The first call
    // must therefore leave the set empty, and only after `setLevels` does the same call fill it.
    record({Triple(0, 0, 0), Triple(1, 1, 1)});
    std::set<uint64_t> keys;
    service->getActiveTiles(keys, 0, 1);
    EXPECT_TRUE(keys.empty());
    service->setLevels({0, 1});
    service->getActiveTiles(keys, 0, 1);
    EXPECT_EQ((std::set<uint64_t>{Platform::TileKey::pack(0, 0, 1), Platform::TileKey::pack(1, 0, 1),
                                  Platform::TileKey::pack(0, 1, 1), Platform::TileKey::pack(1, 1, 1)}),
              keys);
}

TEST_F(FeatureServiceMapTest, NothingWithoutLevels)
{
    record({Triple(0, 0, 0)});
    Map2D::TileList out;
    service->updateActiveTiles(cameraAt(0, 0, 1000), out);
    EXPECT_TRUE(out.empty());
    // Without a table the update stops before it touches any state: the tile recorded earlier
    // stays and no tree is started.
    EXPECT_EQ(1u, service->activeTiles.size());
    EXPECT_TRUE(service->rootNode.children.empty());
}

TEST_F(FeatureServiceMapTest, ADescendingCameraGetsEverFinerTilesThatNeverOverlap)
{
    // `cameraAt` gives Web Mercator metres, so the camera projection has to be the service's own;
    // otherwise the eye would be read in another coordinate system.
    service->setCameraProjection(service->projection);
    service->setLevels({0, 5, 10, 15, 19});
    // Over a city at about 60 degrees north.
    const double x = 1200000.0;
    const double y = 8380000.0;
    // Starting below level 0 lets the first height pass even if its finest tile is the single
    // world tile.
    int32_t previousFinest = -1;
    // Each height is a tenth of the one before, taking the resolution under the eye from 5000 to
    // 0.5 metres a pixel. That is enough for every step to reach a finer level in the table.
    for (double height : {5.0e6, 5.0e5, 5.0e4, 5.0e3, 500.0}) {
        Map2D::TileList out;
        service->updateActiveTiles(cameraAt(x, y, height), out);
        ASSERT_FALSE(out.empty()) << height;
        int32_t finest = 0;
        bool underEye = false;
        for (size_t i = 0; i < out.size(); ++i) {
            finest = std::max(finest, out[i].key.level);
            for (size_t j = i + 1; j < out.size(); ++j)
                EXPECT_FALSE(overlap(out[i].key, out[j].key)) << height;
            Foundation::Vector2d min, max;
            // `tileBounds` answers in map metres like the eye, whereas the bounds stored in an
            // answered key are in degrees and could not be compared with x and y.
            service->tileBounds(out[i].key, min, max);
            underEye = underEye || (min.x <= x && x <= max.x && min.y <= y && y <= max.y);
        }
        EXPECT_TRUE(underEye) << height;
        EXPECT_GT(finest, previousFinest) << height;
        previousFinest = finest;
    }
    // The root's first enumeration gives the one level-0 tile.
    ASSERT_EQ(1u, service->rootNode.children.size());
    EXPECT_EQ(0, service->rootNode.children[0].tile.level);
    EXPECT_EQ(&service->rootNode, service->rootNode.children[0].parent);

    // Climbing again drops the fine subtrees.
    Map2D::TileList out;
    service->updateActiveTiles(cameraAt(x, y, 5.0e6), out);
    for (const Map2D::TileEntry& entry : out)
        EXPECT_LT(entry.key.level, 10);
}

// The tree is kept between updates and a split tile's children reused: along a camera path
// (down, across, up) every update answers, and records, what a service building its tree
// afresh for that camera does.
TEST_F(FeatureServiceMapTest, AKeptTreeAnswersAsAFreshOne)
{
    service->setCameraProjection(service->projection);
    service->setLevels({0, 5, 10, 15, 19});
    const struct {
        double x, y, height;
    } path[] = {{1200000, 8380000, 5.0e4}, {1200000, 8380000, 800},  {1200000, 8380000, 800},
                {1203000, 8381000, 800},   {1260000, 8340000, 3000}, {1200000, 8380000, 5.0e5}};
    // The path repeats one camera unchanged, then makes a small move, a large one and a climb, so
    // the kept tree has to be reused, extended and cut back.
    for (const auto& at : path) {
        const Platform::Camera camera = cameraAt(at.x, at.y, at.height);
        Map2D::TileList kept, fresh;
        service->updateActiveTiles(camera, kept);
        // A new service for each camera has no tree and no remembered level, so anything the kept
        // service wrongly carries over from earlier cameras shows up as a difference.
        FeatureServiceMapLayer other;
        other.setCameraProjection(other.projection);
        other.setLevels({0, 5, 10, 15, 19});
        other.updateActiveTiles(camera, fresh);
        ASSERT_FALSE(fresh.empty()) << at.height;
        // The answer gathered on the walk is the one the records give.
        Map2D::TileList fromRecords;
        service->getActiveTiles(fromRecords, service->levelTable);
        for (const Map2D::TileList* answer : {&kept, &fromRecords}) {
            ASSERT_EQ(fresh.size(), answer->size()) << at.x << " " << at.height;
            for (size_t i = 0; i < fresh.size(); ++i) {
                EXPECT_EQ(fresh[i].key.key, (*answer)[i].key.key) << i;
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(fresh[i].key.bounds[k], (*answer)[i].key.bounds[k]) << i;
            }
        }
        // The records must agree as well as the answers, in order, key, priority and bounds.
        ASSERT_EQ(other.activeTiles.size(), service->activeTiles.size()) << at.height;
        for (size_t i = 0; i < other.activeTiles.size(); ++i) {
            const Map2D::TileEntry& a = other.activeTiles[i];
            const Map2D::TileEntry& b = service->activeTiles[i];
            EXPECT_EQ(a.key.key, b.key.key) << i;
            EXPECT_EQ(a.priority, b.priority) << i;
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(a.key.bounds[k], b.key.bounds[k]) << i;
        }
    }
}

// Every split tile's children, and their records, are what enumerating the tile's shrunk
// rectangle one level down gives: in either enumeration order, and where an extent cuts the
// children off.
TEST_F(FeatureServiceMapTest, ChildrenAreTheEnumerationOfTheirParent)
{
    Json::Value rowMajor, extent;
    rowMajor["column-major"] = false;
    for (double edge : {1199000.0, 8379500.0, 1200700.0, 8380300.0})
        extent["maxExtent"].append(edge);
    const struct {
        const char* name;
        // Null means that "configure" is not called at all, which leaves the service at its start
        // values.
        const Json::Value* configuration;
    } cases[] = {{"start values", nullptr}, {"row-major", &rowMajor}, {"extent", &extent}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FeatureServiceMapLayer layer;
        if (c.configuration) {
            Json::Value answer, results;
            ASSERT_TRUE(layer.callCommand("configure", *c.configuration, answer, results))
                << answer.toStyledString();
        }
        layer.setCameraProjection(layer.projection);
        layer.setLevels({12, 16});
        Map2D::TileList answer;
        layer.updateActiveTiles(cameraAt(1200000, 8380000, 800), answer);
        ASSERT_FALSE(answer.empty());
        const Map2D::TileList records = layer.activeTiles;

        // Walks the tree depth first. The stack holds plain pointers into the nodes' child lists,
        // so the layer must not be updated while the walk runs.
        std::vector<const FeatureServiceMap::TileNode*> pending{&layer.rootNode};
        size_t split = 0, recorded = 0;
        while (!pending.empty()) {
            const FeatureServiceMap::TileNode& node = *pending.back();
            pending.pop_back();
            // The root stands for no tile, so its children are not counted here. They account for
            // the one extra record expected at the end.
            if (!node.hasTile) {
                for (const FeatureServiceMap::TileNode& child : node.children)
                    pending.push_back(&child);
                continue;
            }
            if (node.children.empty())
                continue;
            ++split;
            const double* b = node.tile.bounds;
            // The rectangle is drawn in by a ten-thousandth of its diagonal, about 1.4 metres for
            // a level 12 tile some 9784 metres wide. Without this its edges would lie exactly on
            // tile borders and the enumeration could take in neighbours of the real children.
            const double d = 0.0001 * std::hypot(b[2] - b[0], b[3] - b[1]);
            const double area[4] = {b[0] + d, b[1] + d, b[2] - d, b[3] - d};
            Map2D::TileList expected;
            layer.tilesForView(node.tile.level + 1, area, expected, 0, 2.0f, 1.0f);
            // The count is compared with the enumeration rather than with 4, since an extent can
            // cut children off. It must hold before the loop indexes both lists together.
            ASSERT_EQ(expected.size(), node.children.size()) << node.tile.x << " " << node.tile.level;
            for (size_t i = 0; i < expected.size(); ++i) {
                const FeatureServiceMap::TileNode& child = node.children[i];
                EXPECT_EQ(expected[i].key.key, child.tile.key);
                double degrees[4];
                FeatureServiceMapLayer::degreeBounds(child.tile.x, child.tile.y, child.tile.level, degrees);
                // A child carries two sets of bounds: `tile` in map units, used for the geometry,
                // and `record` in degrees, used for the answer.
                for (int k = 0; k < 4; ++k) {
                    EXPECT_EQ(expected[i].key.bounds[k], child.tile.bounds[k]);
                    EXPECT_EQ(degrees[k], child.record.key.bounds[k]);
                }
                pending.push_back(&child);
            }
            recorded += expected.size();
        }
        // Makes sure the walk really compared many tiles; a tree that hardly split would otherwise
        // pass.
        EXPECT_GT(split, 20u);
        // The root's one tile and every split tile's children, each recorded once.
        EXPECT_EQ(records.size(), recorded + 1);
    }
}

// A "configure" drops the tree made for the old tiling: the next update answers as a service
// configured so from the start.
TEST_F(FeatureServiceMapTest, AConfigureDropsTheTreeOfTheOldTiling)
{
    service->setCameraProjection(service->projection);
    service->setLevels({0, 5, 10, 15, 19});
    const Platform::Camera camera = cameraAt(1200000, 8380000, 800);
    Map2D::TileList before;
    service->updateActiveTiles(camera, before);
    ASSERT_FALSE(service->rootNode.children.empty());

    Json::Value params, answer, results;
    params["max-lod"] = 12;
    params["texture-size"] = 512;
    ASSERT_TRUE(service->callCommand("configure", params, answer, results)) << answer.toStyledString();
    // The tree and the records are gone as soon as the command returns, not only at the next
    // update, so no tile of the old size can be read in between.
    EXPECT_TRUE(service->rootNode.children.empty());
    EXPECT_TRUE(service->activeTiles.empty());

    FeatureServiceMapLayer fresh;
    fresh.setCameraProjection(fresh.projection);
    fresh.setLevels({0, 5, 10, 15, 19});
    Json::Value freshAnswer, freshResults;
    ASSERT_TRUE(fresh.callCommand("configure", params, freshAnswer, freshResults));
    Map2D::TileList kept, expected;
    service->updateActiveTiles(camera, kept);
    fresh.updateActiveTiles(camera, expected);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(triples(expected), triples(kept));
    // The data levels still reach 19, so only the new "max-lod" keeps finer tiles out.
    for (const Map2D::TileEntry& entry : kept)
        EXPECT_LE(entry.key.level, 12);
}

// The level search over its table answers as the service's own search without memory: on
// and beside every level's resolution, past both ends, and for odd values; also after the
// levels or the tile size change.
TEST_F(FeatureServiceMapTest, TheLevelTableChoosesAsTheLevelSearch)
{
    const double odd[] = {0.0, -1.0, 1e-300, 1e300, HUGE_VAL, -HUGE_VAL, std::nan("")};
    const struct {
        int32_t minLod, maxLod;
        double tileSize;
    } setups[] = {{0, 19, 256.0}, {3, 12, 512.0}, {5, 5, 256.0}, {7, 4, 256.0}, {0, 40, 100.0}};
    for (const auto& setup : setups) {
        SCOPED_TRACE(std::to_string(setup.minLod) + " " + std::to_string(setup.maxLod));
        // The fields are written directly with no "configure" in between, so `levelForResolution`
        // has to notice changed limits or tile size by itself. The setups include a single level,
        // a minimum above the maximum, and a maximum beyond the levels sampled below.
        service->minLod = setup.minLod;
        service->maxLod = setup.maxLod;
        service->tileSize = setup.tileSize;
        std::vector<double> values(std::begin(odd), std::end(odd));
        for (int32_t level = 0; level <= 30; ++level)
            for (double factor : {0.5, 0.999999, 1.0, 1.000001, 1.5})
                values.push_back(service->resolution(level) * factor);
        for (double r : values) {
            // The search leans towards the remembered level within its dead zone. Setting it to 0
            // before each value keeps the previous value's answer from influencing this one.
            service->currentLevel = 0;
            const int32_t expected = service->lodForResolution(r);
            EXPECT_EQ(expected, service->levelForResolution(r)) << r;
            EXPECT_EQ(expected, service->currentLevel) << r;
        }
    }
}

TEST_F(FeatureServiceMapTest, WantedLevelFollowsDistanceTiltAndVisibility)
{
    service->setCameraProjection(service->projection);
    // The node is built by hand. Its bounds, a square of 1000 metres, decide the distance and
    // tilt, whatever area its key would cover.
    FeatureServiceMap::TileNode node;
    node.hasTile = true;
    node.tile.set(0, 0, 3, 0);
    node.tile.bounds[0] = 0;
    node.tile.bounds[1] = 0;
    node.tile.bounds[2] = 1000;
    node.tile.bounds[3] = 1000;

    // Straight above the tile: no tilt, the factor is 0.99.
    Platform::Camera camera = cameraAt(500, 500, 2000);
    const Platform::Vector3 eye = camera.eye;
    const int32_t above = service->wantedLevel(camera, eye, node);
    service->currentLevel = 0;
    // The nearest point is straight below, 2000 metres away, so the tilt term is 0 and the
    // resolution searched for is 0.99 * 2000 * 0.001 = 1.98.
    EXPECT_EQ(service->lodForResolution(0.99 * 2000 * 0.001), above);

    // Beside the tile: tan(acos |c|) + 0.99 with c = z / |(dx, dy, z)|.
    camera = cameraAt(4000, 500, 2000);
    // The eye is 3000 metres east of the tile's edge at x = 1000 and level with it in y, so dx =
    // 3000 and dy = 0. The cosine is about 0.555, its tangent 1.5 and the factor 2.49; with a
    // distance of about 3606 metres the resolution becomes roughly 8.98.
    const double c = 2000 / std::hypot(3000.0, 2000.0);
    const double distance = std::hypot(3000.0, 2000.0) * 0.001;
    service->currentLevel = 0;
    const int32_t expected = service->lodForResolution((std::tan(std::acos(c)) + 0.99) * distance);
    EXPECT_EQ(expected, service->wantedLevel(camera, camera.eye, node));

    // A box outside the view box answers the lowest level; one inside it changes nothing.
    BoxGeometry geometry;
    service->mapGeometryService = &geometry;
    camera = cameraAt(500, 500, 2000);
    for (int i = 0; i < 6; ++i)
        camera.frustum.viewBox[i] = i < 3 ? -1.0e7 : 1.0e7;
    // With a zero normal and an offset of 1 every point lies on the positive side, so these planes
    // reject nothing and the view box alone decides.
    for (auto& plane : camera.frustum.planes) {
        plane[0] = plane[1] = plane[2] = 0.0;
        plane[3] = 1.0;
    }
    const double inside[6] = {0, 0, 0, 1000, 1000, 10};
    std::copy(inside, inside + 6, geometry.box);
    EXPECT_EQ(above, service->wantedLevel(camera, eye, node));
    // The box begins at x = 2.0e7, beyond the view box's limit of 1.0e7.
    const double outside[6] = {2.0e7, 0, 0, 2.1e7, 1000, 10};
    std::copy(outside, outside + 6, geometry.box);
    EXPECT_EQ(service->getMinLod(), service->wantedLevel(camera, eye, node));
    // Behind a frustum plane.
    std::copy(inside, inside + 6, geometry.box);
    // The plane's value is -x - 2000, between -2000 and -3000 over the tile, so the whole box lies
    // behind it. The box is back inside the view box, which leaves this plane as the only reason
    // for the lowest level.
    camera.frustum.planes[0][0] = -1.0;
    camera.frustum.planes[0][3] = -2000.0;
    EXPECT_EQ(service->getMinLod(), service->wantedLevel(camera, eye, node));
}
