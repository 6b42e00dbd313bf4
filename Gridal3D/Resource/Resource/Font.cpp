// Font loading over stb_truetype (this is the one translation unit that compiles it) and the
// layout of a text: scale, line height, advances, kerning and sub-pixel placement.
#include "Resource/Font.h"

#include "Foundation/Bitmap.h"
#include "Foundation/StringUtils.h"
#include "Resource/Job.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

namespace Foundation {

struct Font::Face {
    stbtt_fontinfo info;
};

namespace {

uint32_t readU32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

uint16_t readU16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

bool tagIs(const uint8_t* p, const char* tag)
{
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
    return 0;
}

// Everything stb_truetype reads by offset or count, checked before it reads it: it trusts
// every table (fonts can come from the web), so a crafted file would make it read outside
// the buffer, recurse without end through a composite glyph that names itself, or spend
// seconds on a glyph whose box is absurd. Mirrors the library's own choices (the first
// table of a tag, the last usable cmap encoding record).
class FontCheck {
public:
    FontCheck(const uint8_t* data, uint32_t face) : m_data(data), m_face(face) {}

    bool run()
    {
        const Table head = find("head");
        const Table hhea = find("hhea");
        const Table maxp = find("maxp");
        m_glyf = find("glyf");
        m_loca = find("loca");
        // Outlines in glyf only: the CFF reader is not checked here.
        if (!head.present || !hhea.present || !maxp.present || !m_glyf.present || !m_loca.present)
            return false;
        m_numGlyphs = u16(maxp.offset + 4);
        m_locaFormat = u16(head.offset + 50);
        const int32_t lineUnits = static_cast<int32_t>(s16(hhea.offset + 4)) - s16(hhea.offset + 6);
        if (m_numGlyphs == 0 || m_locaFormat > 1 || lineUnits <= 0)
            return false;
        m_maxBox = static_cast<int64_t>(lineUnits) * kMaxBoxLines;
        return checkCmap(find("cmap")) && checkMetrics(hhea, find("hmtx")) && checkKern(find("kern")) &&
               checkGlyphs();
    }

private:
    struct Table {
        uint32_t offset = 0;
        uint32_t length = 0;
        bool present = false;
    };
    struct Glyph {
        uint32_t offset = 0;
        uint32_t length = 0;
    };

    // A glyph box may span this many line heights; points beyond are a crafted font.
    static constexpr int64_t kMaxBoxLines = 16;
    // Composite glyphs nest at most this deep, and flatten to at most this many points.
    static constexpr int kMaxCompositeDepth = 8;
    static constexpr uint64_t kMaxGlyphPoints = 1u << 20;
    // A little under 16 bits, for the library's single-precision transform.
    static constexpr double kMaxCoordinate = 32760;

    // Where a glyph's points can reach, in font units; a glyph without points has none.
    struct Reach {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool any = false;

        void include(double x, double y)
        {
            x0 = any ? std::min(x0, x) : x;
            y0 = any ? std::min(y0, y) : y;
            x1 = any ? std::max(x1, x) : x;
            y1 = any ? std::max(y1, y) : y;
            any = true;
        }
        double extent() const { return std::max({std::fabs(x0), std::fabs(y0), std::fabs(x1), std::fabs(y1)}); }
    };

    struct Component {
        uint16_t child = 0;
        double a = 1, b = 0, c = 0, d = 1; // 2x2 transform, as 2.14 fixed point values
        double dx = 0, dy = 0;
    };

    uint16_t u16(uint64_t at) const { return readU16(m_data + at); }
    int16_t s16(uint64_t at) const { return static_cast<int16_t>(readU16(m_data + at)); }
    uint32_t u32(uint64_t at) const { return readU32(m_data + at); }

    // The directory was checked: every table lies inside the file.
    Table find(const char* tag) const
    {
        Table table;
        const uint32_t count = u16(m_face + 4);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t entry = m_face + 12 + 16ull * i;
            if (tagIs(m_data + entry, tag)) {
                table.offset = u32(entry + 8);
                table.length = u32(entry + 12);
                table.present = true;
                return table;
            }
        }
        return table;
    }

    static bool fits(const Table& table, uint64_t offset, uint64_t length)
    {
        return offset + length <= table.length;
    }

