// The local map service: its pyramid, tile keys and corners, edge cuts, requests to the host and
// to a "json://" data source, and configurations that fail or would leave the service unusable.
#include "LocalMap/LocalMapServiceLayer.h"
#include "Map2D/TileServiceFixture.h"
#include "Orvex/DataRequest.h"
#include "Resource/QueryOptions.h"

#include <cfloat>
#include <cmath>

using LocalMap::LocalMapServiceLayer;

namespace {

// Feeds JSON "configure" commands to the service through run() and compares its answers with
// values worked out by hand. A configure turns the placement, image size and tile size into a
// pyramid that the index, key, corner and request methods share, so nearly every test configures
// first, and a later configure replaces the earlier one. Level 0 is the coarsest and getMaxLod()
// the finest, where one tile covers exactly its own size in source pixels. Columns and rows count
// from the image's pixel (0, 0).
class LocalMapService : public testsupport::TileServiceFixture<LocalMapServiceLayer> {
protected:
    // A configuration of an image placed with its pixel (0, 0) at (100, 500), 2 map units per
    // pixel, rows running south.
    static std::string configuration(double width, double height, int tile = 256, const char* name = "ortho")
    {
        // std::to_string writes a double with six decimals, which is exact for the whole pixel
        // counts used here. The optional "use-datasource" and "source-id" are left out, so tests
        // that need them write their own query.
        return "{\"configure\": {\"name\": \"" + std::string(name) +
               "\", \"start-x\": 100, \"start-y\": 500, \"scale-x\": 2, \"scale-y\": -2, \"rotate-x\": 0, "
               "\"rotate-y\": 0, \"bitmap-x\": " + std::to_string(width) + ", \"bitmap-y\": " +
               std::to_string(height) + ", \"tile-x\": " + std::to_string(tile) + ", \"tile-y\": " +
               std::to_string(tile) + "}}";
    }

    // Builds a key directly instead of through tileKeyForPosition(), so a test can name a level
    // that no position would give, such as 40.
    Platform::TileKey key(int32_t x, int32_t y, int32_t level) const
    {
        Platform::TileKey k;
        k.set(x, y, level, service->serviceId);
        return k;
    }
};

// Searches two arrays deep: results holds an array per answer, and that array holds the records.
// The whole message has to match, not just a part of it.
bool hasError(const Json::Value& results, const std::string& text)
{
    for (const Json::Value& answer : results) {
        if (!answer.isArray())
            continue;
        for (const Json::Value& record : answer) {
            // isObject() has to be tested first, because JsonCpp allows a lookup by name only on
            // an object or null. A record without "error", such as a warning, reads as an empty
            // string and matches none of the texts searched for.
            if (record.isObject() && record["error"].asString() == text)
                return true;
        }
    }
    return false;
}

} // namespace

TEST_F(LocalMapService, StartsWithoutGeometryOrTiles)
{
    EXPECT_EQ(static_cast<double>(FLT_MAX), service->resolution(0));
    EXPECT_EQ(0.0, service->getMinResolution());
    EXPECT_EQ(0.0, service->getMaxResolution());
    int32_t x = 0, y = 0;
    // A last index of -1 means no tiles: a loop from 0 up to it runs zero times.
    service->getMaxTileIndex(0, x, y);
    EXPECT_EQ(-1, x);
    EXPECT_EQ(-1, y);
    EXPECT_FALSE(service->containsPosition({0.0, 0.0, 0.0}));
    Platform::Camera camera;
    EXPECT_FALSE(service->isExtentVisible(camera));
    // The area is two million map units a side, so the empty list comes from having no pyramid,
    // not from looking beside an image.
    const double area[4] = {-1e6, -1e6, 1e6, 1e6};
    Map2D::TileList tiles;
    service->tilesForView(0, area, tiles, 1, 1.0f, 0.5f);
    EXPECT_TRUE(tiles.empty());
}

