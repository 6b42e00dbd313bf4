// A byte grid over a screen rectangle with 1 in every pixel that a pick geometry of points,
// lines and triangles covers; the selection pass reports only ids under covered pixels.
#pragma once
#include <cstdint>
#include <vector>

namespace Render {
namespace OGL20 {

class CoverageMask {
public:
    // Sets the size and origin (the screen position of cell (0, 0)) and clears every cell.
    void reset(int32_t width, int32_t height, float originX, float originY);
    // Points as (x, y) pairs in screen pixels.
    void addPoints(const std::vector<float>& points);
    // Segments from point 2k to 2k + 1; a last unpaired point is ignored.
    void addSegments(const std::vector<float>& points);
    // Triangles of points 3k .. 3k + 2; points left over are ignored.
    void addTriangles(const std::vector<float>& points);

    bool covered(int32_t x, int32_t y) const;
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    const std::vector<uint8_t>& cells() const { return m_cells; }

private:
    void mark(int64_t x, int64_t y);
    // Screen to grid: the difference truncated toward zero, clamped so it stays defined.
    int64_t gridX(float px) const;
    int64_t gridY(float py) const;
    void segment(int64_t x0, int64_t y0, int64_t x1, int64_t y1);
    void triangle(const int64_t xs[3], const int64_t ys[3]);

    int32_t m_width = 0;
    int32_t m_height = 0;
    float m_originX = 0.0f;
    float m_originY = 0.0f;
    std::vector<uint8_t> m_cells;
};

} // namespace OGL20
} // namespace Render
