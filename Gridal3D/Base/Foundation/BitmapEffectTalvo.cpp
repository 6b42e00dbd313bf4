// All colour arithmetic happens once, over every 5-6-5 value, in single precision;
// applying the effect is one table lookup per pixel.
#include "Foundation/BitmapEffectTalvo.h"

#include "Foundation/Bitmap.h"
#include "Foundation/Log.h"

#include <algorithm>
#include <cstring>
#include <json/json.h>
#include <map>

namespace Foundation {

namespace {

const char* const kCreateSignature =
    "static Foundation::IBitmapEffect *Foundation::BitmapEffectTalvo::create(const ::Json::Value &)";

bool readComponent(const Json::Value& colour, const char* key, unsigned& out)
{
    if (!colour.isMember(key) || !colour[key].isNumeric())
        return false;
    const double v = colour[key].asDouble();
    // The range is checked before the cast because converting a negative or too large double to
    // unsigned is undefined. Fractions are cut off: 127.9 becomes 127.
    if (v < 0.0 || v > 255.0)
        return false;
    out = static_cast<unsigned>(v);
    return true;
}

bool readColour(const Json::Value& element, const char* key, uint16_t& packed)
{
    if (!element.isObject() || !element.isMember(key) || !element[key].isObject())
        return false;
    const Json::Value& colour = element[key];
    unsigned r, g, b;
    if (!readComponent(colour, "r", r) || !readComponent(colour, "g", g) || !readComponent(colour, "b", b))
        return false;
    // Keeps the top 5, 6 and 5 bits of the channels: r 255, g 128, b 8 gives 0xF800 | 0x0400 |
    // 0x0001 = 0xFC01. Colours that differ only in the dropped low bits pack to the same value and
    // so share one table entry.
    packed = static_cast<uint16_t>(((r << 8) & 0xF800) | ((g << 3) & 0xFFE0) | (b >> 3));
    return true;
}

// One channel of the HSL to RGB conversion. Around the hue circle it climbs from p to q in the
// first sixth, stays at q up to one half, falls back by two thirds and then rests at p. The hue
// passed in lies in 0 to 1 and is shifted by at most a third, so a single wrap is enough.
float hueToChannel(float p, float q, float t)
{
    if (t < 0.0f)
        t += 1.0f;
    if (t > 1.0f)
        t -= 1.0f;
    if (6.0f * t < 1.0f)
        return p + (q - p) * 6.0f * t;
    if (2.0f * t < 1.0f)
        return q;
    if (3.0f * t < 2.0f)
        return p + (q - p) * (2.0f / 3.0f - t) * 6.0f;
    return p;
}

uint16_t recolour(uint16_t v, float desaturation, const float* fifths, const float* sixths)
{
    const float r = fifths[v >> 11];
    const float g = sixths[(v >> 5) & 63];
    const float b = fifths[v & 31];

    const float max = std::max(r, std::max(g, b));
    const float min = std::min(r, std::min(g, b));
    const float l = (max + min) * 0.5f;
    float h = 0.0f;
    float s = 0.0f;
    if (l > 0.0f) {
        const float d = max - min;
        if (d > 0.0f) {
            // Neither divisor can be zero here: the first has l above 0, and the second would need
            // max and min both 1, which d > 0 excludes.
            s = l <= 0.5f ? d / (max + min) : d / (2.0f - max - min);
            const float r2 = (max - r) / d;
            const float g2 = (max - g) / d;
            const float b2 = (max - b) / d;
            // The strongest channel picks the third of the circle and the weakest picks the side
            // of it, in units of a sixth. Pure green has r2 = 1 and b as minimum, so h is 2, then
            // 1/3. Pure red gives 6, then 1, the same point as 0. Comparing floats with == is
            // exact because max and min are copies of channels.
            if (r == max)
                h = g == min ? 5.0f + b2 : 1.0f - g2;
            else if (g == max)
                h = b == min ? 1.0f + r2 : 3.0f - b2;
            else
                h = r == min ? 3.0f + g2 : 5.0f - r2;
            h /= 6.0f;
        }
    }

    // A desaturation of 0 keeps the saturation and 1 removes it, leaving the lightness as grey.
    const float saturation = s * (1.0f - desaturation);
    float red, green, blue;
    if (saturation == 0.0f) {
        red = green = blue = l;
    } else {
        const float q = l < 0.5f ? l * (1.0f + saturation) : l + saturation - l * saturation;
        const float p = 2.0f * l - q;
        red = hueToChannel(p, q, h + 1.0f / 3.0f);
        green = hueToChannel(p, q, h);
        blue = hueToChannel(p, q, h - 1.0f / 3.0f);
    }
    const int R = static_cast<int>(red * 255.0f);
    const int G = static_cast<int>(green * 255.0f);
    const int B = static_cast<int>(blue * 255.0f);
    // Pure red 0xF800 at desaturation 1 has lightness 0.5, so each channel is 127 and the packed
    // result is 0x7BEF.
    return static_cast<uint16_t>(((G & 0xFFFC) << 3) | (B >> 3) | ((R & 0xFFF8) << 8));
}

} // namespace

IBitmapEffect* BitmapEffectTalvo::create(const Json::Value& params)
{
    // Parameters that are not an object are read as no parameters at all.
    static const Json::Value kNoParams(Json::objectValue);
    const Json::Value& p = params.isObject() ? params : kNoParams;

    auto* effect = new BitmapEffectTalvo;
    if (p.isMember("desaturate") && p["desaturate"].isNumeric())
        effect->m_desaturation = p["desaturate"].asFloat();

    std::map<uint16_t, uint16_t> replacements;
    if (p.isMember("replace") && p["replace"].isArray()) {
        for (const Json::Value& element : p["replace"]) {
            uint16_t from, to;
            if (!readColour(element, "color", from) || !readColour(element, "by", to)) {
                // A malformed entry is logged and skipped; the remaining replacements and the
                // effect itself are still made.
                logLine(LogLevel::Error, kCreateSignature, "invalid color definition.");
                continue;
            }
            replacements.emplace(from, to); // the first entry for a colour wins
        }
    }

    float fifths[32];
    float sixths[64];
    for (int i = 0; i < 32; ++i)
        fifths[i] = static_cast<float>(i) / 31.0f;
    for (int i = 0; i < 64; ++i)
        sixths[i] = static_cast<float>(i) / 63.0f;

    // One entry for every uint16_t value, so lookups need no bounds check. The loop counter is
    // wider than 16 bits because a uint16_t would wrap before reaching 65536.
    effect->m_table.resize(65536);
    for (uint32_t v = 0; v < 65536; ++v) {
        const auto found = replacements.find(static_cast<uint16_t>(v));
        // Replacements match the original colour and their target is stored as given, so it is
        // neither desaturated nor replaced again by another entry.
        effect->m_table[v] = found != replacements.end()
            ? found->second
            : recolour(static_cast<uint16_t>(v), effect->m_desaturation, fifths, sixths);
    }
    return effect;
}

int BitmapEffectTalvo::apply(Bitmap& bitmap)
{
    if (bitmap.format != 1 || bitmap.bitsPerPixel != 16)
        return 0;
    // Negative sizes count as zero and the product is taken in 64 bits, so it cannot overflow int.
    // Pixels are read as two bytes each without row padding.
    const uint64_t count = static_cast<uint64_t>(std::max(bitmap.width, 0)) * static_cast<uint64_t>(std::max(bitmap.height, 0));
    if (bitmap.pixels.size() < count * 2)
        return 0;
    uint8_t* p = bitmap.pixels.data();
    for (uint64_t i = 0; i < count; ++i) {
        uint16_t v;
        // memcpy reads the 16-bit value without assuming the byte buffer is aligned for it.
        std::memcpy(&v, p + i * 2, 2);
        v = m_table[v];
        std::memcpy(p + i * 2, &v, 2);
    }
    return 1;
}

} // namespace Foundation
