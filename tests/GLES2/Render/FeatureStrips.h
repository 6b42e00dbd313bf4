// The strip buffers feature lines are drawn from, as the feature layer lays them out: 4 bytes
// a vertex (control-point index u16, corner index u8, weight u8), the lines of a chunk one
// after another in one triangle strip, their control-point indices counting on.
#pragma once
#include <cstdint>
#include <vector>

namespace featurestrips {

struct StripVertex {
    uint16_t controlPoint;
    uint8_t corner;
    uint8_t weight;
};
static_assert(sizeof(StripVertex) == 4, "4 bytes a vertex");

inline void addInnerPoint(std::vector<StripVertex>& out, uint16_t point)
{
    const uint8_t weights[10] = {0, 0, 63, 63, 127, 127, 191, 191, 255, 255};
    for (int i = 0; i < 10; ++i)
        out.push_back({point, static_cast<uint8_t>(i % 2 == 0 ? 0 : 4), weights[i]});
}

// Open lines of `perLine` control points (10 * perLine - 8 vertices each); one point a line
// gives points (10 vertices each).
inline std::vector<StripVertex> openStrip(int perLine, int lines)
{
    std::vector<StripVertex> out;
    for (int line = 0; line < lines; ++line) {
        const uint16_t first = static_cast<uint16_t>(line * perLine);
        const uint8_t start[6] = {2, 2, 1, 3, 0, 4};
        const uint8_t end[6] = {0, 4, 7, 5, 6, 6};
        if (perLine == 1) {
            for (uint8_t corner : start)
                out.push_back({first, corner, 255});
            for (int i = 2; i < 6; ++i)
                out.push_back({first, end[i], 0});
            continue;
        }
        for (uint8_t corner : start)
            out.push_back({first, corner, 255});
        for (int i = 1; i + 1 < perLine; ++i)
            addInnerPoint(out, static_cast<uint16_t>(first + i));
        for (uint8_t corner : end)
            out.push_back({static_cast<uint16_t>(first + perLine - 1), corner, 0});
    }
    return out;
}

// Closed rings of `perLine` control points (10 * perLine + 4 vertices each): a repeated
// first vertex, the round joins of every point, the closing pair back at the first point
// and a repeated last vertex.
inline std::vector<StripVertex> closedStrip(int perLine, int lines)
{
    std::vector<StripVertex> out;
    for (int line = 0; line < lines; ++line) {
        const uint16_t first = static_cast<uint16_t>(line * perLine);
        out.push_back({first, 0, 0});
        for (int i = 0; i < perLine; ++i)
            addInnerPoint(out, static_cast<uint16_t>(first + i));
        out.push_back({first, 0, 0});
        out.push_back({first, 4, 0});
        out.push_back({first, 4, 0});
    }
    return out;
}

} // namespace featurestrips
