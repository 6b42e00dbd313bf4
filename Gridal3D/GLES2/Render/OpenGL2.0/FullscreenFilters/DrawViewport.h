// The viewport rule of the draw-list filters: a real destination is drawn over its whole
// size, the host's framebuffer (destination 0) over the filter's stored viewport.
#pragma once
#include "Render/IDevice.h"

namespace Render {
namespace OGL20 {

class DrawViewport {
public:
    // Sets glViewport (and with `scissor` glScissor) for the destination and answers the
    // rectangle in `out` (x, y, width, height).
    static void apply(IDevice& device, RenderTargetId destination, const int32_t stored[4], bool scissor,
                      int32_t out[4]);
};

} // namespace OGL20
} // namespace Render