    bool checkCmap(const Table& cmap) const
    {
        if (!cmap.present || !fits(cmap, 0, 4))
            return false;
        const uint32_t records = u16(cmap.offset + 2);
        if (!fits(cmap, 4, 8ull * records))
            return false;
        uint64_t sub = 0;
        bool found = false;
        for (uint32_t i = 0; i < records; ++i) {
            const uint64_t record = cmap.offset + 4 + 8ull * i;
            const uint16_t platform = u16(record);
            const uint16_t encoding = u16(record + 2);
            if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) {
                sub = u32(record + 4);
                found = true;
            }
        }
        if (!found || !fits(cmap, sub, 2))
            return false;
        const uint64_t at = cmap.offset + sub;
        switch (u16(at)) {
        case 0:
            return fits(cmap, sub, 6) && fits(cmap, sub, std::max<uint32_t>(6, u16(at + 2)));
        case 6:
            return fits(cmap, sub, 10) && fits(cmap, sub + 10, 2ull * u16(at + 8));
        case 12:
        case 13:
            return fits(cmap, sub, 16) && fits(cmap, sub + 16, 12ull * u32(at + 12));
        case 4:
            return checkSegments(cmap, sub);
        default:
            // Format 2 and unknown formats stop the library on an assertion.
            return false;
        }
    }

    // Format 4: the binary search header must be the standard one (the search trusts it),
    // the segment ends sorted and closed by 0xFFFF, and each glyph-array range inside.
    bool checkSegments(const Table& cmap, uint64_t sub) const
    {
        if (!fits(cmap, sub, 14))
            return false;
        const uint64_t at = cmap.offset + sub;
        const uint32_t segments = u16(at + 6) / 2u;
        if (segments == 0 || !fits(cmap, sub, 16 + 8ull * segments))
            return false;
        uint32_t power = 1;
        uint32_t log = 0;
        while (power * 2 <= segments) {
            power *= 2;
            ++log;
        }
        if (u16(at + 8) != 2 * power || u16(at + 10) != log || u16(at + 12) != 2 * segments - 2 * power)
            return false;
        const uint64_t ends = at + 14;
        const uint64_t starts = ends + 2ull * segments + 2;
        const uint64_t rangeOffsets = starts + 4ull * segments;
        uint32_t previous = 0;
        for (uint32_t i = 0; i < segments; ++i) {
            const uint32_t end = u16(ends + 2ull * i);
            const uint32_t start = u16(starts + 2ull * i);
            const uint32_t rangeOffset = u16(rangeOffsets + 2ull * i);
            if (end < previous)
                return false;
            previous = end;
            if (rangeOffset != 0 && start <= end) {
                const uint64_t last = (rangeOffsets - cmap.offset) + 2ull * i + rangeOffset + 2ull * (end - start);
                if (!fits(cmap, last, 2))
                    return false;
            }
        }
        return previous == 0xFFFF;
    }

    bool checkMetrics(const Table& hhea, const Table& hmtx) const
    {
        const uint32_t longMetrics = u16(hhea.offset + 34);
        return hmtx.present && longMetrics >= 1 && longMetrics <= m_numGlyphs &&
               fits(hmtx, 0, 4ull * longMetrics + 2ull * (m_numGlyphs - longMetrics));
    }

    bool checkKern(const Table& kern) const
    {
        if (!kern.present)
            return true;
        if (!fits(kern, 0, 12))
            return false;
        if (u16(kern.offset + 2) < 1 || u16(kern.offset + 8) != 1)
            return true; // not read
        return fits(kern, 18, 6ull * u16(kern.offset + 10));
    }

    bool glyph(uint32_t index, Glyph& out) const
    {
        const uint64_t first = m_locaFormat == 0 ? 2ull * u16(m_loca.offset + 2ull * index)
                                                 : u32(m_loca.offset + 4ull * index);
        const uint64_t next = m_locaFormat == 0 ? 2ull * u16(m_loca.offset + 2ull * index + 2)
                                                : u32(m_loca.offset + 4ull * index + 4);
        if (first > next || next > m_glyf.length)
            return false;
        out.offset = m_glyf.offset + static_cast<uint32_t>(first);
        out.length = static_cast<uint32_t>(next - first);
        return true;
    }

