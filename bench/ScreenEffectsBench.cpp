// Bloom and blur frames through the renderer against a hand-written GL loop doing the same work:
// the quads into a scene target with depth, the half-size blurred copy (a copy and two 4-tap
// passes), then for bloom the bright pass into 256 x 256, seven passes and the composition, for
// the blur four passes at half size and the mix; prints the ratio of each from interleaved
// rounds after checking that both sides show the same picture.
#include "Render/OpenGL2.0/FullscreenFilters/PrepFilter.h"
#include "GlFrame.h"
#include "QuadScene.h"
#include "Ratio.h"
#include "platform/gl/EglContext.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 256;
constexpr int kHalf = kSize / 2;
constexpr int kWork = 256; // the bloom's fixed work size
constexpr int kQuads = 50;
constexpr int kBlurPasses = 4;
constexpr int kFrames = 10;

// Half the side is 0.08, so a quad is 0.16 wide, which is exactly the column step in place():
// neighbours in a row touch without overlapping.
const float kQuad[8] = {-0.08f, -0.08f, 0.08f, -0.08f, 0.08f, 0.08f, -0.08f, 0.08f};
const uint16_t kIndices[6] = {0, 1, 2, 0, 2, 3};
// One triangle covers the whole target. The corners (0,0), (0,2), (2,0) become (-1,-1), (-1,3),
// (3,-1) under the `* 2.0 - 1.0` of kFullscreenVertex, and the part inside the clip square gets
// texture coordinates 0 to 1.
const float kTriangle[9] = {0.0f, 0.0f, 0.0f, 0.0f, 2.0f, 0.0f, 2.0f, 0.0f, 0.0f};

const char* const kFullscreenVertex = "attribute vec4 vertPos;\n"
                                      "varying vec2 vTexCoord;\n"
                                      "void main() {\n"
                                      "    vTexCoord = vertPos.xy;\n"
                                      "    gl_Position = vec4(vertPos.xy * 2.0 - 1.0, 0.0, 1.0);\n"
                                      "}\n";
// Averages four taps; the varyings come from PrepFilter::blurVertexSource(), so their names must
// match that vertex shader. With BRIGHT, the colour is scaled by how far its luma exceeds
// sampleFactor.x. At the 0.75 and 1.0 set in start(), white (luma 1.0) is scaled by 0.25, while a
// luma below 0.75 gives negative values that the 8-bit target stores as 0.
const char* const kTapFragment = "uniform sampler2D screenTex;\n"
                                 "uniform vec4 sampleFactor;\n"
                                 "varying vec2 vTexCoord0;\n"
                                 "varying vec2 vTexCoord1;\n"
                                 "varying vec2 vTexCoord2;\n"
                                 "varying vec2 vTexCoord3;\n"
                                 "void main() {\n"
                                 "    vec4 c = 0.25 * (texture2D(screenTex, vTexCoord0) + texture2D(screenTex, vTexCoord1) +\n"
                                 "                     texture2D(screenTex, vTexCoord2) + texture2D(screenTex, vTexCoord3));\n"
                                 "#ifdef BRIGHT\n"
                                 "    c.rgb *= (dot(c.rgb, vec3(0.299, 0.587, 0.114)) - sampleFactor.x) * sampleFactor.y;\n"
                                 "#endif\n"
                                 "    gl_FragColor = c;\n"
                                 "}\n";
// One source serves two programs: without MIX the effect is added to the scene, with MIX the two
// are blended, and a blendVal of 0 gives the effect alone.
const char* const kSumFragment = "uniform sampler2D effect;\n"
                                 "uniform sampler2D scene;\n"
                                 "uniform float blendVal;\n"
                                 "varying vec2 vTexCoord;\n"
                                 "void main() {\n"
                                 "#ifdef MIX\n"
                                 "    gl_FragColor = mix(texture2D(effect, vTexCoord), texture2D(scene, vTexCoord), blendVal);\n"
                                 "#else\n"
                                 "    gl_FragColor = texture2D(effect, vTexCoord) + texture2D(scene, vTexCoord);\n"
                                 "#endif\n"
                                 "}\n";

// Writes a column-major identity (indices 0, 5, 10, 15 are the diagonal) with the translation in
// 12 and 13. Ten quads go in a row: i = 0 lands at (-0.8, -0.8), i = 49 at (0.64, 0.48), so all 50
// stay inside the clip square. The engine is given this same function, which keeps both layouts
// equal.
void place(float matrix[16], int i)
{
    for (int k = 0; k < 16; ++k)
        matrix[k] = k % 5 == 0 ? 1.0f : 0.0f;
    matrix[12] = -0.8f + 0.16f * static_cast<float>(i % 10);
    matrix[13] = -0.8f + 0.32f * static_cast<float>(i / 10);
}

// The define goes between the precision line and the body so that the body's #ifdef sees it. It
// must be empty or end in a newline, or it would run into the first line of the fragment source.
GLuint compile(const char* vertex, const char* fragment, const char* define)
{
    return benchflat::compileProgram(vertex, std::string("precision highp float;\n") + define + fragment);
}

