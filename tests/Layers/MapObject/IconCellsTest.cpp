// Icon cells: keys, clustering below the split level, culling and clipping at or above it,
// cluster replies and member lists, and the falling-particle simulation.
#include "Animation/AnimationList.h"
#include "MapObject/IconGroup.h"
#include "Platform/Camera.h"
#include "support/ServicesForTest.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

using MapObject::Icon;
using MapObject::IconGroup;

namespace {

Json::Value parse(const char* text)
{
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
    return value;
}

// An orthographic camera over the world box [x0, x1] x [y0, y1], eye above its middle.
Platform::Camera orthoCamera(double x0, double y0, double x1, double y1)
{
    Platform::Camera camera;
    camera.flags |= Platform::Camera::orthographic;
    camera.viewportWidth = 100;
    camera.viewportHeight = 100;
    const double box[6] = {x0, y0, -1000.0, x1, y1, 1000.0};
    std::copy(box, box + 6, camera.orthoBox);
    camera.eye = {(x0 + x1) / 2.0, (y0 + y1) / 2.0, 100.0};
    return camera;
}

class IconCellsTest : public ::testing::Test {
protected:
    void configure(const char* parameters) { ASSERT_TRUE(group.configure(parse(parameters), true)); }
    void add(const char* icon)
    {
        Json::Value answer;
        ASSERT_TRUE(group.addIcons(parse(icon), answer)) << icon;
    }
    std::vector<int32_t> drawnIds(int list = 0) const
    {
        std::vector<int32_t> ids;
        for (const Render::RenderInstance& instance : group.instances[list])
            ids.push_back(instance.id);
        return ids;
    }

    IconGroup group{1, 0, nullptr};
};

Icon at(double longitude, double latitude)
{
    Icon icon;
    icon.geoPosition[0] = longitude;
    icon.geoPosition[1] = latitude;
    return icon;
}

} // namespace

TEST(IconCellKey, PacksLevelRowAndColumn)
{
    const Platform::TileKey key = IconGroup::makeCellKey(540, 512, 10);
    EXPECT_EQ((uint64_t(10) << 56) | (uint64_t(512) << 28) | 540u, key.key);
    EXPECT_EQ(0, key.serviceId);
    EXPECT_EQ(-20037508.342789244, key.bounds[0]);
    EXPECT_EQ(20037508.342789244, key.bounds[3]);
}

TEST_F(IconCellsTest, KeysFollowWebMercatorTiles)
{
    configure(R"({"name": "g", "split-level": 10})");
    const struct {
        double longitude, latitude;
        int32_t x, y;
    } cases[] = {
        {0.0, 0.0, 512, 512},
        {10.0, 0.0, 540, 512},
        {-180.0, 85.0, 0, 1},
        {179.99, -85.0, 1023, 1022},
    };
    for (const auto& c : cases) {
        const Platform::TileKey key = group.cellKeyFor(at(c.longitude, c.latitude));
        EXPECT_EQ(c.x, key.x) << c.longitude << " " << c.latitude;
        EXPECT_EQ(c.y, key.y) << c.longitude << " " << c.latitude;
        EXPECT_EQ(10, key.level);
    }
}

TEST_F(IconCellsTest, PolarAndUnavailablePositionsGiveDefinedKeys)
{
    configure(R"({"name": "g", "split-level": 28})");
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // AIS reports latitude 91 and longitude 181 for "not available".
    const Platform::TileKey north = group.cellKeyFor(at(10.0, 90.0));
    EXPECT_EQ(north.key, group.cellKeyFor(at(10.0, 91.0)).key);
    EXPECT_EQ(north.key, group.cellKeyFor(at(10.0, 1e300)).key);
    EXPECT_LT(north.y, 0); // beyond the Mercator square, but a row all the same
    EXPECT_GT(group.cellKeyFor(at(10.0, -90.0)).y, (1 << 28) - 1);
    EXPECT_EQ(0, group.cellKeyFor(at(nan, nan)).x);
    EXPECT_EQ(0, group.cellKeyFor(at(nan, nan)).y);
    EXPECT_EQ(0, group.cellKeyFor(at(inf, -inf)).x);
    EXPECT_EQ(0, group.cellKeyFor(at(inf, -inf)).y);
    EXPECT_EQ(28, group.cellKeyFor(at(1e300, 0.0)).level);

    // Such icons are filed like any other.
    add(R"({"id": 1, "longitude": 181, "latitude": 91})");
    EXPECT_EQ(1u, group.cells.size());
}

