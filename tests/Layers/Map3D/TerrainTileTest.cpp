// Height-map terrain tiles without a device: the grid built from the samples (window, ring,
// texture coordinates, heights), sample formats, height queries and ray hits.
#include "Map3D/TileGeodesy.h"
#include "Map3D/TileGeometryLoader.h"
#include "Map3D/TileRayHit.h"

#include "Foundation/Bitmap.h"
#include "Resource/Job.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using testsupport::StdoutCapture;
using Map3D::TileGeometryLoader;

namespace {

constexpr double kOffset = TileGeometryLoader::kHeightOffset;

Platform::TileKey mercatorKey(int x, int y, int level)
{
    Platform::TileKey key;
    key.set(x, y, level, 1);
    const double half = Map3D::Geodesy::kMercatorHalf;
    const double width = 2.0 * half / std::ldexp(1.0, level);
    key.bounds[0] = -half + x * width;
    key.bounds[2] = key.bounds[0] + width;
    key.bounds[3] = half - y * width;
    key.bounds[1] = key.bounds[3] - width;
    return key;
}

// Float samples from a function of column and row (row 0 north).
Foundation::Bitmap heightMap(int width, int height, const std::function<float(int, int)>& sample)
{
    Foundation::Bitmap map;
    map.create(width, height, 15, 0);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            const float value = sample(column, row);
            std::memcpy(map.pixels.data() + (static_cast<size_t>(row) * width + column) * 4, &value, 4);
        }
    return map;
}

Foundation::Bitmap flatMap(int width, int height, float raw = static_cast<float>(kOffset))
{
    return heightMap(width, height, [raw](int, int) { return raw; });
}

// The height above the ellipsoid of vertex (array column, array row).
double vertexHeight(const TileGeometryLoader& loader, int column, int row)
{
    const float* v = loader.vertices().data() + (static_cast<size_t>(row) * loader.rowLength() + column) * 5;
    const Map3D::Geodesy::Geodetic g = Map3D::Geodesy::fromEarthCentred(
        v[2] + loader.origin()[0], v[3] + loader.origin()[1], v[4] + loader.origin()[2]);
    return g.height;
}

const float* vertex(const TileGeometryLoader& loader, int column, int row)
{
    return loader.vertices().data() + (static_cast<size_t>(row) * loader.rowLength() + column) * 5;
}

Resource::LoadState loadBytes(TileGeometryLoader& loader, const std::vector<uint8_t>& bytes)
{
    Resource::Job job;
    job.data.assign(bytes);
    return loader.onLoad(job);
}

} // namespace

