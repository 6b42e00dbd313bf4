// The draw-list filters' viewport rule.
#include "Render/OpenGL2.0/FullscreenFilters/DrawViewport.h"

#include <GLES2/gl2.h>

namespace Render {
namespace OGL20 {

// Chooses the drawing rectangle by destination, target size or stored viewport, and writes it to
// out before passing it to GL. Without scissor the scissor rectangle is left as it was, so a
// caller relying on it must set it.
void DrawViewport::apply(IDevice& device, RenderTargetId destination, const int32_t stored[4], bool scissor,
                         int32_t out[4])
{
    if (destination != 0) {
        out[0] = 0;
        out[1] = 0;
        out[2] = device.renderTargetWidth(destination);
        out[3] = device.renderTargetHeight(destination);
    } else {
        for (int i = 0; i < 4; ++i)
            out[i] = stored[i];
    }
    glViewport(out[0], out[1], out[2], out[3]);
    if (scissor)
        device.setScissor(out[0], out[1], out[2], out[3]);
}

} // namespace OGL20
} // namespace Render
