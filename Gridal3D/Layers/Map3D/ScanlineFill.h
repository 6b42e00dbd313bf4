// Row-by-row fill of one triangle over an N x N grid of cells, with a value carried along the
// edges and across each row: the triangle mask, and the coverage and height map of 3D tiles.
#pragma once
#include <algorithm>
#include <cmath>

namespace Map3D {

struct ScanVertex {
    double x = 0.0;
    double y = 0.0;
    double value = 0.0;
};

// Walks the long edge a-c and the short edges a-b, b-c row by row and calls
// write(column, row, value) for each cell from floor(min(left, right)) up to max(left, right)
// inside the grid. A triangle with a coordinate that is not finite writes nothing.
template <typename Write>
void scanlineFill(int gridSize, ScanVertex a, ScanVertex b, ScanVertex c, Write&& write)
{
    for (const ScanVertex* v : {&a, &b, &c})
        if (!std::isfinite(v->x) || !std::isfinite(v->y) || !std::isfinite(v->value))
            return;
    if (a.y > b.y)
        std::swap(a, b);
    if (b.y > c.y)
        std::swap(b, c);
    if (a.y > b.y)
        std::swap(a, b);
    // Rows far outside the grid are clamped before they become ints; the row walk below
    // stays within the grid anyway.
    auto rowOf = [gridSize](double y) {
        return static_cast<int>(std::floor(std::clamp(y, -2.0, static_cast<double>(gridSize) + 2.0)));
    };
    const int ya = rowOf(a.y);
    const int yb = rowOf(b.y);
    const int yc = rowOf(c.y);
    const double longStep = (c.x - a.x) / (yc - ya + 1);
    const double longValueStep = (c.value - a.value) / (yc - ya + 1);
    const double upperStep = (b.x - a.x) / (yb - ya + 1);
    const double upperValueStep = (b.value - a.value) / (yb - ya + 1);
    const double lowerStep = (c.x - b.x) / (yc - yb + 1);
    const double lowerValueStep = (c.value - b.value) / (yc - yb + 1);
    for (int row = std::max(0, ya); row <= std::min(gridSize - 1, yc); ++row) {
        double leftX = a.x + (row - ya) * longStep;
        double leftValue = a.value + (row - ya) * longValueStep;
        double rightX, rightValue;
        if (row <= yb) {
            rightX = a.x + (row - ya) * upperStep;
            rightValue = a.value + (row - ya) * upperValueStep;
        } else {
            rightX = b.x + (row - yb) * lowerStep;
            rightValue = b.value + (row - yb) * lowerValueStep;
        }
        if (rightX < leftX) {
            std::swap(leftX, rightX);
            std::swap(leftValue, rightValue);
        }
        const double valueStep = (rightValue - leftValue) / std::max(1.0, rightX - leftX);
        const double from = std::floor(std::max(leftX, -1.0));
        const double to = std::min(rightX, static_cast<double>(gridSize));
        for (int column = static_cast<int>(from); column <= to; ++column) {
            if (column < 0 || column >= gridSize)
                continue;
            write(column, row, leftValue + (column - from) * valueStep);
        }
    }
}

} // namespace Map3D