TEST(TileGeometryLoader, NodeOwnTileGivesTheFineGridWithoutRingAndWithOverlaysWithTheRing)
{
    const Platform::TileKey key = mercatorKey(500, 400, 10);
    {
        TileGeometryLoader loader(key, key, true, false);
        ASSERT_TRUE(loader.build(flatMap(64, 64)));
        EXPECT_EQ(65, loader.rowLength());
        EXPECT_EQ(65, loader.rowCount());
        EXPECT_EQ(8192u * 3u, loader.gridIndices().size());
        EXPECT_TRUE(loader.skirtIndices().empty());
        // Placeholder texture coordinates cover the held tile, each texel's middle on its sample:
        // u = (c + 0.5) / 64, v = (64 - r - 0.5) / 64.
        for (auto [c, r] : {std::pair<int, int>{0, 0}, {64, 0}, {10, 20}, {64, 64}}) {
            EXPECT_FLOAT_EQ((c + 0.5f) / 64.0f, vertex(loader, c, r)[0]) << c << "," << r;
            EXPECT_FLOAT_EQ((63.5f - r) / 64.0f, vertex(loader, c, r)[1]) << c << "," << r;
        }
        EXPECT_EQ(64, loader.placeholderImage().width);
    }
    {
        // Tinted with its skirt: the ring takes the tint of the edge it hangs from.
        TileGeometryLoader loader(key, key, true, true);
        ASSERT_TRUE(loader.build(flatMap(64, 64)));
        EXPECT_EQ(4u * 66u * 6u, loader.skirtIndices().size());
        for (auto [ring, edge] : {std::pair<std::pair<int, int>, std::pair<int, int>>{{0, 30}, {1, 30}},
                                  {{66, 66}, {65, 65}}, {{30, 0}, {30, 1}}}) {
            for (int i = 0; i < 2; ++i)
                EXPECT_FLOAT_EQ(vertex(loader, edge.first, edge.second)[i], vertex(loader, ring.first, ring.second)[i])
                    << ring.first << "," << ring.second;
        }
    }
    {
        TileGeometryLoader loader(key, key, false, true);
        ASSERT_TRUE(loader.build(flatMap(64, 64)));
        EXPECT_EQ(67, loader.rowLength());
        EXPECT_EQ(67, loader.rowCount());
        EXPECT_EQ(8192u * 3u, loader.gridIndices().size());
        // Four strips of 66 cells, the corner cells twice.
        EXPECT_EQ(4u * 66u * 6u, loader.skirtIndices().size());
        const double depth = -(key.bounds[2] - key.bounds[0]) / 8.0;
        EXPECT_NEAR(depth, vertexHeight(loader, 0, 30), 0.5);
        EXPECT_NEAR(depth, vertexHeight(loader, 30, 66), 0.5);
        EXPECT_NEAR(0.0, vertexHeight(loader, 1, 1), 0.05);
        // Overlay coordinates run from 0 to 1 over the grid; the ring takes 0 or 1 on its side.
        EXPECT_FLOAT_EQ(0.0f, vertex(loader, 1, 1)[0]);
        EXPECT_FLOAT_EQ(1.0f, vertex(loader, 1, 1)[1]);
        EXPECT_FLOAT_EQ(1.0f, vertex(loader, 65, 65)[0]);
        EXPECT_FLOAT_EQ(0.0f, vertex(loader, 65, 65)[1]);
        EXPECT_FLOAT_EQ(0.5f, vertex(loader, 0, 33)[1]);
        EXPECT_FLOAT_EQ(0.0f, vertex(loader, 0, 33)[0]);
        for (uint16_t index : loader.skirtIndices())
            EXPECT_LT(index, 67u * 67u);
        // The box and the mean height leave the ring out.
        EXPECT_NEAR(0.0, loader.meanHeight(), 1e-9);
    }
}

// Samples lie as gridal-height-tiles and the map geometry lay them out: column a on the a-th
// vertex column from the west edge, row r on the (r + 1)-th vertex row from the north edge, so
// the last row lies on the south edge; the north edge and the east edge (the next tiles' first
// samples) take the first row and the last column.
TEST(TileGeometryLoader, RawSamplesBecomeMetresWhereTheHeightToolPutsThem)
{
    const Platform::TileKey key = mercatorKey(2000, 1500, 12);
    // Row 63 (south) is one unit above the offset, row 0 (north) two, everything else at it.
    TileGeometryLoader loader(key, key, true, false);
    ASSERT_TRUE(loader.build(heightMap(64, 64, [](int, int row) {
        return row == 63 ? 3048.7014f : row == 0 ? 3049.7014f : 3047.7014f;
    })));
    EXPECT_NEAR(0.0, vertexHeight(loader, 10, 10), 0.01);
    EXPECT_NEAR(3.28084, vertexHeight(loader, 10, 0), 0.01) << "the last row on the south edge";
    EXPECT_NEAR(0.0, vertexHeight(loader, 10, 1), 0.01);
    EXPECT_NEAR(2 * 3.28084, vertexHeight(loader, 10, 63), 0.01) << "the first row a sample south of the north edge";
    EXPECT_NEAR(2 * 3.28084, vertexHeight(loader, 10, 64), 0.01) << "and standing in for the north edge";
    EXPECT_NEAR(0.0, vertexHeight(loader, 10, 62), 0.01);
    double height = 0.0;
    ASSERT_TRUE(loader.sampleHeight((key.bounds[0] + key.bounds[2]) / 2, (key.bounds[1] + key.bounds[3]) / 2, height));
    EXPECT_NEAR(0.0, height, 1e-3);
}

