// The version-2 tile loader's work before drawing, on tiles made by the writer: height map and
// surface points, coverage, sub-grid selection, skirts, the merge of quantised parts, ray hits
// and bounds.
#include "Map3D/Tile3Dv2Geometry.h"
#include "Map3D/Tile3Dv2Loader.h"
#include "Map3D/TileGeodesy.h"

#include "Foundation/Log.h"
#include "Resource/ResourceData.h"
#include "support/StdoutCapture.h"
#include "support/Tile3Dv2Writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace testsupport;
namespace Geodesy = Map3D::Geodesy;

namespace {

// A level-10 tile just north-east of (0, 0), in Web Mercator metres.
constexpr double kTileSide = 39135.75848201024;
const double kBounds[4] = {0.0, 0.0, kTileSide, kTileSide};

Platform::TileKey tileKey(int level = 10, int x = 512, int y = 511)
{
    Platform::TileKey key;
    key.set(x, y, level, 1);
    std::copy(kBounds, kBounds + 4, key.bounds);
    return key;
}

struct Surface {
    // Share of the tile's width and height covered, from its minimum corner.
    double width = 1.0;
    double height = 1.0;
    std::function<double(double, double)> elevation = [](double, double) { return 200.0; };
};

const double kOrigin[3] = {6378137.0, 0.0, 0.0};
const double kExtent = 100000.0;

// Grids of n x n vertices on the ellipsoid over the tile, one block and part each, type 1.
V2File terrainFile(const std::vector<Surface>& surfaces, int n = 9, uint8_t blockType = 1)
{
    V2File file;
    V2Object object;
    for (int axis = 0; axis < 3; ++axis) {
        object.origin[axis] = static_cast<float>(kOrigin[axis]);
        object.extent[axis] = static_cast<float>(kExtent);
    }
    for (const Surface& surface : surfaces) {
        V2Block block;
        block.type = blockType;
        for (int row = 0; row < n; ++row)
            for (int column = 0; column < n; ++column) {
                const double x = kBounds[0] + kTileSide * surface.width * column / (n - 1);
                const double y = kBounds[1] + kTileSide * surface.height * row / (n - 1);
                double latitude, longitude, ecef[3];
                Geodesy::fromMercator(x, y, latitude, longitude);
                Geodesy::toEarthCentred(latitude, longitude, surface.elevation(x, y), ecef);
                V2Vertex v;
                v.x = (ecef[0] - kOrigin[0]) / kExtent;
                v.y = (ecef[1] - kOrigin[1]) / kExtent;
                v.z = (ecef[2] - kOrigin[2]) / kExtent;
                v.u = static_cast<double>(column) / (n - 1);
                v.v = static_cast<double>(row) / (n - 1);
                block.vertices.push_back(v);
            }
        V2Part part;
        part.block = static_cast<uint16_t>(object.blocks.size());
        part.indices = v2GridIndices(n);
        object.blocks.push_back(block);
        object.parts.push_back(part);
    }
    file.objects.push_back(object);
    return file;
}

struct Loaded {
    bool ok;
    std::string log;
};

Loaded load(Map3D::Tile3Dv2Loader& loader, const V2File& file)
{
    EXPECT_EQ("", v2BrokenRule(file));
    Resource::ResourceData stream;
    stream.assign(v2File(file));
    StdoutCapture capture;
    const bool ok = loader.load(stream);
    return Loaded{ok, capture.text()};
}

double heightAt(const Foundation::Bitmap& map, int column, int row)
{
    float value;
    std::memcpy(&value, map.pixels.data() + (static_cast<size_t>(row) * 128 + column) * 4, 4);
    return value;
}

double geodeticHeight(const double point[3])
{
    return Geodesy::fromEarthCentred(point[0], point[1], point[2]).height;
}

} // namespace

