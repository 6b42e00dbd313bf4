// Scanline fill of triangles into a mask grid, then a gaussian blur for soft edges.
#include "Map3D/RasterizeTriangleMask.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Map3D {

namespace {

constexpr int kSize = 256;

struct Cell {
    double x, y;
};

void fillRow(Foundation::Bitmap& bitmap, int row, double a, double b)
{
    if (row < 0 || row >= kSize)
        return;
    const int from = static_cast<int>(std::floor(std::min(a, b)));
    const double to = std::max(a, b);
    uint8_t* line = bitmap.pixels.data() + static_cast<size_t>(row) * kSize;
    for (int x = std::max(from, 0); x <= to && x < kSize; ++x)
        line[x] = 255;
}

// Walks the long edge a-c and the short edges a-b, b-c row by row.
void fillTriangle(Foundation::Bitmap& bitmap, Cell a, Cell b, Cell c)
{
    if (a.y > b.y)
        std::swap(a, b);
    if (b.y > c.y)
        std::swap(b, c);
    if (a.y > b.y)
        std::swap(a, b);
    const int ya = static_cast<int>(std::floor(a.y));
    const int yb = static_cast<int>(std::floor(b.y));
    const int yc = static_cast<int>(std::floor(c.y));
    const double longStep = (c.x - a.x) / (yc - ya + 1);
    const double upperStep = (b.x - a.x) / (yb - ya + 1);
    const double lowerStep = (c.x - b.x) / (yc - yb + 1);
    for (int row = std::max(0, ya); row <= std::min(kSize - 1, yc); ++row) {
        const double longX = a.x + (row - ya) * longStep;
        const double shortX = row <= yb ? a.x + (row - ya) * upperStep : b.x + (row - yb) * lowerStep;
        fillRow(bitmap, row, longX, shortX);
    }
}

} // namespace

void rasterizeTriangleMask(Foundation::Bitmap& out, const std::vector<float>& vertices, int offset, int stride,
                           const std::vector<uint16_t>& indices)
{
    out = Foundation::Bitmap();
    out.create(kSize, kSize, 12, 0);
    if (stride <= 0 || offset < 0 || offset + 1 >= stride)
        return;
    const size_t count = vertices.size() / static_cast<size_t>(stride);
    double minX = DBL_MAX, minY = DBL_MAX, maxX = -DBL_MAX, maxY = -DBL_MAX;
    for (size_t k = 0; k < count; ++k) {
        const double x = vertices[k * static_cast<size_t>(stride) + static_cast<size_t>(offset)];
        const double y = vertices[k * static_cast<size_t>(stride) + static_cast<size_t>(offset) + 1];
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    }
    // A flat extent maps every vertex to cell 0 on that axis rather than dividing by zero.
    const double scaleX = maxX > minX ? kSize / (maxX - minX) : 0.0;
    const double scaleY = maxY > minY ? kSize / (maxY - minY) : 0.0;
    auto cell = [&](uint16_t index) {
        const size_t base = static_cast<size_t>(index) * static_cast<size_t>(stride) + static_cast<size_t>(offset);
        return Cell{std::trunc((vertices[base] - minX) * scaleX), std::trunc((vertices[base + 1] - minY) * scaleY)};
    };
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        if (indices[t] >= count || indices[t + 1] >= count || indices[t + 2] >= count)
            continue;
        fillTriangle(out, cell(indices[t]), cell(indices[t + 1]), cell(indices[t + 2]));
    }
    out.gaussianBlur(2.5);
}

} // namespace Map3D