// A hand-written frame ends with depth test and depth writes off and its own program and buffers
// bound, so begin() resets the GL state before the engine draws.
struct EngineSide : benchflat::QuadEngine {
    void begin() { benchgl::resetState(*device, kSize); }
};

struct Target {
    GLuint texture = 0, framebuffer = 0;
    int width = 0, height = 0;
    // Needs a current context. A non-zero depth names a renderbuffer that must have the same size
    // as the texture; 0 makes a colour-only target. Leaves framebuffer 0 bound.
    void make(int w, int h, GLuint depth = 0)
    {
        width = w;
        height = h;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // The texture has a single level, so the default minifying filter, which expects mipmaps,
        // would leave it incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Taps that fall past an edge repeat the border texel instead of wrapping to the opposite
        // side.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        if (depth != 0) {
            // The renderbuffer holds depth and stencil packed together, and GLES2 core has no
            // combined attachment point, so it is attached to both.
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    void bind() const
    {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, width, height);
    }
};

// The reference renderer. start() must run once with the context current before any frame();
// `bloom` then selects which of the two effects a frame draws and may be changed between frames.
struct HandSide {
    bool bloom = true;
    GLuint flat = 0, tap = 0, bright = 0, sum = 0, mix = 0, depth = 0;
    GLuint buffers[3] = {0, 0, 0};
    GLint mvp = -1, tapOffset = -1, brightOffset = -1, mixBlend = -1;
    Target scene, prepA, prepB, workA, workB, halfA, halfB;

    void start()
    {
        flat = compile(benchflat::kVertex, benchflat::kFragment, "");
        tap = compile(Render::OGL20::PrepFilter::blurVertexSource(), kTapFragment, "");
        bright = compile(Render::OGL20::PrepFilter::blurVertexSource(), kTapFragment, "#define BRIGHT 1\n");
        sum = compile(kFullscreenVertex, kSumFragment, "");
        mix = compile(kFullscreenVertex, kSumFragment, "#define MIX 1\n");
        mvp = glGetUniformLocation(flat, "mvp");
        // glUniform calls write to the program in use, so each program is made current before its
        // constants are set. They persist in the program, so frame() need not send them again.
        glUseProgram(flat);
        glUniform4f(glGetUniformLocation(flat, "color"), 1.0f, 0.5f, 0.0f, 1.0f);
        tapOffset = glGetUniformLocation(tap, "texOffset");
        brightOffset = glGetUniformLocation(bright, "texOffset");
        glUseProgram(bright);
        glUniform4f(glGetUniformLocation(bright, "sampleFactor"), 0.75f, 1.0f, 0.0f, 0.0f);
        // The samplers are fixed here to unit 0 for the effect and unit 1 for the scene; frame()
        // has to bind its textures to the same units.
        for (GLuint program : {sum, mix}) {
            glUseProgram(program);
            glUniform1i(glGetUniformLocation(program, "effect"), 0);
            glUniform1i(glGetUniformLocation(program, "scene"), 1);
        }
        mixBlend = glGetUniformLocation(mix, "blendVal");
        // Relies on the loop above ending with `mix` in use. Zero shows only the blurred picture,
        // though the scene texture is still sampled.
        glUniform1f(mixBlend, 0.0f);
        glGenBuffers(3, buffers);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kIndices, kIndices, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[2]);
        glBufferData(GL_ARRAY_BUFFER, sizeof kTriangle, kTriangle, GL_STATIC_DRAW);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        // Storage is allocated before scene.make() attaches it, at the size of the scene texture.
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8_OES, kSize, kSize);
        scene.make(kSize, kSize, depth);
        prepA.make(kHalf, kHalf);
        prepB.make(kHalf, kHalf);
        workA.make(kWork, kWork);
        workB.make(kWork, kWork);
        halfA.make(kHalf, kHalf);
        halfB.make(kHalf, kHalf);
    }
    // Nothing to prepare: frame() sets the masks, depth test, culling, programs, buffers and
    // vertex layout it uses.
    void begin() {}

    // One 4-tap pass of `source` into `target`, the taps `offset` texels of the source apart.
    void pass(GLint location, const Target& source, const Target& target, float offset)
    {
        // The caller must have the program that owns `location` in use, texture unit 0 active and
        // the triangle bound to attribute 0. Source and target must differ, since sampling a
        // texture while drawing into it is undefined.
        target.bind();
        // The offset is converted to texture coordinates: 0.5 texels of a 256-wide source is about
        // 0.00195. The last two components carry the source size.
        glUniform4f(location, offset / static_cast<float>(source.width), offset / static_cast<float>(source.height),
                    static_cast<float>(source.width), static_cast<float>(source.height));
        glBindTexture(GL_TEXTURE_2D, source.texture);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    // The ping-pong: a copy into Q, then `count` passes alternating into P and Q.
    const Target& passes(const Target& source, const Target& p, const Target& q, int count)
    {
        // `source` may be the same target as `p`, because it is read only by this first copy,
        // before p is overwritten; it must not be `q`.
        q.bind();
        glClear(GL_COLOR_BUFFER_BIT);
        pass(tapOffset, source, q, 0.5f);
        // Even steps read q and write p, odd steps the reverse, and the tap distance grows each
        // time: 0.5, 1.5, 2.5 and so on.
        for (int i = 0; i < count; ++i)
            pass(tapOffset, (i & 1) ? p : q, (i & 1) ? q : p, static_cast<float>(i) + 0.5f);
        // The last step has index count - 1, so an odd count ends in p and an even one, or zero,
        // in q.
        return (count & 1) ? p : q;
    }

    void frame()
    {
        scene.bind();
        // glClear obeys the write masks, and the previous frame left depth writes off. Without
        // restoring them first, the depth buffer would not be cleared from the second frame on.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glEnable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glUseProgram(flat);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        // The pointer captures the buffer bound at this moment, so the quad buffer has to be bound
        // first. It is set every frame because the fullscreen passes below repoint attribute 0 to
        // the triangle.
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
        glEnableVertexAttribArray(0);
        float matrix[16];
        for (int i = 0; i < kQuads; ++i) {
            place(matrix, i);
            glUniformMatrix4fv(mvp, 1, GL_FALSE, matrix);
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        }

        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[2]);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        glActiveTexture(GL_TEXTURE0);
        glUseProgram(tap);
        // Two passes, an even count, so the half-size result is in prepB.
        const Target& blurred = passes(scene, prepA, prepB, 2);

        const Target* effect = nullptr;
        if (bloom) {
            workA.bind();
            glClear(GL_COLOR_BUFFER_BIT);
            glUseProgram(bright);
            // The bright program has its own texOffset location, hence the switch to it before
            // this pass and back to `tap` after.
            pass(brightOffset, blurred, workA, 0.5f);
            glUseProgram(tap);
            // workA is both the source and p here; seven passes, an odd count, bring the result
            // back into workA.
            effect = &passes(workA, workA, workB, 7);
        } else {
            // Reads the blurred copy and works in its own pair of half-size targets; with four
            // passes the result is in halfB.
            effect = &passes(blurred, halfA, halfB, kBlurPasses);
        }

        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, kSize, kSize);
        glUseProgram(bloom ? sum : mix);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, scene.texture);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, effect->texture);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        // Waits until the GPU has finished, so the measured time includes the drawing and not just
        // the queuing of commands.
        glFinish();
    }
};