TEST(Tile3Dv2Loader, TerrainTilesOfLevelOneAndUpOfTheFirstTypeGetAHeightMap)
{
    struct Case {
        const char* what;
        int level;
        uint8_t blockType;
        bool heightMap;
    };
    const Case cases[] = {
        {"level 0", 0, 1, false},
        {"level 1, type 1", 1, 1, true},
        {"level 1, type 5", 1, 5, false},
    };
    for (const Case& c : cases) {
        Map3D::Tile3Dv2Loader loader(tileKey(c.level), false, false, 0.0, 0);
        ASSERT_TRUE(load(loader, terrainFile({Surface{}}, 9, c.blockType)).ok) << c.what;
        EXPECT_EQ(c.heightMap, loader.heightMap().width == 128) << c.what;
        // The row fill leaves a few cells along long edges empty: the mean is a little low.
        EXPECT_NEAR(c.heightMap ? 198.0 : 0.0, loader.meanHeight(), 2.0) << c.what;
        double above[3], out[3];
        double latitude, longitude;
        Geodesy::fromMercator(kTileSide / 2, kTileSide / 2, latitude, longitude);
        Geodesy::toEarthCentred(latitude, longitude, 5000.0, above);
        EXPECT_EQ(c.heightMap, loader.surfacePoint(above, out)) << c.what;
        if (c.heightMap) {
            EXPECT_NEAR(200.0, geodeticHeight(out), 1.0);
        }
    }
}

TEST(Tile3Dv2Loader, HeightMapKeepsTheLargerHeightAndNeverGoesBelowZero)
{
    Surface high;
    high.width = 0.5;
    high.elevation = [](double, double) { return 300.0; };
    Surface low;
    low.elevation = [](double, double) { return 100.0; };
    Surface below;
    below.elevation = [](double, double) { return -50.0; };
    for (const auto& order : {std::vector<Surface>{high, low}, std::vector<Surface>{low, high}}) {
        Map3D::Tile3Dv2Loader loader(tileKey(), false, false, 0.0, 0);
        ASSERT_TRUE(load(loader, terrainFile(order)).ok);
        EXPECT_NEAR(300.0, heightAt(loader.heightMap(), 10, 60), 1.0);
        EXPECT_NEAR(100.0, heightAt(loader.heightMap(), 120, 60), 1.0);
    }
    Map3D::Tile3Dv2Loader loader(tileKey(), false, false, 0.0, 0);
    ASSERT_TRUE(load(loader, terrainFile({below})).ok);
    EXPECT_EQ(0.0, heightAt(loader.heightMap(), 64, 64));
    EXPECT_EQ(0.0, loader.meanHeight());
}

TEST(Tile3Dv2Loader, HeightSamplesInterpolateTheCellAndStopAtTheBounds)
{
    Foundation::Bitmap map;
    map.create(128, 128, 15, 0);
    float* cells = reinterpret_cast<float*>(map.pixels.data());
    cells[0] = 1.0f;
    cells[1] = 3.0f;
    cells[127 * 128 + 127] = 5.0f;
    const double cell = kTileSide / 128;
    struct Case {
        double x, y;
        bool inside;
        double height;
    };
    const Case cases[] = {
        {kTileSide, kTileSide, true, 5.0},          // the maximum corner samples (127, 127)
        {0.0, 0.0, true, 1.0},                      // the minimum corner
        {cell * 0.5, 0.0, true, 2.0},               // half-way along the first row
        {kTileSide + 1e-6, kTileSide, false, 0.0},  // just outside
        {-1e-6, 0.0, false, 0.0},
    };
    for (const Case& c : cases) {
        double height = -1.0;
        EXPECT_EQ(c.inside, Map3D::sampleHeightMap(map, kBounds, c.x, c.y, height)) << c.x << ", " << c.y;
        if (c.inside) {
            EXPECT_NEAR(c.height, height, 1e-9) << c.x << ", " << c.y;
        }
    }
    double height;
    EXPECT_FALSE(Map3D::sampleHeightMap(Foundation::Bitmap(), kBounds, 1.0, 1.0, height));
}

