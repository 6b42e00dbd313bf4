// The JSON-configured WMTS tile service: its configuration, the resolution ladder, the matrix
// of each level, the tile arithmetic from the top-left corner, the GetTile URLs, and levels
// without a usable grid.
#include "Map2D/TileServiceFixture.h"
#include "WMTS/WMTSServiceLayer.h"

#include <gtest/gtest.h>

#include <vector>

using testsupport::compactJson;
using WMTS::WMTSServiceLayer;

namespace {

// The service's own factor for unit 1, checked below. It is not exactly 1, so expected resolutions
// must be divided by it or the EXPECT_DOUBLE_EQ comparisons fail.
constexpr double kMetre = 1.00000254000508;

class WmtsService : public testsupport::TileServiceFixture<WMTSServiceLayer> {
protected:
    // A new service for the next case of a table.
    void fresh()
    {
        // The old service goes before the new one is set up, and the fixture ends in the set-up
        // state that the framework's own TearDown after the test relies on. Without a new service,
        // values of one case would carry over into the next, since a configure keeps what it does
        // not mention.
        TearDown();
        SetUp();
    }

    std::string url(int32_t x, int32_t y, int32_t level)
    {
        Platform::TileKey key;
        key.set(x, y, level, 0);
        Resource::QueryOptions request;
        // The marker makes an expected empty URL meaningful: it shows that getTileRequest cleared
        // the field, not that it left it alone.
        request.url = "untouched";
        service->getTileRequest(key, request);
        return request.url;
    }

    size_t tileCount(int32_t level, double x0, double y0, double x1, double y1)
    {
        const double area[4] = {x0, y0, x1, y1};
        Map2D::TileList tiles;
        service->tilesForView(level, area, tiles, 0, 1.0f, 0.5f);
        return tiles.size();
    }
};

// Three matrices of a 1000 m tile grid anchored at (0, 1000), listed out of scale order.
const char* const kMatrices = R"("matrixIds": [
    {"identifier": "fine", "scaleDenominator": 1000, "topLeftCorner": [0, 1000]},
    {"identifier": "coarse", "scaleDenominator": 4000, "topLeftCorner": [0, 1000]},
    {"identifier": "middle", "scaleDenominator": 2000, "topLeftCorner": [0, 1000]}])";

} // namespace

// A ladder comes either from the resolution limits and the level count, or from the matrices. A
// matrix gives scaleDenominator * 0.00028 / metres per unit, so 1000 gives 0.28 / kMetre, and in
// degrees 0.28 / 111319.49. With one level the maximum alone counts. The ladder runs from coarse
// to fine even when the matrices are listed in another order.
TEST_F(WmtsService, ResolutionLadder)
{
    const struct {
        const char* keys;
        std::vector<double> ladder;
    } cases[] = {
        {R"("zoomLevels": 3, "maxResolution": 4, "minResolution": 1)", {4.0, 2.0, 1.0}},
        {R"("zoomLevels": 3, "maxResolution": 4)", {4.0, 2.0, 1.0}},
        {R"("zoomLevels": 3, "minResolution": 1)", {4.0, 2.0, 1.0}},
        {R"("zoomLevels": 1, "maxResolution": 4, "minResolution": 1)", {4.0}},
        {R"("matrixIds": [{"identifier": "a", "scaleDenominator": 1000}])", {0.28 / kMetre}},
        {R"("units": "dd", "matrixIds": [{"identifier": "a", "scaleDenominator": 1000}])",
         {0.28 / 111319.49079327358}},
        {kMatrices, {4000 * 0.00028 / kMetre, 2000 * 0.00028 / kMetre, 1000 * 0.00028 / kMetre}},
        // A first matrix without scale has no ladder.
        {R"("matrixIds": [{"identifier": "a"}, {"identifier": "b", "scaleDenominator": 5}])", {}},
    };
    for (const auto& c : cases) {
        fresh();
        ASSERT_TRUE(run(std::string(R"({"configure": {"layer": "l", "style": "s", "matrixSet": "m", )") + c.keys +
                        "}}"))
            << c.keys;
        ASSERT_EQ(c.ladder.size(), service->ladder.size()) << c.keys;
        for (size_t i = 0; i < c.ladder.size(); ++i)
            EXPECT_DOUBLE_EQ(c.ladder[i], service->ladder[i]) << c.keys << " level " << i;
        // An empty ladder gives -1 here.
        EXPECT_EQ(static_cast<int32_t>(c.ladder.size()) - 1, service->getMaxLod()) << c.keys;
    }
    // The ratio is compared because doubles near 111319 lie about 1.5e-11 apart, so a tolerance of
    // 1e-15 on the value itself would demand exact equality.
    EXPECT_NEAR(1.0, WMTSServiceLayer::metresPerUnit(5) / 111319.49079327358, 1e-15);
    EXPECT_EQ(1.00000254000508, WMTSServiceLayer::metresPerUnit(1));
    EXPECT_EQ(20.11669506, WMTSServiceLayer::metresPerUnit(21));
}