    bool checkGlyphs()
    {
        if (!fits(m_loca, 0, (m_locaFormat == 0 ? 2ull : 4ull) * (m_numGlyphs + 1ull)))
            return false;
        m_points.assign(m_numGlyphs, 0);
        m_depth.assign(m_numGlyphs, -1);
        m_components.assign(m_numGlyphs, std::vector<Component>());
        m_reach.assign(m_numGlyphs, Reach());
        for (uint32_t i = 0; i < m_numGlyphs; ++i) {
            Glyph g;
            if (!glyph(i, g) || !checkOutline(i, g))
                return false;
        }
        for (uint32_t i = 0; i < m_numGlyphs; ++i) {
            if (!resolve(i, 0))
                return false;
        }
        return true;
    }

    bool checkOutline(uint32_t index, const Glyph& g)
    {
        if (g.length == 0)
            return true;
        if (g.length < 10)
            return false;
        const int64_t xMin = s16(g.offset + 2);
        const int64_t yMin = s16(g.offset + 4);
        const int64_t xMax = s16(g.offset + 6);
        const int64_t yMax = s16(g.offset + 8);
        if (xMin > xMax || yMin > yMax || xMax - xMin > m_maxBox || yMax - yMin > m_maxBox)
            return false;
        const int16_t contours = s16(g.offset);
        if (contours > 0)
            return checkSimple(index, g, static_cast<uint32_t>(contours));
        if (contours < 0)
            return checkComposite(index, g);
        return true;
    }

    bool checkSimple(uint32_t index, const Glyph& g, uint32_t contours)
    {
        uint64_t pos = 10 + 2ull * contours;
        if (pos + 2 > g.length)
            return false;
        int32_t previous = -1;
        for (uint32_t c = 0; c < contours; ++c) {
            const int32_t end = u16(g.offset + 10 + 2ull * c);
            if (end <= previous)
                return false;
            previous = end;
        }
        const uint32_t points = static_cast<uint32_t>(previous) + 1;
        pos += 2 + u16(g.offset + 10 + 2ull * contours);
        // Flags (with repeats), then the x and y coordinates they announce.
        uint64_t xBytes = 0;
        uint64_t yBytes = 0;
        std::vector<uint8_t> pointFlags;
        pointFlags.reserve(points);
        for (uint32_t count = 0; count < points;) {
            if (pos >= g.length)
                return false;
            const uint8_t flags = m_data[g.offset + pos++];
            uint32_t repeat = 1;
            if (flags & 8) {
                if (pos >= g.length)
                    return false;
                repeat += m_data[g.offset + pos++];
            }
            repeat = std::min(repeat, points - count);
            count += repeat;
            pointFlags.insert(pointFlags.end(), repeat, flags);
            xBytes += repeat * ((flags & 2) ? 1u : (flags & 16) ? 0u : 2u);
            yBytes += repeat * ((flags & 4) ? 1u : (flags & 32) ? 0u : 2u);
        }
        if (pos + xBytes + yBytes > g.length)
            return false;
        // A last contour of one off-curve point makes the library read past its points.
        const uint32_t lastStart = contours > 1 ? u16(g.offset + 10 + 2ull * (contours - 2)) + 1u : 0u;
        if (lastStart == points - 1 && !(pointFlags.back() & 1))
            return false;
        // The library keeps each coordinate as a 16-bit sum of its deltas. Text is drawn over
        // the points wherever the declared box is, so they are held to the same size.
        const uint64_t xStart = g.offset + pos;
        const std::pair<int32_t, int32_t> x = coordinateRange(pointFlags, xStart, 2, 16);
        const std::pair<int32_t, int32_t> y = coordinateRange(pointFlags, xStart + xBytes, 4, 32);
        Reach& reach = m_reach[index];
        reach.include(x.first, y.first);
        reach.include(x.second, y.second);
        if (!fitsBox(reach))
            return false;
        m_points[index] = points + 2ull * contours;
        m_depth[index] = 0;
        return true;
    }

    bool fitsBox(const Reach& reach) const
    {
        return reach.x1 - reach.x0 <= static_cast<double>(m_maxBox) &&
               reach.y1 - reach.y0 <= static_cast<double>(m_maxBox);
    }

