// Fonts: loading through a job, table-directory checks, and the size and placement of
// rendered text. Reference metrics come from stb_truetype itself (the system library).
#include "Foundation/Bitmap.h"
#include "Resource/Font.h"
#include "Resource/Job.h"
#include "support/TempDir.h"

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

uint32_t be16(const std::vector<uint8_t>& d, size_t at)
{
    return (uint32_t(d[at]) << 8) | d[at + 1];
}

void putBe16(std::vector<uint8_t>& d, size_t at, uint32_t v)
{
    d[at] = uint8_t(v >> 8);
    d[at + 1] = uint8_t(v);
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

// Where a table's bytes start.
size_t tableAt(const std::vector<uint8_t>& d, const char* tag)
{
    return be32(d, tableEntry(d, tag) + 8);
}

// The byte range of a glyph inside the file, from the loca table.
std::pair<size_t, size_t> glyphRange(const std::vector<uint8_t>& d, uint32_t glyph)
{
    const size_t loca = tableAt(d, "loca");
    const bool shortOffsets = be16(d, tableAt(d, "head") + 50) == 0;
    const size_t first = shortOffsets ? 2 * be16(d, loca + 2 * glyph) : be32(d, loca + 4 * glyph);
    const size_t next = shortOffsets ? 2 * be16(d, loca + 2 * glyph + 2) : be32(d, loca + 4 * glyph + 4);
    return {tableAt(d, "glyf") + first, tableAt(d, "glyf") + next};
}

// The first glyph after the missing glyph whose outline is simple (contours > 0) or
// composite (contours < 0); 0 when there is none.
uint32_t firstGlyph(const std::vector<uint8_t>& d, bool composite)
{
    const uint32_t count = be16(d, tableAt(d, "maxp") + 4);
    for (uint32_t g = 1; g < count; ++g) {
        const auto range = glyphRange(d, g);
        if (range.second <= range.first)
            continue;
        const int16_t contours = int16_t(be16(d, range.first));
        if (composite ? contours < 0 : contours > 0)
            return g;
    }
    return 0;
}

// Points every Unicode cmap record at the font's first format-4 subtable, so the rasteriser
// uses it; answers where it starts (0 when the font has none).
size_t useFormat4Cmap(std::vector<uint8_t>& d)
{
    const size_t cmap = tableAt(d, "cmap");
    uint32_t format4 = 0;
    for (uint32_t i = 0; i < be16(d, cmap + 2) && !format4; ++i) {
        const uint32_t offset = be32(d, cmap + 4 + 8 * i + 4);
        if (be16(d, cmap + offset) == 4)
            format4 = offset;
    }
    for (uint32_t i = 0; format4 && i < be16(d, cmap + 2); ++i)
        putBe32(d, cmap + 4 + 8 * i + 4, format4);
    return format4 ? cmap + format4 : 0;
}

// The cmap subtable the rasteriser picks (the last Unicode record).
size_t chosenCmapSubtable(const std::vector<uint8_t>& d)
{
    const size_t cmap = tableAt(d, "cmap");
    size_t chosen = 0;
    for (uint32_t i = 0; i < be16(d, cmap + 2); ++i) {
        const size_t record = cmap + 4 + 8 * i;
        const uint32_t platform = be16(d, record), encoding = be16(d, record + 2);
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))
            chosen = cmap + be32(d, record + 4);
    }
    return chosen;
}