TEST(Tile3Dv2Loader, CoverageAtTheMinimumPassesAndBelowItRejectsTheTile)
{
    Surface half;
    half.width = 0.5;
    const V2File file = terrainFile({half});
    Map3D::Tile3Dv2Loader probe(tileKey(), false, false, 0.0, 0);
    ASSERT_TRUE(load(probe, file).ok);
    const double coverage = Map3D::tileCoverage(probe.tile(), kBounds);
    EXPECT_NEAR(0.5, coverage, 2.0 / 32.0);
    // Every layout is read at its own position offset and stride.
    for (uint8_t blockType : {3, 4, 5, 7}) {
        Map3D::Tile3Dv2Loader other(tileKey(), false, false, 0.0, 0);
        ASSERT_TRUE(load(other, terrainFile({half}, 9, blockType)).ok) << int(blockType);
        EXPECT_NEAR(coverage, Map3D::tileCoverage(other.tile(), kBounds), 16.0 / 1024) << int(blockType);
    }
    Map3D::Tile3Dv2Loader full(tileKey(), false, false, 0.0, 0);
    ASSERT_TRUE(load(full, terrainFile({Surface{}})).ok);
    EXPECT_GT(Map3D::tileCoverage(full.tile(), kBounds), 0.95);

    Map3D::Tile3Dv2Loader atMinimum(tileKey(), false, false, coverage, 0);
    EXPECT_TRUE(load(atMinimum, file).ok);
    Map3D::Tile3Dv2Loader oneCellShort(tileKey(), false, false, coverage + 1.0 / 1024.0, 0);
    const Loaded rejected = load(oneCellShort, file);
    EXPECT_FALSE(rejected.ok);
    EXPECT_NE(std::string::npos,
              rejected.log.find(Foundation::formatString("Rejecting tile due to low coverage. Coverage = %f", coverage)))
        << rejected.log;
}

namespace {

// A flat regular grid of side n on a plane far from the earth's centre (type 1), one part.
V2File gridFile(int n)
{
    V2File file;
    V2Object object;
    object.origin[0] = 6378137.0f;
    object.extent[0] = object.extent[1] = object.extent[2] = 1000.0f;
    V2Block block;
    for (int row = 0; row < n; ++row)
        for (int column = 0; column < n; ++column) {
            V2Vertex v;
            v.y = static_cast<double>(column) / (n - 1);
            v.z = static_cast<double>(row) / (n - 1);
            v.u = static_cast<double>(column) / (n - 1);
            v.v = static_cast<double>(row) / (n - 1);
            block.vertices.push_back(v);
        }
    V2Part part;
    part.indices = v2GridIndices(n);
    object.blocks.push_back(block);
    object.parts.push_back(part);
    file.objects.push_back(object);
    return file;
}

} // namespace

TEST(Tile3Dv2Loader, SubGridSelectionTakesTheQuarterOfTheNodeAndZoomsTheTexture)
{
    // x odd, y even, one level above: column 32, row 32 of a 65 x 65 grid.
    Map3D::Tile3Dv2Loader loader(tileKey(11, 1, 0), false, true, 0.0, 1);
    ASSERT_TRUE(load(loader, gridFile(65)).ok);
    const Map3D::Tile3Dv2Part& part = loader.tile().parts[0];
    ASSERT_EQ(6u * 32 * 32, part.indices.size());
    const uint16_t corner = 32 * 65 + 32;
    EXPECT_EQ(std::vector<uint16_t>({corner, uint16_t(corner + 1), uint16_t(corner + 65), uint16_t(corner + 1),
                                     uint16_t(corner + 66), uint16_t(corner + 65)}),
              std::vector<uint16_t>(part.indices.begin(), part.indices.begin() + 6));
    EXPECT_EQ(corner, part.minIndex);
    EXPECT_EQ(64 * 65 + 64, part.maxIndex);
    // u of the vertices at columns 32 and 64 (0.5 and 1) becomes 0 and 1.
    const Map3D::Tile3Dv2Block& block = loader.tile().blocks[part.block];
    for (auto [column, expected] : {std::pair<int, double>{32, 0.0}, {64, 1.0}}) {
        int16_t s;
        std::memcpy(&s, block.vertices.data() + static_cast<size_t>(column) * 16, 2);
        const float* m = block.textureMatrix.m;
        EXPECT_NEAR(expected, m[0] * s + m[12], 1e-4) << column;
    }

    // A part that is no regular grid: the rewritten indices would leave its block.
    V2File notAGrid = gridFile(5);
    notAGrid.objects[0].blocks[0].vertices.resize(24);
    notAGrid.objects[0].parts[0].indices = {8, 9, 23};
    Map3D::Tile3Dv2Loader refused(tileKey(11, 1, 0), false, true, 0.0, 1);
    EXPECT_FALSE(load(refused, notAGrid).ok);
}

