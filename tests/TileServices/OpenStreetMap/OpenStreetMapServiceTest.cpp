// The XYZ tile service: Web Mercator levels and keys, URL placeholders, the coordinate helpers,
// its configuration keys and its fixed projection, and creation by type name.
#include "Compositing/LayerManager.h"
#include "Convertion/Projection.h"
#include "Map2D/TileServiceFixture.h"
#include "OpenStreetMap/OpenStreetMapServiceLayer.h"
#include "Orvex/LayerTypes.h"

#include <utility>
#include <vector>

using OpenStreetMap::OpenStreetMapServiceLayer;

namespace {

using OpenStreetMapService = testsupport::TileServiceFixture<OpenStreetMapServiceLayer>;
// Half the width of the Web Mercator world in metres, pi times the radius 6378137. Both axes run
// from -H to H, so a tile at level n is 2 * H / 2^n wide.
constexpr double H = 20037508.342789244;

// Rows in these keys count from the south: the position (-H, -H) falls in row 0.
Platform::TileKey keyAt(int32_t x, int32_t y, int32_t level)
{
    Platform::TileKey key;
    key.set(x, y, level, 0);
    return key;
}

} // namespace

TEST_F(OpenStreetMapService, ResolutionsAndKeys)
{
    // One 256-pixel tile spans the world at level 0: 2 * H / 256. Each level halves it, so level
    // 19 is this value divided by 524288.
    EXPECT_EQ(156543.03392804062, service->resolution(0));
    EXPECT_EQ(0.2985821417389691, service->resolution(19));
    EXPECT_EQ(service->resolution(19), service->resolution(25));

    // At level 1 a tile is H wide, so x = 0 gives column (0 + H) / H = 1. Positions outside the
    // world are held to the edge tiles: x = -1e12 gives column 0, and x = 1e12 at level 4 gives
    // 15. Level 40 is treated as 19, whose middle column is 2^19 / 2 = 262144.
    const struct {
        double x, y;
        int32_t level;
        int32_t column, row;
    } cases[] = {
        {0, 0, 1, 1, 1},
        {-H, -H, 3, 0, 0},
        {-1e12, 1, 2, 0, 2},
        {H, H, 3, 7, 7},       // the east and north edges belong to the last tile
        {1e12, -1e12, 4, 15, 0},
        {0, 0, 40, 262144, 262144}, // levels above max-lod are clamped to 19
    };
    for (const auto& c : cases) {
        Platform::TileKey key;
        service->tileKeyForPosition({c.x, c.y}, c.level, key);
        EXPECT_EQ(c.column, key.x) << c.x << "," << c.y << " @" << c.level;
        EXPECT_EQ(c.row, key.y) << c.x << "," << c.y << " @" << c.level;
    }

    Foundation::Vector2d min, max;
    // The south-east quarter of the world: x from 0 to H and y from -H to 0.
    service->tileBounds(keyAt(1, 0, 1), min, max);
    EXPECT_NEAR(0.0, min.x, 1e-6);
    EXPECT_EQ(-H, min.y);
    EXPECT_NEAR(H, max.x, 1e-6);
    EXPECT_NEAR(0.0, max.y, 1e-6);
}

TEST_F(OpenStreetMapService, UrlPlaceholdersCountRowsFromTheNorth)
{
    // Level 3 has 8 rows, so key row 1 becomes 7 - 1 = 6 in the URL. Each quad key digit is the
    // column bit plus twice the row bit, highest bit first: column 010 and row 110 give 2, 3, 0.
    // Level 0 has no bits and hence an empty quad key.
    const struct {
        const char* url;
        Platform::TileKey key;
        const char* expected;
    } cases[] = {
        {"https://t/%l/%x/%y.png", keyAt(2, 1, 3), "https://t/3/2/6.png"},
        {"q=%q", keyAt(2, 1, 3), "q=230"},
        {"q=%q&l=%l", keyAt(0, 0, 0), "q=&l=0"},
        {"plain", keyAt(5, 5, 5), "plain"},
    };
    for (const auto& c : cases) {
        service->urlTemplates[0] = {c.url};
        Resource::QueryOptions request;
        service->getTileRequest(c.key, request);
        EXPECT_EQ(c.expected, request.url);
    }
    // The last argument is the least number of digits, filled with zeros on the left. The row
    // passed here is already counted from the north.
    EXPECT_EQ("00230", OpenStreetMapServiceLayer::quadKey(3, 2, 6, 5));
}

