// GL helpers the renderer benchmarks share: the state both sides of a comparison start from,
// and the count of pixels a frame lit, which shows that both sides drew the same thing.
#pragma once
#include "Platform/Camera.h"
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

// The point shader's work: colour per vertex, world then view-projection, a point size.
inline const char* const kPointVertex = "attribute vec3 vertPos;\n"
                                 "attribute vec4 color0;\n"
                                 "uniform mat4 viewProjMat;\n"
                                 "uniform mat4 worldMat;\n"
                                 "uniform float pointSize;\n"
                                 "varying vec4 v_color;\n"
                                 "void main() {\n"
                                 "  v_color = color0;\n"
                                 "  gl_Position = viewProjMat * (worldMat * vec4(vertPos, 1.0));\n"
                                 "  gl_PointSize = pointSize;\n"
                                 "}\n";
// The vertex colour as it is.
inline const char* const kColourFragment = "precision highp float;\n"
                              "varying vec4 v_color;\n"
                              "void main() { gl_FragColor = v_color; }\n";

// A size x size viewport with identity matrices: positions are clip coordinates.
inline Platform::Camera identityCamera(int size)
{
    Platform::Camera cam;
    cam.viewportWidth = size;
    cam.viewportHeight = size;
    cam.viewMatrix = Platform::Matrix4::identity();
    cam.projectionMatrix = Platform::Matrix4::identity();
    cam.nearPlane = 1.0;
    cam.farPlane = 100.0;
    return cam;
}

// Colour to transparent black and depth to 1, with depth writes on so the depth clear applies.
inline void clearColourAndDepth()
{
    glDepthMask(GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepthf(1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

inline GLuint compileShader(GLenum type, const char* text)
{
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

// The size x size frame read back as RGBA.
inline std::vector<uint8_t> readFrame(int size)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 4);
    glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// Pixels of the size x size frame that the last frame lit (any colour channel non-zero).
inline int litPixels(int size)
{
    const std::vector<uint8_t> pixels = readFrame(size);
    int lit = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        lit += pixels[i] != 0 || pixels[i + 1] != 0 || pixels[i + 2] != 0;
    return lit;
}

// One frame of each side, both from the default GL state, read back: the engine side's (which
// holds its `device`) after its begin(), then the hand-written side's.
template <typename Engine, typename Hand>
void drawBothSides(int size, Engine& engine, Hand& hand, std::vector<uint8_t>& engineImage,
                   std::vector<uint8_t>& handImage)
{
    engine.begin();
    engine.frame();
    engineImage = readFrame(size);
    resetState(*engine.device, size);
    hand.frame();
    handImage = readFrame(size);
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
