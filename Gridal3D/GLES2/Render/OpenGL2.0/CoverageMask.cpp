// Rasterising pick geometry into the coverage mask.
#include "Render/OpenGL2.0/CoverageMask.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace Render {
namespace OGL20 {

namespace {

// Far outside any grid, yet small enough that differences and spans cannot overflow.
constexpr double kFar = 1.0e9;

// Marks the grid cells touched by points, lines and triangles, so that covered can be asked about
// a cell afterwards. reset comes first, as it sizes the grid and sets the origin; the add methods
// then shift coordinates by that origin, cut them to whole cells here and pass them to mark,
// directly or through segment and triangle. The cut is toward zero, so 3.9 gives 3, and NaN
// becomes a far coordinate. Marks add up until the next reset.
int64_t truncated(double value)
{
    if (!(value == value))
        return static_cast<int64_t>(kFar);
    return static_cast<int64_t>(std::max(-kFar, std::min(kFar, value)));
}

} // namespace

void CoverageMask::reset(int32_t width, int32_t height, float originX, float originY)
{
    // A negative size becomes an empty grid, in which nothing is covered and marks are dropped.
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    m_originX = originX;
    m_originY = originY;
    m_cells.assign(static_cast<size_t>(m_width) * static_cast<size_t>(m_height), 0);
}

bool CoverageMask::covered(int32_t x, int32_t y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return false;
    return m_cells[static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(m_width)] != 0;
}

void CoverageMask::mark(int64_t x, int64_t y)
{
    // Each write is checked here, so the clipping in segment and triangle saves time but does not
    // decide what gets marked.
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    m_cells[static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(m_width)] = 1;
}

int64_t CoverageMask::gridX(float px) const
{
    return truncated(static_cast<double>(px - m_originX));
}

int64_t CoverageMask::gridY(float py) const
{
    return truncated(static_cast<double>(py - m_originY));
}

void CoverageMask::addPoints(const std::vector<float>& points)
{
    // Adding to i rather than subtracting from size() keeps an empty list from wrapping around,
    // and an incomplete last point is ignored.
    for (size_t i = 0; i + 1 < points.size(); i += 2)
        mark(gridX(points[i]), gridY(points[i + 1]));
}

void CoverageMask::addSegments(const std::vector<float>& points)
{
    for (size_t i = 0; i + 3 < points.size(); i += 4)
        segment(gridX(points[i]), gridY(points[i + 1]), gridX(points[i + 2]), gridY(points[i + 3]));
}

void CoverageMask::addTriangles(const std::vector<float>& points)
{
    for (size_t i = 0; i + 5 < points.size(); i += 6) {
        const int64_t xs[3] = {gridX(points[i]), gridX(points[i + 2]), gridX(points[i + 4])};
        const int64_t ys[3] = {gridY(points[i + 1]), gridY(points[i + 3]), gridY(points[i + 5])};
        triangle(xs, ys);
    }
}

void CoverageMask::segment(int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
    if (x0 == x1 && y0 == y1) {
        mark(x0, y0);
        return;
    }
    // Stepping along the longer axis marks one cell per step and leaves no gaps in steep lines.
    const bool steep = std::llabs(x0 - x1) < std::llabs(y0 - y1);
    int64_t majorA = steep ? y0 : x0;
    int64_t majorB = steep ? y1 : x1;
    int64_t minorA = steep ? x0 : y0;
    int64_t minorB = steep ? x1 : y1;
    if (majorA > majorB) {
        std::swap(majorA, majorB);
        std::swap(minorA, minorB);
    }
    // Not zero, since equal end points returned above and this is the longer axis; the division
    // below relies on it.
    const int64_t span = majorB - majorA;
    // Only the part of the major axis that crosses the grid can mark anything.
    const int64_t limit = steep ? m_height : m_width;
    const int64_t first = std::max<int64_t>(majorA, 0);
    const int64_t last = std::min<int64_t>(majorB, limit - 1);
    for (int64_t m = first; m <= last; ++m) {
        // Measured from the true start, not the clipped one, so clipping does not shift the line.
        // From (0,0) to (4,2) the steps mark y 0, 0, 1, 1, 2.
        const float f = static_cast<float>(m - majorA) / static_cast<float>(span);
        const int64_t minor = truncated(static_cast<double>(static_cast<float>(minorB) * f +
                                                            static_cast<float>(minorA) * (1.0f - f)));
        if (steep)
            mark(minor, m);
        else
            mark(m, minor);
    }
}

void CoverageMask::triangle(const int64_t xs[3], const int64_t ys[3])
{
    // A triangle within one row marks nothing; going on would divide by a zero height.
    if (ys[0] == ys[1] && ys[1] == ys[2])
        return;
    int order[3] = {0, 1, 2};
    std::stable_sort(order, order + 3, [&](int a, int b) { return ys[a] < ys[b]; });
    const int64_t topX = xs[order[0]], topY = ys[order[0]];
    const int64_t midX = xs[order[1]], midY = ys[order[1]];
    const int64_t botX = xs[order[2]], botY = ys[order[2]];
    const int64_t total = botY - topY;
    const int64_t upper = midY - topY;
    const int64_t lower = botY - midY;
    // Rows outside the grid mark nothing; skip them rather than walk them.
    const int64_t firstRow = std::max<int64_t>(0, -topY);
    // The bottom vertex's row is left out: corners at y 0 and 4 fill rows 0 to 3, so a triangle
    // continuing below starts on a fresh row.
    const int64_t lastRow = std::min<int64_t>(total - 1, static_cast<int64_t>(m_height) - 1 - topY);
    for (int64_t i = firstRow; i <= lastRow; ++i) {
        const float fi = static_cast<float>(i);
        const int64_t xa = truncated(static_cast<double>(
            static_cast<float>(topX) + static_cast<float>(botX - topX) * (fi / static_cast<float>(total))));
        int64_t xb = 0;
        // xa follows the long edge from top to bottom, xb the two short ones. A flat top goes
        // straight to the lower edge; with a flat bottom, i stays below upper, so lower is never
        // divided by when zero. For (0,0), (4,2), (0,4), rows 1 and 3 both run from 0 to 2.
        if (upper != 0 && i <= upper)
            xb = truncated(static_cast<double>(static_cast<float>(topX) +
                                               static_cast<float>(midX - topX) * (fi / static_cast<float>(upper))));
        else
            xb = truncated(static_cast<double>(static_cast<float>(midX) +
                                               static_cast<float>(botX - midX) *
                                                   (static_cast<float>(i - upper) / static_cast<float>(lower))));
        // The middle corner may lie on either side of the long edge, so the ends are put in order
        // first; both end cells are marked.
        const int64_t from = std::max<int64_t>(std::min(xa, xb), 0);
        const int64_t to = std::min<int64_t>(std::max(xa, xb), static_cast<int64_t>(m_width) - 1);
        for (int64_t x = from; x <= to; ++x)
            mark(x, topY + i);
    }
}

} // namespace OGL20
} // namespace Render
