// Textures and render targets of the OpenGL ES 2.0 device on Mesa, read back through
// framebuffers.
#include "DeviceFixture.h"

#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>

#include <vector>

using rendertest::DeviceFixture;

namespace {

using Pixel = std::array<uint8_t, 4>;

// Repeats the four bytes of `rgba` once per texel with no row padding, so 8x8 gives 256 bytes.
// Four-byte texels keep each row a multiple of 4 long, so the result suits uploads that take rows
// as aligned to 4.
std::vector<uint8_t> solidImage(int width, int height, const Pixel& rgba)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < width * height; ++i)
        bytes.insert(bytes.end(), rgba.begin(), rgba.end());
    return bytes;
}

} // namespace

using DeviceTextures = DeviceFixture;

// The filters and wrap mode are read back from GL for each flag set, then the same 8x8 texture is
// made with the static generation switch off and on. The switch has to be off on entry: the
// `plain` texture expects GL_LINEAR for the very flags that later give a mipmapping filter.
TEST_F(DeviceTextures, SamplerFromFlagsAndMipmapGenerationOnlyWhenSwitchedOn)
{
    struct Case {
        uint32_t flags;
        GLint minFilter;
        GLint magFilter;
        GLint wrap;
    };
    const Case cases[] = {
        {0, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE},
        {Render::TextureFlags::Linear | Render::TextureFlags::Repeat, GL_LINEAR, GL_LINEAR, GL_REPEAT},
        {Render::TextureFlags::Linear | Render::TextureFlags::Mipmaps, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR,
         GL_CLAMP_TO_EDGE},
        {Render::TextureFlags::Mipmaps, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE},
    };
    // ES 2.0 keeps sampling state in the texture object itself, so the parameters can be read
    // straight after createTexture, before any image is uploaded. One expected wrap value serves
    // both axes, since the flags do not tell S from T.
    for (const Case& c : cases) {
        const Render::TextureId id = device().createTexture(Render::kTexture2D, 4, 4, 1, c.flags);
        const uint32_t name = device().textureHandle(id);
        EXPECT_EQ(c.minFilter, textureParameter(GL_TEXTURE_2D, name, GL_TEXTURE_MIN_FILTER)) << c.flags;
        EXPECT_EQ(c.magFilter, textureParameter(GL_TEXTURE_2D, name, GL_TEXTURE_MAG_FILTER)) << c.flags;
        EXPECT_EQ(c.wrap, textureParameter(GL_TEXTURE_2D, name, GL_TEXTURE_WRAP_S)) << c.flags;
        EXPECT_EQ(c.wrap, textureParameter(GL_TEXTURE_2D, name, GL_TEXTURE_WRAP_T)) << c.flags;
    }

    // Flag 8 is dropped while generation is off: no mipmaps, no extra third.
    const std::vector<uint8_t> image = solidImage(8, 8, {10, 20, 30, 255});
    // Taken as a baseline because the four 4x4 textures of the loop are still alive and counted.
    // The later checks compare differences against it.
    const int64_t before = device().textureMemory();
    const Render::TextureId plain = device().createTexture(Render::kTexture2D, 8, 8, 1, 8 | 4);
    // 8 x 8 texels of 4 bytes, and nothing added for smaller levels.
    EXPECT_EQ(256, device().textureMemory() - before);
    device().uploadTexture(plain, 0, image.data());
    EXPECT_EQ(GL_LINEAR, textureParameter(GL_TEXTURE_2D, device().textureHandle(plain), GL_TEXTURE_MIN_FILTER));

    // The switch is read when the texture is created, so it must be on before createTexture: the
    // size counted straight afterwards already includes the smaller levels.
    Render::IDevice::mipmapGenerationEnabled = true;
    const Render::TextureId mipmapped = device().createTexture(Render::kTexture2D, 8, 8, 1, 8 | 4);
    // The mipmapped texture counts as four thirds of its base level in whole numbers: 256 * 4 / 3
    // = 341. Adding up the real levels would give 256 + 64 + 16 + 4 = 340, so this number pins the
    // rule of a third and not an exact sum. The first 256 is `plain`, which is still held.
    EXPECT_EQ(256 + 341, device().textureMemory() - before);
    // Only level 0 is supplied. The smaller levels have to come from the device, which is what the
    // read of level 3 below proves.
    device().uploadTexture(mipmapped, 0, image.data());
    const uint32_t name = device().textureHandle(mipmapped);
    EXPECT_EQ(GL_LINEAR_MIPMAP_LINEAR, textureParameter(GL_TEXTURE_2D, name, GL_TEXTURE_MIN_FILTER));
    // The generated 1x1 level holds the image's colour.
    GLuint framebuffer = 0;
    // Level 3 is the last one of an 8x8 texture (8, 4, 2, 1). Core ES 2.0 accepts only level 0 as
    // an attachment, so this read depends on the GL_OES_fbo_render_mipmap extension. The image has
    // a single colour, so averaging it down must give that colour exactly.
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 3);
    EXPECT_EQ((Pixel{10, 20, 30, 255}), pixelAt(0, 0));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    // The switch is static and would outlive this device, so it is turned off again for later
    // tests. The EXPECT checks above do not return on failure, so this line is reached even when
    // one of them fails.
    Render::IDevice::mipmapGenerationEnabled = false;

    // Compressed formats take flag 16 and never the extra third.
    EXPECT_EQ(0, device().createTexture(Render::kTexture2D, 4, 4, 23, 0));
    // Id 0 stands for a refused creation. An unknown texture target gets it just as format 23
    // without flags does above.
    EXPECT_EQ(0, device().createTexture(0x1234, 4, 4, 1, 0));
}

