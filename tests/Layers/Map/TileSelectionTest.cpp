// The walk of the tile quadtree around the eye, the substitution of loaded tiles, and the
// Web-Mercator tile arithmetic both stand on.
#include "Convertion/MercatorTile.h"
#include "Map/Tile/Cache.h"
#include "Map/Tile/TileSelection.h"
#include "Resource/Handler.h"

#include <climits>
#include <cmath>
#include <gtest/gtest.h>

using Foundation::Vector3i;
using Map::Tile::Cache;
using Map::Tile::CacheableItem;

namespace {

using Tiles = std::vector<Vector3i>;

// Used in failure messages only: a tile is written as (x,y,level), and a list as one run of them.
std::string describe(const Tiles& tiles)
{
    std::string text;
    for (const Vector3i& t : tiles)
        text += "(" + std::to_string(t.x) + "," + std::to_string(t.y) + "," + std::to_string(t.z) + ")";
    return text;
}

TEST(MercatorTile, LevelOfAResolutionIsClampedBeforeConversion)
{
    struct Case {
        double resolution;
        int level;
    };
    // The level follows log2 of the world's width over the size: 1.0 gives 25.26 and so 25, 0.5
    // one level more. Zero gives infinity and -1 gives NaN, which C++ cannot convert to an int
    // with a defined result, hence the clamp to 0..30 beforehand.
    const Case cases[] = {{40075016.68557849, 0}, {1.0, 25},  {0.5, 26}, {1e9, 0},
                          {0.0, 30},              {-1.0, 0},  {1e-12, 30}, {std::nan(""), 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.level, Convertion::SIZE2LOD(c.resolution)) << c.resolution;
    // A tile's width halves with each level, so at level 3 eight of them span the world.
    EXPECT_DOUBLE_EQ(40075016.68557849 / 8.0, Convertion::MERCATORTILESIZE(3));
}

TEST(MercatorTile, BoundsCountYSouthwardsFromTheNorthWestCorner)
{
    double minX, minY, maxX, maxY;
    // At level 1 the world is two tiles wide and two high. Column 1 of row 0 is the north-east
    // quarter, so both minima lie at the origin.
    Convertion::MERCATORTILE2MMBOUNDS({1, 0, 1}, minX, minY, maxX, maxY);
    EXPECT_DOUBLE_EQ(0.0, minX);
    EXPECT_DOUBLE_EQ(20037508.342789244, maxX);
    EXPECT_DOUBLE_EQ(0.0, minY);
    EXPECT_DOUBLE_EQ(20037508.342789244, maxY);
    // Level 2 has four rows, and row 3 is the southernmost. With column 0 this is the south-west
    // corner of the world.
    Convertion::MERCATORTILE2MMBOUNDS({0, 3, 2}, minX, minY, maxX, maxY);
    EXPECT_DOUBLE_EQ(-20037508.342789244, minX);
    EXPECT_DOUBLE_EQ(-20037508.342789244, minY);
}

// The tiles the walk listed on its way, and those among them where it went no deeper.
struct Collected {
    Tiles visited, leaves;
};

Collected collect(double x, double y, double z, int minLevel, int maxLevel, double factor = 1.0)
{
    Collected result;
    Map::Tile::collectTiles({x, y, z}, factor, minLevel, maxLevel, result.visited, result.leaves);
    return result;
}

TEST(CollectTiles, RootAloneWhenTheWalkCannotOrNeedNotDescend)
{
    const Vector3i root{0, 0, 0};
    // A tile is split when the eye is lower than the width of its children, and that width is cut
    // to whole metres first. This constant is therefore the exact height at which the root stops
    // being split.
    const double level1Width = 20037508.0; // truncated to whole metres
    struct Case {
        double height;
        int minLevel, maxLevel;
        Tiles visited, leaves;
        const char* rule;
    };
    // A tile coarser than minLevel is left out of both lists, which is why two of the rows expect
    // nothing at all.
    const Case cases[] = {
        {10.0, 0, 0, {root}, {root}, "maxLevel 0"},
        {10.0, 0, -3, {root}, {root}, "negative maxLevel"},
        {10.0, 40, 50, {}, {}, "minLevel above every visited level"},
        {level1Width, 0, 20, {root}, {root}, "eye at a level-1 tile's width"},
        {level1Width * 4, 0, 20, {root}, {root}, "eye far above"},
        {level1Width * 4, 1, 20, {}, {}, "eye far above, root below minLevel"},
    };
    for (const Case& c : cases) {
        const Collected got = collect(1000.0, 1000.0, c.height, c.minLevel, c.maxLevel);
        EXPECT_EQ(c.visited, got.visited) << c.rule << ": " << describe(got.visited);
        EXPECT_EQ(c.leaves, got.leaves) << c.rule << ": " << describe(got.leaves);
    }
    // One metre below the height used in the table, which pins the comparison as strictly less.
    const Collected lower = collect(1000.0, 1000.0, level1Width - 1.0, 0, 20);
    EXPECT_GT(lower.visited.size(), 1u) << "just under the width the children are visited";
}

// The leaves of a walk from level 0 tile the world without overlap: their areas add up to it.
double leafArea(const Tiles& leaves)
{
    double area = 0.0;
    // A tile of level z covers 1 / 4^z of the world, which ldexp gives as 2^(-2z): four level-1
    // tiles of 0.25 make 1. An overlap would push the sum above 1, and a gap would leave it below.
    for (const Vector3i& t : leaves)
        area += std::ldexp(1.0, -2 * t.z);
    return area;
}

TEST(CollectTiles, WalkIsPreOrderAndLeavesTileTheWorld)
{
    // An eye 5 km above a point in the northern, eastern quarter.
    const Collected got = collect(1234567.0, 2345678.0, 5000.0, 0, 30);
    // Makes sure the walk went down some way, as the checks below would pass too easily on a
    // handful of tiles.
    ASSERT_GT(got.visited.size(), 20u);
    EXPECT_DOUBLE_EQ(1.0, leafArea(got.leaves));
    EXPECT_EQ((Vector3i{0, 0, 0}), got.visited[0]);
    EXPECT_EQ((Vector3i{0, 0, 1}), got.visited[1]) << "children in order: (2x, 2y) first";
    // Starts after the root, which has no parent. Halving x and y and going up one level gives the
    // parent, so (5, 6, 3) comes from (2, 3, 2), and that has to stand earlier in the list.
    for (size_t i = 1; i < got.visited.size(); ++i) {
        const Vector3i& t = got.visited[i];
        bool parentEarlier = false;
        for (size_t j = 0; j < i && !parentEarlier; ++j)
            parentEarlier = got.visited[j] == Vector3i{t.x / 2, t.y / 2, t.z - 1};
        ASSERT_TRUE(parentEarlier) << describe({t});
    }
    // The walk goes deepest under the eye: x grows east, y south from the north-west corner.
    int deepest = 0;
    // The greatest level is found first, because the leaf under the eye counts just when it is one
    // of the deepest. Others beside it may be equally deep.
    for (const Vector3i& t : got.leaves)
        deepest = std::max(deepest, t.z);
    bool underEye = false;
    for (const Vector3i& t : got.leaves) {
        double minX, minY, maxX, maxY;
        Convertion::MERCATORTILE2MMBOUNDS(t, minX, minY, maxX, maxY);
        underEye = underEye || (t.z == deepest && minX <= 1234567.0 && 1234567.0 <= maxX && minY <= 2345678.0 &&
                                2345678.0 <= maxY);
    }
    EXPECT_TRUE(underEye) << "deepest level " << deepest;
}

TEST(CollectTiles, EyeBelowTheMapWithUnboundedLevelsStops)
{
    // An eye on or under the map has no height that could end the descent early, and INT_MAX sets
    // no limit either. kDeepestLevel has to stop it, and more than 20 levels show that the walk
    // did not simply give up.
    for (double height : {-10.0, 0.0}) {
        const Collected got = collect(1234567.0, 2345678.0, height, 0, INT_MAX);
        int deepest = 0;
        for (const Vector3i& t : got.visited)
            deepest = std::max(deepest, t.z);
        EXPECT_LE(deepest, Map::Tile::kDeepestLevel) << height;
        EXPECT_GT(deepest, 20) << height;
        EXPECT_DOUBLE_EQ(1.0, leafArea(got.leaves)) << height;
    }
}

// An item whose handler is active, or one still loading.
CacheableItem::Ptr tileItem(bool loaded)
{
    CacheableItem::Ptr item(new CacheableItem());
    // Each item gets a handler of its own with its state set directly, so no resource manager is
    // needed. Either kind is found in the cache, but just the active one counts as loaded.
    item->handler.reset(new Resource::Handler());
    item->handler->setState(loaded ? Resource::Handler::StateActive : Resource::Handler::StateRequested);
    return item;
}

TEST(SubstituteLoadedTiles, LoadedTilesStandInForThoseStillLoading)
{
    // Around tile T = (4, 6, 3): parent P = (2, 3, 2), children (8..9, 12..13, 4).
    const Vector3i T{4, 6, 3}, P{2, 3, 2}, S{5, 6, 3};
    const Vector3i c0{8, 12, 4}, c1{9, 12, 4}, c2{8, 13, 4}, c3{9, 13, 4};
    struct Case {
        Tiles loaded, loading, wanted;
        int levelsDown, minLevel;
        Tiles expected;
        const char* rule;
    };
    // In the row with an earlier cover, S is loaded and goes out first. T then needs P, which
    // covers S as well, so S is taken out again and {P} is left: drawing both would paint that
    // ground twice. In the minLevel row T is at level 3 itself, so P at level 2 is out of reach.
    const Case cases[] = {
        {{T}, {}, {T}, 2, 0, {T}, "a loaded tile is itself"},
        {{c0, c1, c2, c3}, {T}, {T}, 1, 0, {c0, c1, c2, c3}, "four loaded children in child order"},
        {{c0, c1, c2, P}, {T}, {T}, 1, 0, {P}, "three children: the nearest loaded ancestor"},
        {{c0, c1, c2, c3, P}, {}, {T}, 0, 0, {P}, "children beyond levelsDown do not count"},
        {{P}, {}, {T, S}, 2, 0, {P}, "a shared ancestor once"},
        {{S, P}, {}, {S, T}, 2, 0, {P}, "an earlier cover under the ancestor is removed"},
        {{P}, {}, {T}, 2, 3, {}, "a tile at minLevel has no ancestor"},
        {{}, {T}, {T, {0, 0, 1}}, 2, 0, {}, "nothing loaded: nothing drawn"},
        {{T, {0, 0, 1}}, {}, {{0, 0, 1}, T}, 2, 0, {{0, 0, 1}, T}, "disjoint loaded tiles keep their order"},
    };
    for (const Case& c : cases) {
        Cache cache(0, 100, 1000);
        for (const Vector3i& t : c.loaded)
            cache.put(t, tileItem(true));
        for (const Vector3i& t : c.loading)
            cache.put(t, tileItem(false));
        // The output starts with a leftover tile that must be gone afterwards: the call replaces
        // the list and does not add to it.
        Tiles out = {{99, 99, 9}};
        Map::Tile::substituteLoadedTiles(c.wanted, cache, 20, c.levelsDown, c.minLevel, INT_MAX, out);
        EXPECT_EQ(c.expected, out) << c.rule << ": " << describe(out);
    }
}

TEST(SubstituteLoadedTiles, LookupsRefreshRecency)
{
    // The ancestor looked up by the substitution survives the next eviction.
    Cache cache(0, 2, 1000);
    cache.put({0, 0, 1}, tileItem(true));
    cache.put({1, 0, 1}, tileItem(true));
    Tiles out;
    // Without this lookup {0, 0, 1} would be the older of the two and would go when the third item
    // exceeds the limit of 2.
    Map::Tile::substituteLoadedTiles({{0, 0, 1}}, cache, 20, 2, 0, 20, out);
    cache.put({0, 1, 1}, tileItem(true));
    EXPECT_TRUE(cache.contains({0, 0, 1}));
    EXPECT_FALSE(cache.contains({1, 0, 1}));
}

} // namespace
