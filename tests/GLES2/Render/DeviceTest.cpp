// The OpenGL ES 2.0 device on Mesa: capabilities, clearing, buffers, lazy binding and
// draw calls, checked through glGet and pixels read back.
#include "DeviceFixture.h"

#include "Orvex/EngineServices.h"
#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>

#include <thread>
#include <vector>

using rendertest::DeviceFixture;
using Render::OGL20::Device;

namespace {

// Needs a current context: glGetString returns null without one, and a std::string cannot be built
// from null.
std::string glText(GLenum name) { return reinterpret_cast<const char*>(glGetString(name)); }

// Channels are just 0 or 1, which convert exactly to the bytes 0 and 255 below, so pixels can be
// compared for equality without a tolerance.
const std::array<float, 4> kRed = {1.0f, 0.0f, 0.0f, 1.0f};
const std::array<float, 4> kGreen = {0.0f, 1.0f, 0.0f, 1.0f};
const std::array<float, 4> kBlue = {0.0f, 0.0f, 1.0f, 1.0f};
const std::array<uint8_t, 4> kRedPixel = {255, 0, 0, 255};
const std::array<uint8_t, 4> kGreenPixel = {0, 255, 0, 255};
const std::array<uint8_t, 4> kBluePixel = {0, 0, 255, 255};

} // namespace

using DeviceCapabilities = DeviceFixture;

TEST_F(DeviceCapabilities, LogsTheDriverAndSetsTheSwitchesFromItsExtensions)
{
    Device device;
    // Capturing starts before initialize, so the expected lines may be printed by either of the
    // two calls that follow.
    testsupport::StdoutCapture capture;
    ASSERT_EQ(1, device.initialize());
    device.queryCapabilities();

    EXPECT_TRUE(capture.hasLine("(GridalSDK) Info: Extensions : " + glText(GL_EXTENSIONS)));
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Info: Renderer   : " + glText(GL_RENDERER)));
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Info: Vendor     : " + glText(GL_VENDOR)));
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Info: Support NPOT : 1"));
    // The expected line is built from the context's own bit counts, so the test does not depend on
    // one framebuffer format.
    const std::string bits = "(GridalSDK) Info: Framebuffer bits : rgba(" + std::to_string(glInteger(GL_RED_BITS)) +
                             " " + std::to_string(glInteger(GL_GREEN_BITS)) + " " +
                             std::to_string(glInteger(GL_BLUE_BITS)) + " " + std::to_string(glInteger(GL_ALPHA_BITS)) +
                             ") depth(" + std::to_string(glInteger(GL_DEPTH_BITS)) + ") stencil(" +
                             std::to_string(glInteger(GL_STENCIL_BITS)) + ")";
    EXPECT_TRUE(capture.hasLine(bits)) << capture.text();

    // Mesa's llvmpipe offers every extension the device probes.
    EXPECT_TRUE(Device::hasExtension("GL_OES_depth_texture"));
    // This name is a prefix of GL_OES_depth_texture, found just above. A plain substring search of
    // the extension string would say yes here; the lookup has to match whole names.
    EXPECT_FALSE(Device::hasExtension("GL_OES_depth"));
    EXPECT_TRUE(Render::IDevice::supportsNonPowerOfTwo);
    EXPECT_TRUE(Render::IDevice::supportsPackedDepthStencil);
    EXPECT_TRUE(Render::IDevice::supportsDepthTextures);
    EXPECT_TRUE(Render::IDevice::supportsDepthCubeMaps);
    EXPECT_TRUE(Render::IDevice::supportsFloatTextures);
    EXPECT_FALSE(Render::IDevice::supportsShadowSamplers);
    EXPECT_FALSE(Render::IDevice::mipmapGenerationEnabled);
    // The driver's count is capped at 16: a driver reporting 32 units gives 16, one reporting 8
    // gives 8.
    EXPECT_EQ(std::min(16, glInteger(GL_MAX_TEXTURE_IMAGE_UNITS)), Render::IDevice::maxTextureUnits);
    EXPECT_EQ("#extension GL_OES_standard_derivatives : enable\n", Render::IDevice::fragmentPrelude);
    // GL starts this hint at GL_DONT_CARE, so GL_FASTEST shows that glHint was called.
    EXPECT_EQ(GL_FASTEST, glInteger(GL_GENERATE_MIPMAP_HINT));
}