// Watches the batching from outside by taking one GL name between two creations. It relies on Mesa
// handing out rising names, and on no earlier texture having used up part of the device's first
// batch: otherwise one of the first sixteen would already come from a later batch.
TEST_F(DeviceTextures, NamesComeSixteenAtATime)
{
    // This creation has to come before glGenTextures below, since it is what makes the device
    // fetch its first sixteen names.
    const Render::TextureId first = device().createTexture(Render::kTexture2D, 1, 1, 1, 0);
    GLuint outside = 0;
    glGenTextures(1, &outside);
    // With the first name already in the list, the sixteen added by the loop make seventeen.
    // Indexes 0 to 15 are the first batch and index 16 opens the second.
    std::vector<uint32_t> names = {device().textureHandle(first)};
    for (int i = 0; i < 16; ++i)
        names.push_back(device().textureHandle(device().createTexture(Render::kTexture2D, 1, 1, 1, 0)));
    // The first sixteen were generated together before the outside name, the
    // seventeenth in a new batch after it.
    for (int i = 0; i < 16; ++i)
        EXPECT_LT(names[static_cast<size_t>(i)], outside) << i;
    EXPECT_GT(names[16], outside);
    glDeleteTextures(1, &outside);
}

TEST_F(DeviceTextures, RowsUploadStraightWhateverTheirAlignment)
{
    // 3x3 RGB: rows of 9 bytes padded to 12 as the bitmaps keep them.
    std::vector<uint8_t> padded;
    // Each texel carries its own position as x * 100 and y * 100, so a shifted or swapped read
    // shows up as a wrong colour. The 0xEE padding matches none of the expected channel values 0,
    // 100, 200 and 7.
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            padded.push_back(static_cast<uint8_t>(x * 100));
            padded.push_back(static_cast<uint8_t>(y * 100));
            padded.push_back(7);
        }
        padded.insert(padded.end(), {0xEE, 0xEE, 0xEE});
    }
    const Render::TextureId rgb = device().createTexture(Render::kTexture2D, 3, 3, 2, 0);
    // Deliberately leaves GL with another alignment than the padded rows need. At alignment 1 the
    // 9-byte rows would be taken as adjacent, and row 1 would begin in the padding of row 0. The
    // device must set the alignment itself, and the check after the upload expects 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    device().uploadTexture(rgb, 0, padded.data());
    EXPECT_EQ(4, glInteger(GL_UNPACK_ALIGNMENT));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ((Pixel{static_cast<uint8_t>(x * 100), static_cast<uint8_t>(y * 100), 7, 255}),
                      texturePixel(GL_TEXTURE_2D, device().textureHandle(rgb), x, y))
                << x << "," << y;

    // The same image tightly packed.
    std::vector<uint8_t> tight;
    // Of each 12 bytes the first 9 are texels and the last 3 padding, so 36 bytes become 27.
    for (size_t i = 0; i < padded.size(); ++i)
        if (i % 12 < 9)
            tight.push_back(padded[i]);
    const Render::TextureId packed = device().createTexture(Render::kTexture2D, 3, 3, 2, 0);
    // The last argument gives the row alignment of the source. With 1, row 1 starts at byte 9 and
    // texel (0,1) is {0, 100, 7}. Read as 4-aligned, it would start at byte 12 and give {100, 100,
    // 7}, which the second check below would catch.
    device().uploadTexture(packed, 0, tight.data(), 1);
    EXPECT_EQ((Pixel{200, 200, 7, 255}), texturePixel(GL_TEXTURE_2D, device().textureHandle(packed), 2, 2));
    EXPECT_EQ((Pixel{0, 100, 7, 255}), texturePixel(GL_TEXTURE_2D, device().textureHandle(packed), 0, 1));
}

