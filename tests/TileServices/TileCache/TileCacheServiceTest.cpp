// The TileCache tile service: the resolution ladder, the grid from the extent's corner, the
// three-digit path groups, what it does without a table or an extent, and the kind fetching
// one view from a loopback server in a started engine.
#include "Map2D/ServiceLoopback.h"
#include "Map2D/TileServiceFixture.h"
#include "TileCache/TileCacheServiceLayer.h"

using TileCache::TileCacheServiceLayer;

namespace {

using TileCacheService = testsupport::TileServiceFixture<TileCacheServiceLayer>;

Platform::TileKey keyAt(int32_t x, int32_t y, int32_t level)
{
    Platform::TileKey key;
    key.set(x, y, level, 0);
    return key;
}

// Each call fills a request of its own, so no URL from an earlier key can pass for this one.
std::string urlOf(const TileCacheServiceLayer& service, const Platform::TileKey& key)
{
    Resource::QueryOptions request;
    service.getTileRequest(key, request);
    return request.url;
}

} // namespace

// The cases configure one service in turn, so their order matters: the last expects the table
// built by the one before it. Resolutions halve from level to level. With only a minimum the
// ladder is built upward, so 10 with 3 levels starts at 10 * 4 = 40.
TEST_F(TileCacheService, ResolutionLadders)
{
    const struct {
        const char* configuration;
        std::vector<double> expected;
    } cases[] = {
        {R"({"maxResolution": 1000, "minResolution": 125, "zoomLevels": 4})", {1000, 500, 250, 125}},
        {R"({"maxResolution": 1000, "zoomLevels": 3})", {1000, 500, 250}},
        {R"({"maxResolution": 7, "zoomLevels": 1})", {7}},
        {R"({"minResolution": 10, "zoomLevels": 3})", {40, 20, 10}},
        // Both resolutions 0: the previous table stays, the values do not.
        {R"({"minResolution": 0, "maxResolution": 0, "zoomLevels": 3})", {40, 20, 10}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(run(std::string(R"({"configure": )") + c.configuration + "}"));
        ASSERT_EQ(c.expected.size(), service->resolutions.size()) << c.configuration;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_DOUBLE_EQ(c.expected[i], service->resolutions[i]) << c.configuration << " level " << i;
    }
    EXPECT_EQ(0.0, service->maxResolution);

    run(R"({"configure": {"maxResolution": 1000, "minResolution": 125, "zoomLevels": 4}})");
    // Four resolutions make 3 the highest level. A level outside 0 to 3 gets the nearest end of
    // the table, so 7 gives 125 and -1 gives 1000.
    EXPECT_EQ(3, service->getMaxLod());
    EXPECT_DOUBLE_EQ(125.0, service->resolution(7));
    EXPECT_DOUBLE_EQ(1000.0, service->resolution(-1));
}

// A refused value costs a warning, not the call: run() still succeeds. With no resolution
// accepted, the table 1000, 500 of the first configure remains.
TEST_F(TileCacheService, RefusedValuesWarnAndKeepTheTable)
{
    run(R"({"configure": {"maxResolution": 1000, "zoomLevels": 2}})");
    Json::Value results;
    ASSERT_TRUE(run(R"({"configure": {"maxResolution": -5, "minResolution": "x", "zoomLevels": 30,
                                      "format": 5, "layer": []}})",
                    &results));
    const std::string text = testsupport::compactJson(results);
    for (const char* warning : {R"(value \"maxResolution\" is defined but not a positive number.)",
                                R"(value \"minResolution\" is defined but not of type isNumeric.)",
                                R"(value \"zoomLevels\" is defined but more than 29 levels.)",
                                R"(value \"format\" is defined but not of type isString.)",
                                R"(value \"layer\" is defined but not of type isString.)"})
        EXPECT_NE(std::string::npos, text.find(warning)) << warning << " in " << text;
    EXPECT_EQ((std::vector<double>{1000, 500}), service->resolutions);
    // Neither the refused 30 nor the earlier 2 is left here; only the table built from that 2
    // survives.
    EXPECT_EQ(0, service->zoomLevels);
    EXPECT_EQ("image/jpeg", service->format);
}

// Resolutions 4, 2 and 1 at 256 pixels make tiles of 1024, 512 and 256 units, counted from the
// extent's lower corner (1000, 2000), with rows growing along y.
TEST_F(TileCacheService, GridStartsAtTheExtentsCorner)
{
    run(R"({"configure": {"maxExtent": [1000, 2000, 500000, 600000], "maxResolution": 4, "zoomLevels": 3}})");
    // Offsets are divided by the tile size and cut toward zero: -512 / 1024 = -0.5 gives column 0
    // and -1536 / 1024 = -1.5 gives -1, where a floor would give -1 and -2. At level 9, 300 / 256
    // = 1.17 gives column 1.
    const struct {
        double x, y;
        int32_t level;
        int32_t column, row;
    } cases[] = {
        {1000, 2000, 0, 0, 0},
        {1000 + 1024 * 2.5, 2000 + 1024 * 1.2, 0, 2, 1},
        {1000 - 512, 2000, 0, 0, 0},       // half a tile west: toward zero
        {1000 - 1536, 2000 - 1536, 0, -1, -1},
        {1000 + 300, 2000, 9, 1, 0},       // levels above the table use its finest (256 units a tile)
    };
    for (const auto& c : cases) {
        Platform::TileKey key;
        service->tileKeyForPosition({c.x, c.y}, c.level, key);
        EXPECT_EQ(c.column, key.x) << c.x << "," << c.y;
        EXPECT_EQ(c.row, key.y) << c.x << "," << c.y;
    }
    Foundation::Vector2d min, max;
    // Column 2 at level 1 begins 2 * 512 = 1024 units east of the corner and row 1 begins 512
    // units above it; the maxima lie 512 further.
    service->tileBounds(keyAt(2, 1, 1), min, max);
    EXPECT_EQ(1000 + 1024.0, min.x);
    EXPECT_EQ(2000 + 512.0, min.y);
    EXPECT_EQ(1000 + 1536.0, max.x);
    EXPECT_EQ(2000 + 1024.0, max.y);

    Foundation::Vector2d tMin, tMax;
    service->textureCoordinates({5, 5}, {1, 1}, tMin, tMax);
    EXPECT_EQ(0.0, tMin.x);
    EXPECT_EQ(1.0, tMin.y);
    EXPECT_EQ(1.0, tMax.x);
    EXPECT_EQ(0.0, tMax.y);
}

