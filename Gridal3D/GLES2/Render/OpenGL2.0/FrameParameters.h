// How the renderer clears and where it draws this frame, as the composite set it; the
// draw-list filters copy it in `prepare`.
#pragma once
#include <cstdint>

namespace Render {
namespace OGL20 {

struct FrameParameters {
    // Bit 0 colour, bit 1 depth, bit 2 stencil.
    uint32_t clearFlags = 0;
    float clearColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float clearDepth = 1.0f;
    uint8_t valid = 0;
    uint8_t clearStencil = 0;
    uint8_t clearDepthBit = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

} // namespace OGL20
} // namespace Render