TEST_F(DeviceTextures, RgbIsHeldAsRgbaOnTheSoftwareRasteriserWithTheSameColours)
{
    // llvmpipe converts an RGB texture inside every draw; the device widens it once at upload,
    // and counts the four bytes a texel it then holds.
    const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // The expected byte count holds only for this renderer, so the test stops on another one
    // instead of reporting a misleading size.
    ASSERT_NE(std::string::npos, renderer.find("llvmpipe")) << renderer;
    const std::vector<uint8_t> rgb = {1, 2, 3, 250, 251, 252, 0, 0, // row 0, padded to 8
                                      90, 0, 255, 17, 128, 64, 0, 0};
    const int64_t before = device().textureMemory();
    const Render::TextureId texture = device().createTexture(Render::kTexture2D, 2, 2, 2, 0);
    // 2 x 2 texels at 4 bytes each. At the 3 bytes of the source format it would be 12.
    EXPECT_EQ(16, device().textureMemory() - before);
    device().uploadTexture(texture, 0, rgb.data());
    EXPECT_EQ(GL_NO_ERROR, glGetError());
    const uint32_t name = device().textureHandle(texture);
    EXPECT_EQ((Pixel{1, 2, 3, 255}), texturePixel(GL_TEXTURE_2D, name, 0, 0));
    EXPECT_EQ((Pixel{250, 251, 252, 255}), texturePixel(GL_TEXTURE_2D, name, 1, 0));
    // Row 1 starts at byte 8. A widening loop that ignored the two padding bytes would start at
    // byte 6 and read {0, 0, 90} for this texel.
    EXPECT_EQ((Pixel{90, 0, 255, 255}), texturePixel(GL_TEXTURE_2D, name, 0, 1));
    EXPECT_EQ((Pixel{17, 128, 64, 255}), texturePixel(GL_TEXTURE_2D, name, 1, 1));
    // Destroying has to give back the same widened size that creation counted. If one side used 3
    // bytes a texel and the other 4, the total would drift with each texture.
    device().destroyTexture(texture);
    EXPECT_EQ(before, device().textureMemory());
}

