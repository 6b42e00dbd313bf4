// The SmartTile service: its file paths with and without flipped rows, the polar cap tiles
// and their mandatory URLs, its edge-to-edge height sampling, and the kind fetching a view and
// both caps from a loopback server.
#include "SmartTile/SmartTileServiceLayer.h"
#include "Map2D/ServiceLoopback.h"
#include "Map2D/TileServiceFixture.h"

using SmartTile::SmartTileServiceLayer;

namespace {

using SmartTileService = testsupport::TileServiceFixture<SmartTileServiceLayer>;
constexpr double kHalf = OpenStreetMap::OpenStreetMapServiceLayer::kWorldHalf;

Platform::TileKey keyAt(int32_t x, int32_t y, int32_t level)
{
    Platform::TileKey key;
    key.set(x, y, level, 0);
    return key;
}

// Loads nothing: the service never looks at neighbouring tiles.
class NoTiles : public Map2D::IHeightTileTable {
public:
    bool find(uint64_t, int32_t, Map2D::HeightGrid&) const override { return false; }
};

} // namespace

TEST_F(SmartTileService, FilePathsCountRowsFromTheNorthWhenFlipped)
{
    EXPECT_TRUE(service->flags & Map2D::IMap2DTileService::FlagHaveGeometry);
    service->urlTemplates[0] = {"tiles/"};
    const struct {
        bool flip;
        int32_t x, y, level;
        const char* url;
    } cases[] = {
        {true, 5, 2, 3, "tiles/3/5/map_3_5_5.orvex"},
        {false, 5, 2, 3, "tiles/3/5/map_3_5_2.orvex"},
        {true, 0, 0, 0, "tiles/0/0/map_0_0_0.orvex"},
        {false, 0, 0, 0, "tiles/0/0/map_0_0_0.orvex"},
        {true, 1023, 0, 10, "tiles/10/1023/map_10_1023_1023.orvex"},
    };
    for (const auto& c : cases) {
        service->flipIndexY = c.flip;
        Resource::QueryOptions request;
        service->getTileRequest(keyAt(c.x, c.y, c.level), request);
        EXPECT_EQ(c.url, request.url) << c.flip;
    }
}

TEST_F(SmartTileService, PolesNeedBothUrlsOnceSwitchedOn)
{
    ASSERT_TRUE(run(R"({"configure": {"flip-index-y": false}})"));
    EXPECT_FALSE(service->flipIndexY);
    EXPECT_FALSE(service->havePoles);

    Json::Value results;
    EXPECT_FALSE(run(R"({"configure": {"have-poles": true, "southpole": "s.png"}})", &results));
    EXPECT_NE(std::string::npos, testsupport::compactJson(results).find("value \\\"northpole\\\" not defined"))
        << testsupport::compactJson(results);

    ASSERT_TRUE(run(R"({"configure": {"have-poles": true, "northpole": "n.png", "southpole": "s.png"}})"));
    EXPECT_EQ("n.png", service->northPole);
    EXPECT_EQ("s.png", service->southPole);
    // The caps stay on, so a later configuration names both again.
    EXPECT_FALSE(run(R"({"configure": {"northpole": "n2.png"}})"));
    EXPECT_EQ("n2.png", service->northPole);
    ASSERT_TRUE(run(R"({"configure": {"have-poles": false, "have-geometry": false}})"));
    EXPECT_FALSE(service->flags & Map2D::IMap2DTileService::FlagHaveGeometry);

    // Cap tiles take their own URLs, whatever the template.
    service->urlTemplates[0] = {"tiles/"};
    Resource::QueryOptions request;
    service->fillUrl(keyAt(0, 0, SmartTileServiceLayer::kNorthPoleLevel), request);
    EXPECT_EQ("n2.png", request.url);
    service->fillUrl(keyAt(0, 0, SmartTileServiceLayer::kSouthPoleLevel), request);
    EXPECT_EQ("s.png", request.url);
}