TEST(TileGeometryLoader, DeeperNodesTakeTheirWindowOrACoarseGrid)
{
    const Platform::TileKey held = mercatorKey(1001, 1001, 11);
    // Node three levels below, at (5, 2) among the held tile's 8 x 8 descendants.
    const Platform::TileKey node = mercatorKey(8013, 8010, 14);
    // Samples encode their column and row.
    auto encoded = [](int column, int row) { return static_cast<float>(kOffset + column + 100 * row); };
    // A window of two samples a side, and a node finer than the samples: either way the mesh has
    // eight cells a side, its vertices read between the samples, where the window's corners are
    // its samples.
    {
        TileGeometryLoader loader(node, held, true, false);
        ASSERT_TRUE(loader.build(heightMap(16, 16, encoded)));
        EXPECT_EQ(9, loader.rowLength());
        EXPECT_EQ(9, loader.rowCount());
        // Window origin x0 = 2 * 5 = 10, the south edge's row 16 - 2 * (7 - 2) - 1 = 5; the
        // north edge's row 3.
        EXPECT_NEAR((10 + 100 * 5) * 3.28084, vertexHeight(loader, 0, 0), 0.05);
        EXPECT_NEAR((12 + 100 * 3) * 3.28084, vertexHeight(loader, 8, 8), 0.05);
        EXPECT_FLOAT_EQ(10.5f / 16.0f, vertex(loader, 0, 0)[0]);
        EXPECT_FLOAT_EQ(5.5f / 16.0f, vertex(loader, 0, 0)[1]);
        // The tint's place of the north-east corner in the held tile's picture.
        EXPECT_FLOAT_EQ(12.5f / 16.0f, vertex(loader, 8, 8)[0]);
        EXPECT_FLOAT_EQ(3.5f / 16.0f, vertex(loader, 8, 8)[1]);
    }
    {
        TileGeometryLoader loader(node, held, true, false);
        ASSERT_TRUE(loader.build(heightMap(8, 8, encoded)));
        EXPECT_EQ(9, loader.rowLength());
        EXPECT_EQ(9, loader.rowCount());
        EXPECT_EQ(8u * 8u * 6u, loader.gridIndices().size());
        // Vertices are sampled at their own positions.
        for (const auto& [column, row] : {std::pair<int, int>{0, 0}, {3, 5}, {8, 8}}) {
            const double x = node.bounds[0] + (node.bounds[2] - node.bounds[0]) * column / 8.0;
            const double y = node.bounds[1] + (node.bounds[3] - node.bounds[1]) * row / 8.0;
            double expected = 0.0;
            ASSERT_TRUE(loader.sampleHeight(x, y, expected));
            EXPECT_NEAR(expected, vertexHeight(loader, column, row), 0.05);
        }
        // The tint follows the node's place too, not the held tile's corner.
        EXPECT_FLOAT_EQ(5.5f / 8.0f, vertex(loader, 0, 0)[0]);
        EXPECT_FLOAT_EQ(2.5f / 8.0f, vertex(loader, 0, 0)[1]);
    }
    {
        // The walk halves its tiles' bounds where the held tile's come from its column: an
        // edge a rounding error east or north of the held tile still takes the edge's height,
        // not the skirt's depth.
        Platform::TileKey east = mercatorKey(8015, 8008, 14);
        east.bounds[2] = std::nextafter(held.bounds[2], 1e300);
        east.bounds[3] = std::nextafter(held.bounds[3], 1e300);
        TileGeometryLoader loader(east, held, true, true);
        ASSERT_TRUE(loader.build(flatMap(8, 8, static_cast<float>(kOffset + 100.0))));
        for (int row = 1; row < loader.rowCount() - 1; ++row)
            for (int column = 1; column < loader.rowLength() - 1; ++column)
                ASSERT_NEAR(328.084, vertexHeight(loader, column, row), 0.05) << column << "," << row;
    }
}

