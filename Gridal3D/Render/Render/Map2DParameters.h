// The colour and placement settings a raster tile service hands to its tiles' shader: the
// colour matrix, the colour table with its texture and lookup window, and the plane of
// camera-oriented images. The tile service is such a block; mesh parts point at it through
// their material's parameter pointer, so a change reaches every tile without a copy.
#pragma once
#include <cstdint>
#include <vector>

namespace Render {

struct Map2DParameters {
    // Applied to every sampled RGBA colour, column order.
    float colorMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The 2D basis of the plane a camera-oriented image is projected onto.
    float right[3] = {1.0f, 0.0f, 0.0f};
    float up[3] = {0.0f, 1.0f, 0.0f};
    // Packed entries, red in the lowest byte; the shader only asks whether there are any.
    std::vector<uint32_t> colorTable;
    // The device texture holding the table, 0 when none was made.
    uint32_t colorTableTexture = 0;
    // A lookup coordinate t becomes t * scale + offset: the centres of the first and last entries.
    float colorTableScale[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float colorTableOffset[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Where the projection centre of a camera-oriented image stands relative to the plane.
    float relativePosition[3] = {0.0f, 0.0f, 0.0f};
    float planeDistance = 0.0f;
};

} // namespace Render