TEST_F(DeviceCapabilities, DescriptionCarriesRevisionAndDriverAndTheVendorCanBeInjected)
{
    // Renderer, version and the closing line break are common to both expected descriptions. Just
    // the vendor field in front of them changes with the override.
    const std::string driver = glText(GL_RENDERER) + ";" + glText(GL_VERSION) + "\r\n";
    const std::string revision = std::to_string(Orvex::engineServices().revision());
    EXPECT_EQ(revision + ";" + glText(GL_VENDOR) + ";" + driver, device().description());

    // The override belongs to the class, not to one device. The description and the capability log
    // must both take it in place of GL_VENDOR, and querying the capabilities afterwards must not
    // put the driver's own string back.
    Device::setVendorOverride("Intel Inc.");
    EXPECT_EQ("Intel Inc.", Device::vendor());
    EXPECT_EQ(revision + ";Intel Inc.;" + driver, device().description());
    testsupport::StdoutCapture capture;
    device().queryCapabilities();
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Info: Vendor     : Intel Inc."));
}

TEST_F(DeviceCapabilities, MaterialCodesMapToGLAndUnknownCodesToInvalidEnum)
{
    // The two mappings number their codes separately: 5 is GL_INVERT as a stencil operation but
    // GL_LEQUAL as a comparison. Codes outside a mapping, here 6 and -1, give GL_INVALID_ENUM
    // instead of a neighbouring value.
    EXPECT_EQ(static_cast<uint32_t>(GL_REPLACE), Device::stencilOpToGL(2));
    EXPECT_EQ(static_cast<uint32_t>(GL_INVERT), Device::stencilOpToGL(5));
    EXPECT_EQ(static_cast<uint32_t>(GL_INVALID_ENUM), Device::stencilOpToGL(6));
    EXPECT_EQ(static_cast<uint32_t>(GL_LEQUAL), Device::compareFuncToGL(5));
    EXPECT_EQ(static_cast<uint32_t>(GL_GEQUAL), Device::compareFuncToGL(7));
    EXPECT_EQ(static_cast<uint32_t>(GL_INVALID_ENUM), Device::compareFuncToGL(-1));
}

using DeviceClear = DeviceFixture;

TEST_F(DeviceClear, ZeroSizeClearsAllAndARectangleOnlyItsScissor)
{
    // After the colour come the depth and stencil values, then x, y, width and height. All four
    // zero means the whole surface, checked at two opposite corners.
    device().clear(Render::kClearColor, kRed.data(), 1.0f, 0, 0, 0, 0, 0);
    EXPECT_EQ(kRedPixel, pixelAt(0, 0));
    EXPECT_EQ(kRedPixel, pixelAt(63, 63));

    // Width 0 with a height: still the whole surface, never a scissor.
    device().clear(Render::kClearColor, kBlue.data(), 1.0f, 0, 10, 10, 0, 20);
    EXPECT_EQ(kBluePixel, pixelAt(0, 0));

    // x and y 8 with size 8 cover pixels 8 to 15 on both axes, so 7 and 16 lie just outside and
    // keep the blue of the clear before.
    device().clear(Render::kClearColor, kGreen.data(), 1.0f, 0, 8, 8, 8, 8);
    EXPECT_EQ(kGreenPixel, pixelAt(8, 8));
    EXPECT_EQ(kGreenPixel, pixelAt(15, 15));
    EXPECT_EQ(kBluePixel, pixelAt(16, 16));
    EXPECT_EQ(kBluePixel, pixelAt(7, 7));
    // A scissor test left on would cut later clears and draws down to this rectangle.
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));

    // A null colour clears to transparent black.
    device().clear(Render::kClearColor, nullptr, 1.0f, 0, 0, 0, 0, 0);
    EXPECT_EQ((std::array<uint8_t, 4>{0, 0, 0, 0}), pixelAt(5, 5));
}

TEST_F(DeviceClear, DoubleResolutionFlagDoublesTheRectangle)
{
    clearTo(kRed);
    device().setFlags(1);
    EXPECT_EQ(1u, device().flags());
    // With the flag set, 4,4 sized 4 by 4 becomes 8,8 sized 8 by 8, which is pixels 8 to 15.
    // Without the doubling pixel 6 would be green, as it lies within 4 to 7, and 8 would stay red.
    device().clear(Render::kClearColor, kGreen.data(), 1.0f, 0, 4, 4, 4, 4);
    EXPECT_EQ(kGreenPixel, pixelAt(8, 8));
    EXPECT_EQ(kGreenPixel, pixelAt(15, 15));
    EXPECT_EQ(kRedPixel, pixelAt(6, 6));
    EXPECT_EQ(kRedPixel, pixelAt(16, 16));
}

TEST_F(DeviceClear, DepthAndStencilTakeTheirValues)
{
    // The colour bit is not given, so the null colour plays no part. OpenGL ES 2.0 cannot read
    // depth back through glReadPixels, so the test looks at the clear values, which stay in GL
    // state after the clear.
    device().clear(Render::kClearDepth | Render::kClearStencil, nullptr, 0.25f, 7, 0, 0, 0, 0);
    GLfloat depth = 0.0f;
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &depth);
    EXPECT_FLOAT_EQ(0.25f, depth);
    EXPECT_EQ(7, glInteger(GL_STENCIL_CLEAR_VALUE));
}