TEST(TileGeometryLoader, WideWindowsAreSteppedWithinSixteenBitIndices)
{
    const Platform::TileKey key = mercatorKey(2, 1, 2);
    for (bool ring : {false, true}) {
        TileGeometryLoader loader(key, key, !ring, ring);
        ASSERT_TRUE(loader.build(flatMap(512, 300)));
        const size_t vertexCount = loader.vertices().size() / 5;
        EXPECT_LE(vertexCount, 65536u) << ring;
        for (const auto* list : {&loader.gridIndices(), &loader.skirtIndices()})
            for (uint16_t index : *list)
                ASSERT_LT(index, vertexCount) << ring;
        // The grid still spans the whole tile: the east column lies on the east edge.
        const float* east = vertex(loader, loader.rowLength() - 1 - (ring ? 1 : 0), ring ? 1 : 0);
        const Map3D::Geodesy::Geodetic g = Map3D::Geodesy::fromEarthCentred(
            east[2] + loader.origin()[0], east[3] + loader.origin()[1], east[4] + loader.origin()[2]);
        double x, y;
        Map3D::Geodesy::toMercator(g, x, y);
        EXPECT_NEAR(key.bounds[2], x, 1.0) << ring;
    }
}

TEST(TileGeometryLoader, SampleHeightOnTheEdgesUsesTheEdgeSamples)
{
    const Platform::TileKey key = mercatorKey(1, 1, 1);
    TileGeometryLoader loader(key, key, true, false);
    // Sample value: 1 on the east column, 2 on the south row, 4 on the north row (summed).
    ASSERT_TRUE(loader.build(heightMap(4, 4, [](int column, int row) {
        return static_cast<float>(kOffset + (column == 3 ? 1 : 0) + (row == 3 ? 2 : 0) + (row == 0 ? 4 : 0));
    })));
    const double* b = key.bounds;
    const double midX = (b[0] + b[2]) / 2, midY = (b[1] + b[3]) / 2;
    struct Case {
        const char* edge;
        double x, y, raw;
    };
    const double row = (b[3] - b[1]) / 4;
    const Case cases[] = {
        {"east", b[2], midY, 1.0},
        {"south", b[0] + 1.0, b[1], 2.0},
        {"north", b[0] + 1.0, b[3], 4.0},
        {"south-east corner", b[2], b[1], 3.0},
        {"the first row, a sample south of the north edge", b[0] + 1.0, b[3] - row, 4.0},
        {"half way from there to the next row", b[0] + 1.0, b[3] - 1.5 * row, 2.0},
    };
    for (const Case& c : cases) {
        double height = -1.0;
        ASSERT_TRUE(loader.sampleHeight(c.x, c.y, height)) << c.edge;
        EXPECT_NEAR(c.raw * 3.28084, height, 1e-3) << c.edge;
    }
    double height;
    EXPECT_FALSE(loader.sampleHeight(b[2] + 1.0, midY, height));
    EXPECT_FALSE(loader.sampleHeight(midX, b[3] + 1.0, height));
    // A surface point above the tile comes down onto it.
    double above[3], onto[3];
    double latitude, longitude;
    Map3D::Geodesy::fromMercator(midX + 1000.0, midY + 1000.0, latitude, longitude);
    Map3D::Geodesy::toEarthCentred(latitude, longitude, 5000.0, above);
    ASSERT_TRUE(loader.surfacePoint(above, onto));
    EXPECT_NEAR(0.0, Map3D::Geodesy::fromEarthCentred(onto[0], onto[1], onto[2]).height, 0.01);
}

