// A frame with anti-aliasing through the renderer (the double-size target, the scene drawn into
// it by the main draw filter, the copy down) against a hand-written GL loop doing the same: the
// same quads into a double-size target with a depth buffer, then one textured triangle into the
// window; prints the ratio from interleaved rounds.
#include "QuadScene.h"
#include "Ratio.h"
#include "platform/gl/EglContext.h"

#include <GLES2/gl2.h>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using benchflat::kFragment;
using benchflat::kVertex;

// The off-screen target is twice this on each side, 512 by 512, so the copy shrinks by exactly two
// and each window pixel covers four texels.
constexpr int kSize = 256;
constexpr int kQuads = 200;

// One attribute serves twice: a corner in 0..1 is the texture coordinate as it stands and becomes
// -1..1 in clip space, so (0, 0) lands bottom left.
const char* const kCopyVertex = "attribute vec2 vertPos;\n"
                                "varying vec2 vTexCoord;\n"
                                "void main() {\n"
                                "    vTexCoord = vertPos;\n"
                                "    gl_Position = vec4(vertPos * 2.0 - 1.0, 0.0, 1.0);\n"
                                "}\n";
const char* const kCopyFragment = "precision mediump float;\n"
                                  "uniform sampler2D mainColor;\n"
                                  "varying vec2 vTexCoord;\n"
                                  "void main() { gl_FragColor = texture2D(mainColor, vTexCoord); }\n";

// A quad turned a little, so its edges are worth smoothing.
const float kQuad[8] = {-0.05f, -0.04f, 0.04f, -0.05f, 0.05f, 0.04f, -0.04f, 0.05f};
const uint16_t kIndices[6] = {0, 1, 2, 0, 2, 3};
// Corners at 0 and 2 make one triangle that holds the whole unit square, (1, 1) lying on its long
// side. What reaches beyond is clipped, and no diagonal seam crosses the picture.
const float kTriangle[6] = {0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 2.0f};

// Column-major, so elements 12 and 13 are the x and y shift. Quads fill rows of 20: number 0 sits
// at (-0.9, -0.9), number 199 (column 19, row 9) at (0.81, 0.72), still inside clip space with its
// 0.05 reach.
void place(float matrix[16], int i)
{
    // Every fifth element is the diagonal. All sixteen are written because the caller passes an
    // uninitialized array.
    for (int k = 0; k < 16; ++k)
        matrix[k] = k % 5 == 0 ? 1.0f : 0.0f;
    matrix[12] = -0.9f + 0.09f * static_cast<float>(i % 20);
    matrix[13] = -0.9f + 0.18f * static_cast<float>(i / 20);
}

// Call start() once with the context current, then frame() any number of times; frame() relies on
// the objects, the uniform location and the color set there.
struct HandSide {
    GLuint program = 0, copy = 0, texture = 0, depth = 0, framebuffer = 0;
    GLuint buffers[3] = {0, 0, 0};
    GLint mvp = -1;