TEST_F(LocalMapService, PyramidLevelsStopWhenEitherSideFitsOneTile)
{
    // Levels are counted by halving the image until one side is no larger than a tile: 1000x600,
    // 500x300, 250x150 makes three. 4000x200 stops at once because of its height, although its
    // only level is still 16 columns wide.
    const struct {
        double width, height;
        int32_t levels;
    } cases[] = {{1000, 600, 3}, {4000, 200, 1}, {256, 256, 1}, {257, 300, 2}};
    for (const auto& c : cases) {
        // ASSERT ends the test here because a failed configure keeps the previous case's pyramid,
        // which the checks below would then read.
        ASSERT_TRUE(run(configuration(c.width, c.height))) << c.width << "x" << c.height;
        EXPECT_EQ(c.levels - 1, service->getMaxLod()) << c.width << "x" << c.height;
        ASSERT_EQ(static_cast<size_t>(c.levels), service->resolutions.size());
        // One source pixel is 2 map units at the finest level, each coarser level doubles it.
        EXPECT_EQ(2.0, service->getMinResolution());
        EXPECT_EQ(2.0 * std::ldexp(1.0, c.levels - 1), service->getMaxResolution());
    }

    ASSERT_TRUE(run(configuration(1000, 600)));
    // The three entries are 8, 4 and 2, and resolution(level) reads entry level - 1, held between
    // 0 and 1. Level 1 therefore gives 8 and level 2 gives 4; the finest value, 2, comes from
    // getMinResolution().
    EXPECT_EQ(8.0, service->resolution(0));
    EXPECT_EQ(8.0, service->resolution(1));
    EXPECT_EQ(4.0, service->resolution(2));
    EXPECT_EQ(4.0, service->resolution(2 + 3)); // above the finest: entry maxLevel - 1
    EXPECT_EQ(8.0, service->resolution(-4));
}