TEST_F(IconCellsTest, ACellsCentreIsTheMeanOfTheIconsItHoldsAndEmptiedCellsGo)
{
    configure(R"({"name": "g", "split-level": 10})");
    // Column 542 of level 10 spans longitudes 10.547 to 10.898.
    add(R"({"id": 1, "x": 10.55, "y": 0.0})");
    add(R"({"id": 2, "x": 10.6, "y": 0.0})");
    add(R"({"id": 3, "x": 10.65, "y": 0.0})");
    ASSERT_EQ(1u, group.cells.size());
    const Platform::TileKey firstKey = group.cellKeyFor(at(10.55, 0.0));
    EXPECT_NEAR(10.6, group.cells.at(firstKey.key).centre.x, 1e-12);
    EXPECT_EQ(10.55, group.cells.at(firstKey.key).box[0]);
    EXPECT_EQ(10.65, group.cells.at(firstKey.key).box[3]);

    // Moved into another cell twice: the old cell's centre loses it, the new one is it.
    add(R"({"id": 3, "x": 100.0, "y": 0.0})");
    add(R"({"id": 3, "x": 100.1, "y": 0.0})");
    ASSERT_EQ(2u, group.cells.size());
    const MapObject::IconCell& second = group.cells.at(group.icons.at(3).cellKey.key);
    EXPECT_NEAR(10.575, group.cells.at(firstKey.key).centre.x, 1e-12);
    EXPECT_EQ((std::vector<int32_t>{1, 2}), group.cells.at(firstKey.key).iconIds());
    EXPECT_EQ(std::vector<int32_t>{3}, second.iconIds());
    EXPECT_EQ(100.1, second.centre.x);

    // Moved to and fro many times: two cells at most, the centres stay the means, and an icon
    // updated within its cell keeps its place, so the cluster it leads keeps its id.
    for (int i = 0; i < 2000; ++i) {
        add(i % 2 ? R"({"id": 3, "x": 100.0, "y": 0.0})" : R"({"id": 3, "x": 10.65, "y": 0.0})");
        add(i % 2 ? R"({"id": 1, "x": 10.56, "y": 0.0})" : R"({"id": 1, "x": 10.55, "y": 0.0})");
        ASSERT_LE(group.cells.size(), 2u);
    }
    ASSERT_EQ(2u, group.cells.size());
    EXPECT_NEAR((10.56 + 10.6) / 2.0, group.cells.at(firstKey.key).centre.x, 1e-9);
    EXPECT_EQ((std::vector<int32_t>{1, 2}), group.cells.at(firstKey.key).iconIds());
    EXPECT_EQ(100.0, group.cells.at(group.icons.at(3).cellKey.key).centre.x);

    // Removing the last icon of a cell drops the cell too.
    group.removeObject(3);
    EXPECT_EQ(1u, group.cells.size());
}

TEST_F(IconCellsTest, BelowTheSplitLevelCellsMergeIntoClusters)
{
    configure(R"({"name": "g", "split-level": 10})");
    // Cells 540 and 541 of level 10 lie in tile 135 of level 8; longitude -100 is far away.
    add(R"({"id": 5, "name": "a", "longitude": 10.0, "latitude": 0, "data": "x"})");
    add(R"({"id": 3, "longitude": 10.01, "latitude": 0})");
    add(R"({"id": 4, "longitude": 10.3, "latitude": 0})");
    add(R"({"id": 9, "longitude": -100, "latitude": 0})");
    const Platform::Camera camera = orthoCamera(-1e9, -1e9, 1e9, 1e9);
    group.updateCells(camera, 8);
    ASSERT_TRUE(group.clusteredMode);
    ASSERT_EQ(1u, group.clusters.size());
    const auto& cluster = *group.clusters.begin();
    EXPECT_EQ(5, cluster.second.firstIconId);
    EXPECT_EQ(3, cluster.second.iconCount);
    EXPECT_EQ(8, cluster.first.level);
    EXPECT_EQ(135, cluster.first.x);
    // The lone icon is drawn as itself.
    EXPECT_TRUE(group.isCellExpanded(group.cells.at(group.icons.at(9).cellKey.key)));
    EXPECT_FALSE(group.isGroupedObject(9));
    EXPECT_TRUE(group.isGroupedObject(4));

    Json::Value reply;
    ASSERT_TRUE(group.getObjectParameters(5, reply));
    EXPECT_TRUE(reply["cluster"].asBool());
    EXPECT_EQ(8, reply["level"].asInt());
    EXPECT_EQ("", reply["data"].asString());
    EXPECT_EQ("g", reply["group"].asString());
    EXPECT_EQ(parse("[5, 3, 4]"), reply["children"]);
    EXPECT_NEAR((10.0 + 10.01 + 10.3) / 3.0, reply["longitude"].asDouble(), 1e-6);

    // Another member's id gives that icon's own reply.
    Json::Value member;
    ASSERT_TRUE(group.getObjectParameters(3, member));
    EXPECT_FALSE(member["cluster"].asBool());

    std::vector<int64_t> ids{77};
    EXPECT_TRUE(group.getGroupedIds(5, ids));
    EXPECT_EQ((std::vector<int64_t>{77, 5, 3, 4}), ids);
    std::vector<int64_t> none;
    EXPECT_FALSE(group.getGroupedIds(9, none));

    double position[3];
    ASSERT_TRUE(group.getIconPosition(5, position));
    EXPECT_NEAR((10.0 + 10.01 + 10.3) / 3.0, position[0], 1e-6);
}

