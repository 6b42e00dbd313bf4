// The map geometry: the mesh builder (counts, packed texture coordinates, levels of boxes), its
// configuration limits, flat grids without heights, height sources by priority, the mesh cache
// and the "annotate" command's presses.
#include "MapGeometryFixture.h"

#include "Compositing/LayerManager.h"
#include "OpenStreetMap/OpenStreetMapServiceLayer.h"
#include "Orvex/LayerTypes.h"

#include <cmath>

using mapgeometrytest::H;
using mapgeometrytest::MapGeometryFixture;

namespace {

using MapGeometryService = MapGeometryFixture;

TEST_F(MapGeometryService, BuilderCountsPackedTexCoordsAndLevelsOfBoxes)
{
    ASSERT_TRUE(run(*geometry, R"({"configure": {"generate-skirt": true}})"));
    const MapGeometry::TileGeometryRequest request = tileRequest(0, 0, 1);
    std::vector<MapGeometry::GridSample> samples;
    MapGeometry::IMapGeometryService::fillGrid(request, 32, 32, samples);
    MapGeometry::TileGeometry mesh;
    double minimum = 1e300;
    ASSERT_TRUE(geometry->buildMesh(mesh, request, samples, 32, 32, minimum));
    EXPECT_EQ(1089 + 132, mesh.vertexCount);
    EXPECT_EQ(16, geometry->vertexSize());
    EXPECT_EQ(size_t(4 * (1089 + 132)), mesh.vertices.size()) << "16-byte vertices";
    EXPECT_EQ(6144u, mesh.indices.size());
    EXPECT_EQ(768u, mesh.skirtIndices.size());
    EXPECT_EQ(1088u, mesh.maxIndex);
    EXPECT_EQ(1088u + 132u, mesh.skirtLast);
    EXPECT_LE(*std::max_element(mesh.indices.begin(), mesh.indices.end()), 1088);
    EXPECT_EQ(1088 + 132, *std::max_element(mesh.skirtIndices.begin(), mesh.skirtIndices.end()));
    // Skirts hang below the tile; the origin is its lower-left corner.
    EXPECT_LT(position(mesh, 1089)[2], -1000.0f);
    EXPECT_EQ(-H, mesh.matrix.m[12]);

    for (const auto& [c, packed] : {std::pair<float, int16_t>{0.0f, -32768}, {1.0f, 32767}, {0.5f, 0}})
        EXPECT_EQ(packed, MapGeometry::IMapGeometryService::packTexCoord(c)) << c;

    const double W = MapGeometry::IMapGeometryService::kWorldWidth;
    for (const auto& [width, level] : {std::pair<double, int32_t>{0.0, 0}, {W, 0}, {W / 2, 1}, {W / 1024, 10}}) {
        const double box[4] = {0.0, 0.0, width, 0.0};
        EXPECT_EQ(level, geometry->levelForBox(mercator, box)) << width;
    }
    ASSERT_TRUE(run(*geometry, R"({"configure": {"projection": "EPSG:4326"}})"));
    EXPECT_DOUBLE_EQ(6378137.0 * M_PI / 180.0, geometry->unitScale.load());
    const double degrees[4] = {-180.0, 0.0, 180.0, 0.0};
    EXPECT_EQ(0, geometry->levelForBox(geometry->projection(), degrees));
}

TEST_F(MapGeometryService, ConfigurationKeepsSubdivisionsWithinSixteenBitIndices)
{
    struct Case {
        const char* configure;
        int32_t maxSubdivision, minSubdivision, format;
        bool warns;
    };
    const Case cases[] = {
        {R"({"max-subdivide": 100000, "min-subdivide": 0})", 253, 1, 1, false},
        {R"({"max-subdivide": -4, "min-subdivide": 9})", 1, 9, 1, false},
        {R"({"max-subdivide": "many", "compress-texcoord": false})", 1, 9, 0, true},
    };
    for (const Case& c : cases) {
        Json::Value results;
        EXPECT_TRUE(run(*geometry, std::string("{\"configure\": ") + c.configure + "}", &results)) << c.configure;
        EXPECT_EQ(c.maxSubdivision, geometry->maxSubdivision.load()) << c.configure;
        EXPECT_EQ(c.minSubdivision, geometry->minSubdivision.load()) << c.configure;
        EXPECT_EQ(c.format, geometry->vertexFormat.load()) << c.configure;
        EXPECT_EQ(c.warns, testsupport::compactJson(results).find("warning") != std::string::npos) << c.configure;
    }
    EXPECT_EQ(20, geometry->vertexSize());
}

TEST_F(MapGeometryService, WithoutHeightSourcesTilesAreFlatGridsSizedByTheirLevel)
{
    for (const auto& [level, side] : {std::pair<int32_t, int32_t>{0, 48}, {2, 28}, {5, 8}, {12, 8}}) {
        MapGeometry::TileGeometry mesh;
        ASSERT_TRUE(geometry->buildTileGeometry(tileRequest(0, 0, level), mesh)) << level;
        EXPECT_EQ((side + 1) * (side + 1), mesh.vertexCount) << level;
        EXPECT_FALSE(mesh.incomplete);
        EXPECT_EQ(0.0, mesh.bounds[2]);
        EXPECT_EQ(0.0, mesh.bounds[5]);
    }
    EXPECT_FALSE(geometry->isCached(tileRequest(0, 0, 0).key)) << "no source covered it";
    Platform::Vector3 out;
    int32_t used = -1;
    EXPECT_TRUE(geometry->sampleHeight(mercator, 14, {1000.0, 2000.0, 55.0}, out, used));
    EXPECT_NEAR(0.0, out.z, 1e-9);
    EXPECT_NEAR(1000.0, out.x, 1e-6);
    EXPECT_EQ(0, used);
    const double box[6] = {0, 0, 0, 1000, 1000, 10};
    EXPECT_TRUE(geometry->requestArea(mercator, box));
}

TEST_F(MapGeometryService, TheHigherPrioritySourceFillsFirstAndTheNextFillsTheRest)
{
    auto* lower = terrain(2, 1, 10);
    auto* higher = terrain(3, 5, 11);
    // The higher source reaches only the western half of the tile below.
    higher->maxExtent.max[0] = -H / 2;
    heights(*lower, 0, 0, 0, 100.0f);
    heights(*higher, 0, 0, 0, 200.0f);
    EXPECT_EQ(19, geometry->highestHeightLevel());

    const MapGeometry::TileGeometryRequest request = tileRequest(0, 0, 1);
    MapGeometry::TileGeometry mesh;
    ASSERT_TRUE(geometry->buildTileGeometry(request, mesh));
    ASSERT_EQ(33 * 33, mesh.vertexCount) << "the finest grid the subdivision allows";
    for (int32_t column = 0; column <= 32; ++column) {
        const float z = position(mesh, static_cast<size_t>(column) * 33 + 7)[2];
        EXPECT_FLOAT_EQ(column <= 16 ? 200.0f : 100.0f, z) << "column " << column;
    }
    EXPECT_NEAR(100.0, mesh.minimumHeight, 1e-6);
    EXPECT_FALSE(mesh.incomplete);
    EXPECT_TRUE(geometry->isCached(request.key));

    // A height at a point comes from the same source order; a source still loading keeps meshes
    // out of the cache.
    Platform::Vector3 out;
    int32_t used = -1;
    ASSERT_TRUE(geometry->sampleHeight(mercator, 3, {-H * 0.75, -H * 0.5, 0.0}, out, used));
    EXPECT_FLOAT_EQ(200.0f, static_cast<float>(out.z));
    double points[2][3] = {{-H * 0.75, -H * 0.5, 0.0}, {-H * 0.25, -H * 0.5, 0.0}};
    EXPECT_TRUE(geometry->sampleHeights(mercator, &points[0][0], 2, sizeof points[0]));
    EXPECT_FLOAT_EQ(200.0f, static_cast<float>(points[0][2]));
    EXPECT_FLOAT_EQ(100.0f, static_cast<float>(points[1][2]));

    // A box of no size ends its grid-size search: the smallest grid.
    ASSERT_TRUE(geometry->buildTileGeometry(boxRequest(-H / 4, -H / 4, -H / 4, -H / 4), mesh));
    EXPECT_EQ(9 * 9, mesh.vertexCount);

    lower->loadingState = 1;
    geometry->removeHeightSource(higher);
    const MapGeometry::TileGeometryRequest other = tileRequest(1, 0, 1);
    ASSERT_TRUE(geometry->buildTileGeometry(other, mesh));
    EXPECT_TRUE(mesh.incomplete);
    EXPECT_FALSE(geometry->isCached(other.key));
}

// A height source whose conversion to the world fails for points west of x = 0 (a whole call
// fails when one point does) and otherwise lifts them by 1000.
class WestFails : public Orvex::IProjection {
public:
    bool transform(Orvex::IProjection&, double* points, int withHeight, int count) override
    {
        const int stride = withHeight ? 3 : 2;
        for (int i = 0; i < count; ++i)
            if (points[i * stride] < 0.0)
                return false;
        for (int i = 0; withHeight && i < count; ++i)
            points[i * stride + 2] += 1000.0;
        return true;
    }
    bool fromLonLat(double*, int, int) override { return false; }
    bool toLonLat(double*, int, int) override { return false; }
};

TEST_F(MapGeometryService, APointThatCannotBeConvertedSpoilsNoOtherOfItsTile)
{
    WestFails west;
    auto* source = terrain(2, 1, 10);
    heights(*source, 0, 0, 0, 100.0f);
    source->projection = &west;
    MapGeometry::TileGeometry mesh;
    // A box across x = 0: columns 0 to 15 west of it.
    ASSERT_TRUE(geometry->buildTileGeometry(boxRequest(-H / 4, -H / 2, H / 4, 0.0), mesh));
    ASSERT_EQ(33 * 33, mesh.vertexCount);
    for (int32_t column = 0; column <= 32; ++column) {
        const float z = position(mesh, static_cast<size_t>(column) * 33 + 7)[2];
        EXPECT_FLOAT_EQ(column < 16 ? 0.0f : 1100.0f, z) << "column " << column;
    }
    EXPECT_TRUE(mesh.incomplete);
    source->projection = mercator;
}

// The level from which finer terrain tiles no longer change the ground: their meshes (8 x 8 at
// the least) sample the finest heights at their own spacing and, on a round earth, their edges
// sag less than a metre (7.1 km long at the most).
TEST_F(MapGeometryService, TheGroundLevelIsWhereMeshesFollowTheHeightsSpacing)
{
    EXPECT_EQ(0, geometry->groundLevel()) << "without heights the ground is the ellipsoid";
    auto* source = terrain(2, 1, 10);
    const struct {
        int32_t maxLevel;
        double tileSize;
        bool geocentric;
        int32_t ground;
    } cases[] = {
        {3, 256.0, false, 8},  // 19.6 km apart: tiles of 157 km
        {3, 64.0, false, 6},   // 78 km apart: tiles of 626 km
        {3, 256.0, true, 10},  // edges of 4.9 km in tiles of 39 km
        {12, 256.0, true, 17}, // the heights' own 38 m
    };
    for (const auto& c : cases) {
        source->maxLod = c.maxLevel;
        source->tileSize = c.tileSize;
        composite->getRenderOptions().geocentric = c.geocentric;
        EXPECT_EQ(c.ground, geometry->groundLevel()) << c.maxLevel << " " << c.tileSize << " " << c.geocentric;
    }
}

// The 180 degree meridian closes: samples on the last column's east edge, and those whose cell
// reaches past it, take the first column's heights, which lie across the meridian.
TEST_F(MapGeometryService, TheEastEdgeOfTheWorldTakesItsHeightsFromTheWestEdge)
{
    auto* source = terrain(2, 1, 10);
    source->projection = mercator;
    ASSERT_TRUE(source->wrapsAroundTheWorld());
    // The world in one tile of 4 x 4 heights: 300 m in its westernmost column, 100 m elsewhere.
    Foundation::Bitmap bitmap;
    bitmap.create(4, 4, 15, 0);
    for (int i = 0; i < 16; ++i) {
        const float value = i % 4 == 0 ? 300.0f : 100.0f;
        std::memcpy(bitmap.pixels.data() + i * 4, &value, 4);
    }
    Platform::TileKey key;
    key.set(0, 0, 0, source->serviceId);
    geometry->addElevationData(key, bitmap);

    // The eastern half of the world: its west edge at 0 degrees, its east edge on the meridian.
    const MapGeometry::TileGeometryRequest request = tileRequest(1, 0, 1);
    MapGeometry::TileGeometry mesh;
    ASSERT_TRUE(geometry->buildTileGeometry(request, mesh));
    EXPECT_FALSE(mesh.incomplete);
    const size_t side = static_cast<size_t>(std::sqrt(static_cast<double>(mesh.vertexCount)) + 0.5);
    ASSERT_EQ(side * side, static_cast<size_t>(mesh.vertexCount));
    for (size_t row = 0; row < side; ++row) {
        EXPECT_FLOAT_EQ(100.0f, position(mesh, row)[2]) << "west edge, row " << row;
        EXPECT_FLOAT_EQ(300.0f, position(mesh, (side - 1) * side + row)[2]) << "east edge, row " << row;
    }
}

TEST_F(MapGeometryService, HeightSourcesAreHeightMapTileServicesOnly)
{
    auto* plain = attach(new OpenStreetMap::OpenStreetMapServiceLayer(4));
    EXPECT_FALSE(geometry->addHeightSource(plain));
    EXPECT_FALSE(geometry->addHeightSource(geometry));
    auto* fresh = attach(new MapGeometry::TerrainHeightMapLayer(5));
    EXPECT_FALSE(geometry->removeHeightSource(fresh)) << "never added";
    EXPECT_TRUE(geometry->addHeightSource(fresh)) << "born a height map";
    EXPECT_TRUE(geometry->removeHeightSource(fresh));
    ASSERT_TRUE(run(*fresh, R"({"configure": {"is-heightmap": false}})"));
    EXPECT_FALSE(geometry->addHeightSource(fresh));
}

TEST_F(MapGeometryService, TheThousandAndFirstMeshDropsTheLeastRecentlyUsed)
{
    ASSERT_TRUE(run(*geometry, R"({"configure": {"max-subdivide": 8}})"));
    auto* source = terrain(2, 1, 10);
    heights(*source, 0, 0, 0, 5.0f);
    auto request = [](int32_t i) { return tileRequest(i % 500, i / 500, 10, 3); };
    MapGeometry::TileGeometry mesh;
    for (int32_t i = 0; i < 1000; ++i)
        ASSERT_TRUE(geometry->buildTileGeometry(request(i), mesh)) << i;
    for (int32_t i : {0, 1, 999})
        EXPECT_TRUE(geometry->isCached(request(i).key)) << i;
    // A hit is a use: tile 0 is fresher than tile 1 afterwards.
    ASSERT_TRUE(geometry->buildTileGeometry(request(0), mesh));
    EXPECT_FLOAT_EQ(5.0f, position(mesh, 0)[2]);
    ASSERT_TRUE(geometry->buildTileGeometry(request(1000), mesh));
    EXPECT_TRUE(geometry->isCached(request(0).key));
    EXPECT_FALSE(geometry->isCached(request(1).key));
    EXPECT_TRUE(geometry->isCached(request(1000).key));
}

TEST_F(MapGeometryService, AnnotatePressesOneBumpAndAClearedListRebuildsTheMesh)
{
    // A flat 8 x 8 grid of 20-unit cells around the origin, which is where the press lands.
    const MapGeometry::TileGeometryRequest request = boxRequest(-80, -80, 80, 80);
    MapGeometry::TileGeometry mesh;
    ASSERT_TRUE(geometry->buildTileGeometry(request, mesh));
    ASSERT_EQ(81, mesh.vertexCount);
    auto z = [&](int column, int row) { return position(mesh, static_cast<size_t>(column) * 9 + row)[2]; };
    const char* press =
        R"({"annotate": {"latitude": 0, "longitude": 0, "clear-previous": true, "value": 10, "radius": 40}})";
    const int32_t generation = geometry->annotationGeneration();
    ASSERT_TRUE(run(*geometry, press));
    EXPECT_EQ(generation + 1, geometry->annotationGeneration());

    uint32_t first = 0, count = 0;
    ASSERT_TRUE(geometry->applyAnnotations(request, mesh, first, count));
    EXPECT_FLOAT_EQ(10.0f, z(4, 4));
    EXPECT_FLOAT_EQ(5.0f, z(5, 4));
    EXPECT_FLOAT_EQ(0.0f, z(6, 4)) << "40 units away";
    EXPECT_FLOAT_EQ(0.0f, z(4, 7));
    EXPECT_EQ(10.0, mesh.bounds[5]);
    EXPECT_EQ(16u * (2 * 9 + 4), first) << "the first vertex within the radius: column 2, row 4";
    EXPECT_EQ(16u * (6 * 9 + 4) + 16u - first, count);
    EXPECT_FALSE(geometry->applyAnnotations(request, mesh, first, count)) << "nothing new";

    // Pressing again after clearing rebuilds: one bump, the whole buffer changed.
    ASSERT_TRUE(run(*geometry, press));
    ASSERT_TRUE(geometry->applyAnnotations(request, mesh, first, count));
    EXPECT_FLOAT_EQ(10.0f, z(4, 4));
    EXPECT_EQ(0u, first);
    EXPECT_EQ(81u * 16u, count);

    // A press that misses the tile leaves it alone.
    const MapGeometry::TileGeometryRequest far = boxRequest(1000, 1000, 1160, 1160);
    ASSERT_TRUE(geometry->buildTileGeometry(far, mesh));
    EXPECT_FALSE(geometry->applyAnnotations(far, mesh, first, count));
    EXPECT_EQ(0xFFFFFFFFu, first);
    EXPECT_EQ(0u, count);
}

TEST_F(MapGeometryService, AnnotateColoursAndRefusals)
{
    ASSERT_TRUE(run(*geometry, R"({"annotate": {"latitude": 0, "longitude": 0, "color": [0.5, 1]}})"));
    ASSERT_TRUE(run(*geometry, R"({"annotate": {"latitude": 0, "longitude": 0, "color": {"x": 0, "r": 2, "b": -1}}})"));
    const std::vector<MapGeometry::Annotation> made = geometry->annotations();
    ASSERT_EQ(2u, made.size());
    EXPECT_EQ((std::vector<int>{127, 255, 0, 255}),
              (std::vector<int>{made[0].value[0], made[0].value[1], made[0].value[2], made[0].value[3]}));
    EXPECT_EQ((std::vector<int>{255, 0, 0, 255}),
              (std::vector<int>{made[1].value[0], made[1].value[1], made[1].value[2], made[1].value[3]}))
        << "colours are clamped to 0 .. 1";
    EXPECT_FALSE(made[0].hasValue);
    EXPECT_FLOAT_EQ(40.0f, made[0].radius);

    // Colour bytes are no offset: the mesh stays flat.
    const MapGeometry::TileGeometryRequest request = boxRequest(-80, -80, 80, 80);
    MapGeometry::TileGeometry mesh;
    ASSERT_TRUE(geometry->buildTileGeometry(request, mesh));
    uint32_t first = 0, count = 0;
    EXPECT_FALSE(geometry->applyAnnotations(request, mesh, first, count));
    EXPECT_EQ(0.0, mesh.bounds[5]);

    struct Case {
        const char* query;
        const char* message;
    };
    const Case refused[] = {
        {R"({"annotate": {"longitude": 0, "value": 1}})", "error"},
        {R"({"annotate": {"latitude": 0, "value": 1}})", "error"},
        {R"({"annotate": {"latitude": 0, "longitude": 0, "value": 1, "radius": 0}})", "warning"},
        {R"({"annotate": {"latitude": 0, "longitude": 0, "value": 1, "radius": -3, "clear-previous": true}})", "warning"},
    };
    for (const Case& c : refused) {
        Json::Value results;
        EXPECT_FALSE(run(*geometry, c.query, &results)) << c.query;
        EXPECT_NE(std::string::npos, testsupport::compactJson(results).find(c.message)) << c.query;
    }
    EXPECT_EQ(2u, geometry->annotationCount()) << "refused presses add and clear nothing";
}

TEST(MapGeometryKinds, TheEngineMakesTheLayersByTheirTypeNames)
{
    testsupport::ensureProjections();
    Orvex::registerLayerTypes(Compositing::LayerManager::getInstance());
    for (const char* type : {"MapGeometry", "GenericMapGeometryLayer", "GenericMapGeometry"}) {
        std::unique_ptr<Compositing::IBaseLayer> layer(Compositing::LayerManager::getInstance().createLayer(type, 3));
        EXPECT_NE(nullptr, dynamic_cast<MapGeometry::IMapGeometryService*>(layer.get())) << type;
    }
    for (const char* type : {"TerrainHeightMapLayer", "TerrainHeightMap"}) {
        std::unique_ptr<Compositing::IBaseLayer> layer(Compositing::LayerManager::getInstance().createLayer(type, 3));
        EXPECT_NE(nullptr, dynamic_cast<MapGeometry::TerrainHeightMapLayer*>(layer.get())) << type;
    }
}

} // namespace