// Both sides must show the same picture, or the comparison means nothing.
bool samePicture(EngineSide& engine, HandSide& hand)
{
    std::vector<uint8_t> engineImage, handImage;
    benchgl::drawBothSides(kSize, engine, hand, engineImage, handImage);
    int differing = 0;
    int lit = 0;
    for (size_t i = 0; i < engineImage.size(); i += 4) {
        // Only red and green are compared, as the quads' colour has no blue. A difference of 2 in
        // 255 is accepted as rounding, 3 is not, and a pixel counts once even if both channels
        // differ.
        differing += std::abs(engineImage[i] - handImage[i]) > 2 || std::abs(engineImage[i + 1] - handImage[i + 1]) > 2;
        lit += engineImage[i] > 0 ? 1 : 0;
    }
    std::printf("  %d pixels differ between the two sides, %d lit\n", differing, lit);
    // Requiring lit pixels stops two blank pictures from passing as equal.
    return differing == 0 && lit > 0;
}

} // namespace

int main()
{
    // Declared before both sides, so it is destroyed after them and the context outlasts the
    // engine's objects.
    platform::gl::EglContext gl;
    if (!gl.create(kSize, kSize)) {
        std::fprintf(stderr, "no GL context\n");
        return 1;
    }
    EngineSide engine;
    if (!engine.start(kSize, kQuads, kQuad, &place)) {
        std::fprintf(stderr, "the device did not start\n");
        return 1;
    }
    HandSide hand;
    hand.start();

    // The quad count and size are written out in this title, so they need changing along with
    // kQuads and kSize.
    benchratio::header("bloom and blur frames of 50 quads at 256 x 256");
    engine.options.bloomFilter = true;
    hand.bloom = true;
    if (!samePicture(engine, hand))
        return 1;
    benchgl::compareFrames("bloom frame: renderer / hand-written GL", kFrames, engine, hand);

    // The engine's options and hand.bloom must be switched together, or the two sides draw
    // different effects and samePicture() ends the run with 1. Both take the pass count from
    // kBlurPasses.
    engine.options.bloomFilter = false;
    engine.options.blurAmount = 1.0f;
    engine.options.blurPassCount = kBlurPasses;
    hand.bloom = false;
    if (!samePicture(engine, hand))
        return 1;
    benchgl::compareFrames("blur frame: renderer / hand-written GL", kFrames, engine, hand);
    // Clears the global device and renderer pointers while `engine` is still alive; it is
    // destroyed only on leaving main.
    Orvex::setCurrentRenderSystem(nullptr, nullptr);
    return 0;
}