TEST_F(IconCellsTest, ClusterOffsetAtTheSplitLevelDisablesClustering)
{
    configure(R"({"name": "g", "split-level": 10, "cluster-offset": 2})");
    add(R"({"id": 1, "longitude": 10.0, "latitude": 0})");
    add(R"({"id": 2, "longitude": 10.3, "latitude": 0})");
    group.updateCells(orthoCamera(-1e9, -1e9, 1e9, 1e9), 8);
    EXPECT_FALSE(group.clusteredMode);
    EXPECT_TRUE(group.clusters.empty());
    Json::Value reply;
    ASSERT_TRUE(group.getObjectParameters(1, reply));
    EXPECT_FALSE(reply["cluster"].asBool());
}

TEST_F(IconCellsTest, SplitLevelZeroShowsEveryCell)
{
    add(R"({"id": 1, "x": 0, "y": 0})");
    group.updateCells(orthoCamera(500, 500, 600, 600), 14);
    EXPECT_FALSE(group.clusteredMode);
    EXPECT_TRUE(group.isCellShown(group.cells.begin()->second));
    EXPECT_TRUE(group.isCellExpanded(group.cells.begin()->second));
}

TEST_F(IconCellsTest, AtTheSplitLevelCellsAreCulledAndRebuiltOnlyAfterLargerMoves)
{
    configure(R"({"name": "g", "split-level": 10})");
    // Without a projection the world point is the longitude and latitude themselves.
    add(R"({"id": 1, "longitude": 0.1, "latitude": 0.1})");
    add(R"({"id": 2, "longitude": 33, "latitude": 0.1})");
    Platform::Camera camera = orthoCamera(-10, -10, 10, 10);
    group.update(camera, 12, 12, nullptr);
    EXPECT_EQ(std::vector<int32_t>{1}, drawnIds());
    EXPECT_FALSE(group.dirty);

    // Cells are padded by 15 units: icon 1 is seen up to x = 15.1, icon 2 from x = 18. A move of
    // 15 units or less from the last rebuild keeps what is drawn, a larger one rebuilds.
    const struct {
        double shift;
        std::vector<int32_t> drawn;
    } steps[] = {
        {10.0, {1}},    // would show icon 2, but the move is too small
        {20.0, {1, 2}}, // rebuilt
        {30.0, {1, 2}}, // would hide icon 1, but 10 from the last rebuild
        {40.0, {2}},    // rebuilt
    };
    for (const auto& step : steps) {
        camera = orthoCamera(-10 + step.shift, -10, 10 + step.shift, 10);
        group.update(camera, 12, 12, nullptr);
        EXPECT_EQ(step.drawn, drawnIds()) << step.shift;
    }
}

TEST_F(IconCellsTest, TheDrawnListFollowsRemovalsMovesAndBatchesWithoutStaleIcons)
{
    configure(R"({"name": "g", "split-level": 10})");
    // Two cells of level 10: longitudes 0 to 0.35 and 0.35 to 0.70.
    for (int id = 1; id <= 6; ++id)
        add(("{\"id\": " + std::to_string(id) + ", \"longitude\": " + std::to_string(0.1 * id) +
             ", \"latitude\": 0.1}").c_str());
    const Platform::Camera camera = orthoCamera(-10, -10, 10, 10);
    group.update(camera, 12, 12, nullptr);
    ASSERT_EQ(6u, group.instances[0].size());

    group.removeObject(2);                                   // from the middle of a cell's list
    add(R"({"id": 1, "longitude": 5.0, "latitude": 0.1})");  // to a new cell
    add(R"({"id": 4, "longitude": 0.45, "latitude": 0.1})"); // within its cell
    group.update(camera, 12, 12, nullptr);
    // A batch that keeps some icons, adds one and drops the ones it does not name.
    group.setAllIconsUpdated(false);
    for (const char* icon : {R"({"id": 3, "longitude": 0.3, "latitude": 0.1})",
                             R"({"id": 4, "longitude": 0.46, "latitude": 0.1})",
                             R"({"id": 7, "longitude": 0.25, "latitude": 0.1})",
                             R"({"id": 1, "longitude": 5.0, "latitude": 0.1})"})
        add(icon);
    group.removeNotUpdatedIcons();
    group.update(camera, 12, 12, nullptr);

    std::vector<int32_t> ids = drawnIds();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ((std::vector<int32_t>{1, 3, 4, 7}), ids);
    for (const Render::RenderInstance& instance : group.instances[0])
        EXPECT_EQ(group.icons.at(instance.id).instance.position.x, instance.position.x) << instance.id;
    for (const auto& entry : group.cells) {
        for (const Icon* icon : entry.second.iconRefs)
            EXPECT_EQ(&group.icons.at(icon->id), icon);
    }
}

