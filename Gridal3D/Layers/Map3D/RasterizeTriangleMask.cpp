// Scanline fill of triangles into a mask grid, then a gaussian blur for soft edges.
#include "Map3D/RasterizeTriangleMask.h"
#include "Map3D/ScanlineFill.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Map3D {

namespace {

// Turns indexed triangles into a square coverage mask: a first pass over the vertices finds their
// x and y extent, a second scales each triangle's corners to cells and has scanlineFill write 255
// into the bitmap, and a blur over the finished grid softens the edges.
constexpr int kSize = 256;

} // namespace

void rasterizeTriangleMask(Foundation::Bitmap& out, const std::vector<float>& vertices, int offset, int stride,
                           const std::vector<uint16_t>& indices)
{
    out = Foundation::Bitmap();
    out.create(kSize, kSize, 12, 0);
    // The bitmap is created before this check, so a layout without room for both x and y still
    // yields a full-size mask with no triangles. With a stride of 3, offset 1 passes and offset 2
    // does not.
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
        // With x running from 10 to 20 the scale is 25.6: x = 15 lands in cell 128, and x = 20 in
        // 256, one past the last column, which scanlineFill leaves out.
        return ScanVertex{std::trunc((vertices[base] - minX) * scaleX), std::trunc((vertices[base + 1] - minY) * scaleY), 0.0};
    };
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        // Must come before cell(), which reads the vertices unchecked.
        if (indices[t] >= count || indices[t + 1] >= count || indices[t + 2] >= count)
            continue;
        scanlineFill(kSize, cell(indices[t]), cell(indices[t + 1]), cell(indices[t + 2]),
                     [&out](int column, int row, double) { out.pixels[static_cast<size_t>(row) * kSize + column] = 255; });
    }
    out.gaussianBlur(2.5);
}

} // namespace Map3D