// Levels follow the ladder, not the order of the list: "fine" is listed first but serves level 2,
// while "coarse" serves level 0.
TEST_F(WmtsService, EachLevelTakesTheMatrixOfTheClosestScale)
{
    ASSERT_TRUE(run(std::string(R"({"configure": {"layer": "sea", "style": "default", "matrixSet": "grid",
        "url": "http://t.example/wmts/", )") + kMatrices + "}}"));
    EXPECT_EQ("http://t.example/wmts/1.0.0/sea/default/grid/coarse/0/0.jpg", url(0, 0, 0));
    EXPECT_EQ("http://t.example/wmts/1.0.0/sea/default/grid/middle/0/0.jpg", url(0, 0, 1));
    // The row comes before the column in the path, so x = 3, y = 4 ends in 4/3.
    EXPECT_EQ("http://t.example/wmts/1.0.0/sea/default/grid/fine/4/3.jpg", url(3, 4, 2));
    // Beyond the ladder the finest level is used.
    EXPECT_EQ("http://t.example/wmts/1.0.0/sea/default/grid/fine/0/0.jpg", url(0, 0, 9));

    // Level 2: 0.28 m per pixel, 71.68 m per 256-pixel tile, rows counted down from y = 1000.
    const double tile = 256.0 * 1000 * 0.00028 / kMetre;
    Platform::TileKey key;
    // The point lies 2.5 tiles right of the corner and 1.5 tiles below it, at about (179.2,
    // 892.5), which gives column 2 and row 1.
    service->tileKeyForPosition({2.5 * tile, 1000.0 - 1.5 * tile}, 2, key);
    EXPECT_EQ(2, key.x);
    EXPECT_EQ(1, key.y);
    EXPECT_EQ(2, key.level);
    EXPECT_EQ(Platform::TileKey::pack(2, 1, 2), key.key);
    // Less than one tile left of or above the corner still truncates to 0.
    service->tileKeyForPosition({-0.5 * tile, 1000.0 + 0.5 * tile}, 2, key);
    EXPECT_EQ(0, key.x);
    EXPECT_EQ(0, key.y);

    key.set(2, 1, 2, 0);
    Foundation::Vector2d min, max;
    // Rows go down while y goes up, so row 1 has its upper edge one tile below the corner, at
    // about 928.3, and its lower edge, min.y, two tiles below, at about 856.6.
    service->tileBounds(key, min, max);
    EXPECT_DOUBLE_EQ(2 * tile, min.x);
    EXPECT_DOUBLE_EQ(1000.0 - 2 * tile, min.y);
    EXPECT_DOUBLE_EQ(3 * tile, max.x);
    EXPECT_DOUBLE_EQ(1000.0 - tile, max.y);
    Foundation::Vector2d corners[4];
    service->tileCorners(key, corners);
    // Corner 2 is the upper left one: the smallest x with the largest y.
    EXPECT_DOUBLE_EQ(min.x, corners[2].x);
    EXPECT_DOUBLE_EQ(max.y, corners[2].y);
}