// A cell emptied by a move is erased, and the next cell made takes its place in memory: the new
// cell must start as new (expanded, not shown, its own tile, box and icons) and be culled as such.
TEST_F(IconCellsTest, ACellMadeAfterAnotherIsEmptiedStartsAsNewAndIsCulledAsOne)
{
    configure(R"({"name": "g", "split-level": 10})");
    for (const char* icon : {R"({"id": 1, "longitude": 0.1, "latitude": 0.1})",
                             R"({"id": 2, "longitude": 0.2, "latitude": 0.1})",
                             R"({"id": 3, "longitude": 60.0, "latitude": 0.1})"})
        add(icon);
    const Platform::Camera whole = orthoCamera(-100, -100, 100, 100);
    group.update(whole, 5, 12, nullptr); // icons 1 and 2 make a cluster: their cell is folded
    const uint64_t folded = group.icons.at(1).cellKey.key;
    ASSERT_FALSE(group.isCellExpanded(group.cells.at(folded)));
    ASSERT_TRUE(group.isCellShown(group.cells.at(folded)));

    add(R"({"id": 1, "longitude": 30.0, "latitude": 0.1})");
    add(R"({"id": 2, "longitude": -40.0, "latitude": 0.2})"); // empties the folded cell
    EXPECT_EQ(0u, group.cells.count(folded));
    const Platform::TileKey key = group.cellKeyFor(at(-40.0, 0.2));
    ASSERT_EQ(key.key, group.icons.at(2).cellKey.key);
    const MapObject::IconCell& made = group.cells.at(key.key);
    EXPECT_TRUE(group.isCellExpanded(made));
    EXPECT_FALSE(group.isCellShown(made));
    EXPECT_EQ(std::vector<int32_t>{2}, made.iconIds());
    EXPECT_EQ((std::vector<int32_t>{key.x, key.y, key.level}), (std::vector<int32_t>{made.x, made.y, made.level}));
    const Platform::Vector3& position = group.icons.at(2).instance.position;
    EXPECT_EQ(position.x, made.centre.x);
    EXPECT_EQ(position.x, made.box[0]);
    EXPECT_EQ(position.x, made.box[3]);

    // Culled with a view that reaches the new cell only, then one that reaches icon 1 only.
    group.update(orthoCamera(-42, -5, -38, 5), 12, 12, nullptr);
    EXPECT_EQ(std::vector<int32_t>{2}, drawnIds());
    EXPECT_TRUE(group.isCellShown(group.cells.at(key.key)));
    group.update(orthoCamera(28, -5, 32, 5), 12, 12, nullptr);
    EXPECT_EQ(std::vector<int32_t>{1}, drawnIds());
    EXPECT_FALSE(group.isCellShown(group.cells.at(key.key)));
    group.update(whole, 12, 12, nullptr);
    std::vector<int32_t> ids = drawnIds();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), ids);
}

// A cell's records are kept between lists: each list must still show every icon as it is now
// (a fade's first list, an update within the cell, a cell left and seen again).
TEST_F(IconCellsTest, KeptCellRecordsFollowEveryChangeOfTheirIcons)
{
    configure(R"({"name": "g", "split-level": 10, "fade-in-time": 300})");
    for (const char* icon : {R"({"id": 1, "longitude": 0.1, "latitude": 0.1})",
                             R"({"id": 2, "longitude": 0.2, "latitude": 0.1})",
                             R"({"id": 3, "longitude": 0.5, "latitude": 0.1})"})
        add(icon);
    auto expectIconsAsDrawn = [&](const char* step, std::vector<int32_t> ids, float opacity) {
        std::vector<int32_t> drawn = drawnIds();
        std::sort(drawn.begin(), drawn.end());
        EXPECT_EQ(ids, drawn) << step;
        for (const Render::RenderInstance& record : group.instances[0]) {
            const Render::RenderInstance& icon = group.icons.at(record.id).instance;
            EXPECT_EQ(icon.position.x, record.position.x) << step << " " << record.id;
            EXPECT_EQ(icon.position.y, record.position.y) << step << " " << record.id;
            EXPECT_EQ(icon.rotation, record.rotation) << step << " " << record.id;
            EXPECT_EQ(opacity, record.opacity) << step << " " << record.id;
        }
    };
    const Platform::Camera near = orthoCamera(-10, -10, 10, 10);
    const Platform::Camera far = orthoCamera(100, -10, 120, 10);
    const Platform::Camera aside = orthoCamera(-30, -10, -10, 10);
    group.update(near, 12, 12, nullptr);
    expectIconsAsDrawn("first list, fading in", {1, 2, 3}, 0.0f);
    group.update(aside, 12, 12, nullptr);
    expectIconsAsDrawn("second list", {1, 2, 3}, 1.0f);

    add(R"({"id": 2, "longitude": 0.25, "latitude": 0.2, "rotation": 45})");
    group.update(near, 12, 12, nullptr);
    expectIconsAsDrawn("after an update within the cell", {1, 2, 3}, 1.0f);
    EXPECT_EQ(45.0f, group.icons.at(2).instance.rotation);

    group.update(far, 12, 12, nullptr);
    expectIconsAsDrawn("cells left", {}, 1.0f);
    group.removeObject(1);
    group.update(aside, 12, 12, nullptr);
    expectIconsAsDrawn("seen again after a removal", {2, 3}, 1.0f);
    group.update(near, 12, 12, nullptr);
    expectIconsAsDrawn("seen again unchanged", {2, 3}, 1.0f);
}