TEST_F(LocalMapService, TileIndicesCoverTheImageAndNoMore)
{
    // The last index is the size divided by the tile size, rounded up, less one. 1024 fills four
    // tiles exactly and gives 3; one more pixel opens a fifth tile and gives 4.
    const struct {
        double size;
        int32_t last;
    } cases[] = {{1000, 3}, {1024, 3}, {1025, 4}, {256, 0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(run(configuration(c.size, c.size)));
        int32_t x = 0, y = 0;
        service->getMaxTileIndex(service->getMaxLod(), x, y);
        EXPECT_EQ(c.last, x) << c.size;
        EXPECT_EQ(c.last, y) << c.size;
        service->getMinTileIndex(service->getMaxLod() + 5, x, y);
        EXPECT_EQ(0, x);
        EXPECT_EQ(0, y);
    }
    ASSERT_TRUE(run(configuration(1000, 600)));
    int32_t x = 0, y = 0;
    service->getMaxTileIndex(0, x, y); // 1024-pixel spans
    EXPECT_EQ(0, x);
    EXPECT_EQ(0, y);
    service->getMaxTileIndex(1, x, y); // 512-pixel spans
    EXPECT_EQ(1, x);
    EXPECT_EQ(1, y);

    // The view over the whole image lists exactly the image's tiles at the finest level.
    const double area[4] = {100.0, 500.0 - 1200.0, 100.0 + 2000.0, 500.0};
    Map2D::TileList tiles;
    service->tilesForView(2, area, tiles, 0, 1.0f, 0.5f);
    // 1000 / 256 rounds up to four columns and 600 / 256 to three rows.
    EXPECT_EQ(4u * 3u, tiles.size());
}

TEST_F(LocalMapService, KeysCornersAndBoundsFollowThePlacement)
{
    ASSERT_TRUE(run(configuration(1000, 600)));
    // Pixel x in (256k, 256(k + 1)] falls in column k; map x = 100 + 2 px.
    const struct {
        double px;
        int32_t level, column;
    } cases[] = {{0, 2, -1}, {256, 2, 0}, {256.5, 2, 1}, {700, 2, 2}, {700, 1, 1}, {700, 0, 0}, {700, 9, 2}};
    // The column is px / span rounded up, less one, with spans of 1024, 512 and 256 at levels 0 to
    // 2. Pixel 700 thus gives 0, 1 and 2, and pixel 0 gives -1, which is off the image. Level 9 is
    // held to 2 for both the column and the key.
    for (const auto& c : cases) {
        Platform::TileKey k;
        service->tileKeyForPosition({100.0 + 2.0 * c.px, 500.0 - 2.0 * 300.0}, c.level, k);
        EXPECT_EQ(c.column, k.x) << c.px << " @" << c.level;
        EXPECT_EQ(std::min(c.level, 2), k.level);
    }
    // Far beyond the image, or no number at all: a key off the image, never a failed conversion.
    Platform::TileKey far;
    // The quotient is far beyond an int32_t, and C++ leaves such a conversion undefined, so it has
    // to be limited first. Only the side it falls on is checked, not an exact index.
    service->tileKeyForPosition({1e300, -1e300}, 2, far);
    EXPECT_GT(far.x, 1000);
    service->tileKeyForPosition({NAN, NAN}, 2, far);

    // tileCorners() gives the full square even past the image: the east edge is 100 + 2 * 1024 =
    // 2148, though the image ends at 2100. The order is first row left, right, then far row left,
    // right.
    Foundation::Vector2d corners[4];
    service->tileCorners(key(1, 1, 1), corners); // source pixels 512..1024 x 512..1024
    const double expected[4][2] = {{1124, -524}, {2148, -524}, {1124, -1548}, {2148, -1548}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i][0], corners[i].x) << i;
        EXPECT_EQ(expected[i][1], corners[i].y) << i;
    }
    Foundation::Vector2d min, max;
    // Rows run south, so min.y comes from the tile's far row and max.y from its first row.
    service->tileBounds(key(1, 1, 1), min, max);
    EXPECT_EQ(1124.0, min.x);
    EXPECT_EQ(-1548.0, min.y);
    EXPECT_EQ(2148.0, max.x);
    EXPECT_EQ(-524.0, max.y);

    EXPECT_TRUE(service->containsPosition({100.5, 499.5, 0.0}));
    // The right edge itself, pixel 1000, counts as outside, whereas a tile column includes its
    // right border.
    EXPECT_FALSE(service->containsPosition({100.0 + 2000.0, 400.0, 0.0}));
    EXPECT_FALSE(service->containsPosition({99.0, 400.0, 0.0}));

    // The extent: the image's corners, a hair above and below the plane.
    EXPECT_EQ(100.0, service->maxExtent.min[0]);
    EXPECT_EQ(2100.0, service->maxExtent.max[0]);
    // The far row lies at 500 - 2 * 600 = -700; the negative row scale makes the start row the
    // maximum in y.
    EXPECT_EQ(-700.0, service->maxExtent.min[1]);
    EXPECT_EQ(500.0, service->maxExtent.max[1]);
    EXPECT_EQ(-0.01, service->maxExtent.min[2]);
}