TEST(Tile3Dv2Loader, SkirtsHangBelowTheBoundaryEdges)
{
    Map3D::Tile3Dv2Loader loader(tileKey(), false, true, 0.0, 0);
    ASSERT_TRUE(load(loader, gridFile(3)).ok);
    const Map3D::Tile3Dv2Data& tile = loader.tile();
    ASSERT_EQ(2u, tile.parts.size());
    const Map3D::Tile3Dv2Part& wall = tile.parts[1];
    const Map3D::Tile3Dv2Block& block = tile.blocks[wall.block];
    // Eight boundary edges over eight boundary vertices, each vertex a pair.
    EXPECT_EQ(16u, block.vertexCount);
    EXPECT_EQ(6u * 8, wall.indices.size());
    EXPECT_EQ(15, wall.maxIndex);
    // The up direction is +x here: the moved copy lies 100 units (0.1 normalised) lower.
    float top[3], bottom[3];
    std::memcpy(top, block.vertices.data() + 4, 12);
    std::memcpy(bottom, block.vertices.data() + 16 + 4, 12);
    EXPECT_NEAR(-0.1, bottom[0] - top[0], 1e-6);
    EXPECT_NEAR(top[1], bottom[1], 1e-4);
    EXPECT_NEAR(-0.1, block.boxMin[0], 1e-6);
    // The mesh's box grew by the skirt.
    EXPECT_NEAR(6378137.0 - 100.0, loader.boundsMin[0], 1e-3);

    // A box around the earth's centre has no up: no skirt, the tile stays.
    V2File centred = gridFile(3);
    centred.objects[0].origin[0] = -500.0f;
    centred.objects[0].origin[1] = -500.0f;
    centred.objects[0].origin[2] = -500.0f;
    for (V2Vertex& v : centred.objects[0].blocks[0].vertices)
        v.x = (&v - centred.objects[0].blocks[0].vertices.data()) % 2;
    Map3D::Tile3Dv2Loader noUp(tileKey(), false, true, 0.0, 0);
    ASSERT_TRUE(load(noUp, centred).ok);
    EXPECT_EQ(1u, noUp.tile().parts.size());

    // An edge in three triangles is no surface.
    V2File folded = gridFile(3);
    folded.objects[0].parts[0].indices.insert(folded.objects[0].parts[0].indices.end(), {0, 1, 4});
    Map3D::Tile3Dv2Loader refused(tileKey(), false, true, 0.0, 0);
    EXPECT_FALSE(load(refused, folded).ok);
}

TEST(Tile3Dv2Loader, APartWithMoreBoundaryVerticesThanSixteenBitSkirtsCanIndexKeepsNoSkirt)
{
    // A strip two vertices wide: every vertex is on the boundary.
    V2File strip = gridFile(2);
    V2Block& block = strip.objects[0].blocks[0];
    V2Part& part = strip.objects[0].parts[0];
    block.vertices.clear();
    part.indices.clear();
    const int length = 16400;
    for (int i = 0; i < length; ++i)
        for (int side = 0; side < 2; ++side) {
            V2Vertex v;
            v.y = static_cast<double>(i) / length;
            v.z = side;
            block.vertices.push_back(v);
        }
    for (int i = 0; i + 1 < length; ++i) {
        const int h = 2 * i;
        for (int index : {h, h + 1, h + 2, h + 1, h + 3, h + 2})
            part.indices.push_back(static_cast<uint16_t>(index));
    }
    Map3D::Tile3Dv2Loader loader(tileKey(), false, true, 0.0, 0);
    ASSERT_TRUE(load(loader, strip).ok);
    EXPECT_EQ(1u, loader.tile().parts.size());
}

