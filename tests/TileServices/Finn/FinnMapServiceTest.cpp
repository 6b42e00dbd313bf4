// The Finn map service: its fixed grid and resolution table, the swapped "%x"/"%y" names,
// its fixed projection taken before the extent is read, and the kind fetching one view
// from a loopback server.
#include "Finn/FinnMapServiceLayer.h"
#include "Map2D/ServiceLoopback.h"
#include "Map2D/TileServiceFixture.h"

using Finn::FinnMapServiceLayer;

namespace {

using FinnService = testsupport::TileServiceFixture<FinnMapServiceLayer>;
constexpr double X0 = -3150000.0;
constexpr double Y0 = 3440000.0;

Platform::TileKey keyAt(int32_t x, int32_t y, int32_t level)
{
    Platform::TileKey key;
    key.set(x, y, level, 0);
    return key;
}

} // namespace

TEST_F(FinnService, FixedGrid)
{
    EXPECT_EQ(0, service->getMinLod());
    EXPECT_EQ(21, service->getMaxLod());
    EXPECT_EQ(156543.0, service->resolution(-1));
    EXPECT_EQ(400.0, service->resolution(9));
    EXPECT_EQ(static_cast<double>(0.05f), service->resolution(25));
    EXPECT_EQ(0.21879999339580536, service->resolution(19));

    const struct {
        double x, y;
        int32_t level;
        int32_t column, row;
    } cases[] = {
        {X0 + 1000, Y0 + 1000, 17, 3, 3},
        {X0 + 1000, Y0 + 1000, 0, 0, 0},
        {X0 - 100, Y0, 17, 0, 0}, // toward zero, like 100 east
        {X0 + 100, Y0, 17, 0, 0},
        {X0 + 600, Y0 - 600, 17, 2, -2},
    };
    for (const auto& c : cases) {
        Platform::TileKey key;
        service->tileKeyForPosition({c.x, c.y}, c.level, key);
        EXPECT_EQ(c.column, key.x) << c.x << "," << c.y << " @" << c.level;
        EXPECT_EQ(c.row, key.y) << c.x << "," << c.y << " @" << c.level;
    }
    Foundation::Vector2d min, max;
    service->tileBounds(keyAt(3, 2, 16), min, max);
    EXPECT_EQ(X0 + 3 * 512.0, min.x);
    EXPECT_EQ(Y0 + 2 * 512.0, min.y);
    EXPECT_EQ(X0 + 4 * 512.0, max.x);
    EXPECT_EQ(Y0 + 3 * 512.0, max.y);
}

TEST_F(FinnService, RowGoesToPercentXAndColumnToPercentY)
{
    service->urlTemplates[0] = {"t/%l/%x/%y.png?r=%x"};
    Resource::QueryOptions request;
    service->getTileRequest(keyAt(7, 3, 5), request);
    EXPECT_EQ("t/5/3/7.png?r=3", request.url);
}

TEST_F(FinnService, ItsProjectionIsFixedBeforeTheExtentIsRead)
{
    ASSERT_TRUE(run(R"({"configure": {"projection": "EPSG:3857"}})"));
    ASSERT_TRUE(service->projection);
    EXPECT_EQ("EPSG:32633", service->projection->name);

    // An extent in degrees lands in the grid's projection (northing about 6.5 million, not
    // the 8.2 million of Web Mercator).
    ASSERT_TRUE(run(R"({"configure": {"maxExtent": [10, 59, 11, 60], "maxExtent-projection": "EPSG:4326"}})"));
    EXPECT_GT(service->maxExtent.min[0], 100000.0);
    EXPECT_LT(service->maxExtent.min[0], 400000.0);
    EXPECT_GT(service->maxExtent.min[1], 6400000.0);
    EXPECT_LT(service->maxExtent.max[1], 6800000.0);
}

using FinnLoopback = testsupport::ServiceLoopback;

TEST_F(FinnLoopback, AMapLayerFetchesOneView)
{
    Map2D::IMap2DTileService* service = createService(
        "FinnMapService", R"({"maxExtent": [0, 6500000, 1000000, 7500000], "servers": [{"urls": [")" +
                              server.url("/finn") + R"(/%l/%x/%y.png"]}]})");
    ASSERT_TRUE(service);
    serve({"/finn/8/22/22.png", "/finn/8/22/23.png"});
    // Columns 22 and 23, row 22 at level 8 (156416 units a tile).
    const double area[4] = {400000, 6900000, 500000, 7000000};
    EXPECT_EQ((std::vector<std::string>{"/finn/8/22/22.png", "/finn/8/22/23.png"}), fetchView(*service, 8, area));
}
