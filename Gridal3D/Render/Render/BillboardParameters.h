// The parameter record of a mesh part drawn by the billboard shader (its material's
// `parameters`): orientation, depth use, screen-size bounds and selection colours.
#pragma once
#include <cstdint>

namespace Render {

struct BillboardParameters {
    // 1: the quad faces the camera.
    uint8_t billboard = 1;
    // Depth test and depth write.
    uint8_t depth = 0;
    // Bounds of the world units per screen unit the quad is scaled by.
    float minScale = 0.0f;
    float maxScale = 1.0e30f;
    float selectColor[4] = {1.0f, 1.0f, 0.0f, 1.0f};
    float selectBlendFactor = 0.5f;
    float highlightColor[4] = {0.0f, 1.0f, 1.0f, 1.0f};
    float highlightBlendFactor = 0.5f;
};

} // namespace Render
