// PVRTC decoding for drivers without PVRTC: colours, modulation modes, block order and
// the blending across block centres (wrapping at the edges).
#include "Render/OpenGL2.0/PvrtcDecoder.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using Render::OGL20::PvrtcDecoder;

namespace {

using Pixel = std::array<int, 4>;

int bits5To8(int v) { return (v << 3) | (v >> 2); }

// Colour word of opaque colours: A as 5-5-4 bits in the low half, B as 5-5-5 in the high half.
uint32_t opaqueColours(int ar, int ag, int ab4, int br, int bg, int bb, bool modeBit)
{
    return 0x8000u | (uint32_t(ar) << 10) | (uint32_t(ag) << 5) | (uint32_t(ab4) << 1) | (modeBit ? 1u : 0u) |
           0x80000000u | (uint32_t(br) << 26) | (uint32_t(bg) << 21) | (uint32_t(bb) << 16);
}

void putBlock(std::vector<uint8_t>& data, size_t index, uint32_t modulation, uint32_t colours)
{
    for (int i = 0; i < 4; ++i) {
        data[index * 8 + static_cast<size_t>(i)] = static_cast<uint8_t>(modulation >> (8 * i));
        data[index * 8 + 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(colours >> (8 * i));
    }
}

std::vector<uint8_t> uniform(size_t blocks, uint32_t modulation, uint32_t colours)
{
    std::vector<uint8_t> data(blocks * 8);
    for (size_t i = 0; i < blocks; ++i)
        putBlock(data, i, modulation, colours);
    return data;
}

Pixel at(const std::vector<uint8_t>& rgba, int width, int x, int y)
{
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

} // namespace

TEST(PvrtcDecoder, FourBitModulationWeightsAndPunchThrough)
{
    struct Case {
        uint32_t modulation;
        bool modeBit;
        Pixel expected;
    };
    // A red, B blue; weights 0, 3/8, 5/8, 1 or, in punch-through mode, 0, 1/2, 1/2 transparent, 1.
    const Case cases[] = {
        {0x00000000, false, {255, 0, 0, 255}}, {0xFFFFFFFF, false, {0, 0, 255, 255}},
        {0x55555555, false, {159, 0, 96, 255}}, {0xAAAAAAAA, false, {96, 0, 159, 255}},
        {0x55555555, true, {128, 0, 128, 255}}, {0xAAAAAAAA, true, {128, 0, 128, 0}},
        {0xFFFFFFFF, true, {0, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> data = uniform(4, c.modulation, opaqueColours(31, 0, 0, 0, 0, 31, c.modeBit));
        std::vector<uint8_t> rgba;
        ASSERT_TRUE(PvrtcDecoder::decode(data.data(), data.size(), 8, 8, false, rgba));
        ASSERT_EQ(256u, rgba.size());
        for (int y = 0; y < 8; y += 3)
            for (int x = 0; x < 8; x += 3)
                EXPECT_EQ(c.expected, at(rgba, 8, x, y)) << std::hex << c.modulation << " mode " << c.modeBit;
    }
}

TEST(PvrtcDecoder, ColoursBlendBetweenBlockCentresInMortonOrder)
{
    // 16x8 at 4 bits: 4x2 blocks. Block (bx, by) has A red 4*bx + 16*by (5 bits).
    std::vector<uint8_t> data(8 * 8);
    for (int by = 0; by < 2; ++by)
        for (int bx = 0; bx < 4; ++bx) {
            const size_t index = static_cast<size_t>((by & 1) | ((bx & 1) << 1) | ((bx >> 1) << 2));
            putBlock(data, index, 0, opaqueColours(4 * bx + 16 * by, 0, 0, 0, 0, 0, false));
        }
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(PvrtcDecoder::decode(data.data(), data.size(), 16, 8, false, rgba));
    // At a block's centre its own colour.
    for (int by = 0; by < 2; ++by)
        for (int bx = 0; bx < 4; ++bx)
            EXPECT_EQ(bits5To8(4 * bx + 16 * by), at(rgba, 16, bx * 4 + 2, by * 4 + 2)[0]) << bx << "," << by;
    // Half way between two centres, and across the left edge to the last column.
    EXPECT_EQ((bits5To8(0) + bits5To8(4) + 1) / 2, at(rgba, 16, 4, 2)[0]);
    EXPECT_EQ((bits5To8(0) + bits5To8(12) + 1) / 2, at(rgba, 16, 0, 2)[0]);
    // A quarter of the way down from block (1,0) to block (1,1).
    EXPECT_EQ((3 * bits5To8(4) + bits5To8(20) + 2) / 4, at(rgba, 16, 6, 3)[0]);
}

TEST(PvrtcDecoder, TwoBitDirectAndInterpolatedModulation)
{
    const uint32_t blackWhite = opaqueColours(0, 0, 0, 31, 31, 31, false);
    const uint32_t blackWhiteMode = opaqueColours(0, 0, 0, 31, 31, 31, true);
    std::vector<uint8_t> rgba;

    // Direct: one bit per texel, here only texel (3, 1) of every block.
    std::vector<uint8_t> data = uniform(4, 1u << (1 * 8 + 3), blackWhite);
    ASSERT_TRUE(PvrtcDecoder::decode(data.data(), data.size(), 16, 8, true, rgba));
    EXPECT_EQ((Pixel{255, 255, 255, 255}), at(rgba, 16, 3, 1));
    EXPECT_EQ((Pixel{255, 255, 255, 255}), at(rgba, 16, 11, 5));
    EXPECT_EQ((Pixel{0, 0, 0, 255}), at(rgba, 16, 4, 1));

    // Interpolated in both directions: the stored texels of row 0 are 1, all others 0.
    data = uniform(4, 0xFE, blackWhiteMode);
    ASSERT_TRUE(PvrtcDecoder::decode(data.data(), data.size(), 16, 8, true, rgba));
    EXPECT_EQ(255, at(rgba, 16, 0, 0)[0]);  // stored (its low bit comes from bit 1)
    EXPECT_EQ(128, at(rgba, 16, 1, 0)[0]);  // (8 + 8 + 0 + 0) / 4
    EXPECT_EQ(64, at(rgba, 16, 0, 1)[0]);   // (0 + 0 + 8 + 0) / 4, the left one across the edge
    EXPECT_EQ(0, at(rgba, 16, 1, 1)[0]);    // stored

    // With bit 0 set only one direction counts: bit 20 chooses vertical, else horizontal.
    data = uniform(4, 0xFF | (1u << 20), blackWhiteMode);
    ASSERT_TRUE(PvrtcDecoder::decode(data.data(), data.size(), 16, 8, true, rgba));
    EXPECT_EQ(0, at(rgba, 16, 1, 0)[0]); // up 0, down 0
    data = uniform(4, 0xFF, blackWhiteMode);
    ASSERT_TRUE(PvrtcDecoder::decode(data.data(), data.size(), 16, 8, true, rgba));
    EXPECT_EQ(255, at(rgba, 16, 1, 0)[0]); // left 8, right 8
}

TEST(PvrtcDecoder, RefusesOddSizesAndShortData)
{
    const std::vector<uint8_t> data(32, 0);
    std::vector<uint8_t> rgba;
    EXPECT_FALSE(PvrtcDecoder::decode(data.data(), data.size(), 12, 8, false, rgba));
    EXPECT_FALSE(PvrtcDecoder::decode(data.data(), 31, 8, 8, false, rgba));
    EXPECT_FALSE(PvrtcDecoder::decode(nullptr, 32, 8, 8, false, rgba));
    // Small images are stored at the minimum size and cut out of it.
    EXPECT_EQ(32u, PvrtcDecoder::encodedSize(4, 4, false));
    EXPECT_EQ(32u, PvrtcDecoder::encodedSize(2, 1, true));
    EXPECT_EQ(16384u, PvrtcDecoder::encodedSize(256, 256, true));
    ASSERT_TRUE(PvrtcDecoder::decode(data.data(), data.size(), 4, 2, false, rgba));
    EXPECT_EQ(32u, rgba.size());
}