TEST_F(DeviceClear, ReadPixelsGivesRGBABytesAndStereoEyesMaskTheChannels)
{
    clearTo(kRed);
    std::vector<uint32_t> pixels(4, 0);
    ASSERT_TRUE(device().readPixels(0, 0, 2, 2, pixels.data()));
    // Looking at single bytes keeps the check independent of the machine's byte order. Four pixels
    // take 16 bytes: 0 and 1 are red and green of the first pixel, 15 is alpha of the last.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pixels.data());
    EXPECT_EQ(255, bytes[0]);
    EXPECT_EQ(0, bytes[1]);
    EXPECT_EQ(255, bytes[15]);
    EXPECT_FALSE(device().readPixels(0, 0, 2, 2, nullptr));

    struct Case {
        int32_t eye;
        int32_t currentEye;
        std::array<GLboolean, 4> mask;
    };
    // The fields are the eye asked for, the eye reported afterwards and the channels left open.
    // Eye 1 draws green and blue, eye 0 red, and 2 opens all three colours and reports eye 0.
    // Alpha is shut in all of them.
    const Case cases[] = {{1, 1, {GL_FALSE, GL_TRUE, GL_TRUE, GL_FALSE}},
                          {0, 0, {GL_TRUE, GL_FALSE, GL_FALSE, GL_FALSE}},
                          {2, 0, {GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE}}};
    for (const Case& c : cases) {
        // Starting from 1 each time means that the 0 expected for eyes 0 and 2 has to be set by
        // setStereoEye and cannot be left over from the case before.
        device().currentEye = 1;
        device().setStereoEye(c.eye);
        std::array<GLboolean, 4> mask{};
        glGetBooleanv(GL_COLOR_WRITEMASK, mask.data());
        EXPECT_EQ(c.mask, mask) << "eye " << c.eye;
        EXPECT_EQ(c.currentEye, device().stereoEye());
    }
    // Left eye draws red only: a white clear leaves green and blue of the red surface.
    device().setStereoEye(0);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(kRedPixel, pixelAt(3, 3));
    // Shutting alpha within an eye's pass keeps to that eye's channels; after the eyes, all three.
    std::array<GLboolean, 4> mask{};
    // Raw GL opens alpha behind the device's back. resetColorMask must then derive the mask from
    // the current eye: red stays open, alpha is shut, and green and blue are not opened.
    glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_TRUE);
    device().resetColorMask();
    glGetBooleanv(GL_COLOR_WRITEMASK, mask.data());
    EXPECT_EQ((std::array<GLboolean, 4>{GL_TRUE, GL_FALSE, GL_FALSE, GL_FALSE}), mask);
    // -1 ends the per-eye masking. The same reset now gives red, green and blue with alpha shut,
    // instead of the left eye's red alone.
    device().setStereoEye(-1);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    device().resetColorMask();
    glGetBooleanv(GL_COLOR_WRITEMASK, mask.data());
    EXPECT_EQ((std::array<GLboolean, 4>{GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE}), mask);
}

using DeviceBuffers = DeviceFixture;

TEST_F(DeviceBuffers, MemoryCountersAndDestroyingTwice)
{
    const std::vector<uint8_t> bytes(100, 1);
    const Render::BufferId vertices = device().createVertexBuffer(100, bytes.data(), false);
    // Null data is allowed and still reserves the 60 bytes, which count towards the memory total:
    // 100 + 60 = 160. The last argument asks for a buffer that is updated often, seen below as
    // GL_DYNAMIC_DRAW.
    const Render::BufferId indices = device().createIndexBuffer(60, nullptr, true);
    EXPECT_EQ(1, vertices);
    EXPECT_EQ(2, indices);
    EXPECT_EQ(160, device().bufferMemory());
    // The query reads whichever buffer is bound to the element array target, so it relies on
    // createIndexBuffer leaving the new buffer bound.
    EXPECT_EQ(GL_DYNAMIC_DRAW, [] {
        GLint usage = 0;
        glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
        return usage;
    }());

    device().destroyBuffer(vertices);
    EXPECT_EQ(60, device().bufferMemory());
    {
        // Three calls but two lines: the freed handle and the unknown 77 are reported, while 0,
        // which stands for no buffer, passes in silence.
        testsupport::StdoutCapture capture;
        device().destroyBuffer(vertices);
        device().destroyBuffer(0);
        device().destroyBuffer(77);
        const auto lines = capture.lines();
        ASSERT_EQ(2u, lines.size());
        EXPECT_EQ("(GridalSDK) Warning: !!! trying to destroy a buffer that is not valid", lines[0]);
    }
    // A refused destroy must not subtract the size a second time.
    EXPECT_EQ(60, device().bufferMemory());
    // The freed slot is taken again.
    EXPECT_EQ(vertices, device().createVertexBuffer(8, nullptr, false));
}

