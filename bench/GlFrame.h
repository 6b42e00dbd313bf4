// GL helpers the renderer benchmarks share: the state both sides of a comparison start from,
// and the count of pixels a frame lit, which shows that both sides drew the same thing.
#pragma once
#include "Render/OpenGL2.0/Device.h"
#include "Ratio.h"

#include <GLES2/gl2.h>
#include <cstddef>
#include <cstdint>
#include <string>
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

// The engine side against the hand-written side, `frames` frames a round after each side's
// begin(), in process CPU time so that the GL driver's own threads count too.
template <typename Engine, typename Hand>
benchratio::Result compareFrames(const std::string& name, int frames, Engine& engine, Hand& hand)
{
    return benchratio::compare(
        name, frames,
        [&] {
            engine.begin();
            for (int i = 0; i < frames; ++i)
                engine.frame();
        },
        [&] {
            hand.begin();
            for (int i = 0; i < frames; ++i)
                hand.frame();
        },
        benchratio::Timing::ProcessCpu);
}

} // namespace benchgl
