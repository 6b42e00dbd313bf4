// Font loading over stb_truetype (this is the one translation unit that compiles it) and the
// layout of a text: scale, line height, advances, kerning and sub-pixel placement.
#include "Resource/Font.h"

#include "Foundation/Bitmap.h"
#include "Foundation/StringUtils.h"
#include "Resource/Job.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

namespace Foundation {

// Checks a font file's table directory, hands a private copy of the bytes to stb_truetype and
// draws UTF-8 text into a bitmap. A load, direct or through a resource job, must succeed before
// any text can be rendered. Rendering walks the text twice with the same pen arithmetic: the first
// walk finds the bitmap's size, the second adds each glyph's coverage into it. A change to the
// pen's movement in one walk has to be made in the other too.
struct Font::Face {
    stbtt_fontinfo info;
};

namespace {

uint32_t readU32(const uint8_t* p)
{
    // Font files are big-endian. The casts come before the shifts because a byte of 0x80 or more
    // shifted by 24 would overflow a signed int.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

uint16_t readU16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

bool tagIs(const uint8_t* p, const char* tag)
{
    // Compares exactly four bytes without a terminator, so the caller must have checked that four
    // are readable.
    return std::memcmp(p, tag, 4) == 0;
}

// Smallest length of the fixed-layout tables whose fields the rasteriser reads by offset.
uint32_t minimumTableLength(const uint8_t* tag)
{
    if (tagIs(tag, "head"))
        return 54;
    if (tagIs(tag, "hhea"))
        return 36;
    if (tagIs(tag, "maxp"))
        return 6;
    // Other tables have no minimum here; only their bounds are checked.
    return 0;
}

// Where the code point's glyph box lies in pixels, shifted right by `shift`.
struct PixelBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

PixelBox pixelBox(const stbtt_fontinfo& info, int glyph, float scale, float shift)
{
    PixelBox box;
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
    if (!stbtt_GetGlyphBox(&info, glyph, &x0, &y0, &x1, &y1))
        return box;
    // Edges round outwards so partly covered pixels are kept: with scale 0.02 and shift 0.5, x
    // from 40 to 540 gives 1.3 to 11.3, hence columns 1 to 12. Font y points up and bitmap y down,
    // so y1 gives the top.
    box.left = static_cast<int>(std::floor(shift + scale * static_cast<float>(x0)));
    box.top = static_cast<int>(std::floor(-scale * static_cast<float>(y1)));
    box.right = static_cast<int>(std::ceil(shift + scale * static_cast<float>(x1)));
    box.bottom = static_cast<int>(std::ceil(-scale * static_cast<float>(y0)));
    return box;
}

// The pen's move from glyph to the next code point's glyph.
float advance(const stbtt_fontinfo& info, int glyph, uint32_t nextCodePoint, float scale)
{
    int advanceWidth = 0;
    int leftSideBearing = 0;
    stbtt_GetGlyphHMetrics(&info, glyph, &advanceWidth, &leftSideBearing);
    const int next = stbtt_FindGlyphIndex(&info, static_cast<int>(nextCodePoint));
    const int kern = stbtt_GetGlyphKernAdvance(&info, glyph, next);
    return scale * static_cast<float>(advanceWidth) + scale * static_cast<float>(kern);
}

} // namespace

Font::Font() = default;

// Defaulted here, where Face is a complete type, because destroying m_face deletes one.
Font::~Font() = default;

bool Font::hasValidTableDirectory(const uint8_t* data, size_t size)
{
    if (!data || size < 12)
        return false;
    uint64_t faceOffset = 0;
    if (tagIs(data, "ttcf")) {
        // A collection: its header lists the faces; the first one is used.
        if (size < 16 || readU32(data + 8) == 0)
            return false;
        faceOffset = readU32(data + 12);
        // faceOffset is 64-bit, so an offset near the 32-bit maximum cannot wrap round and pass.
        if (faceOffset + 12 > size)
            return false;
    }
    const uint8_t* face = data + faceOffset;
    const uint32_t version = readU32(face);
    if (version != 0x00010000u && !tagIs(face, "true") && !tagIs(face, "typ1") && !tagIs(face, "OTTO"))
        return false;
    const uint32_t tableCount = readU16(face + 4);
    // The whole directory must fit before the loop reads its 16-byte entries.
    if (faceOffset + 12 + 16ull * tableCount > size)
        return false;
    for (uint32_t i = 0; i < tableCount; ++i) {
        const uint8_t* entry = face + 12 + 16 * i;
        const uint64_t offset = readU32(entry + 8);
        const uint64_t length = readU32(entry + 12);
        // Table offsets count from the start of the file, not of the face, so they are compared
        // with size directly.
        if (offset + length > size || length < minimumTableLength(entry))
            return false;
    }
    return true;
}

bool Font::load(const uint8_t* data, size_t size)
{
    // The old face goes first: its info points into m_data, which the next line overwrites. After
    // a failed load the font is therefore unloaded, even if it held a face before.
    m_face.reset();
    m_data.assign(data, data + size);
    if (!hasValidTableDirectory(m_data.data(), m_data.size()))
        return false;
    std::unique_ptr<Face> face(new Face());
    const int offset = stbtt_GetFontOffsetForIndex(m_data.data(), 0);
    if (offset < 0 || !stbtt_InitFont(&face->info, m_data.data(), offset))
        return false;
    // Set only once stb_truetype has accepted the data, so a non-null m_face means a usable font.
    m_face = std::move(face);
    return true;
}

bool Font::isLoaded() const
{
    return m_face != nullptr;
}

Resource::LoadState Font::onLoad(Resource::Job& job)
{
    const int32_t size = job.data.size();
    if (size <= 0)
        return Resource::LoadStateNextSource;
    // Bytes that don't parse as a font are treated like empty data: the next source gets its turn.
    return load(job.data.data(), static_cast<size_t>(size)) ? Resource::LoadStateLoaded
                                                               : Resource::LoadStateNextSource;
}

bool Font::renderText(const std::string& text, float pixelHeight, Bitmap& out) const
{
    // Written as a negated comparison so that NaN is rejected too.
    if (!m_face || !(pixelHeight > 0.0f) || !std::isfinite(pixelHeight))
        return false;
    const stbtt_fontinfo& info = m_face->info;
    int ascent = 0;
    int descent = 0;
    int lineGap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &lineGap);
    if (ascent - descent <= 0)
        return false;
    // pixelHeight spans ascent to descent, without the line gap. With ascent 800, descent -200,
    // gap 100 and height 20, scale is 0.02 and lines are 22 pixels apart.
    const float scale = pixelHeight / static_cast<float>(ascent - descent);
    const float lineHeight = scale * static_cast<float>(ascent - descent + lineGap);
    const uint32_t length = static_cast<uint32_t>(text.size());