TEST_F(DeviceTextures, SixteenBitFormatsKeepTheirHighByte)
{
    // 3x2 RGB with 16 bits per channel: rows of 18 bytes padded to 20.
    std::vector<uint16_t> rows;
    // Red is 0x10FF, 0x20FF and 0x30FF across a row. The low byte of 0xFF tells taking the high
    // byte from rounding: 0x10FF gives 0x10 by dropping the low byte, but 0x11 when scaled to 8
    // bits and rounded.
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x)
            rows.insert(rows.end(), {static_cast<uint16_t>(0x1000 * (x + 1) + 0xFF), static_cast<uint16_t>(0x8000),
                                     static_cast<uint16_t>(0x4000 * y)});
        // Nine 16-bit values make 18 bytes, and one more pads the row to 20. Its value is 0xFFFF
        // so that a row read from the wrong place shows up as full brightness.
        rows.push_back(0xFFFF);
    }
    const Render::TextureId rgb16 = device().createTexture(Render::kTexture2D, 3, 2, 18, 0);
    // The count follows the source format: 3 x 2 texels of 6 bytes, although only the high bytes
    // are kept. It is an absolute total, so no other texture may exist at this point.
    EXPECT_EQ(36, device().textureMemory());
    device().uploadTexture(rgb16, 0, rows.data());
    EXPECT_EQ(GL_NO_ERROR, glGetError());
    // The last texel of the second row: red 0x1000 * 3 + 0xFF keeps 0x30, green 0x8000 keeps 0x80
    // and blue 0x4000 * 1 keeps 0x40. The format has no alpha, so it reads as 255.
    EXPECT_EQ((Pixel{0x30, 0x80, 0x40, 255}), texturePixel(GL_TEXTURE_2D, device().textureHandle(rgb16), 2, 1));
    EXPECT_EQ((Pixel{0x10, 0x80, 0x00, 255}), texturePixel(GL_TEXTURE_2D, device().textureHandle(rgb16), 0, 0));

    // Four different high bytes, alpha included, so swapped channels or an alpha forced to 255
    // would fail.
    const std::vector<uint16_t> rgba16 = {0xFF00, 0x0100, 0x7F00, 0x8000};
    const Render::TextureId wide = device().createTexture(Render::kTexture2D, 1, 1, 19, 0);
    device().uploadTexture(wide, 0, rgba16.data());
    EXPECT_EQ((Pixel{0xFF, 0x01, 0x7F, 0x80}), texturePixel(GL_TEXTURE_2D, device().textureHandle(wide), 0, 0));
}

TEST_F(DeviceTextures, CompressedAndFloatFormatsUpload)
{
    // One DXT1 block: colour 0 pure red, every texel index 0.
    const uint8_t dxt1[8] = {0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0};
    // The compressed and float uploads are checked through glGetError alone. Compressed formats
    // are not colour-renderable, so their texels cannot be read back through a framebuffer.
    const Render::TextureId block = device().createTexture(Render::kTexture2D, 4, 4, 4, 0);
    device().uploadTexture(block, 0, dxt1);
    EXPECT_EQ(GL_NO_ERROR, glGetError());
    // A 4x4 image is a single DXT1 block of 8 bytes. The total is absolute and must be checked
    // before the next texture is created.
    EXPECT_EQ(8, device().textureMemory());

    // An ETC1 block of one base colour.
    const uint8_t etc1[8] = {0xF0, 0x00, 0x00, 0x02, 0, 0, 0, 0};
    const Render::TextureId etc = device().createTexture(Render::kTexture2D, 4, 4, 13, 0);
    device().uploadTexture(etc, 0, etc1);
    EXPECT_EQ(GL_NO_ERROR, glGetError());

    const float texel[4] = {0.5f, 1.0f, 0.0f, 1.0f};
    const Render::TextureId floats = device().createTexture(Render::kTexture2D, 1, 1, 15, 0);
    device().uploadTexture(floats, 0, texel);
    EXPECT_EQ(GL_NO_ERROR, glGetError());

    // Mesa has no PVRTC: the device decodes it. Four 4-bit blocks, A opaque green
    // (bit 15, green 31), B ignored, modulation 0.
    std::vector<uint8_t> pvrtc;
    // PVRTC blends the colours of neighbouring blocks and stores blocks in an interleaved order.
    // Four identical blocks make the result independent of both, so a single expected colour holds
    // for the whole image.
    for (int block = 0; block < 4; ++block)
        pvrtc.insert(pvrtc.end(), {0, 0, 0, 0, 0xE0, 0x83, 0x00, 0x80});
    const int64_t before = device().textureMemory();
    const Render::TextureId pvr = device().createTexture(Render::kTexture2D, 8, 8, 12, 0);
    // The count stays at the compressed size, four blocks of 8 bytes, although the device decodes
    // the image into larger texels for Mesa.
    EXPECT_EQ(32, device().textureMemory() - before);
    device().uploadTexture(pvr, 0, pvrtc.data());
    EXPECT_EQ(GL_NO_ERROR, glGetError());
    EXPECT_EQ((Pixel{0, 255, 0, 255}), texturePixel(GL_TEXTURE_2D, device().textureHandle(pvr), 5, 6));

    // Too small to hold a whole PVRTC image: refused, nothing read past the data.
    const Render::TextureId tiny = device().createTexture(Render::kTexture2D, 4, 4, 12, 0);
    // Started after createTexture, so the warning it finds comes from the upload. Creating the 4x4
    // texture is accepted, and the size is refused only when there is data to decode.
    testsupport::StdoutCapture capture;
    device().uploadTexture(tiny, 0, pvrtc.data());
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: !!! cannot decode a PVRTC texture of 4x4"));
}