namespace {

// Type 8 blocks of `count` vertices each, one part per block.
V2File quantisedFile(const std::vector<int>& counts, bool flat = false)
{
    V2File file;
    V2Object object;
    double start = 0.0;
    for (int count : counts) {
        V2Block block;
        block.type = 8;
        for (int i = 0; i < count; ++i) {
            V2Vertex v;
            v.x = start + static_cast<double>(i) / count;
            v.y = (i % 7) / 7.0;
            v.z = flat ? 0.0 : (i % 3) / 3.0;
            v.colour = 0x11223344u;
            v.packedNormal = static_cast<uint32_t>(i);
            block.vertices.push_back(v);
        }
        start += 1.0;
        V2Part part;
        part.block = static_cast<uint16_t>(object.blocks.size());
        part.indices = {0, 1, 2, 2, 1, static_cast<uint16_t>(count - 1)};
        object.blocks.push_back(block);
        object.parts.push_back(part);
    }
    file.objects.push_back(object);
    return file;
}

double quantisedX(const Map3D::Tile3Dv2Block& block, uint32_t vertex, int axis = 0)
{
    uint16_t q;
    std::memcpy(&q, block.vertices.data() + vertex * 14 + 8 + 2 * axis, 2);
    return block.boxMin[axis] + (block.boxMax[axis] - block.boxMin[axis]) * q / 65535.0;
}

} // namespace

TEST(Tile3Dv2Loader, QuantisedPartsMergeWhileTheirVerticesFitSixteenBitIndices)
{
    Map3D::Tile3Dv2Loader merged(tileKey(), false, false, 0.0, 0);
    ASSERT_TRUE(load(merged, quantisedFile({30000, 30000})).ok);
    const Map3D::Tile3Dv2Data& tile = merged.tile();
    ASSERT_EQ(1u, tile.parts.size());
    ASSERT_EQ(1u, tile.blocks.size());
    EXPECT_EQ(60000u, tile.blocks[0].vertexCount);
    EXPECT_EQ(std::vector<uint16_t>({0, 1, 2, 2, 1, 29999, 30000, 30001, 30002, 30002, 30001, 59999}),
              tile.parts[0].indices);
    EXPECT_EQ(59999, tile.parts[0].maxIndex);
    // Positions keep their place in the union box; colour and normal words are untouched.
    EXPECT_NEAR(0.5, quantisedX(tile.blocks[0], 15000), 2.0 / 65535);
    EXPECT_NEAR(1.5, quantisedX(tile.blocks[0], 45000), 2.0 / 65535);
    uint32_t normal;
    std::memcpy(&normal, tile.blocks[0].vertices.data() + 45000 * 14 + 4, 4);
    EXPECT_EQ(15000u, normal);
    EXPECT_EQ(19u, merged.kind);
    // No ray ever hits a quantised tile.
    const double origin[3] = {0.5, 0.5, 10.0}, down[3] = {0.0, 0.0, -1.0};
    double hit[3], facing[3];
    EXPECT_FALSE(merged.intersectRay(origin, down, hit, facing));

    Map3D::Tile3Dv2Loader apart(tileKey(), false, false, 0.0, 0);
    ASSERT_TRUE(load(apart, quantisedFile({40000, 40000})).ok);
    EXPECT_EQ(2u, apart.tile().parts.size());

    // A union flat on one axis gives that axis 0 rather than dividing by zero.
    Map3D::Tile3Dv2Loader flat(tileKey(), false, false, 0.0, 0);
    ASSERT_TRUE(load(flat, quantisedFile({100, 100}, true)).ok);
    ASSERT_EQ(1u, flat.tile().parts.size());
    EXPECT_EQ(0.0, quantisedX(flat.tile().blocks[0], 150, 2));

    // A box given upside down (x minimum far above its maximum) puts values far outside the
    // union: they are clamped to its ends rather than overflowing the conversion.
    std::vector<uint8_t> body = v2Body(quantisedFile({100, 100}));
    const float upsideDownMin = 1e6f;
    std::memcpy(body.data() + 47, &upsideDownMin, 4);
    Map3D::Tile3Dv2Loader upsideDown(tileKey(), false, false, 0.0, 0);
    Resource::ResourceData stream;
    stream.assign(v2Wrap(body, V2Header{}));
    ASSERT_TRUE(upsideDown.load(stream));
    ASSERT_EQ(1u, upsideDown.tile().parts.size());
    const Map3D::Tile3Dv2Block& clamped = upsideDown.tile().blocks[0];
    // Far above the union: its top end.
    EXPECT_NEAR(clamped.boxMax[0], quantisedX(clamped, 50), 1e-6);
}