TEST_F(LocalMapService, EdgeTilesAreCutAtTheImageAndTheFirstRowHasVZero)
{
    // u and v are the share of the tile that the image covers. Column 3 at level 2 starts at pixel
    // 768, so u is (1000 - 768) / 256 = 0.90625. At level 1 the span is 512, so row 1 gives v =
    // (600 - 512) / 512 = 0.171875.
    const struct {
        double width, height;
        int32_t x, y, level;
        double u, v;         // u at the right corners, v at the far row
        double right, far;   // source pixel of the right edge and of the far row after the cut
    } cases[] = {
        {1000, 600, 3, 0, 2, 0.90625, 1.0, 1000, 256},  // the last column of a 1000-pixel image
        {1216, 600, 4, 0, 2, 0.75, 1.0, 1216, 256},     // a quarter-tile overhang
        {1000, 600, 1, 2, 2, 1.0, 0.34375, 512, 600},   // the bottom row cut at 600
        {1000, 600, 1, 1, 1, 0.953125, 0.171875, 1000, 600}, // both, at a coarser level
        {1000, 600, 0, 0, 2, 1.0, 1.0, 256, 256},       // an inner tile keeps its square
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(run(configuration(c.width, c.height)));
        Foundation::Vector2d corners[4];
        Foundation::Vector2d texture[4];
        service->tileCorners(key(c.x, c.y, c.level), corners);
        const int64_t span = int64_t(256) << (service->getMaxLod() - c.level);
        const double left = static_cast<double>(c.x * span);
        const double top = static_cast<double>(c.y * span);
        // Changes the corners in place: they are pulled back to the image's edge and reordered
        // with the far row first. They must therefore come fresh from tileCorners() for each case.
        service->textureCorners(corners, texture);
        // Out: 0 far-left, 1 far-right, 2 first-left, 3 first-right.
        const double expectedTexture[4][2] = {{0, c.v}, {c.u, c.v}, {0, 0}, {c.u, 0}};
        const double expectedPixels[4][2] = {{left, c.far}, {c.right, c.far}, {left, top}, {c.right, top}};
        for (int i = 0; i < 4; ++i) {
            // Texture and map corners have to be cut by the same share, or the image would be
            // stretched or squeezed across the tile.
            EXPECT_DOUBLE_EQ(expectedTexture[i][0], texture[i].x) << c.width << " corner " << i;
            EXPECT_DOUBLE_EQ(expectedTexture[i][1], texture[i].y) << c.width << " corner " << i;
            EXPECT_DOUBLE_EQ(100.0 + 2.0 * expectedPixels[i][0], corners[i].x) << c.width << " corner " << i;
            EXPECT_DOUBLE_EQ(500.0 - 2.0 * expectedPixels[i][1], corners[i].y) << c.width << " corner " << i;
        }
    }
}

TEST_F(LocalMapService, HostRequestsNameTheSourceRectangle)
{
    // Halving 2048 three times reaches 256. The next configure keeps the image and tile size and
    // adds "source-id", so the level count still holds.
    ASSERT_TRUE(run(configuration(2048, 2048))); // four levels: 0..3
    ASSERT_EQ(3, service->getMaxLod());
    ASSERT_TRUE(run(R"({"configure": {"name": "ortho", "start-x": 0, "start-y": 0, "scale-x": 1, "scale-y": 1,
        "rotate-x": 0, "rotate-y": 0, "source-id": 4, "bitmap-x": 2048, "bitmap-y": 2048, "tile-x": 256,
        "tile-y": 256}})"));

    Resource::QueryOptions request;
    // At level 2 of 0 to 3 a tile spans 512 source pixels: column 2 covers x 1024 to 1536 and row
    // 1 covers y 512 to 1024. The url has the same form as the archive entry names in
    // LocalMapRenderToolTest.cpp, so a change to it affects both.
    service->getTileRequest(key(2, 1, 2), request);
    EXPECT_EQ("ortho/1024/512/1536/1024", request.url);
    ASSERT_TRUE(request.dataRequest);
    const Orvex::DataRequest& data = *request.dataRequest;
    EXPECT_EQ("ortho", data.name);
    EXPECT_EQ(5, data.compositeId);
    EXPECT_EQ(12, data.layerId);
    EXPECT_EQ(Orvex::DataRequest::Bitmap, data.type);
    EXPECT_EQ(1024, data.parameters.bitmap.startX);
    EXPECT_EQ(512, data.parameters.bitmap.startY);
    EXPECT_EQ(1536, data.parameters.bitmap.endX);
    EXPECT_EQ(1024, data.parameters.bitmap.endY);
    EXPECT_EQ(3, data.parameters.bitmap.flag);
    EXPECT_EQ(256, data.parameters.bitmap.outputWidth);
    EXPECT_EQ(256, data.parameters.bitmap.outputHeight);
    EXPECT_EQ(nullptr, data.data);
    EXPECT_EQ(4, data.sourceId);

    // A pending reload asks for the mask only; a fresh request object each time.
    service->setReloadRequest(2);
    Resource::QueryOptions reload;
    service->getTileRequest(key(2, 1, 2), reload);
    ASSERT_TRUE(reload.dataRequest);
    EXPECT_EQ(2, reload.dataRequest->parameters.bitmap.flag);
    // Both requests are still alive here, so equal addresses could only mean a shared object.
    EXPECT_NE(request.dataRequest.get(), reload.dataRequest.get());

    // Levels outside the pyramid are held within it.
    Resource::QueryOptions deep;
    // A span worked out as 256 << (maxLod - level) would have a negative shift count at level 40.
    // Held to level 3, tile (0, 0) covers pixels 0 to 256.
    service->getTileRequest(key(0, 0, 40), deep);
    EXPECT_EQ("ortho/0/0/256/256", deep.url);
}

