// The selection pass's coverage mask: which cells points, segments and triangles mark.
#include "Render/OpenGL2.0/CoverageMask.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {

using Cells = std::set<std::pair<int, int>>;

// A set ignores the order of marking and repeated marks, so only the covered area is compared.
Cells marked(const Render::OGL20::CoverageMask& mask)
{
    Cells out;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            if (mask.covered(x, y))
                out.insert({x, y});
    return out;
}

TEST(CoverageMask, PointsTruncateTowardZeroFromTheOrigin)
{
    Render::OGL20::CoverageMask mask;
    mask.reset(4, 4, 10.0f, 20.0f);
    mask.addPoints({9.5f, 20.0f});
    EXPECT_EQ((Cells{{0, 0}}), marked(mask)) << "-0.5 truncates to 0";
    mask.reset(4, 4, 10.0f, 20.0f);
    // Relative to the origin these are (-1, 0), (3, 3.5), (4, 0) and a pair too large for an int;
    // only the second lies in cells 0 to 3.
    mask.addPoints({9.0f, 20.0f, 13.0f, 23.5f, 14.0f, 20.0f, 1.0e30f, -1.0e30f});
    EXPECT_EQ((Cells{{3, 3}}), marked(mask)) << "-1, the far corner's outside and huge values mark nothing";
}

TEST(CoverageMask, SegmentsFollowTheirMajorAxis)
{
    // In the first case x is the longer axis and y is half of x, truncated: x = 3 gives 1.5, so
    // row 1. Reversing the ends marks the same cells, a zero-length segment marks one, and a
    // trailing value without a partner is ignored.
    const struct {
        std::vector<float> points;
        Cells expected;
    } cases[] = {
        {{0, 0, 4, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
        {{2, 0, 2, 3}, {{2, 0}, {2, 1}, {2, 2}, {2, 3}}},
        {{4, 2, 0, 0}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
        {{3, 3, 3, 3, 5}, {{3, 3}}},
    };
    for (const auto& c : cases) {
        Render::OGL20::CoverageMask mask;
        mask.reset(8, 8, 0.0f, 0.0f);
        mask.addSegments(c.points);
        EXPECT_EQ(c.expected, marked(mask)) << c.points[0] << "," << c.points[1];
    }
}

TEST(CoverageMask, TrianglesFillRowsAboveTheBottomVertex)
{
    Render::OGL20::CoverageMask mask;
    mask.reset(8, 8, 0.0f, 0.0f);
    // The slanted edge is x + y = 4, so row 3 reaches x = 1, and row 4 holds only the vertex,
    // which stays unmarked.
    mask.addTriangles({0, 0, 4, 0, 0, 4});
    const Cells cells = marked(mask);
    for (int x = 0; x <= 4; ++x)
        EXPECT_TRUE(cells.count({x, 0})) << x;
    EXPECT_TRUE(cells.count({0, 3}));
    EXPECT_TRUE(cells.count({1, 3}));
    EXPECT_FALSE(cells.count({2, 3}));
    for (int x = 0; x < 8; ++x)
        EXPECT_FALSE(cells.count({x, 4})) << "the bottom row is not filled";

    mask.reset(8, 8, 0.0f, 0.0f);
    mask.addTriangles({0, 2, 4, 2, 7, 2});
    EXPECT_TRUE(marked(mask).empty()) << "a flat triangle marks nothing";
    mask.addSegments({0, 2, 4, 2});
    EXPECT_EQ(5u, marked(mask).size()) << "though its edge as a segment would";

    // A reset must take the new size, 2 x 3 = 6 cells, and also drop the earlier marks.
    mask.reset(2, 3, 0.0f, 0.0f);
    EXPECT_EQ(6u, mask.cells().size());
    EXPECT_TRUE(marked(mask).empty());
}

} // namespace