TEST_F(OpenStreetMapService, MercatorAndDegrees)
{
    Platform::Vector3 out;
    // The pole has no finite Mercator y, so the latitude is limited and y ends a fraction of a
    // millimetre beyond H. The height passes through unchanged.
    service->lonLatToMercator({180, 90, 5}, out);
    EXPECT_EQ(H, out.x);
    EXPECT_NEAR(20037508.34303878, out.y, 1e-6);
    EXPECT_EQ(5.0, out.z);
    // In this direction the height is not carried over: 9 goes in and 0 comes out.
    service->mercatorToLonLat({0, 0, 9}, out);
    EXPECT_EQ(0.0, out.x);
    EXPECT_EQ(0.0, out.y);
    EXPECT_EQ(0.0, out.z);
    // Twice H would be 360 degrees; the longitude stops at 180 and does not wrap round to 0.
    service->mercatorToLonLat({2 * H, H, 0}, out);
    EXPECT_EQ(180.0, out.x);
    EXPECT_NEAR(85.0511287798066, out.y, 1e-9);
}

TEST_F(OpenStreetMapService, ConfigurationKeysAndTheFixedProjection)
{
    Json::Value results;
    ASSERT_TRUE(run(R"({"configure":{"projection":"EPSG:4326","min-lod":3,"max-lod":12,"texture-size":512}})", &results));
    EXPECT_EQ("EPSG:3857", service->projection->name);
    EXPECT_EQ(3, service->getMinLod());
    EXPECT_EQ(12, service->getMaxLod());
    // Without "min-display-lod" the display minimum follows "min-lod".
    EXPECT_EQ(3, service->minDisplayLod);
    // Level 0 is raised to 3, which divides by 2^3 = 8, and 512-pixel tiles halve the ground size
    // of a pixel once more.
    EXPECT_EQ(156543.03392804062 / 2 / 8, service->resolution(0)) << "clamped to min-lod, 512-pixel tiles";
    // A value of the wrong type costs only its own key: the call still succeeds, the maximum stays
    // 12 and the answer carries a warning.
    ASSERT_TRUE(run(R"({"configure":{"min-display-lod":5,"max-lod":"x"}})", &results));
    EXPECT_EQ(5, service->minDisplayLod);
    EXPECT_EQ(12, service->getMaxLod());
    EXPECT_EQ(R"([[{"warning":"value \"max-lod\" is defined but not of type isNumeric."}]])",
              testsupport::compactJson(results));
    ASSERT_TRUE(run(R"({"configure":{}})"));
    EXPECT_EQ(3, service->minDisplayLod) << "reset to min-lod";

    // An extent given in degrees lands in the service's own projection even when "projection"
    // names another.
    ASSERT_TRUE(run(R"({"configure":{"projection":"EPSG:4326","maxExtent":[0,0,180,0],"maxExtent-projection":"EPSG:4326"}})"));
    EXPECT_NEAR(H, service->maxExtent.max[0], 1e-3);
    EXPECT_EQ("EPSG:3857", service->projection->name);
}

TEST_F(OpenStreetMapService, LevelsStayWithinWhatAKeyHolds)
{
    // A level search over two billion levels never ended; one over 1e8 answered a level no key holds.
    const struct {
        const char* configure;
        double zoom;
        int32_t minLod, maxLod, lod;
    } cases[] = {
        {R"({"max-lod":2147483647})", 0.0, 0, 28, 28},
        {R"({"max-lod":2147483647})", -1.0, 0, 28, 28},
        {R"({"max-lod":1e8})", 0.0, 0, 28, 28},
        {R"({"max-lod":5,"min-lod":-2147483648})", 1e9, 0, 5, 0},
        {R"({"max-lod":2147483647,"min-lod":2147483647})", 1.0, 28, 28, 28},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(run(std::string(R"({"configure":)") + c.configure + "}")) << c.configure;
        EXPECT_EQ(c.minLod, service->getMinLod()) << c.configure;
        EXPECT_EQ(c.maxLod, service->getMaxLod()) << c.configure;
        Json::Value results;
        ASSERT_TRUE(run(R"({"getLodForZoom":{"zoom":)" + std::to_string(c.zoom) + "}}", &results)) << c.configure;
        EXPECT_EQ(c.lod, results[0]["lod"].asInt()) << c.configure << " zoom " << c.zoom;
    }
}

