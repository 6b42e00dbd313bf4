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
        // Placeholder texture coordinates cover the held tile: u = c / 64, v = (64 - r) / 64.
        for (auto [c, r] : {std::pair<int, int>{0, 0}, {64, 0}, {10, 20}, {64, 64}}) {
            EXPECT_FLOAT_EQ(c / 64.0f, vertex(loader, c, r)[0]) << c << "," << r;
            EXPECT_FLOAT_EQ((64 - r) / 64.0f, vertex(loader, c, r)[1]) << c << "," << r;
        }
        EXPECT_EQ(64, loader.placeholderImage().width);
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

TEST(TileGeometryLoader, RawSamplesBecomeMetresAndTheLastRowAndColumnAreReused)
{
    const Platform::TileKey key = mercatorKey(2000, 1500, 12);
    // Row 63 (south) is one unit above the offset, everything else at it.
    TileGeometryLoader loader(key, key, true, false);
    ASSERT_TRUE(loader.build(heightMap(64, 64, [](int, int row) { return row == 63 ? 3048.7014f : 3047.7014f; })));
    EXPECT_NEAR(0.0, vertexHeight(loader, 10, 10), 0.01);
    EXPECT_NEAR(3.28084, vertexHeight(loader, 10, 0), 0.01);
    EXPECT_NEAR(3.28084, vertexHeight(loader, 10, 1), 0.01);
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
        // Window origin x0 = 2 * 5 = 10, south row y0 = 16 - 2 * (7 - 2) = 6.
        EXPECT_NEAR((10 + 100 * 6) * 3.28084, vertexHeight(loader, 0, 0), 0.05);
        EXPECT_NEAR((12 + 100 * 4) * 3.28084, vertexHeight(loader, 8, 8), 0.05);
        EXPECT_FLOAT_EQ(10.0f / 16.0f, vertex(loader, 0, 0)[0]);
        EXPECT_FLOAT_EQ(6.0f / 16.0f, vertex(loader, 0, 0)[1]);
        // The tint's place of the north-east corner in the held tile's picture.
        EXPECT_FLOAT_EQ(12.0f / 16.0f, vertex(loader, 8, 8)[0]);
        EXPECT_FLOAT_EQ(4.0f / 16.0f, vertex(loader, 8, 8)[1]);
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
        EXPECT_FLOAT_EQ(5.0f / 8.0f, vertex(loader, 0, 0)[0]);
        EXPECT_FLOAT_EQ(3.0f / 8.0f, vertex(loader, 0, 0)[1]);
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
    const Case cases[] = {
        {"east", b[2], midY, 1.0},
        {"south", b[0] + 1.0, b[1], 2.0},
        {"north", b[0] + 1.0, b[3], 4.0},
        {"south-east corner", b[2], b[1], 3.0},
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

TEST(TileGeometryLoader, RaysHitTheGridButNeverTheSkirt)
{
    const Platform::TileKey key = mercatorKey(2000, 1500, 12);
    TileGeometryLoader loader(key, key, false, true);
    ASSERT_TRUE(loader.build(flatMap(8, 8)));
    const double* b = key.bounds;
    double latitude, longitude, above[3], centre[3];
    Map3D::Geodesy::fromMercator((b[0] + b[2]) / 2, (b[1] + b[3]) / 2, latitude, longitude);
    Map3D::Geodesy::toEarthCentred(latitude, longitude, 10000.0, above);
    Map3D::Geodesy::toEarthCentred(latitude, longitude, 0.0, centre);
    const double down[3] = {centre[0] - above[0], centre[1] - above[1], centre[2] - above[2]};
    double hit[3], normal[3];
    ASSERT_TRUE(loader.intersectRay(above, down, hit, normal));
    EXPECT_NEAR(0.0, Map3D::Geodesy::fromEarthCentred(hit[0], hit[1], hit[2]).height, 0.5);
    // Below the ground just inside the west edge, heading west: the ray crosses the skirt that
    // hangs from the edge to the ring (pulled inward under the grid) and nothing else.
    double west[3], further[3];
    Map3D::Geodesy::fromMercator(b[0] + 0.5, (b[1] + b[3]) / 2, latitude, longitude);
    Map3D::Geodesy::toEarthCentred(latitude, longitude, -100.0, west);
    Map3D::Geodesy::fromMercator(b[0] - 1000.0, (b[1] + b[3]) / 2, latitude, longitude);
    Map3D::Geodesy::toEarthCentred(latitude, longitude, -100.0, further);
    const double outward[3] = {further[0] - west[0], further[1] - west[1], further[2] - west[2]};
    EXPECT_FALSE(loader.intersectRay(west, outward, hit, normal));
}
