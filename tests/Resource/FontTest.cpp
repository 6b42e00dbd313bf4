// Fonts: loading through a job, table-directory checks, and the size and placement of
// rendered text. Reference metrics come from stb_truetype itself (the system library).
#include "Foundation/Bitmap.h"
#include "Resource/Font.h"
#include "Resource/Job.h"

#include <gtest/gtest.h>
#include <stb/stb_truetype.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

const char* const kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<uint8_t> readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t be32(const std::vector<uint8_t>& d, size_t at)
{
    return (uint32_t(d[at]) << 24) | (uint32_t(d[at + 1]) << 16) | (uint32_t(d[at + 2]) << 8) | d[at + 3];
}

void putBe32(std::vector<uint8_t>& d, size_t at, uint32_t v)
{
    d[at] = uint8_t(v >> 24);
    d[at + 1] = uint8_t(v >> 16);
    d[at + 2] = uint8_t(v >> 8);
    d[at + 3] = uint8_t(v);
}

// The directory entry of a table, or 0.
size_t tableEntry(const std::vector<uint8_t>& d, const char* tag)
{
    const size_t count = (size_t(d[4]) << 8) | d[5];
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = 12 + 16 * i;
        if (std::equal(tag, tag + 4, d.begin() + entry))
            return entry;
    }
    return 0;
}

class FontTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bytes = readFile(kFontPath);
        ASSERT_FALSE(bytes.empty()) << kFontPath;
        ASSERT_TRUE(font.load(bytes.data(), bytes.size()));
        ASSERT_TRUE(stbtt_InitFont(&reference, bytes.data(), 0));
        int ascent = 0, descent = 0, gap = 0;
        stbtt_GetFontVMetrics(&reference, &ascent, &descent, &gap);
        scale = 32.0f / float(ascent - descent);
        lineHeight = scale * float(ascent - descent + gap);
    }

    // Pixel width of a glyph's box at sub-pixel shift 0.
    int boxWidth(int codePoint)
    {
        int x0, y0, x1, y1;
        stbtt_GetGlyphBitmapBoxSubpixel(&reference, stbtt_FindGlyphIndex(&reference, codePoint), scale, scale, 0, 0,
                                        &x0, &y0, &x1, &y1);
        return x1 - x0;
    }
    float advance(int codePoint)
    {
        int adv, lsb;
        stbtt_GetGlyphHMetrics(&reference, stbtt_FindGlyphIndex(&reference, codePoint), &adv, &lsb);
        return scale * float(adv);
    }

    std::vector<uint8_t> bytes;
    Foundation::Font font;
    stbtt_fontinfo reference;
    float scale = 0;
    float lineHeight = 0;
};

TEST_F(FontTest, OneLetterIsSizedByItsBoxAndTheLineHeight)
{
    Foundation::Bitmap bitmap;
    ASSERT_TRUE(font.renderText("A", 32.0f, bitmap));
    EXPECT_EQ(bitmap.format, 12u);
    EXPECT_EQ(bitmap.height, int(lineHeight + 2.0f));
    EXPECT_EQ(bitmap.width, int(float(boxWidth('A')) + 2.0f));
    int maximum = 0;
    for (int i = 0; i < bitmap.width * bitmap.height; ++i)
        maximum = std::max<int>(maximum, bitmap.pixels[i]);
    EXPECT_EQ(maximum, 255);
}

TEST_F(FontTest, LineFeedStartsASecondLineAtColumnZero)
{
    Foundation::Bitmap bitmap;
    ASSERT_TRUE(font.renderText("A\nB", 32.0f, bitmap));
    EXPECT_EQ(bitmap.height, int(lineHeight * 2.0f + 2.0f));
    // B's stem is the left edge of its box, which is placed at the pen: columns 0 and 1.
    int inkAtColumnZero = 0;
    int fullAtColumnOne = 0;
    for (int row = int(lineHeight); row < bitmap.height; ++row) {
        inkAtColumnZero += bitmap.pixels[size_t(row) * bitmap.width] > 0;
        fullAtColumnOne += bitmap.pixels[size_t(row) * bitmap.width + 1] == 255;
    }
    EXPECT_GT(inkAtColumnZero, 10);
    EXPECT_GT(fullAtColumnOne, 10);
}