TEST(FontLoad, TablesThatWouldMisleadTheRasteriserFailTheirLoad)
{
    const std::vector<uint8_t> good = readFile(kFontPath);
    const uint32_t composite = firstGlyph(good, true);
    const uint32_t simple = firstGlyph(good, false);
    const size_t cmap12 = chosenCmapSubtable(good);
    std::vector<uint8_t> good4 = good;
    const size_t cmap4 = useFormat4Cmap(good4);
    ASSERT_NE(composite, 0u);
    ASSERT_NE(simple, 0u);
    ASSERT_EQ(be16(good, cmap12), 12u);
    ASSERT_NE(cmap4, 0u);
    Foundation::Font format4;
    ASSERT_TRUE(format4.load(good4.data(), good4.size()));

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Rendering it recursed until the stack overflowed.
    cases.push_back({"composite glyph naming itself", good});
    putBe16(cases.back().bytes, glyphRange(good, composite).first + 12, composite);
    cases.push_back({"composite glyph naming a glyph beyond the font", good});
    putBe16(cases.back().bytes, glyphRange(good, composite).first + 12, 0xFFF0);
    cases.push_back({"composite glyph matching points", good});
    cases.back().bytes[glyphRange(good, composite).first + 11] &= uint8_t(~2u);
    cases.push_back({"simple glyph whose points run past its end", good});
    putBe16(cases.back().bytes, glyphRange(good, simple).first + 10, 0xFFFE);
    cases.push_back({"glyph box of thirty lines", good});
    putBe16(cases.back().bytes, glyphRange(good, simple).first + 4, 0x8000);
    putBe16(cases.back().bytes, glyphRange(good, simple).first + 8, 0x7FFF);
    // Outlines written over the euro sign, which no composite glyph uses.
    stbtt_fontinfo reference;
    ASSERT_TRUE(stbtt_InitFont(&reference, good.data(), 0));
    const auto euro = glyphRange(good, uint32_t(stbtt_FindGlyphIndex(&reference, 0x20AC)));
    const auto euroOutline = [&](const char* name, const std::vector<uint8_t>& outline) {
        ASSERT_GE(euro.second - euro.first, outline.size()) << name;
        cases.push_back({name, good});
        std::copy(outline.begin(), outline.end(), cases.back().bytes.begin() + euro.first);
    };
    // A box of 100 units whose three points span nearly 65,536 (text is drawn over the points).
    euroOutline("points spanning thirty lines in a small box",
                {0, 1, 0, 0, 0, 0, 0, 100, 0, 100, 0, 2, 0, 0, 1, 1, 1, 0x80, 0, 0x7F, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0, 0, 0});
    // Two contours ending at points 1 and 2, the third point off-curve: the library looked one
    // point past the glyph's end for the contour's next point.
    euroOutline("a lone off-curve point ending the glyph",
                {0, 2, 0, 0, 0, 0, 0, 100, 0, 100, 0, 1, 0, 2, 0, 0, 1, 1, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 100, 0, 0});
    cases.push_back({"loca past the glyf table", good});
    {
        std::vector<uint8_t>& d = cases.back().bytes;
        const size_t loca = tableAt(d, "loca");
        const uint32_t count = be16(d, tableAt(d, "maxp") + 4);
        if (be16(d, tableAt(d, "head") + 50) == 0)
            putBe16(d, loca + 2 * count, 0xFFFF);
        else
            putBe32(d, loca + 4 * count, 0x7FFFFFFF);
    }
    // The binary search trusted these and read far outside the subtable.
    cases.push_back({"cmap search range", good4});
    putBe16(cases.back().bytes, cmap4 + 8, 0xFFFE);
    cases.push_back({"cmap entry selector", good4});
    putBe16(cases.back().bytes, cmap4 + 10, 0x4000);
    cases.push_back({"cmap segment count beyond the table", good4});
    putBe16(cases.back().bytes, cmap4 + 6, 0xFFFE);
    cases.push_back({"cmap glyph-array offset beyond the table", good4});
    {
        std::vector<uint8_t>& d = cases.back().bytes;
        const uint32_t segments = be16(d, cmap4 + 6) / 2;
        putBe16(d, cmap4 + 16 + 6 * segments, 0xFFF0); // the first segment's range offset
    }
    // Format 2 stops the rasteriser on an assertion.
    cases.push_back({"cmap format 2", good4});
    putBe16(cases.back().bytes, cmap4, 2);
    cases.push_back({"cmap groups beyond the table", good});
    putBe32(cases.back().bytes, cmap12 + 12, 0x10000000);
    cases.push_back({"no long horizontal metrics", good});
    putBe16(cases.back().bytes, tableAt(good, "hhea") + 34, 0);
    cases.push_back({"kerning pairs past the table", good});
    putBe16(cases.back().bytes, tableAt(good, "kern") + 10, 0xFFFF);
    cases.push_back({"glyph count beyond the loca table", good});
    putBe16(cases.back().bytes, tableAt(good, "maxp") + 4, 0xFFFF);

    for (const Case& c : cases) {
        Foundation::Font font;
        EXPECT_FALSE(font.load(c.bytes.data(), c.bytes.size())) << c.name;
    }
    Foundation::Font font;
    EXPECT_TRUE(font.load(good.data(), good.size()));
}