TEST_F(IconCellsTest, CullingFindsEveryCellNearTheViewAmongManyAndForgetsTheOthers)
{
    configure(R"({"name": "g", "split-level": 10})");
    // One icon a cell on a grid; the second half arrives after the first views, and the
    // clustered view in between sets every cell's flags.
    auto addGrid = [&](int fromRow, int toRow) {
        for (int row = fromRow; row < toRow; ++row) {
            for (int column = 0; column < 21; ++column) {
                const std::string icon = "{\"id\": " + std::to_string(row * 100 + column) +
                                         ", \"longitude\": " + std::to_string(-60 + 6 * column) +
                                         ", \"latitude\": " + std::to_string(-30 + 6 * row) + "}";
                add(icon.c_str());
            }
        }
    };
    addGrid(0, 6);
    // Seen: within the view widened by the 15-unit padding.
    auto expected = [&](double x0, double x1) {
        std::vector<int32_t> ids;
        for (const auto& entry : group.icons) {
            const Platform::Vector3& p = entry.second.instance.position;
            if (p.x > x0 - 15.0 && p.x < x1 + 15.0 && p.y > -25.0 && p.y < 25.0)
                ids.push_back(entry.first);
        }
        return ids;
    };
    auto drawnSorted = [&] {
        std::vector<int32_t> ids = drawnIds();
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    const double starts[] = {-100.0, -45.0, 0.0, 41.0, 80.0};
    for (int round = 0; round < 2; ++round) {
        for (double x0 : starts) {
            group.update(orthoCamera(x0, -10, x0 + 20, 10), 12, 12, nullptr);
            EXPECT_EQ(expected(x0, x0 + 20), drawnSorted()) << "round " << round << " at " << x0;
            const auto shown = std::count_if(group.cells.begin(), group.cells.end(),
                                             [&](const auto& entry) { return group.isCellShown(entry.second); });
            EXPECT_EQ(static_cast<long>(drawnIds().size()), shown) << "round " << round << " at " << x0;
        }
        group.update(orthoCamera(0, -10, 20, 10), 5, 12, nullptr); // clustered
        addGrid(6, 11);
    }
    // A cell near the view is drawn whole, however far out its west edge lies.
    add(R"({"id": 9001, "longitude": 0.0, "latitude": 3})");
    add(R"({"id": 9002, "longitude": 0.3, "latitude": 3})");
    group.update(orthoCamera(15.2, -10, 35.2, 10), 12, 12, nullptr);
    const std::vector<int32_t> ids = drawnIds();
    EXPECT_EQ(1, std::count(ids.begin(), ids.end(), 9001));
    EXPECT_EQ(1, std::count(ids.begin(), ids.end(), 9002));
}

// A group that goes between clustered and culled views and has its icons moved, removed and
// batched on the way keeps what it last worked out of its cells (their order, flags and draw
// records); after every view it must draw, cluster and flag its cells as a new group given
// only that view does.
TEST_F(IconCellsTest, ViewsAfterChangesMatchANewGroupGivenTheSameView)
{
    const char* const kConfiguration = R"({"name": "g", "split-level": 10})";
    configure(kConfiguration);
    auto place = [&](int id, double longitude, double latitude) {
        add(("{\"id\": " + std::to_string(id) + ", \"longitude\": " + std::to_string(longitude) +
             ", \"latitude\": " + std::to_string(latitude) + "}")
                .c_str());
    };
    // Rows of icons 3 degrees apart: many to a cluster at level 5, one to a cell at level 10.
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 20; ++column)
            place(row * 100 + column, 3.0 * column + 0.1 * (row % 2), 2.0 * row + 0.05);
    }
    // The icons filed again in their cells' order, so each cell lists them as this group does.
    auto replay = [&](IconGroup& fresh) {
        ASSERT_TRUE(fresh.configure(parse(kConfiguration), true));
        Json::Value answer;
        for (const auto& entry : group.cells) {
            for (int32_t id : entry.second.iconIds()) {
                const Icon& icon = group.icons.at(id);
                Json::Value record(Json::objectValue);
                record["id"] = id;
                record["longitude"] = icon.geoPosition[0];
                record["latitude"] = icon.geoPosition[1];
                ASSERT_TRUE(fresh.addIcons(record, answer));
            }
        }
    };
    auto expectAsNew = [&](const std::string& step, const Platform::Camera& camera, int level) {
        group.update(camera, level, 12, nullptr);
        IconGroup fresh(1, 0, nullptr);
        replay(fresh);
        fresh.update(camera, level, 12, nullptr);
        ASSERT_EQ(fresh.instances[0].size(), group.instances[0].size()) << step;
        for (size_t i = 0; i < fresh.instances[0].size(); ++i) {
            EXPECT_EQ(fresh.instances[0][i].id, group.instances[0][i].id) << step << " record " << i;
            EXPECT_EQ(fresh.instances[0][i].position.x, group.instances[0][i].position.x) << step << " record " << i;
        }
        ASSERT_EQ(fresh.clusters.size(), group.clusters.size()) << step;
        for (size_t i = 0; i < fresh.clusters.size(); ++i) {
            EXPECT_EQ(fresh.clusters[i].first.key, group.clusters[i].first.key) << step << " cluster " << i;
            EXPECT_EQ(fresh.clusters[i].second.firstIconId, group.clusters[i].second.firstIconId) << step;
            EXPECT_EQ(fresh.clusters[i].second.iconCount, group.clusters[i].second.iconCount) << step;
        }
        ASSERT_EQ(fresh.cells.size(), group.cells.size()) << step;
        for (const auto& entry : fresh.cells) {
            const MapObject::IconCell& cell = group.cells.at(entry.first);
            EXPECT_EQ(fresh.isCellShown(entry.second), group.isCellShown(cell))
                << step << " cell " << entry.second.x << "," << entry.second.y;
            // A culled view leaves the expansion of the cells it does not show as it was.
            if (fresh.isCellShown(entry.second)) {
                EXPECT_EQ(fresh.isCellExpanded(entry.second), group.isCellExpanded(cell))
                    << step << " cell " << entry.second.x;
            }
        }
    };
    auto culled = [](double x0) { return orthoCamera(x0, -5, x0 + 10, 5); };
    const Platform::Camera whole = orthoCamera(-100, -100, 100, 100);

    expectAsNew("clustered at 5", whole, 5);
    expectAsNew("culled at 0", culled(0), 12);
    expectAsNew("clustered at 8", whole, 8);
    place(3, 150.0, 1.0); // to a new cell far east
    expectAsNew("culled at 30 after a move", culled(30), 12);
    expectAsNew("culled at 0", culled(0), 12);
    group.removeObject(105); // empties its cell
    expectAsNew("culled at 0 after a removal", culled(0), 12);
    expectAsNew("clustered at 5 after a removal", whole, 5);
    // A batch that names every other icon, two of them moved, drops the rest.
    std::vector<int32_t> named;
    for (const auto& entry : group.icons) {
        if (entry.first % 2 == 0)
            named.push_back(entry.first);
    }
    group.setAllIconsUpdated(false);
    for (int32_t id : named) {
        const Icon& icon = group.icons.at(id);
        const double shift = id == 200 || id == 704 ? 1.5 : 0.0;
        place(id, icon.geoPosition[0] + shift, icon.geoPosition[1]);
    }
    group.removeNotUpdatedIcons();
    expectAsNew("culled at -40 after a batch", culled(-40), 12);
    expectAsNew("culled at 30 after a batch", culled(30), 12);
    expectAsNew("clustered at 8 after a batch", whole, 8);
    expectAsNew("clustered at 5", whole, 5);
    expectAsNew("culled at 30 again", culled(30), 12);
}

