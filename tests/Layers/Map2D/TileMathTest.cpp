// Level choice with hysteresis, the extent's tile range, the view and area enumerations, tile
// counts, the extent visibility test and height sampling, on the test grid kind (resolution 2^-L).
#include "Platform/Camera.h"
#include "TileServiceFixture.h"

#include <map>

using testsupport::GridTileService;
using Map2D::IMap2DTileService;
using Map2D::TileList;

namespace {

using TileMath = testsupport::TileServiceFixture<GridTileService>;

class HeightTable : public Map2D::IHeightTileTable {
public:
    bool find(uint64_t key, int32_t serviceId, Map2D::HeightGrid& grid) const override
    {
        auto found = tiles.find({key, serviceId});
        if (found == tiles.end())
            return false;
        grid = found->second;
        return true;
    }
    std::map<std::pair<uint64_t, int32_t>, Map2D::HeightGrid> tiles;
};

} // namespace

TEST_F(TileMath, HysteresisAroundTheCurrentLevel)
{
    service->maxLod = 18;
    const double r10 = service->resolution(10);
    const struct {
        int32_t current;
        double factor; // of resolution(10)
        bool ceil;
        int32_t answer;
        int32_t stored;
    } cases[] = {
        {10, 0.49, false, 10, 10}, // candidate 11, but 0.95 x resolution(11) is not above r
        {10, 0.45, false, 11, 11},
        {10, 1.02, false, 10, 10}, // candidate 9, but 1.05 x resolution(10) is not below r
        {10, 1.06, false, 9, 9},
        {10, 0.2, false, 12, 12},  // two levels away: no dead zone
        {0, 0.49, true, 11, 11},   // no memory: the candidate, without hysteresis or ceiling
        {5, 32.0, true, 4, 4},     // a stable level 5 with "lod-ceil" answers one coarser
        {10, 1e9, false, 0, 0},    // coarser than every level
        {10, 1e-9, false, 18, 18}, // finer than every level
    };
    for (const auto& c : cases) {
        service->currentLevel = c.current;
        service->flags = c.ceil ? (service->flags | IMap2DTileService::FlagLodCeil)
                                : (service->flags & ~static_cast<uint32_t>(IMap2DTileService::FlagLodCeil));
        EXPECT_EQ(c.answer, service->lodForResolution(c.factor * r10)) << c.current << " " << c.factor;
        EXPECT_EQ(c.stored, service->currentLevel) << c.current << " " << c.factor;
    }
}

TEST_F(TileMath, ExtentTileRangeIgnoresASliverOfTheNextTile)
{
    int32_t x = 0, y = 0;
    service->getMaxTileIndex(0, x, y);
    EXPECT_EQ(2147483647, x);
    service->getMinTileIndex(0, x, y);
    EXPECT_EQ(-2147483647, y);

    const struct {
        const char* extent;
        int32_t maxColumn;
    } cases[] = {
        {"[0,0,512,512]", 1},
        {"[0,0,512.5,512]", 1}, // 1/512 of a tile past the edge
        {"[0,0,514,512]", 2},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(run(std::string(R"({"configure":{"maxExtent":)") + c.extent + "}}"));
        service->getMaxTileIndex(0, x, y);
        EXPECT_EQ(c.maxColumn, x) << c.extent;
        EXPECT_EQ(1, y) << c.extent;
        service->getMinTileIndex(0, x, y);
        EXPECT_EQ(0, x);
        EXPECT_EQ(0, y);
    }
}

TEST_F(TileMath, ViewEnumerationLimits)
{
    TileList out;
    const double wide[4] = {0, 0, 150 * 256 - 1, 255};
    service->tilesForView(0, wide, out, 0, 1.0f, 2.0f);
    EXPECT_TRUE(out.empty()) << "more than 101 columns add nothing";

    const double large[4] = {0, 0, 100 * 256 - 1, 20 * 256 - 1};
    service->tilesForView(0, large, out, 0, 1.0f, 2.0f);
    EXPECT_EQ(1001u, out.size()) << "the entry that passed max-keys stays";
    service->tilesForView(0, large, out, 0, 1.0f, 2.0f);
    EXPECT_EQ(1001u, out.size()) << "a full list takes nothing more";
}