TEST_F(FontTest, KerningPairSitsCloserThanTheAdvances)
{
    const int kern = stbtt_GetCodepointKernAdvance(&reference, 'A', 'V');
    ASSERT_LT(kern, 0) << "the test font must kern A-V";
    Foundation::Bitmap kerned;
    ASSERT_TRUE(font.renderText("AV", 32.0f, kerned));
    const float x = advance('A') + scale * float(kern);
    int x0, y0, x1, y1;
    stbtt_GetGlyphBitmapBoxSubpixel(&reference, stbtt_FindGlyphIndex(&reference, 'V'), scale, scale,
                                    x - std::floor(x), 0, &x0, &y0, &x1, &y1);
    EXPECT_EQ(kerned.width, int(std::max(float(boxWidth('A')), x + float(x1 - x0)) + 2.0f));
    EXPECT_LT(kerned.width, int(advance('A') + float(boxWidth('V'))) + 2);
}

TEST_F(FontTest, OverlappingCoverageSaturates)
{
    // A zero-advance overlay stroke and a full block drawn from the same pen position: where
    // both cover fully the sum must stay 255, not wrap to 254.
    Foundation::Bitmap both, block;
    ASSERT_TRUE(font.renderText("\xCC\xB6\xE2\x96\x88", 32.0f, both));
    ASSERT_TRUE(font.renderText("\xE2\x96\x88", 32.0f, block));
    ASSERT_EQ(advance(0x0336), 0.0f);
    int overlapping = 0;
    for (int row = 0; row < block.height && row < both.height; ++row) {
        for (int col = 0; col < block.width && col < both.width; ++col) {
            const uint8_t alone = block.pixels[size_t(row) * block.width + col];
            const uint8_t sum = both.pixels[size_t(row) * both.width + col];
            EXPECT_GE(sum, alone) << row << "," << col;
            if (alone == 255)
                overlapping += sum == 255;
        }
    }
    EXPECT_GT(overlapping, 0);
    for (size_t i = 0; i < both.pixels.size(); ++i)
        ASSERT_NE(both.pixels[i], 254) << "wrapped sum at " << i;
}

TEST(FontLoad, JobDataIsTheFontFile)
{
    std::vector<uint8_t> bytes = readFile(kFontPath);
    Resource::Job job;
    job.data.append(bytes.data(), uint32_t(bytes.size()));
    Foundation::Font font;
    EXPECT_EQ(font.onLoad(job), Resource::LoadStateLoaded);
    EXPECT_TRUE(font.isLoaded());

    Resource::Job empty;
    Foundation::Font none;
    EXPECT_EQ(none.onLoad(empty), Resource::LoadStateNextSource);
    EXPECT_FALSE(none.isLoaded());
    Foundation::Bitmap bitmap;
    EXPECT_FALSE(none.renderText("A", 32.0f, bitmap));
}

TEST(FontLoad, DamagedFilesFailTheirLoad)
{
    const std::vector<uint8_t> good = readFile(kFontPath);
    ASSERT_TRUE(Foundation::Font::hasValidTableDirectory(good.data(), good.size()));
    const size_t glyf = tableEntry(good, "glyf");
    const size_t hhea = tableEntry(good, "hhea");
    ASSERT_NE(glyf, 0u);
    ASSERT_NE(hhea, 0u);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"table past the end", good});
    putBe32(cases.back().bytes, glyf + 12, uint32_t(good.size()));
    cases.push_back({"offset past the end", good});
    putBe32(cases.back().bytes, glyf + 8, 0xFFFFFFF0u);
    cases.push_back({"truncated file", std::vector<uint8_t>(good.begin(), good.begin() + be32(good, glyf + 8))});
    cases.push_back({"directory past the end", std::vector<uint8_t>(good.begin(), good.begin() + 40)});
    cases.push_back({"short hhea", good});
    putBe32(cases.back().bytes, hhea + 12, 8);
    cases.push_back({"missing table", good});
    std::copy_n("xxxx", 4, cases.back().bytes.begin() + glyf);
    cases.push_back({"not a font", std::vector<uint8_t>(64, 'x')});
    cases.push_back({"collection header only", {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16}});

    for (const Case& c : cases) {
        Foundation::Font font;
        EXPECT_FALSE(font.load(c.bytes.data(), c.bytes.size())) << c.name;
        Resource::Job job;
        job.data.append(c.bytes.data(), uint32_t(c.bytes.size()));
        EXPECT_EQ(font.onLoad(job), Resource::LoadStateNextSource) << c.name;
    }
}

} // namespace