// In a KVP URL the first parameter follows "?" if the base has no query, "&" if it has one, and
// nothing extra if the base already ends in "?". Without a format, paths end in jpg while the
// query names image/jpeg.
TEST_F(WmtsService, GetTileUrls)
{
    const struct {
        const char* keys;
        const char* url;
    } cases[] = {
        {R"("url": "http://t.example/wmts/", "format": "image/png")",
         "http://t.example/wmts/1.0.0/sea/default/grid/m0/2/3.png"},
        // A path does not continue after a query separator.
        {R"("url": "http://t.example/wmts/?", "format": "png")", "http://t.example/wmts/1.0.0/sea/default/grid/m0/2/3.png"},
        {R"("url": "http://t.example/wmts", "requestEncoding": "KVP")",
         "http://t.example/wmts?service=WMTS&request=GetTile&layer=sea&version=1.0.0&style=default"
         "&TILEMATRIXSET=grid&TILEMATRIX=m0&TILEROW=2&TILECOL=3&FORMAT=image/jpeg"},
        {R"("url": "http://t.example/wmts?map=1", "requestEncoding": "KVP", "format": "image/png")",
         "http://t.example/wmts?map=1&service=WMTS&request=GetTile&layer=sea&version=1.0.0&style=default"
         "&TILEMATRIXSET=grid&TILEMATRIX=m0&TILEROW=2&TILECOL=3&FORMAT=image/png"},
        // Values are encoded: whole path segments, or query values keeping "/" and ":".
        {R"("url": "http://t.example/", "layer": "a b/c", "style": "x&y", "matrixSet": "EPSG:3857")",
         "http://t.example/1.0.0/a%20b%2Fc/x%26y/EPSG%3A3857/m0/2/3.jpg"},
        {R"("url": "http://t.example/?", "requestEncoding": "KVP", "layer": "a b/c", "style": "x&y",
            "matrixSet": "EPSG:3857")",
         "http://t.example/?service=WMTS&request=GetTile&layer=a%20b/c&version=1.0.0&style=x%26y"
         "&TILEMATRIXSET=EPSG:3857&TILEMATRIX=m0&TILEROW=2&TILECOL=3&FORMAT=image/jpeg"},
    };
    for (const auto& c : cases) {
        fresh();
        // The case's keys come after the defaults, so a "layer" or "style" given twice takes the
        // later value. Putting them first would undo the encoding cases.
        ASSERT_TRUE(run(std::string(R"({"configure": {"layer": "sea", "style": "default", "matrixSet": "grid",
            "matrixIds": [{"identifier": "m0", "scaleDenominator": 1000, "topLeftCorner": [0, 0]}], )") +
                        c.keys + "}}"))
            << c.keys;
        // Column 3 and row 2 differ, so swapping them would show up in both URL forms.
        EXPECT_EQ(c.url, url(3, 2, 0)) << c.keys;
    }
}

TEST_F(WmtsService, ConfigureRules)
{
    Json::Value results;
    // "REST" after "KVP" keeps KVP; a missing layer is reported and the configure still succeeds.
    ASSERT_TRUE(run(R"({"configure": {"requestEncoding": "KVP", "style": "s", "matrixSet": "m"}})", &results));
    EXPECT_EQ(R"([[{"error":"WMTS configuration missing mandatory info"}]])", compactJson(results));
    // Only the layer is given here. Style and matrix set are kept from the first configure, so the
    // mandatory values are now complete and no error is reported.
    ASSERT_TRUE(run(R"({"configure": {"requestEncoding": "REST", "layer": "l"}})", &results));
    EXPECT_EQ("[]", compactJson(results));
    EXPECT_TRUE(service->kvp);
    EXPECT_EQ("jpg", service->extension);
    EXPECT_EQ("1.0.0", service->wmtsVersion);

    const struct {
        const char* params;
        const char* results;
    } failures[] = {
        {R"({"matrixIds": [{"scaleDenominator": 3}]})",
         R"([[{"error":"value \"identifier\" not defined or not of type isString. This value is mandatory for this function."}]])"},
        {R"({"matrixIds": [{"identifier": "a"}, 3]})",
         R"([[{"error":"trying to read from an array instead of an object."}]])"},
    };
    // Unlike the missing layer, a matrix without an identifier or an element that is no object
    // makes the whole call fail. The second case must stay last, because the checks after the loop
    // look at the matrix "a" it leaves behind.
    for (const auto& c : failures) {
        EXPECT_FALSE(run(std::string(R"({"configure": )") + c.params + "}", &results)) << c.params;
        EXPECT_EQ(c.results, compactJson(results)) << c.params;
    }
    // Elements before the failure stay.
    ASSERT_EQ(1u, service->matrices.size());
    EXPECT_EQ("a", service->matrices[0].identifier);

    EXPECT_TRUE(run(R"({"configure": {"units": "furlong", "format": "image/png", "matrixIds": [{"identifier": "a",
        "tileWidth": "wide", "topLeftCorner": [1, 2, 3]}]}})", &results));
    // Only the tile width earns a warning. The unknown unit ends up as metres and the corner with
    // three values is dropped, both without a message.
    EXPECT_EQ(R"([[{"warning":"value \"tileWidth\" is defined but not of type isNumeric."}]])", compactJson(results));
    EXPECT_EQ(1, service->unit);
    EXPECT_EQ("png", service->extension);
    // DBL_MAX marks a matrix value that was not set; such a corner is also left out of the written
    // configuration below.
    EXPECT_EQ(DBL_MAX, service->matrices[0].tileWidth);
    EXPECT_EQ(DBL_MAX, service->matrices[0].topLeftCorner[0]);

    Json::Value configuration;
    service->getConfiguration(configuration);
    EXPECT_EQ("KVP", configuration["requestEncoding"].asString());
    EXPECT_EQ("m", configuration["unit"].asString());
    EXPECT_EQ("l", configuration["layer"].asString());
    EXPECT_FALSE(configuration["matrixIds"][0u].isMember("topLeftCorner"));
}