    // The smallest and largest of one coordinate's values, summed as the library sums them.
    std::pair<int32_t, int32_t> coordinateRange(const std::vector<uint8_t>& flags, uint64_t at, uint8_t shortFlag,
                                                uint8_t sameFlag) const
    {
        int32_t value = 0;
        std::pair<int32_t, int32_t> range(INT16_MAX, INT16_MIN);
        for (const uint8_t f : flags) {
            if (f & shortFlag) {
                const int32_t delta = m_data[at++];
                value += (f & sameFlag) ? delta : -delta;
            } else if (!(f & sameFlag)) {
                value += s16(at);
                at += 2;
            }
            const int32_t stored = static_cast<int16_t>(value);
            range.first = std::min(range.first, stored);
            range.second = std::max(range.second, stored);
        }
        return range;
    }

    bool checkComposite(uint32_t index, const Glyph& g)
    {
        uint64_t pos = 10;
        for (;;) {
            if (pos + 4 > g.length)
                return false;
            const uint16_t flags = u16(g.offset + pos);
            const uint16_t child = u16(g.offset + pos + 2);
            pos += 4;
            // Point matching (no XY flag) stops the library on an assertion; the index is
            // read as signed there, so one above 32767 would read before the loca table.
            if (!(flags & 2) || child >= m_numGlyphs || child > 0x7FFF)
                return false;
            const uint64_t args = pos;
            pos += (flags & 1) ? 4 : 2;
            const uint64_t scales = pos;
            if (flags & 8)
                pos += 2;
            else if (flags & 64)
                pos += 4;
            else if (flags & 128)
                pos += 8;
            if (pos > g.length)
                return false;
            // The component's transform, read as the library reads it.
            Component component;
            component.child = child;
            if (flags & 1) {
                component.dx = s16(g.offset + args);
                component.dy = s16(g.offset + args + 2);
            } else {
                component.dx = static_cast<int8_t>(m_data[g.offset + args]);
                component.dy = static_cast<int8_t>(m_data[g.offset + args + 1]);
            }
            const auto scale = [&](uint64_t at) { return s16(g.offset + scales + at) / 16384.0; };
            if (flags & 8) {
                component.a = component.d = scale(0);
            } else if (flags & 64) {
                component.a = scale(0);
                component.d = scale(2);
            } else if (flags & 128) {
                component.a = scale(0);
                component.b = scale(2);
                component.c = scale(4);
                component.d = scale(6);
            }
            m_components[index].push_back(component);
            if (!(flags & 32))
                return true;
        }
    }

    // Depth and flattened size of a composite; a cycle or a too deep nesting fails.
    bool resolve(uint32_t index, int level)
    {
        if (m_depth[index] >= 0)
            return true;
        if (m_components[index].empty()) {
            m_depth[index] = 0;
            return true;
        }
        if (level > kMaxCompositeDepth || m_depth[index] == -2)
            return false;
        m_depth[index] = -2; // in progress: meeting it again is a cycle
        int depth = 0;
        uint64_t points = 0;
        Reach reach;
        for (const Component& c : m_components[index]) {
            if (!resolve(c.child, level + 1))
                return false;
            depth = std::max(depth, m_depth[c.child] + 1);
            points += m_points[c.child];
            // The component's points lie in its child's reach, so the transformed corners of
            // that bound where they go (the transform is affine), as the library moves them.
            const Reach& child = m_reach[c.child];
            if (!child.any)
                continue;
            const double m = std::sqrt(c.a * c.a + c.b * c.b);
            const double n = std::sqrt(c.c * c.c + c.d * c.d);
            for (const double x : {child.x0, child.x1}) {
                for (const double y : {child.y0, child.y1})
                    reach.include(m * (c.a * x + c.c * y + c.dx), n * (c.b * x + c.d * y + c.dy));
            }
        }
        // The library turns each moved point back into 16 bits; one outside that range is
        // undefined there, so such a font is refused here.
        if (depth > kMaxCompositeDepth || points > kMaxGlyphPoints || std::ceil(reach.extent()) > kMaxCoordinate ||
            !fitsBox(reach))
            return false;
        m_reach[index] = reach;
        m_depth[index] = depth;
        m_points[index] = points;
        return true;
    }

