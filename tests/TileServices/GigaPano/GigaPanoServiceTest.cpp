// The GigaPano service: the overlapping pyramid in image pixels, tile names, the cut at the
// right edge, per-level resolutions and configurations that would leave it unusable.
#include "GigaPano/GigaPanoServiceLayer.h"
#include "Map2D/TileServiceFixture.h"
#include "Resource/QueryOptions.h"

using GigaPano::GigaPanoServiceLayer;

namespace {

// Checks a tile service whose positions are pixels of one large image instead of map coordinates.
// The image's y axis points up while tile rows count down from the top edge, so a tile's first
// bound is its top-left corner and its second the bottom-right. The density list sets the pyramid:
// one level per entry, each entry giving the image pixels per tile pixel, coarsest first. Tests
// configure the service, then go from positions to keys, from keys to bounds and URLs, and from
// bounds to drawn corners. The service starts out with the dimensions of the start image, which
// the refusal test relies on.
class GigaPanoService : public testsupport::TileServiceFixture<GigaPanoServiceLayer> {
protected:
    // The start image, with the given extra "image-config" members.
    bool configure(const std::string& extra = "", const std::string& url = "http://127.0.0.1/pano/",
                   Json::Value* results = nullptr)
    {
        // The extra text is spliced in right after the density list, so it must begin with a
        // comma, as in ", \"overlap-x\": 2".
        return run("{\"configure\": {\"url\": \"" + url +
                       "\", \"image-config\": {\"width\": 43468, \"height\": 10276, \"texture-width\": 256, "
                       "\"texture-height\": 256, \"density\": [256, 128, 64, 32, 16, 8, 4, 2, 1]" + extra + "}}}",
                   results);
    }

    Platform::TileKey keyAt(double x, double y, int32_t level) const
    {
        Platform::TileKey k;
        service->tileKeyForPosition({x, y}, level, k);
        return k;
    }

    // A key with its bounds, as the map layer hands it over.
    Platform::TileKey key(int32_t x, int32_t y, int32_t level) const
    {
        Platform::TileKey k;
        k.set(x, y, level, service->serviceId);
        Foundation::Vector2d first, second;
        service->tileBounds(k, first, second);
        // The order is left, top, right, bottom, so bounds[1] is greater than bounds[3]: key (3,
        // 1, 8) without overlap gives 768, 10020, 1024, 9764.
        k.bounds[0] = first.x;
        k.bounds[1] = first.y;
        k.bounds[2] = second.x;
        k.bounds[3] = second.y;
        return k;
    }
};

bool hasError(const Json::Value& results)
{
    // Results hold one answer per entry, and an answer is a list of records. Other shapes are
    // passed over, and isObject comes before isMember because JsonCpp refuses a member lookup on a
    // number or string.
    for (const Json::Value& answer : results) {
        if (!answer.isArray())
            continue;
        for (const Json::Value& record : answer) {
            if (record.isObject() && record.isMember("error"))
                return true;
        }
    }
    return false;
}

} // namespace

TEST_F(GigaPanoService, StartImagePyramidKeysBoundsAndNames)
{
    ASSERT_TRUE(configure());
    int32_t x = 0, y = 0;
    // 43468 / 256 = 169.8 and 10276 / 256 = 40.1, so the last column and row are partly filled. At
    // level 0 a tile spans 256 * 256 = 65536 pixels and holds the whole image.
    service->getMaxTileIndex(8, x, y);
    EXPECT_EQ(169, x);
    EXPECT_EQ(40, y);
    service->getMaxTileIndex(0, x, y);
    EXPECT_EQ(0, x);
    EXPECT_EQ(0, y);

    // The position lies 10276 - 9976 = 300 pixels below the top edge: 300 / 256 gives row 1, and
    // 1000 / 256 gives column 3.
    const Platform::TileKey k = keyAt(1000.0, 9976.0, 8);
    EXPECT_EQ(3, k.x);
    EXPECT_EQ(1, k.y);
    EXPECT_EQ(8, k.level);

    Resource::QueryOptions request;
    service->fillUrl(k, request);
    EXPECT_EQ("http://127.0.0.1/pano/8/tile_3_1.jpg", request.url);

    Foundation::Vector2d first, second;
    service->tileBounds(k, first, second);
    EXPECT_EQ(768.0, first.x);
    EXPECT_EQ(10020.0, first.y);
    EXPECT_EQ(1024.0, second.x);
    EXPECT_EQ(9764.0, second.y);

    // One level coarser, a tile covers twice the pixels.
    const Platform::TileKey coarse = keyAt(1000.0, 9976.0, 7);
    EXPECT_EQ(1, coarse.x);
    EXPECT_EQ(0, coarse.y);
}

