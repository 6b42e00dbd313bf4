// What the device interface itself does, without GL: the vertex-layout registry, the
// format size rules, bitmap format mapping and the defaults of optional operations.
#include "Render/IDevice.h"
#include "support/BareDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using BareDevice = testsupport::BareDevice;

// Fills in every field the registry compares, with stream fixed at 0, so two attributes differ
// only where a test makes them differ.
Render::VertexAttribute attribute(const std::string& name, int32_t type, int32_t components, int32_t offset)
{
    Render::VertexAttribute a;
    a.name = name;
    a.type = type;
    a.stream = 0;
    a.components = components;
    a.offset = offset;
    return a;
}

} // namespace

TEST(VertexLayoutRegistry, SameListGivesSameIdAndAnyDifferenceANewOne)
{
    BareDevice device;
    const std::vector<Render::VertexAttribute> list = {attribute("position", 1, 3, 0),
                                                       attribute("texcoord", 2, 2, 12)};
    // Ids count up from 1, which leaves 0 free to mean that a layout was refused.
    const int32_t id = device.registerVertexLayout(2, list.data());
    EXPECT_EQ(1, id);
    EXPECT_EQ(id, device.registerVertexLayout(2, list.data()));

    // Each field takes part in the comparison.
    std::vector<std::vector<Render::VertexAttribute>> variants(5, list);
    // Each variant changes one field of the second attribute, so a comparison that stopped after
    // the first attribute would wrongly find the original layout.
    variants[0][1].name = "uv";
    variants[1][1].type = 32;
    variants[2][1].stream = 1;
    variants[3][1].components = 3;
    variants[4][1].offset = 16;
    // Variants 0 to 4 get ids 2 to 6: each must differ from the original and from the variants
    // registered before it.
    for (size_t i = 0; i < variants.size(); ++i)
        EXPECT_EQ(static_cast<int32_t>(i) + 2, device.registerVertexLayout(2, variants[i].data())) << i;
    // A prefix of a registered layout is a layout of its own.
    EXPECT_EQ(7, device.registerVertexLayout(1, list.data()));
    // One original, five variants and one prefix; the repeated registration added nothing.
    EXPECT_EQ(7, device.vertexLayoutCount());
}

TEST(VertexLayoutRegistry, LimitsOfCountAndRegistry)
{
    BareDevice device;
    std::vector<Render::VertexAttribute> seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen.push_back(attribute("a" + std::to_string(i), 1, 1, i * 4));
    // Sixteen attributes are the most a layout may have. The refused call uses up no id, as the
    // next one still gets 1.
    EXPECT_EQ(0, device.registerVertexLayout(17, seventeen.data()));
    EXPECT_EQ(1, device.registerVertexLayout(16, seventeen.data()));

    // An empty layout is found again rather than registered twice.
    EXPECT_EQ(2, device.registerVertexLayout(0, nullptr));
    // With a count of 0 the list may be null, as there is nothing to read.
    EXPECT_EQ(2, device.registerVertexLayout(0, nullptr));

    // Two ids are taken already, so thirty more fill the registry's 32 places. The loop index
    // doubles as the offset, which makes each layout a new one.
    for (int i = 3; i <= 32; ++i) {
        const Render::VertexAttribute one = attribute("p", 1, 3, i);
        EXPECT_EQ(i, device.registerVertexLayout(1, &one));
    }
    // Full: even a layout that is already registered gives 0.
    const Render::VertexAttribute fresh = attribute("p", 1, 3, 100);
    // The check for a full registry comes before the search for an equal layout. Callers therefore
    // have to keep the ids they were given and cannot ask for them again later.
    EXPECT_EQ(0, device.registerVertexLayout(1, &fresh));
    EXPECT_EQ(0, device.registerVertexLayout(16, seventeen.data()));
    EXPECT_EQ(0, device.registerVertexLayout(0, nullptr));
}