TEST_F(DeviceBuffers, DrawArraysBindsTheLayoutAndUpdatedDataIsDrawn)
{
    clearTo(kBlue);
    const Render::BufferId vertices = setUpQuad();
    const Render::ProgramId program = useFlatProgram(kGreen);
    device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
    EXPECT_EQ(kGreenPixel, pixelAt(1, 1));
    EXPECT_EQ(kGreenPixel, pixelAt(62, 62));

    const GLint location = glGetAttribLocation(device().nativeProgram(program), "position");
    GLint enabled = 0;
    glGetVertexAttribiv(static_cast<GLuint>(location), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(GL_TRUE, enabled);
    // The mask has one bit per attribute location, so location 0 gives 1 and location 2 gives 4.
    // Equality also shows that no other array is on.
    EXPECT_EQ(1u << location, device().enabledAttributes);
    // A successful draw clears the dirty bits it has dealt with. Whoever changes a binding
    // afterwards sets the matching bit again.
    EXPECT_EQ(0u, device().dirty);

    // Shrink the quad to the right half; the stream is re-bound because it is marked dirty.
    const float right[] = {0.0f, -1.0f, 1.0f, -1.0f, 1.0f, 1.0f, 0.0f, 1.0f};
    device().updateBuffer(vertices, 0, sizeof(right), right);
    device().dirty |= Render::kDirtyVertexStreams;
    const float red[] = {1.0f, 0.0f, 0.0f, 1.0f};
    device().setUniform(device().uniformLocation(program, "color"), Render::UniformTypes::Vec4, red, 1);
    device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
    // There is no clear between the two draws. x now runs from 0 to 1, so pixel 40 turns red,
    // while pixel 10 keeps the green of the first draw.
    EXPECT_EQ(kRedPixel, pixelAt(40, 10));
    EXPECT_EQ(kGreenPixel, pixelAt(10, 10));
}

// Unchanged program and attribute pointers are not given to GL again; a buffer deleted
// and made anew (GL may reuse its name) and GL calls made behind the device still draw right.
TEST_F(DeviceBuffers, SkippedRebindsNeverDrawFromStaleState)
{
    clearTo(kBlue);
    const Render::BufferId full = setUpQuad();
    const Render::ProgramId program = useFlatProgram(kGreen);
    device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
    EXPECT_EQ(kGreenPixel, pixelAt(60, 10));

    // The same program again and the same stream: the draw still happens.
    device().useProgram(program);
    device().dirty |= Render::kDirtyVertexStreams;
    // Cleared again so that green can come just from the draw that follows, not from the one
    // before.
    clearTo(kBlue);
    device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
    EXPECT_EQ(kGreenPixel, pixelAt(60, 10));

    // The buffer deleted and another made, most likely under the same GL name.
    device().destroyBuffer(full);
    const float left[] = {-1.0f, -1.0f, 0.0f, -1.0f, 0.0f, 1.0f, -1.0f, 1.0f};
    const Render::BufferId half = device().createVertexBuffer(sizeof(left), left, false);
    // If GL gives the new buffer the old name, name, offset 0 and stride 8 all equal the previous
    // stream. A cache comparing just these would skip the pointer call, although the buffer behind
    // it has been replaced.
    device().streams[0] = Render::VertexStream{half, 0, 8};
    device().dirty |= Render::kDirtyVertexStreams;
    clearTo(kBlue);
    device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
    EXPECT_EQ(kGreenPixel, pixelAt(10, 10));
    // The new quad ends at x = 0, so the right side must stay blue. Green here would mean that the
    // deleted full quad was still being drawn.
    EXPECT_EQ(kBluePixel, pixelAt(60, 10));

    // Someone else's GL calls, then the device told its cache no longer holds.
    glUseProgram(0);
    // All four points lie outside the clip range of -1 to 1, so a draw through this leftover
    // pointer would paint nothing. With no array buffer bound, GL takes the pointer as client
    // memory.
    const float nowhere[] = {5.0f, 5.0f, 6.0f, 5.0f, 6.0f, 6.0f, 5.0f, 6.0f};
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    const GLint location = glGetAttribLocation(device().nativeProgram(program), "position");
    glVertexAttribPointer(static_cast<GLuint>(location), 2, GL_FLOAT, GL_FALSE, 8, nowhere);
    // GL now has program 0 while the device last used this one. After the invalidation, useProgram
    // has to reach GL even though the handle has not changed. The layout and the streams are not
    // given again, so they survive the call.
    device().invalidateStateCache();
    device().useProgram(program);
    clearTo(kBlue);
    device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
    EXPECT_EQ(kGreenPixel, pixelAt(10, 10));
    EXPECT_EQ(kBluePixel, pixelAt(60, 10));

    // Someone else turns the array off: the device must turn it on again.
    glDisableVertexAttribArray(static_cast<GLuint>(location));
    device().invalidateStateCache();
    device().useProgram(program);
    clearTo(kBlue);
    device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
    EXPECT_EQ(kGreenPixel, pixelAt(10, 10));
}

// A draw with the program, layout and streams of the one before skips the layout's set-up;
// a change to any of them sets it up again.
TEST_F(DeviceBuffers, RepeatedDrawsSetTheLayoutUpAgainOnlyWhenSomethingChanged)
{
    // At stride 8 from 0 the full quad; at stride 16 from 0 its upper left triangle; at stride 8
    // from 64 the left half.
    const float points[] = {-1.0f, -1.0f, 1.0f,  -1.0f, 1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, 0.0f, 0.0f,
                            -1.0f, 1.0f,  0.0f,  0.0f,  -1.0f, -1.0f, 0.0f, -1.0f, 0.0f, 1.0f, -1.0f, 1.0f};
    // Called here for the layout it registers; its stream is replaced by the buffer below, which
    // holds 12 points of 8 bytes.
    setUpQuad();
    const Render::BufferId buffer = device().createVertexBuffer(sizeof(points), points, false);
    const int32_t positionOnly = device().currentLayout;
    const Render::ProgramId program = useFlatProgram(kGreen);
    struct Case {
        const char* what;
        Render::VertexStream stream;
        std::array<uint8_t, 4> lowerLeft, lowerRight, upperLeft;
    };
    // Stride 16 takes every second point: (-1,-1), (1,1), (-1,1), (-1,1). The fan's first triangle
    // is the upper left half and its second has no area. Offset 64 is 64 / 8 = point 8, where the
    // left half begins. The three sample pixels tell these shapes apart.
    const Case cases[] = {
        {"full quad", {buffer, 0, 8}, kGreenPixel, kGreenPixel, kGreenPixel},
        {"the same again", {buffer, 0, 8}, kGreenPixel, kGreenPixel, kGreenPixel},
        {"another stride", {buffer, 0, 16}, kBluePixel, kBluePixel, kGreenPixel},
        {"another offset", {buffer, 64, 8}, kGreenPixel, kBluePixel, kGreenPixel},
        {"back to the first", {buffer, 0, 8}, kGreenPixel, kGreenPixel, kGreenPixel},
    };
    for (const Case& c : cases) {
        device().useProgram(program);
        device().streams[0] = c.stream;
        // Marked in the repeated case too, so the device has to look at the stream and find by
        // comparison that nothing differs. Going back to the first stream checks that the
        // comparison is with the last draw, not with some earlier one.
        device().dirty |= Render::kDirtyVertexStreams;
        clearTo(kBlue);
        device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
        EXPECT_EQ(c.lowerLeft, pixelAt(6, 2)) << c.what;
        EXPECT_EQ(c.lowerRight, pixelAt(60, 4)) << c.what;
        EXPECT_EQ(c.upperLeft, pixelAt(4, 60)) << c.what;
    }

    // Another layout in between, taking a second array: going back turns that array off again.
    const Render::VertexAttribute pair[] = {Render::vertexAttribute("position", 1, 2, 0),
                                            Render::vertexAttribute("shade", 1, 1, 0)};
    const char* shaded = "attribute vec2 position;\nattribute float shade;\nvarying float v;\n"
                         "void main() { v = shade; gl_Position = vec4(position, 0.0, 1.0); }\n";
    const Render::ProgramId second =
        device().createProgram(shaded, 0, "varying float v;\nvoid main() { gl_FragColor = vec4(v, 0.0, 0.0, 1.0); }\n", 0, 0);
    // createProgram gives 0 on failure, and the checks below mean nothing without a working second
    // program.
    ASSERT_NE(0, second);
    device().useProgram(second);
    device().currentLayout = device().registerVertexLayout(2, pair);
    device().dirty |= Render::kDirtyVertexStreams;
    clearTo(kBlue);
    device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
    EXPECT_EQ(0u, device().dirty & Render::kDirtyVertexStreams);
    // The linker picks the locations, so the test counts the bits instead of expecting fixed ones.
    EXPECT_EQ(2, __builtin_popcount(device().enabledAttributes));
    device().useProgram(program);
    // The test sets no dirty bit here. The change of program and layout must be enough for the
    // device to set up the arrays again.
    device().currentLayout = positionOnly;
    clearTo(kBlue);
    device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
    EXPECT_EQ(kGreenPixel, pixelAt(60, 4));
    EXPECT_EQ(1, __builtin_popcount(device().enabledAttributes));
    // Compares the device's mask with GL location by location. That catches an array left on
    // without its bit as well as a bit whose array is off.
    for (GLuint i = 0; i < 16; ++i) {
        GLint enabled = 0;
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        EXPECT_EQ((device().enabledAttributes >> i) & 1u, static_cast<uint32_t>(enabled)) << i;
    }

    // The program deleted and another made in its slot with "position" at another location:
    // the same handle, layout and stream, yet the pointer must go to the new location.
    const Render::VertexAttribute both[] = {Render::vertexAttribute("first", 1, 1, 0),
                                            Render::vertexAttribute("position", 1, 2, 0)};
    // This layout names both attributes so that it serves both programs: the old one has just
    // \"position\" and takes the layout with an unused entry, the remade one uses the two.
    device().currentLayout = device().registerVertexLayout(2, both);
    device().streams[0] = Render::VertexStream{buffer, 0, 8};
    device().dirty |= Render::kDirtyVertexStreams;
    // This draw makes program, layout and stream the last ones used. After the remake all three
    // compare equal, which is the case under test.
    device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
    // Has to be read before the delete, while the handle still leads to the old GL program.
    const GLint oldLocation = glGetAttribLocation(device().nativeProgram(program), "position");
    device().deleteProgram(program);
    // step(1e9, first) is 0 for the small values in the buffer, so w stays 1.0 and the shape is
    // unchanged. The term is there so that \"first\" counts as used; the linker may drop an unused
    // attribute, and \"position\" could then keep its old location.
    const char* moved = "attribute float first;\nattribute vec2 position;\n"
                        "void main() { gl_Position = vec4(position, 0.0, 1.0 + step(1e9, first)); }\n";
    const Render::ProgramId remade = device().createProgram(moved, 0, rendertest::kFlatFragment, 0, 0);
    // Together with the location check below this is a precondition: with a new handle or the same
    // location, a device that wrongly skipped the set-up could still pass.
    ASSERT_EQ(program, remade);
    const GLint location = glGetAttribLocation(device().nativeProgram(remade), "position");
    ASSERT_NE(oldLocation, location);
    device().useProgram(remade);
    // Uniforms belong to the program and start at zero after linking, so the green given to the
    // old program is gone.
    device().setUniform(device().uniformLocation(remade, "color"), Render::UniformTypes::Vec4, kGreen.data(), 1);
    clearTo(kBlue);
    device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
    EXPECT_EQ(kGreenPixel, pixelAt(60, 4));
    EXPECT_NE(0u, device().enabledAttributes & (1u << location));
}

TEST_F(DeviceBuffers, DrawElementsChecksTheIndexRangeOfBothIndexSizes)
{
    setUpQuad();
    useFlatProgram(kGreen);
    // 500 16-bit indices: the quad's two triangles again and again.
    std::vector<uint16_t> shorts(500);
    const uint16_t pattern[] = {0, 1, 2, 0, 2, 3};
    for (size_t i = 0; i < shorts.size(); ++i)
        shorts[i] = pattern[i % 6];
    device().indexBuffer = device().createIndexBuffer(1000, shorts.data(), false);
    device().dirty |= Render::kDirtyIndexBuffer;

    clearTo(kBlue);
    {
        testsupport::StdoutCapture capture;
        // 501 indices of 2 bytes need 1002 bytes, but the buffer holds 1000. The draw is dropped
        // as a whole, not shortened, so the surface stays blue.
        device().drawElements(GL_TRIANGLES, 0, 501);
        EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: bad stuff are bound to happen !"));
    }
    EXPECT_EQ(kBluePixel, pixelAt(32, 32));
    {
        testsupport::StdoutCapture capture;
        device().drawElements(GL_TRIANGLES, 0, 500);
        // The start counts in indices, not bytes: 494 + 6 = 500 ends exactly at the last one, so
        // the limit itself must pass without a warning.
        device().drawElements(GL_TRIANGLES, 494, 6);
        EXPECT_TRUE(capture.lines().empty()) << capture.text();
    }
    EXPECT_EQ(kGreenPixel, pixelAt(32, 32));
    EXPECT_EQ(GL_NO_ERROR, glGetError());

    // 32-bit indices over the same 1000 bytes: 250 fit, 251 do not.
    std::vector<uint32_t> ints(250);
    for (size_t i = 0; i < ints.size(); ++i)
        ints[i] = pattern[i % 6];
    device().indexBuffer = device().createIndexBuffer(1000, ints.data(), false);
    // Selects 32-bit indices. It is set apart from the buffer, so it has to be changed along with
    // it: the range check and the draw both depend on the index size.
    device().indexType = 2;
    device().dirty |= Render::kDirtyIndexBuffer;
    clearTo(kBlue);
    {
        testsupport::StdoutCapture capture;
        // The count alone would fit, but 1 + 250 = 251 indices need 1004 bytes. The start must be
        // part of the check.
        device().drawElements(GL_TRIANGLES, 1, 250);
        EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: bad stuff are bound to happen !"));
    }
    EXPECT_EQ(kBluePixel, pixelAt(32, 32));
    // 246 is 41 times the pattern of 6, so the draw ends on a whole quad, well inside the 250 that
    // fit.
    device().drawElements(GL_TRIANGLES, 0, 246);
    EXPECT_EQ(kGreenPixel, pixelAt(32, 32));

    // A driver without 32-bit indices draws nothing with them.
    Render::IDevice::extensionNames.erase("GL_OES_element_index_uint");
    clearTo(kBlue);
    {
        testsupport::StdoutCapture capture;
        device().drawElements(GL_TRIANGLES, 0, 6);
        EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: 32-bit indices are not supported by this driver"));
    }
    EXPECT_EQ(kBluePixel, pixelAt(32, 32));
}

TEST_F(DeviceBuffers, BindRefusesInvalidBuffersAndLayoutsTheProgramCannotTake)
{
    setUpQuad();
    useFlatProgram(kGreen);
    clearTo(kBlue);

    // An index buffer that names no buffer.
    device().indexBuffer = 99;
    device().dirty |= Render::kDirtyIndexBuffer;
    {
        testsupport::StdoutCapture capture;
        device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
        EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: !!! trying to bind a buffer that is no valid"));
    }
    EXPECT_EQ(kBluePixel, pixelAt(32, 32));
    // A refused bind leaves its bit set, so the next draw tries again instead of taking the bad
    // buffer as bound.
    EXPECT_NE(0u, device().dirty & Render::kDirtyIndexBuffer);
    // 0 is valid here and means no index buffer. For the stream below it is an error, because the
    // layout has to read from somewhere.
    device().indexBuffer = 0;

    // A stream without a buffer.
    const Render::BufferId quad = device().streams[0].buffer;
    device().streams[0].buffer = 0;
    {
        testsupport::StdoutCapture capture;
        device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
        EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: !!! trying to bind a buffer that is no valid"));
        EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: !!! no valid vertex layout !!!"));
    }
    EXPECT_EQ(kBluePixel, pixelAt(32, 32));
    device().streams[0].buffer = quad;

    // A layout without the program's "position".
    Render::VertexAttribute other;
    // Attributes are matched to the program by name. The layout itself registers without trouble;
    // it is the draw that finds nothing to feed \"position\".
    other.name = "normal";
    other.type = 4;
    other.components = 3;
    const int32_t positionLayout = device().currentLayout;
    device().currentLayout = device().registerVertexLayout(1, &other);
    device().dirty |= Render::kDirtyVertexStreams;
    {
        testsupport::StdoutCapture capture;
        device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
        EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: !!! no valid vertex layout !!!"));
    }
    EXPECT_EQ(kBluePixel, pixelAt(32, 32));

    // Back to a layout it takes: the draw happens.
    device().currentLayout = positionLayout;
    device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
    EXPECT_EQ(kGreenPixel, pixelAt(32, 32));
}

TEST_F(DeviceBuffers, UnbindDropsEveryBinding)
{
    setUpQuad();
    const Render::ProgramId program = useFlatProgram(kGreen);
    const Render::TextureId texture = device().createTexture(Render::kTexture2D, 1, 1, 1, 0);
    // Unit 2 is used so that the mask expected below is 1 << 2 = 4, which cannot be confused with
    // a count of units.
    device().textureUnits[2].texture = texture;
    device().dirty |= Render::kDirtyTextureUnits;
    device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
    EXPECT_EQ(static_cast<GLint>(device().nativeProgram(program)), glInteger(GL_CURRENT_PROGRAM));
    EXPECT_EQ(4u, device().boundTextureUnits);

    device().unbind();
    EXPECT_EQ(0, glInteger(GL_CURRENT_PROGRAM));
    EXPECT_EQ(0, glInteger(GL_ARRAY_BUFFER_BINDING));
    EXPECT_EQ(0, glInteger(GL_ELEMENT_ARRAY_BUFFER_BINDING));
    EXPECT_EQ(0u, device().enabledAttributes);
    EXPECT_EQ(0u, device().boundTextureUnits);
    // unbind also resets the fields that callers fill in, not just the GL state. Layout, textures
    // and program have to be given again before the next draw.
    EXPECT_EQ(0, device().currentLayout);
    EXPECT_EQ(0, device().textureUnits[2].texture);
    // The 2D binding is reported for the active unit, so unit 2 has to be made active first or the
    // query would say nothing about it.
    glActiveTexture(GL_TEXTURE2);
    EXPECT_EQ(0, glInteger(GL_TEXTURE_BINDING_2D));
    for (GLuint i = 0; i < 16; ++i) {
        // Starts at 1 so that a query that writes nothing cannot pass for a disabled array.
        GLint enabled = 1;
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        EXPECT_EQ(GL_FALSE, enabled) << i;
    }
}

TEST_F(DeviceBuffers, CreatingObjectsBetweenDrawsKeepsTheBoundState)
{
    setUpQuad();
    // Samples one fixed point of a 1 by 1 texture, so the whole quad takes a single colour and a
    // pixel tells which texture was bound.
    const char* sampled = "uniform sampler2D tex; void main() { gl_FragColor = texture2D(tex, vec2(0.5)); }\n";
    const Render::ProgramId program = device().createProgram(rendertest::kFlatVertex, 0, sampled, 0, 0);
    device().useProgram(program);
    device().setSampler(device().samplerIndex(program, "tex"), 0);
    const uint8_t red[4] = {255, 0, 0, 255};
    const uint8_t green[4] = {0, 255, 0, 255};
    const Render::TextureId first = device().createTexture(Render::kTexture2D, 1, 1, 1, 0);
    device().uploadTexture(first, 0, red);
    const uint16_t quad[] = {0, 1, 2, 0, 2, 3};
    device().indexBuffer = device().createIndexBuffer(sizeof(quad), quad, false);
    device().textureUnits[0].texture = first;
    device().dirty |= Render::kDirtyTextureUnits | Render::kDirtyIndexBuffer;
    clearTo(kBlue);
    device().drawElements(GL_TRIANGLES, 0, 6);
    EXPECT_EQ(kRedPixel, pixelAt(60, 60));

    // A texture upload and an index buffer made now rebind GL objects behind the draw
    // state; the next draw still uses the texture and indices it was given.
    const Render::TextureId second = device().createTexture(Render::kTexture2D, 1, 1, 1, 0);
    device().uploadTexture(second, 0, green);
    // Draws the triangle 0, 1, 2 twice and leaves out 0, 2, 3. The buffer is not assigned to the
    // device, so if its binding leaked into the next draw, the upper left pixel (2, 60) would stay
    // blue. A leaked texture would show as green.
    const uint16_t lowerHalf[] = {0, 1, 2, 0, 1, 2};
    device().createIndexBuffer(sizeof(lowerHalf), lowerHalf, false);
    clearTo(kBlue);
    device().drawElements(GL_TRIANGLES, 0, 6);
    EXPECT_EQ(kRedPixel, pixelAt(60, 60));
    EXPECT_EQ(kRedPixel, pixelAt(2, 60));

    // Forgetting the texture units unbinds them on the next bind.
    device().invalidateStateCache();
    // Unlike the layout and the streams, the texture units are emptied by the invalidation, so
    // callers have to set their textures again.
    EXPECT_EQ(0, device().textureUnits[0].texture);
    ASSERT_TRUE(device().bind(-1));
    // The handle in the unit is already 0, but GL still holds the texture until this bind. Both
    // the mask and GL's own binding are checked.
    EXPECT_EQ(0u, device().boundTextureUnits);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(0, glInteger(GL_TEXTURE_BINDING_2D));
}

// While the engine's device waits for a late GL context, a thread preparing an image gets the
// device's answer once it is built, never the default that is about to change (the checker
// under TSan sees an unordered read otherwise).
TEST(DeviceCapabilityLatch, AnImageThreadWaitsForTheDevicesAnswer)
{
    // The switch is static and shared by the whole process, so its value is kept and put back at
    // the end for the tests that follow.
    const bool saved = Render::IDevice::supportsNonPowerOfTwo;
    Render::IDevice::supportsNonPowerOfTwo = false;
    // Set before the thread starts, so the thread cannot find the answer marked as known while it
    // is still the false written above.
    Render::IDevice::setCapabilitiesPending(true);
    bool answer = false;
    std::thread imageThread([&answer] { answer = Render::IDevice::nonPowerOfTwoTextures(); });
    // The value must be written before pending is cleared. In the other order the thread could
    // wake and read the old false. It may ask before or after these two lines, and both ways it
    // has to get true.
    Render::IDevice::supportsNonPowerOfTwo = true;
    Render::IDevice::setCapabilitiesPending(false);
    // The join must come before answer is read, as the thread writes it without a lock.
    imageThread.join();
    EXPECT_TRUE(answer);
    // Known: answered at once.
    EXPECT_TRUE(Render::IDevice::nonPowerOfTwoTextures());
    Render::IDevice::supportsNonPowerOfTwo = saved;
}