// The upload call takes no face number, so the device has to remember per texture which face comes
// next. The seventh upload landing on the first face shows that this position wraps after six.
TEST_F(DeviceTextures, CubeFacesFillInOrderAndASeventhUploadWraps)
{
    const Pixel colours[7] = {{10, 0, 0, 255},  {20, 0, 0, 255}, {30, 0, 0, 255}, {40, 0, 0, 255},
                              {50, 0, 0, 255},  {60, 0, 0, 255}, {70, 0, 0, 255}};
    const Render::TextureId cube = device().createTexture(Render::kTextureCubeMap, 2, 2, 1, 4);
    for (const Pixel& colour : colours) {
        const std::vector<uint8_t> face = solidImage(2, 2, colour);
        device().uploadTexture(cube, 0, face.data());
    }
    const uint32_t name = device().textureHandle(cube);
    // The first face holds red 70 from the seventh upload, no longer the 10 of the first.
    EXPECT_EQ(colours[6], texturePixel(GL_TEXTURE_CUBE_MAP_POSITIVE_X, name, 1, 1));
    // Face 0 is left out because it was overwritten. The face targets are consecutive GL values
    // from GL_TEXTURE_CUBE_MAP_POSITIVE_X, so adding the index gives the face of the matching
    // upload.
    for (GLenum face = 1; face < 6; ++face)
        EXPECT_EQ(colours[face], texturePixel(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, name, 0, 0)) << face;
    EXPECT_EQ(GL_LINEAR, textureParameter(GL_TEXTURE_CUBE_MAP, name, GL_TEXTURE_MIN_FILTER));
}

TEST_F(DeviceTextures, StereoPairsBindTheCurrentEyesImage)
{
    const Render::TextureId pair = device().createTexture(Render::kTextureStereoPair, 2, 2, 1, 0);
    // One id stands for two images, each 2 x 2 x 4 = 16 bytes.
    EXPECT_EQ(32, device().textureMemory());
    const std::vector<uint8_t> left = solidImage(2, 2, {255, 0, 0, 255});
    const std::vector<uint8_t> right = solidImage(2, 2, {0, 0, 255, 255});
    // The two calls differ only in their data: the first upload fills the left image and the
    // second the right one, in the same way as the cube faces advance.
    device().uploadTexture(pair, 0, left.data());
    device().uploadTexture(pair, 0, right.data());

    // Writing the unit only changes the device's own record. The dirty bit is raised with it so
    // that bind looks at the units and passes the change to GL.
    device().textureUnits[1].texture = pair;
    device().dirty |= Render::kDirtyTextureUnits;
    ASSERT_TRUE(device().bind(Render::kDirtyTextureUnits));
    // GL_TEXTURE_BINDING_2D reports the active unit, so unit 1 is selected before the query
    // whatever unit bind left active.
    glActiveTexture(GL_TEXTURE1);
    const GLuint leftName = static_cast<GLuint>(glInteger(GL_TEXTURE_BINDING_2D));
    EXPECT_EQ(device().textureHandle(pair), leftName);
    EXPECT_EQ((Pixel{255, 0, 0, 255}), texturePixel(GL_TEXTURE_2D, leftName, 0, 0));

    device().setStereoEye(1);
    // The unit still names the same pair and only the eye has changed, so the units are marked
    // dirty again before the second bind.
    device().dirty |= Render::kDirtyTextureUnits;
    ASSERT_TRUE(device().bind(Render::kDirtyTextureUnits));
    glActiveTexture(GL_TEXTURE1);
    const GLuint rightName = static_cast<GLuint>(glInteger(GL_TEXTURE_BINDING_2D));
    EXPECT_NE(leftName, rightName);
    EXPECT_EQ((Pixel{0, 0, 255, 255}), texturePixel(GL_TEXTURE_2D, rightName, 1, 1));
    // Both eyes sample alike (the right one is not left on GL's mipmapping default).
    EXPECT_EQ(GL_NEAREST, textureParameter(GL_TEXTURE_2D, rightName, GL_TEXTURE_MIN_FILTER));
    device().setStereoEye(2);
}