TEST(Tile3Dv2Loader, RaysHitTheNearestTriangleAndBoundsCoverEveryPart)
{
    V2File file;
    V2Object object;
    object.origin[0] = 100.0f;
    object.extent[0] = object.extent[1] = object.extent[2] = 10.0f;
    // Two triangles over the same square: the far one (z 0) comes first.
    for (double z : {0.0, 1.0}) {
        V2Block block;
        for (auto [x, y] : {std::pair<double, double>{0, 0}, {1, 0}, {0, 1}}) {
            V2Vertex v;
            v.x = x;
            v.y = y;
            v.z = z;
            block.vertices.push_back(v);
        }
        object.parts.push_back(V2Part{static_cast<uint16_t>(object.blocks.size()), 0, {0, 1, 2}});
        object.blocks.push_back(block);
    }
    file.objects.push_back(object);
    Map3D::Tile3Dv2Loader loader(tileKey(0), false, false, 0.0, 0);
    ASSERT_TRUE(load(loader, file).ok);
    const double origin[3] = {102.0, 2.0, 50.0}, down[3] = {0.0, 0.0, -3.0};
    double hit[3], normal[3];
    ASSERT_TRUE(loader.intersectRay(origin, down, hit, normal));
    EXPECT_NEAR(10.0, hit[2], 1e-4);
    EXPECT_NEAR(102.0, hit[0], 1e-4);
    EXPECT_NEAR(-1.0, normal[2], 1e-9);
    // Through the renderable's test: only within the distance asked for.
    double distance = 30.0;
    EXPECT_EQ(-1, loader.intersect(origin, down, distance, hit, normal));
    distance = 100.0;
    EXPECT_EQ(0, loader.intersect(origin, down, distance, hit, normal));
    EXPECT_NEAR(40.0, distance, 1e-4);
    // Beside the triangles, and pointing away: no hit.
    const double beside[3] = {109.0, 9.0, 50.0}, up[3] = {0.0, 0.0, 1.0};
    EXPECT_FALSE(loader.intersectRay(beside, down, hit, normal));
    EXPECT_FALSE(loader.intersectRay(origin, up, hit, normal));

    loader.updateBounds();
    EXPECT_NEAR(100.0, loader.boundsMin[0], 1e-4);
    EXPECT_NEAR(110.0, loader.boundsMax[0], 1e-4);
    EXPECT_NEAR(10.0, loader.boundsMax[2], 1e-4);
}

TEST(Tile3Dv2Loader, ATileWithoutPartsIsRejected)
{
    V2File file = gridFile(2);
    file.objects[0].parts.clear();
    Map3D::Tile3Dv2Loader loader(tileKey(), false, false, 0.0, 0);
    EXPECT_FALSE(load(loader, file).ok);
}