    // Measuring pass: the widest line and the number of lines.
    float width = 0.0f;
    int lineCount = 1;
    if (length > 0) {
        uint32_t position = 0;
        // Decoding runs one code point ahead, since the advance needs the next glyph for kerning.
        uint32_t c = utf8NextCodePoint(text, position);
        float x = 0.0f;
        for (;;) {
            const int glyph = stbtt_FindGlyphIndex(&info, static_cast<int>(c));
            const PixelBox box = pixelBox(info, glyph, scale, x - std::floor(x));
            width = std::max(width, x + static_cast<float>(box.right - box.left));
            // Leaving before the newline test means a trailing newline adds no line: "a\n" counts
            // one, "a\nb" two.
            if (position >= length)
                break;
            const uint32_t next = utf8NextCodePoint(text, position);
            if (c == 10) {
                x = 0.0f;
                ++lineCount;
            } else {
                x += advance(info, glyph, next, scale);
            }
            c = next;
        }
    }
    const float bitmapWidth = width + 2.0f;
    const float bitmapHeight = lineHeight * static_cast<float>(lineCount) + 2.0f;
    // Tested before the casts to int, which are undefined for values out of range; the negated
    // form also catches NaN.
    if (!(bitmapWidth < static_cast<float>(Bitmap::kMaxDimension)) ||
        !(bitmapHeight < static_cast<float>(Bitmap::kMaxDimension)))
        return false;
    if (!out.create(static_cast<int>(bitmapWidth), static_cast<int>(bitmapHeight), 12, 0))
        return false;
    // Empty text still succeeds, with a bitmap two pixels wide and one line high plus the margin.
    if (length == 0)
        return true;

    // Rendering pass: each glyph rasterised at its sub-pixel shift and added into the bitmap.
    const int outWidth = out.width;
    const int outHeight = out.height;
    std::vector<uint8_t> scratch;
    uint32_t position = 0;
    uint32_t c = utf8NextCodePoint(text, position);
    float x = 0.0f;
    const float firstBaseline = static_cast<float>(static_cast<int>(static_cast<float>(ascent) * scale));
    int line = 0;
    for (;;) {
        const int glyph = stbtt_FindGlyphIndex(&info, static_cast<int>(c));
        if (c != 10) {
            // The pen is split in two: at x = 7.25 the glyph is rasterised with shift 0.25 and
            // drawn from column 7.
            const float shift = x - std::floor(x);
            const PixelBox box = pixelBox(info, glyph, scale, shift);
            const int w = box.right - box.left;
            const int h = box.bottom - box.top;
            // Glyphs without an outline, such as a space, have an empty box and only move the pen.
            // The upper limits bound the scratch buffer.
            if (w > 0 && h > 0 && w <= Bitmap::kMaxDimension && h <= Bitmap::kMaxDimension) {
                // The buffer is reused, so it is cleared of the previous glyph's coverage.
                scratch.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
                stbtt_MakeGlyphBitmapSubpixel(&info, scratch.data(), w, h, w, scale, scale, shift, 0.0f, glyph);
                const int column = static_cast<int>(x);
                const float baseline = firstBaseline + static_cast<float>(line) * lineHeight;
                // box.top is usually negative, being measured from the baseline. With a first
                // baseline of 16 and lines of 22, a top of -14 on the second line gives row 24. A
                // box that would start above the bitmap is moved down to row 0.
                const int firstRow = std::max(0, box.top + static_cast<int>(baseline));
                for (int row = 0; row < h && firstRow + row < outHeight; ++row) {
                    uint8_t* target = out.pixels.data() + static_cast<size_t>(firstRow + row) * outWidth;
                    const uint8_t* source = scratch.data() + static_cast<size_t>(row) * w;
                    for (int col = 0; col < w; ++col) {
                        const int targetColumn = column + col;
                        if (targetColumn < 0 || targetColumn >= outWidth)
                            continue;
                        // Overlapping glyphs saturate rather than wrap to nearly nothing.
                        const int sum = target[targetColumn] + source[col];
                        target[targetColumn] = static_cast<uint8_t>(std::min(sum, 255));
                    }
                }
            }
        }
        // Checked after drawing, so the last code point is rendered before the loop ends.
        if (position >= length)
            break;
        const uint32_t next = utf8NextCodePoint(text, position);
        if (c == 10) {
            x = 0.0f;
            ++line;
        } else {
            x += advance(info, glyph, next, scale);
        }
        c = next;
    }
    return true;
}

} // namespace Foundation