TEST(TileGeometryLoader, SampleFormatsAreCheckedBeforeTheyAreRead)
{
    const Platform::TileKey key = mercatorKey(6, 7, 4);
    Foundation::Bitmap rgb;
    rgb.create(4, 4, 1, 200);
    std::vector<uint8_t> rgbPng;
    rgb.encodePNG(rgbPng);
    // A raw one-channel 8-bit image: "mTex", byte count, width, height, format 13, samples.
    std::vector<uint8_t> grey = {'m', 'T', 'e', 'x', 16, 0, 0, 0, 4, 0, 4, 0, 13, 0, 0, 0};
    grey.resize(grey.size() + 16, 255);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool loads;
    };
    const Case cases[] = {
        {"not an image", std::vector<uint8_t>(64, 0x5A), false},
        {"RGB PNG, three bytes a pixel", rgbPng, false},
        {"grey bytes as elevation tiles read them", grey, true},
    };
    for (const Case& c : cases) {
        TileGeometryLoader loader(key, key, true, false);
        StdoutCapture out;
        EXPECT_EQ(c.loads ? Resource::LoadStateLoaded : Resource::LoadStateNextSource, loadBytes(loader, c.bytes))
            << c.what;
        EXPECT_EQ(!c.loads, out.contains("Unable to load height map for tile 4 (6 7)")) << c.what;
        EXPECT_EQ(c.loads, !loader.vertices().empty()) << c.what;
    }
    // Doubles are brought to float.
    Foundation::Bitmap doubles;
    doubles.create(2, 2, 16, 0);
    const double value = kOffset + 10.0;
    for (int i = 0; i < 4; ++i)
        std::memcpy(doubles.pixels.data() + i * 8, &value, 8);
    TileGeometryLoader loader(key, key, true, false);
    ASSERT_TRUE(loader.build(doubles));
    double height;
    ASSERT_TRUE(loader.sampleHeight(key.bounds[0], key.bounds[1], height));
    EXPECT_NEAR(10.0 * 3.28084, height, 1e-3);
}

TEST(TileGeometryLoader, PlaceholderTintFollowsTheHeights)
{
    const Platform::TileKey key = mercatorKey(0, 0, 0);
    const float raws[4] = {static_cast<float>(kOffset), static_cast<float>(kOffset + 250.0),
                           static_cast<float>(kOffset + 9000.0), static_cast<float>(kOffset - 100.0)};
    TileGeometryLoader loader(key, key, true, false);
    ASSERT_TRUE(loader.build(heightMap(4, 1, [&](int column, int) { return raws[column]; })));
    const Foundation::Bitmap& tint = loader.placeholderImage();
    const uint8_t expected[4][3] = {{51, 51, 102}, {127, 127, 127}, {255, 255, 255}, {51, 51, 102}};
    for (int i = 0; i < 4; ++i)
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_EQ(expected[i][channel], tint.pixels[static_cast<size_t>(i) * 4 + channel]) << i << "," << channel;
    EXPECT_EQ(255, tint.pixels[3]);
}