    const uint8_t* m_data;
    const uint32_t m_face;
    Table m_glyf;
    Table m_loca;
    uint32_t m_numGlyphs = 0;
    uint32_t m_locaFormat = 0;
    int64_t m_maxBox = 0;
    std::vector<uint64_t> m_points;
    std::vector<int> m_depth;
    std::vector<std::vector<Component>> m_components;
    std::vector<Reach> m_reach;
};

// The glyph of a code point; a glyph index the font does not have is its missing glyph.
int glyphIndex(const stbtt_fontinfo& info, uint32_t codePoint)
{
    const int glyph = stbtt_FindGlyphIndex(&info, static_cast<int>(codePoint));
    return glyph >= 0 && glyph < info.numGlyphs ? glyph : 0;
}

// Where a glyph's pixels lie, shifted right by `shift`.
struct PixelBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// A glyph's outline as the rasteriser draws it. Its box is the declared one widened to every
// point: some real fonts have points slightly outside their declared box, and a damaged one
// may declare anything, but the rasteriser needs all its edges inside the bitmap (an edge above
// a bitmap that starts at row 0 stops it on an assertion).
class GlyphOutline {
public:
    GlyphOutline(const stbtt_fontinfo& info, int glyph) : m_info(info)
    {
        m_count = stbtt_GetGlyphShape(&info, glyph, &m_vertices);
        m_hasBox = stbtt_GetGlyphBox(&info, glyph, &m_x0, &m_y0, &m_x1, &m_y1) != 0;
        for (int i = 0; i < m_count; ++i) {
            const stbtt_vertex& v = m_vertices[i];
            include(v.x, v.y);
            if (v.type == STBTT_vcurve || v.type == STBTT_vcubic)
                include(v.cx, v.cy);
            if (v.type == STBTT_vcubic)
                include(v.cx1, v.cy1);
        }
    }
    ~GlyphOutline() { stbtt_FreeShape(&m_info, m_vertices); }
    GlyphOutline(const GlyphOutline&) = delete;
    GlyphOutline& operator=(const GlyphOutline&) = delete;

    // Rounded outwards in the rasteriser's own arithmetic, so no edge falls outside.
    PixelBox pixelBox(float scale, float shift) const
    {
        PixelBox box;
        if (!m_hasBox)
            return box;
        box.left = static_cast<int>(std::floor(static_cast<float>(m_x0) * scale + shift));
        box.top = static_cast<int>(std::floor(static_cast<float>(m_y1) * -scale));
        box.right = static_cast<int>(std::ceil(static_cast<float>(m_x1) * scale + shift));
        box.bottom = static_cast<int>(std::ceil(static_cast<float>(m_y0) * -scale));
        return box;
    }

    // Coverage of the outline into `pixels` (box.right - box.left wide), its box's top-left
    // pixel first.
    void draw(uint8_t* pixels, const PixelBox& box, float scale, float shift) const
    {
        stbtt__bitmap bitmap;
        bitmap.w = box.right - box.left;
        bitmap.h = box.bottom - box.top;
        bitmap.stride = bitmap.w;
        bitmap.pixels = pixels;
        if (m_count > 0)
            stbtt_Rasterize(&bitmap, 0.35f, m_vertices, m_count, scale, scale, shift, 0.0f, box.left, box.top, 1,
                            m_info.userdata);
    }

private:
    void include(int x, int y)
    {
        if (!m_hasBox) {
            m_x0 = m_x1 = x;
            m_y0 = m_y1 = y;
            m_hasBox = true;
            return;
        }
        m_x0 = std::min(m_x0, x);
        m_y0 = std::min(m_y0, y);
        m_x1 = std::max(m_x1, x);
        m_y1 = std::max(m_y1, y);
    }

    const stbtt_fontinfo& m_info;
    stbtt_vertex* m_vertices = nullptr;
    int m_count = 0;
    bool m_hasBox = false;
    int m_x0 = 0;
    int m_y0 = 0;
    int m_x1 = 0;
    int m_y1 = 0;
};

