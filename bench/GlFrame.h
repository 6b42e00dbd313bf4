// GL helpers the renderer benchmarks share: the state both sides of a comparison start from,
// and the count of pixels a frame lit, which shows that both sides drew the same thing.
#pragma once
#include "Render/OpenGL2.0/Device.h"

#include <GLES2/gl2.h>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace benchgl {

// GL state back to the defaults before either side draws, so neither inherits the other's
// culling, depth, blending or bindings; the device forgets what it thinks is bound.
inline void resetState(Render::OGL20::Device& device, int size)
{
    device.unbind();
    device.invalidateStateCache();
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, size, size);
}

// Pixels of the size x size frame that the last frame lit (any colour channel non-zero).
inline int litPixels(int size)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 4);
    glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    int lit = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        lit += pixels[i] != 0 || pixels[i + 1] != 0 || pixels[i + 2] != 0;
    return lit;
}

} // namespace benchgl