TEST_F(LocalMapService, DataSourceRequestsAreCompactJsonTexts)
{
    ASSERT_TRUE(run(R"({"configure": {"name": "ortho", "use-datasource": true, "start-x": 0, "start-y": 0,
        "scale-x": 1, "scale-y": 1, "rotate-x": 0, "rotate-y": 0, "bitmap-x": 2048, "bitmap-y": 2048,
        "tile-x": 256, "tile-y": 256}})"));
    Resource::QueryOptions request;
    service->getTileRequest(key(2, 1, 2), request);
    // The whole text is compared, so the alphabetical key order and the closing newline count too.
    EXPECT_EQ("json://{\"bitmap.endX\":1536,\"bitmap.endY\":1024,\"bitmap.flag\":3,\"bitmap.outputHeight\":256,"
              "\"bitmap.outputWidth\":256,\"bitmap.startX\":1024,\"bitmap.startY\":512,\"compositeId\":5,"
              "\"layerId\":12,\"type\":1}\n",
              request.url);
    // The url alone carries the query on this route, so no request object is attached.
    EXPECT_FALSE(request.dataRequest);

    service->setReloadRequest(2);
    service->getTileRequest(key(2, 1, 2), request);
    EXPECT_NE(std::string::npos, request.url.find("\"bitmap.flag\":2,"));
}

TEST_F(LocalMapService, ConfigureNamesTheLayerAndReportsBadKeys)
{
    Json::Value results;
    ASSERT_TRUE(run(configuration(1000, 600, 256, "harbour")));
    EXPECT_EQ("harbour", service->getName());

    // A mistyped mandatory key ends the configure with an error, while the optional keys further
    // down only warn.
    EXPECT_FALSE(run(R"({"configure": {"name": "x", "start-x": "east"}})", &results));
    EXPECT_TRUE(hasError(results, "value \"start-x\" not defined or not of type isNumeric. This value is mandatory "
                                  "for this function."));
    EXPECT_FALSE(run(R"({"configure": [1, 2]})", &results));
    EXPECT_TRUE(hasError(results, "trying to read from an array instead of an object."));

    // A mistyped optional key warns and keeps its value.
    ASSERT_TRUE(run(R"({"configure": {"name": "ortho", "use-datasource": 1, "source-id": "a", "start-x": 0,
        "start-y": 0, "scale-x": 1, "scale-y": 1, "rotate-x": 0, "rotate-y": 0, "bitmap-x": 100, "bitmap-y": 100,
        "tile-x": 256, "tile-y": 256}})", &results));
    // No earlier configure set these two keys, so the kept values are false and -1. The number 1
    // is not taken as a boolean.
    EXPECT_FALSE(service->useDataSource);
    EXPECT_EQ(-1, service->sourceId);
    // The indexes rely on run() replacing what earlier calls left in results, and on
    // "use-datasource" being reported before "source-id".
    EXPECT_EQ("value \"use-datasource\" is defined but not of type isBool.", results[0][0]["warning"].asString());
    EXPECT_EQ("value \"source-id\" is defined but not of type isNumeric.", results[0][1]["warning"].asString());
}