// The pen's move from glyph to the next code point's glyph.
float advance(const stbtt_fontinfo& info, int glyph, uint32_t nextCodePoint, float scale)
{
    int advanceWidth = 0;
    int leftSideBearing = 0;
    stbtt_GetGlyphHMetrics(&info, glyph, &advanceWidth, &leftSideBearing);
    const int next = glyphIndex(info, nextCodePoint);
    const int kern = stbtt_GetGlyphKernAdvance(&info, glyph, next);
    return scale * static_cast<float>(advanceWidth) + scale * static_cast<float>(kern);
}

} // namespace

Font::Font() = default;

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
        if (faceOffset + 12 > size)
            return false;
    }
    const uint8_t* face = data + faceOffset;
    const uint32_t version = readU32(face);
    if (version != 0x00010000u && !tagIs(face, "true") && !tagIs(face, "typ1") && !tagIs(face, "OTTO"))
        return false;
    const uint32_t tableCount = readU16(face + 4);
    if (faceOffset + 12 + 16ull * tableCount > size)
        return false;
    for (uint32_t i = 0; i < tableCount; ++i) {
        const uint8_t* entry = face + 12 + 16 * i;
        const uint64_t offset = readU32(entry + 8);
        const uint64_t length = readU32(entry + 12);
        if (offset + length > size || length < minimumTableLength(entry))
            return false;
    }
    return true;
}

bool Font::load(const uint8_t* data, size_t size)
{
    m_face.reset();
    m_data.assign(data, data + size);
    if (!hasValidTableDirectory(m_data.data(), m_data.size()))
        return false;
    std::unique_ptr<Face> face(new Face());
    const int offset = stbtt_GetFontOffsetForIndex(m_data.data(), 0);
    if (offset < 0 || !FontCheck(m_data.data(), static_cast<uint32_t>(offset)).run() ||
        !stbtt_InitFont(&face->info, m_data.data(), offset))
        return false;
    // The positioning table's lookups are not checked: kerning comes from 'kern' alone.
    face->info.gpos = 0;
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
    return load(job.data.data(), static_cast<size_t>(size)) ? Resource::LoadStateLoaded
                                                               : Resource::LoadStateNextSource;
}

bool Font::renderText(const std::string& text, float pixelHeight, Bitmap& out) const
{
    if (!m_face || !(pixelHeight > 0.0f) || !std::isfinite(pixelHeight))
        return false;
    const stbtt_fontinfo& info = m_face->info;
    int ascent = 0;
    int descent = 0;
    int lineGap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &lineGap);
    if (ascent - descent <= 0)
        return false;
    const float scale = pixelHeight / static_cast<float>(ascent - descent);
    const float lineHeight = scale * static_cast<float>(ascent - descent + lineGap);
    const uint32_t length = static_cast<uint32_t>(text.size());

    // Measuring pass: the widest line and the number of lines.
    float width = 0.0f;
    int lineCount = 1;
    if (length > 0) {
        uint32_t position = 0;
        uint32_t c = utf8NextCodePoint(text, position);
        float x = 0.0f;
        for (;;) {
            const int glyph = glyphIndex(info, c);
            const PixelBox box = GlyphOutline(info, glyph).pixelBox(scale, x - std::floor(x));
            width = std::max(width, x + static_cast<float>(box.right - box.left));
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
    if (!(bitmapWidth < static_cast<float>(Bitmap::kMaxDimension)) ||
        !(bitmapHeight < static_cast<float>(Bitmap::kMaxDimension)))
        return false;
    if (!out.create(static_cast<int>(bitmapWidth), static_cast<int>(bitmapHeight), 12, 0))
        return false;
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
        const int glyph = glyphIndex(info, c);
        if (c != 10) {
            const float shift = x - std::floor(x);
            const GlyphOutline outline(info, glyph);
            const PixelBox box = outline.pixelBox(scale, shift);
            const int w = box.right - box.left;
            const int h = box.bottom - box.top;
            if (w > 0 && h > 0 && w <= Bitmap::kMaxDimension && h <= Bitmap::kMaxDimension) {
                scratch.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
                outline.draw(scratch.data(), box, scale, shift);
                const int column = static_cast<int>(x);
                const float baseline = firstBaseline + static_cast<float>(line) * lineHeight;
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