TEST_F(DeviceTextures, SamplerOverridesAndDestroyingClearsTheUnits)
{
    const Render::TextureId texture = device().createTexture(Render::kTexture2D, 2, 2, 1, 0);
    const uint32_t name = device().textureHandle(texture);
    // The texture was created without flags, hence nearest and clamped. ES 2.0 has no sampler
    // objects, so a unit's sampler value has to be written into the texture's own parameters,
    // where the checks below find linear and repeat.
    device().textureUnits[3] = Render::TextureUnit{texture, 1 | 0x540};
    device().dirty |= Render::kDirtyTextureUnits;
    ASSERT_TRUE(device().bind(-1));
    // A bit mask with one bit per unit: unit 3 is 1 << 3 = 8.
    EXPECT_EQ(8u, device().boundTextureUnits);
    glActiveTexture(GL_TEXTURE3);
    EXPECT_EQ(static_cast<GLint>(name), glInteger(GL_TEXTURE_BINDING_2D));
    EXPECT_EQ(GL_LINEAR, textureParameter(GL_TEXTURE_2D, name, GL_TEXTURE_MAG_FILTER));
    EXPECT_EQ(GL_REPEAT, textureParameter(GL_TEXTURE_2D, name, GL_TEXTURE_WRAP_T));

    const int64_t before = device().textureMemory();
    // The texture is still bound to unit 3 when it is destroyed. The device has to clear its own
    // record as well as the GL binding, or a later bind would use an id that no longer exists.
    device().destroyTexture(texture);
    EXPECT_EQ(before - 16, device().textureMemory());
    EXPECT_EQ(0, device().textureUnits[3].texture);
    EXPECT_EQ(-1, device().textureUnits[3].sampler);
    glActiveTexture(GL_TEXTURE3);
    EXPECT_EQ(0, glInteger(GL_TEXTURE_BINDING_2D));
    // Queries on a destroyed id answer with zero and do not fail.
    EXPECT_EQ(0u, device().textureHandle(texture));
    EXPECT_EQ(0, device().textureWidth(texture));
    // A second destroy must not subtract the 16 bytes again, which the memory check below would
    // show.
    device().destroyTexture(texture); // ignored silently
    device().destroyTexture(0);
    EXPECT_EQ(before - 16, device().textureMemory());
    // The slot is reused.
    EXPECT_EQ(texture, device().createTexture(Render::kTexture2D, 5, 6, 17, 0));
    // An id held after its texture was destroyed can therefore name a new one. Size and format all
    // differ from the old 2x2 texture, so leftover values could not pass.
    EXPECT_EQ(5, device().textureWidth(texture));
    EXPECT_EQ(6, device().textureHeight(texture));
    EXPECT_EQ(17, device().textureFormat(texture));
}

using DeviceRenderTargets = DeviceFixture;