TEST_F(IconCellsTest, IconsBeyondTheClipDistanceAreNotDrawn)
{
    configure(R"({"name": "g", "clip-distance": 150})");
    add(R"({"id": 1, "x": 0, "y": 0})");
    add(R"({"id": 2, "x": 200, "y": 0})");
    Platform::Camera camera = orthoCamera(-10, -10, 10, 10);
    camera.eye = {0.0, 0.0, 100.0};
    group.update(camera, 5, 12, nullptr);
    EXPECT_EQ(std::vector<int32_t>{1}, drawnIds());
    EXPECT_TRUE(group.icons.at(2).flags & Icon::kClipped);
    EXPECT_FALSE(group.icons.at(1).flags & Icon::kClipped);

    camera.eye = {100.0, 0.0, 100.0};
    group.update(camera, 5, 12, nullptr);
    EXPECT_EQ((std::vector<int32_t>{1, 2}), drawnIds());
}

TEST_F(IconCellsTest, HiddenIconsAreNotDrawnAndNewIconsFadeIn)
{
    configure(R"({"name": "g", "fade-in-time": 400})");
    add(R"({"id": 1, "x": 0, "y": 0})");
    add(R"({"id": 2, "x": 1, "y": 0, "visible": false})");
    group.update(orthoCamera(-10, -10, 10, 10), 5, 12, nullptr);
    ASSERT_EQ(std::vector<int32_t>{1}, drawnIds());
    EXPECT_EQ(0.0f, group.instances[0][0].opacity);
    EXPECT_FALSE(group.icons.at(1).flags & Icon::kFadeInPending);
}

TEST_F(IconCellsTest, SwitchingToASimulationWhileIconsFadeInLeavesNoFadeRunning)
{
    testsupport::ServicesForTest services;
    services.started = true;
    configure(R"({"name": "g", "fade-in-time": 400})");
    add(R"({"id": 1, "x": 0, "y": 0})");
    add(R"({"id": 2, "x": 1, "y": 0})");
    const Platform::Camera camera = orthoCamera(-10, -10, 10, 10);
    services.time = 0;
    group.update(camera, 5, 12, nullptr);
    ASSERT_EQ(0.0f, group.instances[0][0].opacity);
    Animation::AnimationList& animations = Animation::AnimationList::instance();
    animations.update(1, 0);

    // The particles take over the drawn list and grow it while the fade would still run.
    configure(R"({"name": "g", "simulation": "rain", "max-icons": 5000})");
    group.update(camera, 5, 12, nullptr);
    ASSERT_EQ(5000u, group.instances[0].size());
    for (int64_t time : {100, 200, 500}) {
        services.time = time;
        animations.update(1, time);
    }
    for (const Render::RenderInstance& particle : group.instances[0])
        ASSERT_EQ(1.0f, particle.opacity);
}