TEST_F(LocalMapService, FailedConfigurationsLeaveTheServiceAsItWas)
{
    ASSERT_TRUE(run(configuration(1000, 600, 256, "before")));
    // Start, scale and size all differ from the values in effect, so a configure that stored them
    // before finishing its checks would be noticed below.
    const std::string placed = R"("start-x": 7, "start-y": 7, "scale-x": 3, "scale-y": 3, "rotate-x": 0,
        "rotate-y": 0, "bitmap-x": 5000, "bitmap-y": 5000)";
    // The singular case has 2 * 3 - 6 * 1 = 0. An image of 1e300 pixels with one-pixel tiles would
    // take nearly a thousand halvings, far more than 31 levels allow.
    const struct {
        std::string query;
        std::string error;
    } cases[] = {
        {R"({"configure": {"name": "after", )" + placed + R"(, "tile-x": 256}})",
         "value \"tile-y\" not defined or not of type isNumeric. This value is mandatory for this function."},
        // Tiles below one pixel would double forever.
        {R"({"configure": {"name": "after", )" + placed + R"(, "tile-x": 0, "tile-y": 256}})",
         "configure : \"tile-x\" and \"tile-y\" must be at least 1 (0, 256)."},
        {R"({"configure": {"name": "after", )" + placed + R"(, "tile-x": 256, "tile-y": -3}})",
         "configure : \"tile-x\" and \"tile-y\" must be at least 1 (256, -3)."},
        // A transform without an inverse cannot place tiles.
        {R"({"configure": {"name": "after", "start-x": 0, "start-y": 0, "scale-x": 2, "scale-y": 3, "rotate-x": 6,
            "rotate-y": 1, "bitmap-x": 100, "bitmap-y": 100, "tile-x": 256, "tile-y": 256}})",
         "configure : the placement cannot be inverted: scale-x * scale-y - rotate-x * rotate-y is 0."},
        // An image that needs more levels than a request can address.
        {R"({"configure": {"name": "after", )" + std::string(R"("start-x": 7, "start-y": 7, "scale-x": 3,
            "scale-y": 3, "rotate-x": 0, "rotate-y": 0, "bitmap-x": 1e300, "bitmap-y": 1e300, "tile-x": 1,
            "tile-y": 1}})"),
         "configure : an image of 1e+300 by 1e+300 pixels needs more than 31 levels of tiles."},
    };
    for (const auto& c : cases) {
        Json::Value results;
        EXPECT_FALSE(run(c.query, &results)) << c.error;
        EXPECT_TRUE(hasError(results, c.error)) << testsupport::compactJson(results);
        EXPECT_EQ("before", service->getName());
        EXPECT_EQ(100.0, service->placement.startX);
        EXPECT_EQ(2.0, service->placement.scaleX);
        EXPECT_EQ(1000.0, service->placement.bitmapWidth);
        EXPECT_EQ(2, service->getMaxLod());
        EXPECT_EQ(100.0, service->maxExtent.min[0]);
        Platform::TileKey k;
        // Checks that the conversion from map to pixels survived as well: x 700 is pixel (700 -
        // 100) / 2 = 300, in column 1. With the rejected start 7 and scale 3 it would be pixel
        // 231, in column 0.
        service->tileKeyForPosition({100.0 + 2.0 * 300.0, 0.0}, 2, k);
        EXPECT_EQ(1, k.x);
    }
}
