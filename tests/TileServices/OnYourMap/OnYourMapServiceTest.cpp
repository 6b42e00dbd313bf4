// The OnYourMap service: the Web Mercator grid without clamping, the zoom counted down and
// the column and row counted from the centre, and the kind fetching one view from a
// loopback server.
#include "Map2D/ServiceLoopback.h"
#include "Map2D/TileServiceFixture.h"
#include "OnYourMap/OnYourMapServiceLayer.h"

using OnYourMap::OnYourMapServiceLayer;

namespace {

using OnYourMapService = testsupport::TileServiceFixture<OnYourMapServiceLayer>;
constexpr double H = OnYourMapServiceLayer::kWorldHalf;

Platform::TileKey keyAt(int32_t x, int32_t y, int32_t level)
{
    Platform::TileKey key;
    key.set(x, y, level, 0);
    return key;
}

} // namespace

TEST_F(OnYourMapService, GridWithoutClamping)
{
    // 262144 is 2 to the power 18, so level 25 gets the resolution of level 18, and level -3 gets
    // that of level 0. The level is limited to this range even though positions are not.
    EXPECT_EQ(156543.03392804097 / 262144, service->resolution(25));
    EXPECT_EQ(156543.03392804097, service->resolution(-3));
    // Level 2 has four tiles across, counted from -H. Position 0 is two tiles in, giving column 2.
    // Half a tile outside the west edge is -0.5 and gives 0, one and a half is -1.5 and gives -1,
    // so the fraction is cut towards zero. Beyond the east edge, 4.5 gives 4, one past the last
    // column.
    const double tile = service->resolution(2) * 256;
    const struct {
        double x, y;
        int32_t column, row;
    } cases[] = {
        {0, 0, 2, 2},
        {-H - tile * 0.5, -H, 0, 0},
        {-H - tile * 1.5, -H - tile * 1.5, -1, -1},
        {H + tile * 0.5, 0, 4, 2},
    };
    for (const auto& c : cases) {
        Platform::TileKey key;
        service->tileKeyForPosition({c.x, c.y}, 2, key);
        EXPECT_EQ(c.column, key.x) << c.x;
        EXPECT_EQ(c.row, key.y) << c.y;
    }
    Foundation::Vector2d min, max;
    service->tileBounds(keyAt(1, 0, 1), min, max);
    EXPECT_NEAR(0.0, min.x, 1e-6);
    // Row 0 starts at the southern edge, so rows count northwards.
    EXPECT_EQ(-H, min.y);
}

TEST_F(OnYourMapService, ZoomCountsDownAndTilesCountFromTheCentre)
{
    // The zoom in the URL is 18 minus the level. At level 1 half the grid is one tile, so key (0,
    // 0) becomes -1/-1 and (1, 1) becomes 0/0. At level 18 half is 131072, so column 131072
    // becomes 0 and row 131071 becomes -1. The single tile of level 0 is expected as 0/-1.
    service->urlTemplates[0] = {"z%l/%x/%y"};
    const struct {
        Platform::TileKey key;
        const char* url;
    } cases[] = {
        {keyAt(0, 0, 1), "z17/-1/-1"},
        {keyAt(1, 1, 1), "z17/0/0"},
        {keyAt(0, 0, 0), "z18/0/-1"},
        {keyAt(131072, 131071, 18), "z0/0/-1"},
    };
    for (const auto& c : cases) {
        Resource::QueryOptions request;
        service->getTileRequest(c.key, request);
        EXPECT_EQ(c.url, request.url);
    }
}

using OnYourMapLoopback = testsupport::ServiceLoopback;

TEST_F(OnYourMapLoopback, AMapLayerFetchesOneView)
{
    Map2D::IMap2DTileService* service = createService(
        "OnYourMapService", R"({"servers": [{"urls": [")" + server.url("/oym") + R"(/z%l/%x/%y.png"]}]})");
    ASSERT_TRUE(service);
    serve({"/oym/z17/-1/-1.png", "/oym/z17/-1/0.png", "/oym/z17/0/-1.png", "/oym/z17/0/0.png"});
    // A small area around the centre touches all four tiles of level 1, one in each quadrant, so
    // the view needs exactly the four served paths.
    const double area[4] = {-1000, -1000, 1000, 1000};
    EXPECT_EQ((std::vector<std::string>{"/oym/z17/-1/-1.png", "/oym/z17/-1/0.png", "/oym/z17/0/-1.png",
                                        "/oym/z17/0/0.png"}),
              fetchView(*service, 1, area));
}