TEST_F(SmartTileService, CapsFollowOnlyTheLevelZeroEnumeration)
{
    const double world[4] = {-kHalf, -kHalf, kHalf, kHalf};
    Map2D::TileList tiles;
    service->tilesForView(0, world, tiles, 0, 1.0f, 1.0f);
    EXPECT_EQ(1u, tiles.size()) << "no caps while they are off";

    service->havePoles = true;
    service->serviceId = 7;
    const int32_t levels[] = {0, 1, 2};
    for (int32_t level : levels) {
        tiles.clear();
        service->tilesForView(level, world, tiles, 0, 1.0f, 1.0f);
        const size_t grid = size_t(1) << (2 * level);
        ASSERT_EQ(level == 0 ? grid + 2 : grid, tiles.size()) << level;
    }
    // Even a list cut short keeps both caps, north then south.
    service->maxKeys = 0;
    tiles.clear();
    service->tilesForView(0, world, tiles, 0, 1.0f, 1.0f);
    ASSERT_GE(tiles.size(), 2u);
    const Map2D::TileEntry& north = tiles[tiles.size() - 2];
    const Map2D::TileEntry& south = tiles.back();
    EXPECT_EQ(-1, north.key.level);
    EXPECT_EQ(-2, south.key.level);
    EXPECT_EQ(uint64_t(255) << 56, north.key.key);
    EXPECT_EQ(uint64_t(254) << 56, south.key.key);
    for (const Map2D::TileEntry* cap : {&north, &south}) {
        EXPECT_EQ(1000.0f, cap->priority);
        EXPECT_EQ(7, cap->key.serviceId);
        EXPECT_EQ(0, cap->key.x);
        EXPECT_EQ(0, cap->key.y);
        EXPECT_EQ(-kHalf, cap->key.bounds[0]);
        EXPECT_EQ(-kHalf, cap->key.bounds[1]);
        EXPECT_EQ(kHalf, cap->key.bounds[2]);
        EXPECT_EQ(kHalf, cap->key.bounds[3]);
    }
}

TEST_F(SmartTileService, HeightsSpanTheTileFromEdgeToEdge)
{
    // Squares, so a sample read from the wrong cell or row gives another value.
    const float samples[9] = {0, 1, 4, 9, 16, 25, 36, 49, 64};
    const Map2D::HeightGrid grid{samples, 3, 3};
    Platform::TileKey tile = keyAt(0, 0, 5);
    tile.bounds[0] = 100.0;
    tile.bounds[1] = 200.0;
    tile.bounds[2] = 300.0;
    tile.bounds[3] = 400.0;
    NoTiles none;
    const struct {
        double x, y;
        bool ok;
        double z;
    } cases[] = {
        {100, 200, true, 0},     // min corner: grid[0]
        {200, 300, true, 16},    // centre: grid[4]
        {300, 400, true, 64},    // max corner: the last sample
        {300, 200, true, 4},     // max x edge of row 0
        {100, 400, true, 36},    // max y edge of column 0
        {150, 225, true, 4.25},  // fu .5 > fv .25: .25 * 16 + .5 * 0 + .25 * 1
        {125, 250, true, 6.25},  // fu .25 <= fv .5: .5 * 0 + .25 * 16 + .25 * 9
        {99, 300, false, -1},    // outside the tile
        {200, 400.5, false, -1}, // outside the tile
    };
    for (const auto& c : cases) {
        Platform::Vector3 position{c.x, c.y, -1.0};
        EXPECT_EQ(c.ok, service->sampleHeight(tile, grid, none, position)) << c.x << "," << c.y;
        EXPECT_DOUBLE_EQ(c.z, position.z) << c.x << "," << c.y;
    }
    // Grids without a whole cell give no height.
    for (const Map2D::HeightGrid& thin : {Map2D::HeightGrid{samples, 1, 3}, Map2D::HeightGrid{samples, 3, 1}}) {
        Platform::Vector3 position{200.0, 300.0, -1.0};
        EXPECT_FALSE(service->sampleHeight(tile, thin, none, position));
        EXPECT_EQ(-1.0, position.z);
    }
}

using SmartTileLoopback = testsupport::ServiceLoopback;

TEST_F(SmartTileLoopback, AMapLayerFetchesFlippedPathsAndBothCaps)
{
    Map2D::IMap2DTileService* service =
        createService("SmartTileService", R"({"have-poles": true, "northpole": ")" + server.url("/caps/north.png") +
                                              R"(", "southpole": ")" + server.url("/caps/south.png") +
                                              R"(", "servers": [{"urls": [")" + server.url("/st/") + R"("]}]})");
    ASSERT_TRUE(service);
    serve({"/st/0/0/map_0_0_0.orvex", "/caps/north.png", "/caps/south.png", "/st/2/1/map_2_1_0.orvex"});
    const double world[4] = {-kHalf, -kHalf, kHalf, kHalf};
    EXPECT_EQ((std::vector<std::string>{"/caps/north.png", "/caps/south.png", "/st/0/0/map_0_0_0.orvex"}),
              fetchView(*service, 0, world));
    // Column 1, the northernmost row 3 of level 2: row 0 in the file layout.
    const double north[4] = {-9000000, 11000000, -1000000, 19000000};
    EXPECT_EQ((std::vector<std::string>{"/caps/north.png", "/caps/south.png", "/st/0/0/map_0_0_0.orvex",
                                        "/st/2/1/map_2_1_0.orvex"}),
              fetchView(*service, 2, north));
}