// An offline region across the 180 degree meridian (its west edge east of its east edge) is
// counted and listed as the columns on both sides of it, each once; the long way round, as
// min and max taken apart, it was the whole world's width.
TEST_F(OpenStreetMapService, AnAreaAcrossTheMeridianIsCountedAndListedOnBothSides)
{
    ASSERT_TRUE(run(R"({"configure":{}})"));
    ASSERT_TRUE(service->wrapsAroundTheWorld());
    constexpr double kTile3 = 2 * H / 8; // a level-3 tile's width
    using Tiles = std::vector<std::pair<int32_t, int32_t>>;
    // An area is west, south, east, north. In the first case the west edge lies 1.5 tiles short of
    // H, in column 6, and the east edge 1.2 tiles past -H, in column 1. The columns from the west
    // edge onwards are listed first, each with its rows going north. In the second case both edges
    // fall in column 0, which must not be listed again.
    const struct {
        const char* what;
        double area[4];
        int32_t level;
        Tiles tiles; // (column, row), as listed
    } cases[] = {
        {"across, two columns a side", {H - 1.5 * kTile3, -1e6, -H + 1.2 * kTile3, 1e6}, 3,
         {{6, 3}, {6, 4}, {7, 3}, {7, 4}, {0, 3}, {0, 4}, {1, 3}, {1, 4}}},
        {"across, sides that meet: every column once", {-H + 0.6 * kTile3, 1e6, -H + 0.5 * kTile3, 2e6}, 3,
         {{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 4}, {7, 4}}},
        {"across at level 0: the one tile once", {H - 1.0, 0, -H + 1.0, 1.0}, 0, {{0, 0}}},
        {"not across", {-H + 1.0, -1e6, -H + 1.2 * kTile3, -1.0}, 3, {{0, 3}, {1, 3}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(int64_t(c.tiles.size()), service->getTileCountForArea(c.level, c.area)) << c.what;
        // Listed three at a time, each batch going on from the cursor.
        Tiles listed;
        Map2D::TileCursor cursor;
        bool resume = false, complete = false;
        // Eight tiles at three a batch need three rounds. The limit of ten ends the loop if the
        // cursor stops advancing, and the check of complete then fails.
        for (int batch = 0; batch < 10 && !complete; ++batch) {
            Map2D::TileList out;
            complete = service->tilesForArea(c.level, c.area, out, 0, 3, cursor, resume, 1.0f, 2.0f);
            resume = true;
            for (const Map2D::TileEntry& entry : out) {
                listed.emplace_back(entry.key.x, entry.key.y);
                // The world's own tile, not a copy beside it.
                Foundation::Vector2d min, max;
                service->tileBounds(entry.key, min, max);
                EXPECT_NEAR(min.x, entry.key.bounds[0], 1e-6) << c.what;
                EXPECT_GE(entry.key.bounds[0], -H - 1e-6) << c.what;
                EXPECT_LE(entry.key.bounds[2], H + 1e-6) << c.what;
            }
        }
        EXPECT_TRUE(complete) << c.what;
        EXPECT_EQ(c.tiles, listed) << c.what;
    }
}

TEST(OpenStreetMapKinds, BothTypeNamesCreateWorkingServices)
{
    // There is no fixture here, so the projections and the layer types must be registered before a
    // layer can be created by name.
    testsupport::ensureProjections();
    Orvex::registerLayerTypes(Compositing::LayerManager::getInstance());
    for (const char* type : {"OpenStreetMapService", "TalvoMapService"}) {
        std::unique_ptr<Compositing::IBaseLayer> layer(Compositing::LayerManager::getInstance().createLayer(type, 3));
        // The unique_ptr keeps ownership; this pointer is valid only within the current pass of
        // the loop.
        auto* service = dynamic_cast<OpenStreetMapServiceLayer*>(layer.get());
        ASSERT_NE(nullptr, service) << type;
        Json::Value results(Json::arrayValue);
        EXPECT_TRUE(service->execute(testsupport::parseJson(R"({"configure":{"servers":[{"urls":["u/%l/%x/%y"]}]}})"), results));
        Resource::QueryOptions request;
        Platform::TileKey key;
        service->tileKeyForPosition({1, 1}, 1, key);
        service->getTileRequest(key, request);
        // The position (1, 1) lies in column 1, row 1 of the 2 by 2 grid. The first type counts
        // rows from the north and writes 1 - 1 = 0, while the second writes the key's own row.
        EXPECT_EQ(std::string(type) == "TalvoMapService" ? "u/1/1/1" : "u/1/1/0", request.url) << type;
    }
}