TEST_F(TileMath, ViewEnumerationOrderBorderAndClipping)
{
    service->serviceId = 3;
    const double area[4] = {10, 10, 300, 300}; // columns and rows 0 and 1 at level 0
    TileList out;
    service->tilesForView(0, area, out, 1, 1.0f, 2.0f);
    ASSERT_EQ(16u, out.size());
    int inner = 0;
    for (const auto& entry : out)
        inner += entry.priority == 1.0f ? 1 : 0;
    EXPECT_EQ(4, inner);
    // Column-major: rows run inside each column.
    EXPECT_EQ(-1, out[0].key.x);
    EXPECT_EQ(-1, out[0].key.y);
    EXPECT_EQ(-1, out[1].key.x);
    EXPECT_EQ(0, out[1].key.y);
    EXPECT_EQ(3, out[5].key.serviceId);
    EXPECT_EQ(Platform::TileKey::pack(0, 0, 0), out[5].key.key);
    EXPECT_EQ(0.0, out[5].key.bounds[0]);
    EXPECT_EQ(256.0, out[5].key.bounds[3]);
    EXPECT_EQ(1.0f, out[5].priority);

    ASSERT_TRUE(run(R"({"configure":{"column-major":false,"maxExtent":[0,0,512,512]}})"));
    out.clear();
    service->tilesForView(0, area, out, 1, 1.0f, 2.0f);
    ASSERT_EQ(4u, out.size()) << "the border ring outside the extent is dropped";
    EXPECT_EQ(1, out[1].key.x) << "row-major: columns run inside each row";
    EXPECT_EQ(0, out[1].key.y);
}

TEST_F(TileMath, AreaEnumerationResumesWhereItStopped)
{
    const double area[4] = {0, 0, 1023, 1023}; // 4 x 4 tiles at level 0
    TileList out;
    Map2D::TileCursor cursor;
    EXPECT_FALSE(service->tilesForArea(0, area, out, 0, 10, cursor, false, 1.0f, 2.0f));
    ASSERT_EQ(10u, out.size());
    EXPECT_EQ(2, cursor.column);
    EXPECT_EQ(2, cursor.row);
    out.clear();
    EXPECT_TRUE(service->tilesForArea(0, area, out, 0, 10, cursor, true, 1.0f, 2.0f));
    ASSERT_EQ(6u, out.size());
    EXPECT_EQ(2, out[0].key.x);
    EXPECT_EQ(2, out[0].key.y);
    EXPECT_EQ(3, out[5].key.x);
    EXPECT_EQ(3, out[5].key.y);
}

TEST_F(TileMath, AreaCountsStayWithinTheExtentAndTheServiceLevels)
{
    ASSERT_TRUE(run(R"({"configure":{"maxExtent":[0,0,1024,1024]}})"));
    const double inside[4] = {0, 0, 511, 767};
    EXPECT_EQ(6, service->getTileCountForArea(0, inside));
    EXPECT_EQ(24, service->getTileCountForArea(1, inside));
    const double outside[4] = {5000, 5000, 6000, 5100};
    EXPECT_EQ(0, service->getTileCountForArea(0, outside)) << "no tiles outside the extent";
    EXPECT_EQ(0, service->getTileCountForArea(11, inside)) << "a level the service does not have";
    EXPECT_EQ(0, service->getTileCountForArea(-1, inside));
}

TEST_F(TileMath, OrthographicExtentVisibility)
{
    ASSERT_TRUE(run(R"({"configure":{"maxExtent":[0,0,512,512]}})"));
    Platform::Camera camera;
    camera.flags = Platform::Camera::orthographic;
    camera.viewportWidth = camera.viewportHeight = 100;
    const double box[6] = {-100, -100, -100, 100, 100, 100};
    std::copy(box, box + 6, camera.orthoBox);
    camera.orthoSize[0] = camera.orthoSize[1] = 100; // one unit per pixel: 724 pixels of diagonal
    EXPECT_TRUE(service->isExtentVisible(camera));
    camera.orthoSize[0] = camera.orthoSize[1] = 1000; // ten units per pixel: under 128 pixels
    EXPECT_FALSE(service->isExtentVisible(camera));
    camera.orthoSize[0] = camera.orthoSize[1] = 100;
    camera.orthoBox[3] = 0.0; // touching is not overlapping
    EXPECT_FALSE(service->isExtentVisible(camera));
}