TEST(DeviceFormats, TextureByteSizeByFormat)
{
    struct Case {
        Render::PixelFormat format;
        int32_t width;
        int32_t height;
        int64_t bytes;
    };
    // Plain formats cost width x height x bytes per texel: 10 x 3 at 4 bytes is 120. Block formats
    // count 4 x 4 blocks and at least one: format 4 takes 8 bytes for 3 x 3, and format 5 takes 4
    // x 8 = 32 for 8 x 8. Formats 8, 0 and 23 have no size and give 0.
    const Case cases[] = {
        {1, 10, 3, 120},   {16, 10, 3, 120},  {2, 10, 3, 90},   {3, 10, 3, 60},     {20, 10, 3, 60},
        {22, 10, 3, 60},   {17, 10, 3, 30},   {21, 10, 3, 30},  {18, 10, 3, 180},   {14, 10, 3, 240},
        {19, 10, 3, 240},  {15, 10, 3, 480},  {4, 3, 3, 8},     {4, 6, 6, 8},       {5, 8, 8, 32},
        {6, 3, 3, 16},     {7, 8, 4, 32},     {9, 256, 256, 16384}, {11, 16, 8, 32}, {10, 16, 8, 64},
        {12, 16, 8, 64},   {13, 4, 4, 8},     {8, 64, 64, 0},   {0, 64, 64, 0},     {23, 64, 64, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bytes, Render::IDevice::textureByteSize(c.format, c.width, c.height))
            << "format " << c.format << " " << c.width << "x" << c.height;
}

TEST(DeviceFormats, PixelFormatForBitmapByCodeThenByBitsPerPixel)
{
    // Pairs of bitmap code and expected pixel format. All are asked with 32 bits per pixel, which
    // alone would give format 1, so the result shows that the code takes precedence.
    const int32_t mapped[][2] = {{3, 13}, {4, 9},   {5, 10},  {6, 4},   {7, 5},   {8, 11},
                                 {9, 12}, {10, 18}, {11, 19}, {17, 20}, {18, 21}, {19, 22}};
    for (const auto& m : mapped)
        EXPECT_EQ(m[1], Render::IDevice::pixelFormatForBitmap(m[0], 32)) << "code " << m[0];

    // Other codes (the plain and float formats 12-16 among them) go by bits per pixel.
    const int32_t byBits[][3] = {{1, 24, 2}, {2, 32, 1}, {12, 8, 17}, {13, 8, 17}, {15, 32, 1},
                                 {16, 64, 2}, {14, 16, 3}, {0, 48, 2}};
    // Each row is code, bits per pixel, expected format: 8 bits give 17, 16 give 3 and 32 give 1.
    // The depths 24, 48 and 64 all give 2.
    for (const auto& b : byBits)
        EXPECT_EQ(b[2], Render::IDevice::pixelFormatForBitmap(b[0], b[1])) << "code " << b[0] << " bpp " << b[1];
}

TEST(DeviceDefaults, OptionalOperationsKeepTheirBaseBehaviour)
{
    BareDevice device;
    EXPECT_EQ("Gridal::Device\n", device.description());
    EXPECT_EQ(1, device.initialize());
    uint32_t pixel = 0;
    EXPECT_FALSE(device.readPixels(0, 0, 1, 1, &pixel));
    EXPECT_EQ(-1, device.groupUniformLocation(0, "u"));
    // The base class builds no program and answers 0; a device that can draw has to override this.
    EXPECT_EQ(0, device.createProgram("", 0, "", 0, 1));
    EXPECT_EQ(1, device.indexType);
    EXPECT_EQ(0u, device.dirty);
    // stereoEye() reports whatever currentEye holds, so setting the field is enough to switch
    // eyes.
    device.currentEye = 1;
    EXPECT_EQ(1, device.stereoEye());
    // Construction restores the class-wide defaults.
    Render::IDevice::supportsNonPowerOfTwo = true;
    // Both switches are first set to the opposite of their defaults, so the checks pass only if
    // the constructor writes them. It follows that settings made before a device is built are
    // lost, and that building a second device resets them for the first.
    Render::IDevice::supportsPackedDepthStencil = false;
    BareDevice fresh;
    EXPECT_FALSE(Render::IDevice::supportsNonPowerOfTwo);
    EXPECT_TRUE(Render::IDevice::supportsPackedDepthStencil);
    EXPECT_FALSE(Render::IDevice::mipmapGenerationEnabled);
    EXPECT_TRUE(Render::IDevice::saveRestoreRenderState);
}