TEST_F(WmtsService, TileSizeNeedsBothValues)
{
    ASSERT_TRUE(run(R"({"configure": {"layer": "l", "style": "s", "matrixSet": "m", "matrixIds": [
        {"identifier": "a", "scaleDenominator": 1000, "topLeftCorner": [0, 0], "tileWidth": 512},
        {"identifier": "b", "scaleDenominator": 500, "topLeftCorner": [0, 0], "tileWidth": 100, "tileHeight": 50}]}})"));
    Platform::TileKey key;
    key.set(1, 1, 0, 0);
    Foundation::Vector2d min, max;
    // Matrix "a" gives a width but no height, so its 512 is ignored: column 1 starts at 256 *
    // 0.28, about 71.7, not at 143.4.
    service->tileBounds(key, min, max);
    const double r0 = 0.28 / kMetre;
    EXPECT_DOUBLE_EQ(256 * r0, min.x);
    EXPECT_DOUBLE_EQ(256 * r0, max.x - min.x);
    key.set(1, 1, 1, 0);
    service->tileBounds(key, min, max);
    // Matrix "b" has half the scale, so half the resolution: 100 x 50 pixels at about 0.14 make a
    // tile of 14 by 7 metres.
    EXPECT_DOUBLE_EQ(100 * r0 / 2, max.x - min.x);
    EXPECT_DOUBLE_EQ(50 * r0 / 2, max.y - min.y);
}

TEST_F(WmtsService, LevelsWithoutAUsableGridHaveNoTiles)
{
    // No ladder at all.
    ASSERT_TRUE(run(R"({"configure": {"url": "http://t/", "matrixIds": [{"identifier": "a", "topLeftCorner": [0, 0]}]}})"));
    // The only matrix has no scale, so there is no ladder, and the resolution is 0 instead of a
    // value taken from a table end.
    EXPECT_EQ(-1, service->getMaxLod());
    EXPECT_EQ(0.0, service->resolution(0));
    EXPECT_EQ(0u, tileCount(0, -10, -10, 10, 10));
    EXPECT_EQ("", url(0, 0, 0));

    const char* const broken[] = {
        // No top-left corner and no extent to fall back on.
        R"({"identifier": "a", "scaleDenominator": 1000})",
        // Tile size 0 or negative.
        R"({"identifier": "a", "scaleDenominator": 1000, "topLeftCorner": [0, 0], "tileWidth": 0, "tileHeight": 256})",
        R"({"identifier": "a", "scaleDenominator": -1000, "topLeftCorner": [0, 0]})",
    };
    for (const char* matrix : broken) {
        fresh();
        // Configuring still succeeds with such a matrix; the unusable grid shows only when tiles
        // are asked for.
        ASSERT_TRUE(run(std::string(R"({"configure": {"url": "http://t/", "matrixIds": [)") + matrix + "]}}"));
        EXPECT_EQ(0u, tileCount(0, -10, -10, 10, 10)) << matrix;
        EXPECT_EQ("", url(0, 0, 0)) << matrix;
        // The start value only shows that both outputs are written, even without a grid; what they
        // receive is left open.
        int32_t x = 12345, y = 12345;
        service->getMaxTileIndex(0, x, y);
        EXPECT_NE(12345, x);
        EXPECT_NE(12345, y);
        const double area[4] = {-10, -10, 10, 10};
        EXPECT_EQ(0, service->getTileCountForArea(0, area)) << matrix;
    }

    // The same matrix without a corner works once the extent gives the origin.
    ASSERT_TRUE(run(R"({"configure": {"url": "http://t/", "maxExtent": [0, 0, 100, 100],
        "matrixIds": [{"identifier": "a", "scaleDenominator": 1000}]}})"));
    // The extent puts the origin at its upper left, (0, 100), with tiles of about 71.7 metres. For
    // y from 1 to 2 the row is 99 / 71.7 to 98 / 71.7, both 1, so one tile is found; the point at
    // y = 99 below falls in row 0.
    EXPECT_EQ(1u, tileCount(0, 1, 1, 2, 2));
    Platform::TileKey key;
    service->tileKeyForPosition({1.0, 99.0}, 0, key);
    EXPECT_EQ(0, key.x);
    EXPECT_EQ(0, key.y);
}