TEST(TerrainRayHit, TheNearerOfTwoHitsWinsAndParallelOrAwayRaysMiss)
{
    // Two triangles over the unit square at z = 1 and z = 3, u v x y z per vertex.
    std::vector<float> vertices;
    for (float z : {1.0f, 3.0f})
        for (auto [x, y] : {std::pair<float, float>{0, 0}, {4, 0}, {0, 4}})
            vertices.insert(vertices.end(), {0.0f, 0.0f, x, y, z});
    const std::vector<uint16_t> indices = {3, 4, 5, 0, 1, 2};
    double hit[3], normal[3];
    const double from[3] = {1.0, 1.0, 10.0}, down[3] = {0.0, 0.0, -5.0};
    ASSERT_TRUE(Map3D::nearestTriangleHit(vertices, 5, 2, indices, from, down, hit, normal));
    EXPECT_DOUBLE_EQ(3.0, hit[2]);
    EXPECT_DOUBLE_EQ(1.0, std::fabs(normal[2]));
    const double below[3] = {1.0, 1.0, 2.0};
    ASSERT_TRUE(Map3D::nearestTriangleHit(vertices, 5, 2, indices, below, down, hit, normal));
    EXPECT_DOUBLE_EQ(1.0, hit[2]);
    const double sideways[3] = {1.0, 0.0, 0.0}, up[3] = {0.0, 0.0, 1.0};
    EXPECT_FALSE(Map3D::nearestTriangleHit(vertices, 5, 2, indices, from, sideways, hit, normal));
    EXPECT_FALSE(Map3D::nearestTriangleHit(vertices, 5, 2, indices, from, up, hit, normal));
    // Indices past the vertices are never read.
    EXPECT_FALSE(Map3D::nearestTriangleHit(vertices, 5, 2, {6, 7, 8}, from, down, hit, normal));
}


// A place's height comes from the grid alone; a pick meets the skirt where its ray passes
// between this mesh and the next. The skirt slopes out and down from the edges (its ring a
// twentieth of its depth outside them), so that a ray straight down just past an edge meets it
// less than twenty times its distance from the edge below it.
TEST(TileGeometryLoader, PicksMeetTheSkirtBetweenMeshesAndHeightsOnlyTheGrid)
{
    const Platform::TileKey key = mercatorKey(2000, 1500, 12);
    TileGeometryLoader loader(key, key, false, true);
    ASSERT_TRUE(loader.build(flatMap(8, 8)));
    const double* b = key.bounds;
    const double midY = (b[1] + b[3]) / 2;
    auto point = [](double x, double y, double height, double out[3]) {
        double latitude, longitude;
        Map3D::Geodesy::fromMercator(x, y, latitude, longitude);
        Map3D::Geodesy::toEarthCentred(latitude, longitude, height, out);
    };
    double above[3], below[3], hit[3], normal[3];
    point((b[0] + b[2]) / 2, midY, 10000.0, above);
    point((b[0] + b[2]) / 2, midY, 0.0, below);
    double down[3] = {below[0] - above[0], below[1] - above[1], below[2] - above[2]};
    for (const bool pick : {false, true}) {
        ASSERT_TRUE(pick ? loader.intersectRayOrSkirt(above, down, hit, normal)
                         : loader.intersectRay(above, down, hit, normal));
        EXPECT_NEAR(0.0, Map3D::Geodesy::fromEarthCentred(hit[0], hit[1], hit[2]).height, 0.5) << pick;
    }
    // Straight down 0.05 m west of the west edge: past the grid, over the skirt.
    point(b[0] - 0.05, midY, 10000.0, above);
    point(b[0] - 0.05, midY, 0.0, below);
    for (int axis = 0; axis < 3; ++axis)
        down[axis] = below[axis] - above[axis];
    EXPECT_FALSE(loader.intersectRay(above, down, hit, normal));
    ASSERT_TRUE(loader.intersectRayOrSkirt(above, down, hit, normal));
    const double depth = Map3D::Geodesy::fromEarthCentred(hit[0], hit[1], hit[2]).height;
    EXPECT_LT(depth, 0.0);
    EXPECT_GT(depth, -20.0 * 0.05 * 1.05);
    // Below the ground just inside the west edge, heading west: the ray crosses only the skirt.
    double west[3], further[3];
    point(b[0] + 0.5, midY, -100.0, west);
    point(b[0] - 1000.0, midY, -100.0, further);
    const double outward[3] = {further[0] - west[0], further[1] - west[1], further[2] - west[2]};
    EXPECT_FALSE(loader.intersectRay(west, outward, hit, normal));
    EXPECT_TRUE(loader.intersectRayOrSkirt(west, outward, hit, normal));
}