TEST_F(IconCellsTest, RainKeepsItsParticlesAroundTheEyeAndFalls)
{
    testsupport::ServicesForTest services;
    services.started = true;
    configure(R"({"name": "weather", "simulation": "rain", "max-icons": 500})");
    Platform::Camera camera = orthoCamera(0, 0, 200, 400);
    camera.eye = {100.0, 200.0, 50.0};
    services.time = 0;
    group.update(camera, 5, 12, nullptr);
    ASSERT_EQ(500u, group.instances[0].size());
    for (const Render::RenderInstance& particle : group.instances[0]) {
        EXPECT_LE(std::fabs(particle.position.x - 100.0), 50.0);
        EXPECT_LE(std::fabs(particle.position.y - 200.0), 50.0);
        EXPECT_GE(particle.position.z, 50.0 - 10.0 - 0.05);
    }

    std::vector<double> heights;
    for (const Render::RenderInstance& particle : group.instances[0])
        heights.push_back(particle.position.z);
    services.time = 100;
    group.update(camera, 5, 12, nullptr);
    ASSERT_EQ(500u, group.instances[0].size());
    int fallen = 0;
    for (size_t i = 0; i < heights.size(); ++i) {
        if (heights[i] >= 40.0) {
            EXPECT_NEAR(heights[i] - 20.0, group.instances[0][i].position.z, 1e-9);
            ++fallen;
        }
    }

    EXPECT_GT(fallen, 100);

    // A long pause counts as one second.
    fallen = 0;
    heights.clear();
    for (const Render::RenderInstance& particle : group.instances[0])
        heights.push_back(particle.position.z);
    services.time = 9100;
    group.update(camera, 5, 12, nullptr);
    for (size_t i = 0; i < heights.size(); ++i) {
        if (heights[i] >= 40.0) {
            EXPECT_NEAR(heights[i] - 200.0, group.instances[0][i].position.z, 1e-9);
            ++fallen;
        }
    }
    EXPECT_GT(fallen, 100);

    // One group key cannot ask for more particles than the limit.
    IconGroup storm(1, 1, nullptr);
    ASSERT_TRUE(storm.configure(parse(R"({"name": "storm", "simulation": "rain", "max-icons": 2000000000})"), true));
    storm.updateSimulation(camera);
    EXPECT_EQ(static_cast<size_t>(IconGroup::kMaxParticles), storm.instances[0].size());
}

namespace {

// A perspective camera of 300 x 200 pixels, 40 degrees high, from `eye` toward `target`.
Platform::Camera perspectiveCamera(const Platform::Vector3& eye, const Platform::Vector3& target,
                                   const Platform::Vector3& up, double farPlane)
{
    Platform::Camera camera;
    camera.eye = eye;
    camera.target = target;
    camera.up = up;
    camera.viewportWidth = 300;
    camera.viewportHeight = 200;
    camera.fieldOfView = 40.0;
    camera.aspect = 1.5;
    camera.nearPlane = 1.0;
    camera.farPlane = farPlane;
    camera.pixelSize = 2.0 * std::tan(20.0 * M_PI / 180.0) / 200.0;
    Platform::Camera::computeFrustum(camera.frustum, eye, target, up, camera.nearPlane, farPlane, 40.0, 1.5);
    return camera;
}

// The plain per-icon test: the icon's point widened by the icon's size in pixels at its
// distance (32 pixels) and the 15-unit move threshold, against the frustum's box and planes.
bool iconReachesView(const Platform::Camera& camera, const Platform::Vector3& p)
{
    const double margin = Foundation::length(camera.eye - p) * camera.pixelSize * 32.0 + 15.0;
    const double box[6] = {p.x - margin, p.y - margin, p.z - margin, p.x + margin, p.y + margin, p.z + margin};
    return camera.isBoxVisible(box);
}

} // namespace

TEST_F(IconCellsTest, PerspectiveCullingDrawsExactlyTheIconsAPlainTestKeeps)
{
    configure(R"({"name": "g", "split-level": 10})");
    // One icon a cell on a grid of 61 x 31 points, 4 units apart; a 32-pixel icon, so the
    // widening grows with the distance from the eye.
    auto addGrid = [&](int shift, double height) {
        for (int row = 0; row < 31; ++row) {
            for (int column = 0; column < 61; ++column) {
                const std::string icon = "{\"id\": " + std::to_string(row * 1000 + column + 500 * shift) +
                                         ", \"x\": " + std::to_string(-120 + 4 * column + 2 * shift) +
                                         ", \"y\": " + std::to_string(-60 + 4 * row + 2 * shift) +
                                         ", \"height\": " + std::to_string(height) + "}";
                add(icon.c_str());
            }
        }
    };
    addGrid(0, 0.0);
    group.update(orthoCamera(0, 0, 10, 10), 12, 12, nullptr);
    group.meshItems.resize(1);
    const double iconBox[6] = {-16.0, -16.0, 0.0, 16.0, 16.0, 0.0};
    std::copy(iconBox, iconBox + 6, group.meshItems[0].box);

    const Platform::Vector3 north{0, 1, 0}, zenith{0, 0, 1};
    const struct {
        const char* name;
        Platform::Camera camera;
    } views[] = {
        {"oblique over the middle", perspectiveCamera({0, -90, 40}, {0, 0, 0}, zenith, 1000)},
        {"low, looking east", perspectiveCamera({60, 30, 15}, {100, 30, 0}, zenith, 1000)},
        {"straight down on a corner", perspectiveCamera({-100, -50, 200}, {-100, -50, 0}, north, 1000)},
        {"level, cut by the far plane", perspectiveCamera({0, 0, 5}, {50, 40, 5}, zenith, 80)},
        {"turned away", perspectiveCamera({0, -100, 10}, {0, -200, 0}, zenith, 1000)},
        {"high, seeing everything", perspectiveCamera({0, -300, 400}, {0, 0, 0}, zenith, 2000)},
    };
    auto expected = [&](const Platform::Camera& camera) {
        std::vector<int32_t> ids;
        for (const auto& entry : group.icons) {
            if (iconReachesView(camera, entry.second.instance.position))
                ids.push_back(entry.first);
        }
        return ids;
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& view : views) {
            group.dirty = true;
            group.update(view.camera, 12, 12, nullptr);
            std::vector<int32_t> drawn = drawnIds();
            std::sort(drawn.begin(), drawn.end());
            EXPECT_EQ(expected(view.camera), drawn) << "round " << round << ": " << view.name;
        }
        // A second grid between the points of the first and above them: the tree is made anew.
        addGrid(1, 30.0);
    }
}