TEST_F(GigaPanoService, OverlapsShiftTileStartsAndReachTheRightStrip)
{
    // Neighbouring tiles now share two columns of pixels: starts are 254 apart while a tile stays
    // 256 wide. Column 3 therefore runs from 3 * 254 = 762 to 1018.
    ASSERT_TRUE(configure(", \"overlap-x\": 2"));
    const Platform::TileKey k = keyAt(1000.0, 9976.0, 8);
    EXPECT_EQ(3, k.x);
    Foundation::Vector2d first, second;
    service->tileBounds(k, first, second);
    EXPECT_EQ(762.0, first.x);
    EXPECT_EQ(1018.0, second.x);

    // 43468 / 254 starts 172 columns: the last one (171) still holds the image's right strip.
    int32_t x = 0, y = 0;
    service->getMaxTileIndex(8, x, y);
    EXPECT_EQ(171, x);
    EXPECT_EQ(40, y);
    // Column 171 starts at 171 * 254 = 43434. Column 170 ends at 43436, so the pixel at 43467 can
    // be reached through the last column alone.
    EXPECT_EQ(171, keyAt(43467.0, 5000.0, 8).x);
}

TEST_F(GigaPanoService, TileAtTheRightEdgeIsCut)
{
    ASSERT_TRUE(configure());
    Foundation::Vector2d corners[4];
    Foundation::Vector2d texture[4];
    // Column 169 starts at 169 * 256 = 43264, which leaves 204 of its 256 pixels inside the image.
    // Both the corners and the texture are cut there: 204 / 256 = 0.796875. Cutting just one of
    // them would stretch the picture.
    service->tileCorners(key(169, 0, 8), corners);
    service->textureCorners(corners, texture);
    // Top-left, top-right, bottom-left, bottom-right.
    EXPECT_EQ(43264.0, corners[0].x);
    EXPECT_EQ(10276.0, corners[0].y);
    EXPECT_EQ(43468.0, corners[1].x);
    EXPECT_EQ(10276.0, corners[1].y);
    EXPECT_EQ(43264.0, corners[2].x);
    EXPECT_EQ(10020.0, corners[2].y);
    EXPECT_EQ(43468.0, corners[3].x);
    EXPECT_EQ(10020.0, corners[3].y);
    const double u = 0.796875;
    const double expected[4][2] = {{0.0, 0.0}, {u, 0.0}, {0.0, 1.0}, {u, 1.0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(expected[i][0], texture[i].x) << i;
        EXPECT_DOUBLE_EQ(expected[i][1], texture[i].y) << i;
    }

    // A tile inside the image is drawn whole.
    service->tileCorners(key(3, 1, 8), corners);
    service->textureCorners(corners, texture);
    EXPECT_EQ(1024.0, corners[3].x);
    EXPECT_EQ(1.0, texture[3].x);
}

TEST_F(GigaPanoService, DensitiesGiveLevelsAndResolutions)
{
    // Before a density list there is no resolution and nothing to show.
    EXPECT_EQ(0.0, service->resolution(3));
    ASSERT_TRUE(run("{\"configure\": {\"url\": \"u/\", \"image-config\": {\"width\": 1000, \"height\": 800, "
                    "\"texture-width\": 256, \"texture-height\": 256, \"density\": [16, 8, 4, 2, 1]}}}"));
    EXPECT_EQ(4, service->getMaxLod());
    EXPECT_EQ(0, service->getMinLod());
    // Five densities make levels 0 to 4. A level outside that range takes the nearest end, so 7
    // reads the last entry and -2 the first.
    EXPECT_EQ(1.0, service->resolution(7));
    EXPECT_EQ(16.0, service->resolution(-2));
    EXPECT_EQ(4.0, service->resolution(2));
    // A level past the finest is tiled like the finest.
    EXPECT_EQ(256.0, service->tileWidth(9));
    EXPECT_EQ(512.0, service->tileWidth(3));

    const double area[4] = {0.0, 0.0, 1000.0, 800.0};
    Map2D::TileList tiles;
    service->tilesForView(4, area, tiles, 0, 1.0f, 0.5f);
    // Columns 0..3 and rows 0..3 of the finest level.
    EXPECT_EQ(16u, tiles.size());

    // An empty density list is accepted, yet it leaves no levels: the finest becomes -1, and a
    // view lists no tiles.
    ASSERT_TRUE(run("{\"configure\": {\"url\": \"u/\", \"image-config\": {\"width\": 1000, \"height\": 800, "
                    "\"texture-width\": 256, \"texture-height\": 256, \"density\": []}}}"));
    EXPECT_EQ(-1, service->getMaxLod());
    EXPECT_EQ(0.0, service->resolution(0));
    // The list still holds the sixteen tiles from above, which would hide whether the next call
    // adds any.
    tiles.clear();
    service->tilesForView(0, area, tiles, 0, 1.0f, 0.5f);
    EXPECT_TRUE(tiles.empty());
}

TEST_F(GigaPanoService, ConfigurationErrorsLeaveThePyramidAlone)
{
    struct Case {
        const char* query;
        // Whether the refusal also leaves an error record. A missing or non-object "image-config"
        // makes the command fail without one.
        bool error;
    };
    const Case cases[] = {
        {"{\"configure\": {\"image-config\": {\"width\": 10}}}", true},
        {"{\"configure\": [1, 2]}", true},
        {"{\"configure\": {\"url\": \"u/\"}}", false},
        {"{\"configure\": {\"url\": \"u/\", \"image-config\": [1]}}", false},
        // Tiles that do not advance past their overlap, or have no size.
        {"{\"configure\": {\"url\": \"u/\", \"image-config\": {\"width\": 10, \"height\": 10, \"texture-width\": 4, "
         "\"texture-height\": 256, \"overlap-x\": 4}}}", true},
        {"{\"configure\": {\"url\": \"u/\", \"image-config\": {\"width\": 10, \"height\": 10}}}", true},
    };
    // The cases share one service, so a value leaking from any refused configuration would also
    // fail the cases after it.
    for (const Case& c : cases) {
        Json::Value results;
        EXPECT_FALSE(run(c.query, &results)) << c.query;
        EXPECT_EQ(c.error, hasError(results)) << c.query;
        EXPECT_EQ(43468.0, service->panoramaWidth) << c.query;
        EXPECT_EQ(256.0, service->textureWidth) << c.query;
        EXPECT_EQ(0.0, service->overlapX) << c.query;
        // Most cases carry a usable "url"; it must not be added when the image part is refused.
        EXPECT_EQ(0u, service->urlTemplates[0].size()) << c.query;
    }
}

TEST_F(GigaPanoService, EachConfigurationAddsItsServer)
{
    ASSERT_TRUE(configure("", "http://127.0.0.1/a/"));
    ASSERT_TRUE(configure("", "http://127.0.0.1/b/"));
    const std::vector<std::string> expected = {"http://127.0.0.1/a/", "http://127.0.0.1/b/"};
    // Servers accumulate in the order of the commands; a second configuration does not replace the
    // first one's URL.
    EXPECT_EQ(expected, service->urlTemplates[0]);
    // Positions are image pixels, so there is no map projection to convert from.
    EXPECT_EQ(nullptr, service->projection);
}