TEST_F(TileMath, HeightSamplingInsideTheTileAndFromItsNeighbours)
{
    service->heightOffset = 1.0;
    service->heightScale = 2.0;
    Platform::TileKey tile;
    tile.set(0, 0, 0, 4);
    const double bounds[4] = {0, 0, 4, 4};
    std::copy(bounds, bounds + 4, tile.bounds);
    // Top row first: (0, 1) = 10, (1, 1) = 20, (0, 0) = 30, (1, 0) = 40.
    const float samples[4] = {10, 20, 30, 40};
    const Map2D::HeightGrid grid{samples, 2, 2};
    const float eastSamples[4] = {50, 60, 70, 80};
    const float wideSamples[6] = {1, 2, 3, 4, 5, 6};
    HeightTable table;

    Platform::Vector3 p{0, 0, 0};
    ASSERT_TRUE(service->sampleHeight(tile, grid, table, p));
    EXPECT_EQ((30 - 1.0) * 2.0, p.z) << "the min corner reads the bottom-left sample";
    p = {1, 1, 0}; // the diagonal's middle: (h00 + h11) / 2
    ASSERT_TRUE(service->sampleHeight(tile, grid, table, p));
    EXPECT_EQ(((30 + 20) / 2.0 - 1.0) * 2.0, p.z);
    p = {3, 1, 0}; // fu 0.5 > fv 0: reads the east neighbour
    EXPECT_FALSE(service->sampleHeight(tile, grid, table, p)) << "a missing neighbour";
    EXPECT_EQ(0.0, p.z) << "the position is left alone";

    table.tiles[{Platform::TileKey::pack(1, 0, 0), 4}] = Map2D::HeightGrid{eastSamples, 2, 2};
    table.tiles[{Platform::TileKey::pack(0, 1, 0), 4}] = Map2D::HeightGrid{eastSamples, 2, 2};
    table.tiles[{Platform::TileKey::pack(1, 1, 0), 4}] = Map2D::HeightGrid{eastSamples, 2, 2};
    p = {3, 1, 0};
    ASSERT_TRUE(service->sampleHeight(tile, grid, table, p));
    // h00 = 40, h10 = east (0, 0) = 70, h11 = east (0, 1) = 50, fu 0.5, fv 0.5.
    EXPECT_EQ((0.5 * 40 + 0.5 * 50 - 1.0) * 2.0, p.z);

    const struct {
        double x, y;
        Map2D::HeightGrid grid;
    } refused[] = {
        {-0.5, 1, grid},                         // outside the tile
        {1, 4.5, grid},                          // outside the tile
        {1, 1, Map2D::HeightGrid{samples, 0, 2}}, // no columns
        {1, 1, Map2D::HeightGrid{nullptr, 2, 2}},
    };
    for (const auto& c : refused) {
        Platform::Vector3 q{c.x, c.y, 0};
        EXPECT_FALSE(service->sampleHeight(tile, c.grid, table, q)) << c.x << "," << c.y;
    }
    // A neighbour of another grid size is not read with this tile's size.
    table.tiles[{Platform::TileKey::pack(1, 0, 0), 4}] = Map2D::HeightGrid{wideSamples, 3, 2};
    p = {3, 1, 0};
    EXPECT_FALSE(service->sampleHeight(tile, grid, table, p));
    // A one-column grid on the east edge reads only the next tile.
    const float one[2] = {7, 9};
    table.tiles[{Platform::TileKey::pack(1, 0, 0), 4}] = Map2D::HeightGrid{one, 1, 2};
    p = {4, 0, 0};
    EXPECT_FALSE(service->sampleHeight(tile, Map2D::HeightGrid{one, 1, 2}, table, p));
}