    void start()
    {
        // Fragment shaders in GLSL ES have no default float precision, hence the line put in
        // front.
        program = benchflat::compileProgram(kVertex, std::string("precision mediump float;\n") + kFragment);
        copy = benchflat::compileProgram(kCopyVertex, std::string("precision mediump float;\n") + kCopyFragment);
        mvp = glGetUniformLocation(program, "mvp");
        // glUniform4f acts on the program in use, so this comes first. The color then stays with
        // the program and frame() need not send it again.
        glUseProgram(program);
        glUniform4f(glGetUniformLocation(program, "color"), 1.0f, 0.5f, 0.0f, 1.0f);
        glGenBuffers(3, buffers);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kIndices, kIndices, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[2]);
        glBufferData(GL_ARRAY_BUFFER, sizeof kTriangle, kTriangle, GL_STATIC_DRAW);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2 * kSize, 2 * kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // The default minifying filter wants mipmaps, and without them the texture would sample as
        // black. Linear filtering also does the smoothing: window pixel x samples at texel
        // position 2x + 1, the border between two texels, so the four around that point are
        // averaged equally.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        // OpenGL ES 2 requires all attachments of a framebuffer to have the same size, so this
        // follows the texture's.
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, 2 * kSize, 2 * kSize);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    void frame()
    {
        // The copy at the end leaves the window bound, its smaller viewport set and the depth test
        // off, so each frame sets all three again.
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, 2 * kSize, 2 * kSize);
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        // glClear leaves depth untouched while the depth mask is off, so the mask goes on before
        // the clear.
        glDepthMask(GL_TRUE);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glUseProgram(program);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        // The pointer remembers the buffer bound at this moment, so it is set again after each
        // change of buffer. The stride of 8 bytes is two floats.
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
        glEnableVertexAttribArray(0);
        float matrix[16];
        for (int i = 0; i < kQuads; ++i) {
            place(matrix, i);
            glUniformMatrix4fv(mvp, 1, GL_FALSE, matrix);
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, kSize, kSize);
        // The window's depth is not cleared here, so a depth test could reject the triangle. Its
        // color needs no clear either, as the triangle overwrites every pixel.
        glDisable(GL_DEPTH_TEST);
        glUseProgram(copy);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[2]);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
        // The sampler uniform is left at its initial value 0, which means this texture unit.
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        // Waits until the drawing is done, so the wall time holds the work itself and not just the
        // queueing of commands.
        glFinish();
    }
};

// GL state back to the defaults before either side draws.
void resetGlState(Render::OGL20::Device& device)
{
    device.unbind();
    // HandSide and the calls below change GL state without going through the device, so state it
    // has cached may no longer hold.
    device.invalidateStateCache();
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, kSize, kSize);
}

std::vector<uint8_t> frameImage()
{
    // Four bytes a pixel make rows of 1024 bytes, which fit GL's default row alignment of 4
    // without padding. The read takes whichever framebuffer is bound, so the window must be.
    std::vector<uint8_t> pixels(kSize * kSize * 4);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

} // namespace

int main()
{
    platform::gl::EglContext gl;
    if (!gl.create(kSize, kSize)) {
        std::fprintf(stderr, "no GL context\n");
        return 1;
    }
    benchflat::QuadEngine engine;
    if (!engine.start(kSize, kQuads, kQuad, &place)) {
        std::fprintf(stderr, "the device did not start\n");
        return 1;
    }
    engine.options.antiAliasing = true;
    HandSide hand;
    hand.start();

    // Both sides must show the same smoothed picture, or the comparison means nothing.
    resetGlState(*engine.device);
    engine.frame();
    const std::vector<uint8_t> engineImage = frameImage();
    resetGlState(*engine.device);
    hand.frame();
    const std::vector<uint8_t> handImage = frameImage();
    int differing = 0;
    int smoothed = 0;
    // Only red is compared: the hand side draws red 1.0 on black, so red alone gives the coverage.
    // A pixel with one of four texels covered reads about 64, well inside 8..247, and a difference
    // of up to 2 passes as rounding.
    for (size_t i = 0; i < engineImage.size(); i += 4) {
        differing += std::abs(engineImage[i] - handImage[i]) > 2 ? 1 : 0;
        smoothed += engineImage[i] > 8 && engineImage[i] < 247 ? 1 : 0;
    }
    std::printf("  %d pixels differ between the two sides, %d smoothed edge pixels\n", differing, smoothed);
    // With no smoothed pixel, two equal pictures would only show that neither side was
    // anti-aliased.
    if (differing != 0 || smoothed == 0)
        return 1;

    benchratio::header("an anti-aliased frame of 200 quads");
    benchratio::compare(
        "renderer frame / hand-written GL", 1.0,
        [&] {
            // Rounds alternate, so each begins from the state the other side left. One reset is
            // spread over 20 frames, the same on both sides.
            resetGlState(*engine.device);
            for (int i = 0; i < 20; ++i)
                engine.frame();
        },
        [&] {
            resetGlState(*engine.device);
            for (int i = 0; i < 20; ++i)
                hand.frame();
        },
        benchratio::Timing::Wall);
    // Runs while the engine and the context still exist; on return the engine is destroyed before
    // the context.
    Orvex::setCurrentRenderSystem(nullptr, nullptr);
    return 0;
}