TEST_F(DeviceRenderTargets, ColourAndDepthTexturesMakeACompleteFramebufferThatResizes)
{
    const Render::TextureId colour = device().createTexture(Render::kTexture2D, 16, 16, 1, 0);
    const Render::TextureId depth = device().createTexture(Render::kTexture2D, 16, 16, 16, 0);
    // Capturing starts before the target is created, so a logged framebuffer status from creation
    // or resizing would break the check for empty output.
    testsupport::StdoutCapture capture;
    const Render::RenderTargetId target = device().createRenderTarget(colour, depth, 0);
    ASSERT_NE(0, target);
    // Creating a target must not leave its framebuffer bound.
    EXPECT_EQ(0, glInteger(GL_FRAMEBUFFER_BINDING));
    EXPECT_EQ(16, device().renderTargetWidth(target));
    EXPECT_EQ(colour, device().renderTargetColorTexture(target));
    EXPECT_EQ(depth, device().renderTargetDepthTexture(target));
    EXPECT_EQ(GL_NEAREST, textureParameter(GL_TEXTURE_2D, device().textureHandle(depth), GL_TEXTURE_MIN_FILTER));

    device().bindRenderTarget(target);
    EXPECT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE), glCheckFramebufferStatus(GL_FRAMEBUFFER));
    // Goes from the GL framebuffer name back to the device's id, the reverse of what
    // bindRenderTarget does.
    EXPECT_EQ(target, device().renderTargetForFramebuffer(static_cast<uint32_t>(glInteger(GL_FRAMEBUFFER_BINDING))));
    // No separate stencil was given: the 8 bits come from the depth texture, whose format packs
    // depth and stencil together.
    EXPECT_EQ(8, glInteger(GL_STENCIL_BITS));
    const float green[] = {0.0f, 1.0f, 0.0f, 1.0f};
    device().clear(Render::kClearColor | Render::kClearDepth | Render::kClearStencil, green, 1.0f, 0, 0, 0, 0, 0);
    EXPECT_EQ((Pixel{0, 255, 0, 255}), pixelAt(15, 15));

    // Resizes the attached textures while the target is bound and keeps their ids. ES 2.0 requires
    // attachments of equal size, so colour and depth have to change together for the framebuffer
    // to stay complete. The unequal 32 and 8 would expose swapped sides.
    device().resizeRenderTarget(target, 32, 8);
    EXPECT_EQ(32, device().renderTargetWidth(target));
    EXPECT_EQ(8, device().textureHeight(colour));
    EXPECT_EQ(32, device().textureWidth(depth));
    EXPECT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE), glCheckFramebufferStatus(GL_FRAMEBUFFER));
    device().clear(Render::kClearColor, green, 1.0f, 0, 0, 0, 0, 0);
    EXPECT_EQ((Pixel{0, 255, 0, 255}), pixelAt(31, 7));
    // Colour 32x8x4 and depth-stencil 32x8x4.
    EXPECT_EQ(2048, device().textureMemory());
    EXPECT_TRUE(capture.lines().empty()) << capture.text();

    device().destroyRenderTarget(target);
    // Destroying the bound target falls back to framebuffer 0.
    EXPECT_EQ(0, glInteger(GL_FRAMEBUFFER_BINDING));
    EXPECT_EQ(0, device().renderTargetWidth(target));
    EXPECT_EQ(32, device().textureWidth(colour)); // the textures stay with their owner
}