// On a map that goes on across the 180 degree meridian (here a world 360 units wide, the
// longitude itself), icons just across it are drawn beside the view, in the world's repeat
// nearest the eye, culled or not, seen from either side.
TEST_F(IconCellsTest, AcrossTheWorldsEdgeIconsAreDrawnInTheRepeatNearestTheEye)
{
    const Platform::Vector3 down{0, 1, 0};
    const struct {
        const char* name;
        const char* configuration;
        double eye; // the view's middle
        bool perspective;
    } views[] = {
        {"culled, from the east", R"({"name": "g", "split-level": 10})", 180.2, false},
        {"culled, from the west", R"({"name": "g", "split-level": 10})", -180.2, false},
        {"culled in perspective", R"({"name": "g", "split-level": 10})", 180.2, true},
        {"every cell shown", R"({"name": "g", "split-level": 0})", -180.2, false},
    };
    for (const auto& view : views) {
        SCOPED_TRACE(view.name);
        group.removeAllObjects();
        configure(view.configuration);
        group.wrapWidth = 360.0;
        add(R"({"id": 1, "longitude": -179.9, "latitude": 0.1})");
        add(R"({"id": 2, "longitude": 179.8, "latitude": 0.1})");
        add(R"({"id": 3, "longitude": 0.5, "latitude": 0.1})");
        const Platform::Camera camera =
            view.perspective ? perspectiveCamera({view.eye, 0.1, 2.0}, {view.eye, 0.1, 0.0}, down, 100)
                             : orthoCamera(view.eye - 1.0, -1.0, view.eye + 1.0, 1.0);
        group.dirty = true;
        group.update(camera, 12, 12, nullptr);
        std::map<int32_t, double> drawn;
        for (const Render::RenderInstance& instance : group.instances[0])
            drawn[instance.id] = instance.position.x;
        // Where each lies seen from this side: 0.2 units east of the meridian, 0.1 west of it.
        const double meridian = view.eye > 0 ? 180.0 : -180.0;
        ASSERT_TRUE(drawn.count(1) && drawn.count(2)) << drawn.size();
        EXPECT_NEAR(drawn[1], meridian + 0.1, 1e-9);
        EXPECT_NEAR(drawn[2], meridian - 0.2, 1e-9);
        if (std::string(view.configuration).find("10") != std::string::npos)
            EXPECT_FALSE(drawn.count(3)) << "half a world away";
        double position[3];
        ASSERT_TRUE(group.getIconPosition(1, position));
        EXPECT_NEAR(position[0], meridian + 0.1, 1e-9);
    }
}

TEST_F(IconCellsTest, GlidingIconsAskForAFrameWhenTheyHaveMovedHalfAPixel)
{
    configure(R"({"name": "g"})");
    add(R"({"id": 1, "x": 0, "y": 0})");
    Animation::AnimationList& animations = Animation::AnimationList::instance();
    // 15 units in 30 s. The view is 100 units over 100 pixels: half a pixel is 0.5 units,
    // gone in a second; zoomed out ten times it takes ten.
    const struct {
        double halfWidth;
        int64_t dueMs;
    } views[] = {{50, 1000}, {500, 10000}, {5000, 30000}};
    for (const auto& view : views) {
        group.update(orthoCamera(-view.halfWidth, -view.halfWidth, view.halfWidth, view.halfWidth), 12, 12, nullptr);
        add(R"({"id": 1, "x": 15, "y": 0, "time": 30000, "linear-animation": true})");
        animations.update(1, 5000); // the glide's first frame
        EXPECT_EQ(animations.nextVisibleChangeMs(1), 5000 + view.dueMs) << view.halfWidth;
        add(R"({"id": 1, "x": 0, "y": 0})"); // back, at once
    }
    animations.stopOwner(1);
}
