// The triangle footprint mask: size, placement within the vertices' box, blur and bad input.
#include "Map3D/RasterizeTriangleMask.h"

#include <gtest/gtest.h>

namespace {

uint8_t at(const Foundation::Bitmap& b, int x, int y)
{
    return b.pixels[size_t(y) * 256 + size_t(x)];
}

} // namespace

TEST(RasterizeTriangleMask, FillsTheLowerLeftTriangleScaledToTheBoxAndSoftensItsEdges)
{
    // Interleaved (x, y, z); the box is [100, 300] x [-50, 50].
    const std::vector<float> vertices = {100, -50, 0, 300, -50, 0, 100, 50, 0};
    Foundation::Bitmap mask;
    Map3D::rasterizeTriangleMask(mask, vertices, 0, 3, {0, 1, 2});
    EXPECT_EQ(256, mask.width);
    EXPECT_EQ(256, mask.height);
    EXPECT_EQ(12u, mask.format);
    EXPECT_EQ(255, at(mask, 40, 40));
    EXPECT_EQ(0, at(mask, 220, 220));
    EXPECT_EQ(0, at(mask, 200, 100));
    // Across the diagonal edge the value falls off gradually.
    const uint8_t edge = at(mask, 128, 127);
    EXPECT_GT(edge, 20);
    EXPECT_LT(edge, 235);
}

TEST(RasterizeTriangleMask, OffsetAndStrideSelectTheCoordinates)
{
    // (u, x, y, w): the footprint comes from the middle pair.
    const std::vector<float> vertices = {9, 0, 0, 9, 9, 0, 1, 9, 9, 1, 1, 9, 9, 1, 0, 9};
    Foundation::Bitmap mask;
    Map3D::rasterizeTriangleMask(mask, vertices, 1, 4, {0, 1, 2, 0, 2, 3});
    EXPECT_EQ(255, at(mask, 128, 128));
    EXPECT_EQ(255, at(mask, 30, 220));
    EXPECT_EQ(255, at(mask, 220, 30));
}

TEST(RasterizeTriangleMask, FlatBoxesAndMissingVerticesNeitherCrashNorFill)
{
    Foundation::Bitmap mask;
    mask.create(256, 256, 12, 200); // earlier contents never leak through
    Map3D::rasterizeTriangleMask(mask, {5, 0, 0, 5, 1, 0, 5, 2, 0}, 0, 3, {0, 1, 2, 0, 1, 7});
    ASSERT_EQ(256u * 256u, mask.pixels.size());
    EXPECT_EQ(0, at(mask, 128, 128));
    EXPECT_EQ(0, at(mask, 255, 0));
    EXPECT_LT(at(mask, 0, 128), 255); // a one-cell column, blurred
}