TEST_F(DeviceRenderTargets, PackedDepthStencilRenderbufferWhenDepthTexturesAreOff)
{
    Render::IDevice::supportsDepthTextures = false;
    const Render::TextureId colour = device().createTexture(Render::kTexture2D, 8, 8, 1, 0);
    // There is no depth texture, and the last argument asks the device for a depth buffer of its
    // own.
    const Render::RenderTargetId target = device().createRenderTarget(colour, 0, 1);
    device().bindRenderTarget(target);
    EXPECT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE), glCheckFramebufferStatus(GL_FRAMEBUFFER));
    GLint type = 0;
    // Asking about the stencil attachment, and for 24 depth bits below, shows that both are
    // supplied by a renderbuffer.
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    EXPECT_EQ(GL_RENDERBUFFER, type);
    EXPECT_EQ(24, glInteger(GL_DEPTH_BITS));

    // Depth testing works against it.
    device().clear(Render::kClearColor | Render::kClearDepth, nullptr, 0.0f, 0, 0, 0, 0, 0);
    // Depth was cleared to 0, the nearest value, so under GL's default GL_LESS no fragment of the
    // white quad can pass. The pixel keeps the clear colour, which is all zeros for a null colour.
    // Without a working depth buffer it would turn white.
    glEnable(GL_DEPTH_TEST);
    setUpQuad();
    useFlatProgram({1.0f, 1.0f, 1.0f, 1.0f});
    device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
    glDisable(GL_DEPTH_TEST);
    EXPECT_EQ((Pixel{0, 0, 0, 0}), pixelAt(4, 4));

    // The renderbuffer has to be given new storage along with the colour texture, or the sizes
    // would differ and the framebuffer would be incomplete.
    device().resizeRenderTarget(target, 4, 4);
    EXPECT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE), glCheckFramebufferStatus(GL_FRAMEBUFFER));
    device().bindRenderTarget(0);
    EXPECT_EQ(0, glInteger(GL_FRAMEBUFFER_BINDING));
}

TEST_F(DeviceRenderTargets, WrappingTheBoundFramebufferAndIncompleteStatus)
{
    // A target made from no textures takes its size from the current viewport, so the viewport
    // must be set before createRenderTarget.
    glViewport(0, 0, 40, 30);
    const Render::RenderTargetId wrap = device().createRenderTarget(0, 0, 0);
    EXPECT_EQ(40, device().renderTargetWidth(wrap));
    EXPECT_EQ(30, device().renderTargetHeight(wrap));
    EXPECT_EQ(wrap, device().renderTargetForFramebuffer(0));
    EXPECT_EQ(0, device().renderTargetForFramebuffer(12345));
    // Nothing is attached to the wrapped framebuffer, so only the recorded size changes.
    device().resizeRenderTarget(wrap, 64, 64);
    EXPECT_EQ(64, device().renderTargetWidth(wrap));
    device().bindRenderTarget(wrap);
    EXPECT_EQ(0, glInteger(GL_FRAMEBUFFER_BINDING));

    // Alpha-only textures cannot be rendered to: logged, and the target exists all the same.
    const Render::TextureId alpha = device().createTexture(Render::kTexture2D, 8, 8, 17, 0);
    testsupport::StdoutCapture capture;
    EXPECT_NE(0, device().createRenderTarget(alpha, 0, 0));
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Info: GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT")) << capture.text();
    // An unknown texture id is refused with 0, unlike the incomplete framebuffer above, which
    // still yields a target.
    EXPECT_EQ(0, device().createRenderTarget(99, 0, 0));
}

TEST_F(DeviceRenderTargets, CubeFacesAreAttachedOneByOne)
{
    const Render::TextureId cube = device().createTexture(Render::kTextureCubeMap, 4, 4, 1, 0);
    const Render::RenderTargetId target = device().createRenderTarget(cube, 0, 1);
    device().bindRenderTarget(target);
    for (int face = 0; face < 6; ++face) {
        // One framebuffer serves all six faces: attaching swaps its colour image, and the clear
        // that follows lands in that face alone.
        device().attachCubeFace(target, face);
        // Dividing by 255 makes the 8-bit store return face * 40 exactly. The largest value, 5 *
        // 40 = 200, still fits a byte.
        const float colour[] = {static_cast<float>(face) * 40.0f / 255.0f, 0.0f, 1.0f, 1.0f};
        device().clear(Render::kClearColor, colour, 1.0f, 0, 0, 0, 0, 0);
    }
    device().attachCubeFace(target, 6); // ignored
    device().bindRenderTarget(0);
    for (GLenum face = 0; face < 6; ++face)
        EXPECT_EQ((Pixel{static_cast<uint8_t>(face * 40), 0, 255, 255}),
                  texturePixel(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, device().textureHandle(cube), 2, 2))
            << face;
}