// A fuzzed font whose composite glyph scales and moves its component's points past 16 bits:
// the rasteriser would convert them to short out of range (undefined), so the load refuses it.
TEST(FontLoad, ACompositeMovedPastSixteenBitsFailsItsLoad)
{
    const std::vector<uint8_t> bytes = readFile(testsupport::fixturePath("font-composite-overflow.ttf").c_str());
    ASSERT_FALSE(bytes.empty());
    Foundation::Font font;
    EXPECT_FALSE(font.load(bytes.data(), bytes.size()));
}

// Bitmaps equal in size and every pixel.
void expectSameBitmap(const Foundation::Bitmap& a, const Foundation::Bitmap& b, const char* name)
{
    ASSERT_EQ(a.width, b.width) << name;
    ASSERT_EQ(a.height, b.height) << name;
    EXPECT_TRUE(a.pixels == b.pixels) << name;
}

// Real fonts (some DejaVu Condensed glyphs) have points a little outside their declared box,
// and a damaged one may declare anything: each glyph is drawn over its real points. The glyph
// whose box top is the baseline with points above it stopped the rasteriser on an assertion.
TEST(FontDraw, AGlyphIsDrawnWholeWhateverBoxItDeclares)
{
    const std::vector<uint8_t> good = readFile(kFontPath);
    stbtt_fontinfo reference;
    ASSERT_TRUE(stbtt_InitFont(&reference, good.data(), 0));
    const size_t e = glyphRange(good, uint32_t(stbtt_FindGlyphIndex(&reference, 'e'))).first;
    ASSERT_LT(int16_t(be16(good, e + 4)), 0) << "the glyph must reach below the baseline";
    Foundation::Font font;
    ASSERT_TRUE(font.load(good.data(), good.size()));
    Foundation::Bitmap expected;
    ASSERT_TRUE(font.renderText("Wave e", 24.0f, expected));

    struct Case {
        const char* name;
        size_t field; // offset in the glyph header: xMin 2, yMin 4, xMax 6, yMax 8
        bool toMinimum; // the field takes the value of the opposite one (a box of no size)
    };
    const Case cases[] = {
        {"top on the baseline", 8, false},
        {"top at the bottom", 8, true},
        {"bottom at the top", 4, true},
        {"right edge at the left", 6, true},
        {"left edge at the right", 2, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        const size_t opposite = c.field > 4 ? c.field - 4 : c.field + 4;
        putBe16(bytes, e + c.field, c.toMinimum ? be16(good, e + opposite) : 0);
        Foundation::Font damaged;
        ASSERT_TRUE(damaged.load(bytes.data(), bytes.size())) << c.name;
        Foundation::Bitmap drawn;
        ASSERT_TRUE(damaged.renderText("Wave e", 24.0f, drawn)) << c.name;
        expectSameBitmap(drawn, expected, c.name);
    }
}

// A fuzzed font: four glyphs with points outside their boxes (one 30,000 units to the right),
// and 'e' declaring its top on the baseline.
TEST(FontDraw, AFuzzedFontWithGlyphsOutsideTheirBoxesIsDrawn)
{
    const std::vector<uint8_t> bytes = readFile(testsupport::fixturePath("font-points-outside-their-box.ttf").c_str());
    ASSERT_FALSE(bytes.empty());
    Foundation::Font font;
    ASSERT_TRUE(font.load(bytes.data(), bytes.size()));
    Foundation::Bitmap bitmap;
    ASSERT_TRUE(font.renderText("Wave AV\xc3\xa9\n\xe2\x82\xac 7", 24.0f, bitmap));
    // 'e' reaches 1,092 units above the baseline: its ink starts well above the baseline row.
    Foundation::Bitmap e;
    ASSERT_TRUE(font.renderText("e", 24.0f, e));
    int firstInkRow = e.height;
    for (int row = 0; row < e.height && firstInkRow == e.height; ++row) {
        for (int col = 0; col < e.width; ++col) {
            if (e.pixels[size_t(row) * e.width + col] > 0) {
                firstInkRow = row;
                break;
            }
        }
    }
    const float scale = 24.0f / float(1923 + 483);
    EXPECT_LE(firstInkRow, int(scale * float(1923 - 1092)) + 1);
}

} // namespace