TEST_F(TileCacheService, PathsSplitColumnAndRowIntoThreeDigitGroups)
{
    run(R"({"configure": {"urls": ["tiles", 7], "layer": "basic"}})");
    // The level is padded to two digits, column and row to nine: 1234567 becomes 001/234/567 and
    // 89 becomes 000/000/089.
    EXPECT_EQ("tiles/basic/05/001/234/567/000/000/089.jpeg", urlOf(*service, keyAt(1234567, 89, 5)));
    // The sign takes one of the padded places, so -1 ends in the group 0-1.
    EXPECT_EQ("tiles/basic/00/000/000/0-1/000/000/002.jpeg", urlOf(*service, keyAt(-1, 2, 0)));
    EXPECT_EQ("tiles/basic/123/000/000/000/000/000/000.jpeg", urlOf(*service, keyAt(0, 0, 123)));
    // The layer cannot change which resource the path names.
    run(R"({"configure": {"layer": "a b#c"}})");
    // A bare # would start the URL's fragment and cut the path short there. The base URL of the
    // first configure is still in use.
    EXPECT_EQ("tiles/a%20b%23c/00/000/000/000/000/000/000.jpeg", urlOf(*service, keyAt(0, 0, 0)));

    const struct {
        const char* format;
        const char* extension;
    } formats[] = {{"image/png", "png"}, {"image/jpeg", "jpeg"}, {"image/jpg", "jpeg"},
                   {"image/gif", "gif"}, {"tif", "tif"},         {"png", "png"}};
    // The part after the slash of a MIME type becomes the extension, with jpg turned into jpeg; a
    // format without a slash is taken as it is.
    for (const auto& f : formats)
        EXPECT_EQ(f.extension, TileCacheServiceLayer::extensionFor(f.format)) << f.format;
}

TEST_F(TileCacheService, NoTilesUntilTableAndExtentExist)
{
    const double area[4] = {0, 0, 5000, 5000};
    Map2D::TileList tiles;
    EXPECT_EQ(-1, service->getMaxLod());
    service->tilesForView(0, area, tiles, 1, 1.0f, 1.0f);
    EXPECT_TRUE(tiles.empty());

    run(R"({"configure": {"maxResolution": 4, "zoomLevels": 2}})");
    service->tilesForView(0, area, tiles, 1, 1.0f, 1.0f);
    Map2D::TileCursor cursor;
    EXPECT_TRUE(service->tilesForArea(0, area, tiles, 0, 100, cursor, false, 1.0f, 1.0f));
    EXPECT_TRUE(tiles.empty()) << "an origin at the lowest double is no grid";
    Platform::TileKey key;
    service->tileKeyForPosition({100, 100}, 0, key);
    EXPECT_EQ(0, key.x);

    // This configure brings only the extent and works with the table already there. The area would
    // touch 5 x 5 tiles of 1024 units, but the extent holds just 2 x 2.
    run(R"({"configure": {"maxExtent": [0, 0, 2048, 2048]}})");
    service->tilesForView(0, area, tiles, 0, 1.0f, 1.0f);
    EXPECT_EQ(4u, tiles.size());
}

using TileCacheLoopback = testsupport::ServiceLoopback;

TEST_F(TileCacheLoopback, AMapLayerFetchesOneViewFromTheCache)
{
    Map2D::IMap2DTileService* service =
        createService("TileCacheMapService", R"({"maxExtent": [0, 0, 2048, 2048], "maxResolution": 4,
            "zoomLevels": 3, "layer": "basic", "format": "image/png", "urls": [")" + server.url("/tc") + R"("]})");
    ASSERT_TRUE(service);
    serve({"/tc/basic/01/000/000/001/000/000/000.png", "/tc/basic/01/000/000/002/000/000/000.png"});
    // Level 1 has 2 units a pixel, so 512 a tile: x from 600 to 1500 runs from 1.17 to 2.93,
    // columns 1 and 2, and y from 100 to 400 stays in row 0.
    const double area[4] = {600, 100, 1500, 400};
    EXPECT_EQ((std::vector<std::string>{"/tc/basic/01/000/000/001/000/000/000.png",
                                        "/tc/basic/01/000/000/002/000/000/000.png"}),
              fetchView(*service, 1, area));
}
