// The generic map service: its configuration, template slots, parameter values, grid and
// level choice.
#include "GenericWMS/GenericServiceLayer.h"

#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Foundation/Log.h"

#include <json/value.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace GenericWMS {

namespace {

// Serves map tiles from a power-of-two grid whose origin, level-0 resolution and tile size are set
// by configuration. `registerCommands` puts the start values in place and `configure` overrides
// them, turning URL templates into numbered slots and "params" into a list of codes in slot order.
// `tileKeyForPosition` and `tileBounds` map between positions and keys with the same origin,
// resolution and tile size, so the two must change together. `fillUrl` then writes one
// `parameterValue` into each slot. The level choice remembers its last result in `currentLevel`,
// so its answer depends on earlier calls.
const char* const kConfigureSignature = "bool GenericWMS::GenericServiceLayer::configure(const ::Json::Value &, "
                                        "::Json::Value &, ::Json::Value &)";

// Half the width of the Web Mercator world in metres, pi times the sphere radius 6378137.
constexpr double kWorldHalf = 20037508.342789244;
constexpr double kPi = 3.14159265358979323846;
// Columns and rows of deeper levels no longer fit the packed key.
constexpr int32_t kTopLevel = 28;

// Fixed notation with ten decimals, whatever the process locale.
std::string fixed10(double value)
{
    // The largest double has 309 digits before the point; with sign, point and ten decimals that
    // makes 321 characters, so 400 hold any finite value.
    char buffer[400];
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 10);
    if (result.ec != std::errc())
        return "0.0000000000";
    return std::string(buffer, result.ptr);
}

std::string upperHex(uint32_t value)
{
    static const char* const digits = "0123456789ABCDEF";
    std::string text;
    // The loop body runs before the test so that 0 gives "0" and not an empty text. 26 gives "A"
    // first, then "1" is put in front: "1A".
    do {
        text.insert(text.begin(), digits[value & 0xFu]);
        value >>= 4;
    } while (value != 0);
    return text;
}

// The bounds read as spherical Web Mercator, whatever the service's projection.
double longitudeOf(double x)
{
    // Values outside the world are held at -180 and 180 degrees; a quarter of the world's width
    // east of the centre gives 90.
    x = std::max(x, -kWorldHalf);
    return x > kWorldHalf ? 180.0 : x / kWorldHalf * 180.0;
}

double latitudeOf(double y)
{
    y = std::max(y, -kWorldHalf);
    // Scales y to -pi..pi, the range of the inverse Mercator formula below. y = 0 gives atan(1) *
    // 2 - pi / 2 = 0 degrees, and the world's northern edge about 85.0511.
    const double t = y > kWorldHalf ? kPi : y / kWorldHalf * 180.0 * kPi / 180.0;
    return (std::atan(std::exp(t)) * 2.0 - kPi / 2.0) * 57.29577951308232;
}

// Takes 64 bits so that callers can add an offset to a level without overflow. The upper bound is
// applied last, so it wins when the span is reversed.
int32_t clampLevel(int64_t level, int32_t minLevel, int32_t maxLevel)
{
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(level, minLevel), maxLevel));
}

} // namespace

// `configure` stores the index found here as the parameter's code, so the order must match the
// `Parameter` enum.
const char* const GenericServiceLayer::kParameterNames[ParameterCount] = {
    "$x",    "$y",      "$z",     "$qx",   "$qy",    "$scale",   "$tmsy",    "$left",
    "$bottom", "$right", "$top", "$mleft", "$mbottom", "$mright", "$mtop"};

GenericServiceLayer::GenericServiceLayer(int32_t id) : Map2D::IMap2DTileService(id)
{
    GenericServiceLayer::registerCommands();
}

GenericServiceLayer::~GenericServiceLayer() = default;

Compositing::IBaseLayer* GenericServiceLayer::create(int32_t id)
{
    return new GenericServiceLayer(id);
}

void GenericServiceLayer::registerCommands()
{
    textureSize = 256.0;
    zoomMin = 0;
    zoomMax = 18;
    originEast = kWorldHalf;
    originNorth = kWorldHalf;
    // The world's width divided by 256: with the start values one tile covers the whole world at
    // level 0.
    baseResolution = 156543.03392804062;
    overLod = 0;
    bitShifts = 0;
    // 0 stands for "not given"; `configure` then takes the highest level instead.
    basePixelPlanLevel = 0;
    addKindCommand("configure", &GenericServiceLayer::configure);
}

// Numbers the "$@" marks from left to right: "a$@b%20$@" becomes "a%1%b%%20%2%". A "%%" already in
// the text stays one pair, since its second character is skipped.
std::string GenericServiceLayer::convertTemplate(const std::string& text)
{
    std::string out;
    int slot = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '$' && i + 1 < text.size() && text[i + 1] == '@') {
            out += "%" + std::to_string(++slot) + "%";
            ++i;
        } else if (c == '%') {
            out += "%%";
            if (i + 1 < text.size() && text[i + 1] == '%')
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

bool GenericServiceLayer::configure(const Json::Value& parameters, Json::Value& answer, Json::Value& results)
{
    std::set<std::string> consumed;
    if (!configure_check(parameters, answer, results, consumed))
        return false;
    if (!projection)
        projection = Convertion::Projection::find("EPSG:900913", 1);

    if (parameters.isObject()) {
        // Numbers with a restricted range go through a temporary first, so a rejected value leaves
        // the field as it was.
        Compositing::ParameterReader reader(parameters, answer, kConfigureSignature);
        // Sizes and resolutions of 0 or less would divide the grid by zero or turn it over.
        auto positive = [&](const char* key, double& out) {
            double value = out;
            reader.inPlace(key, value);
            if (value > 0.0 && std::isfinite(value))
                out = value;
            else
                reader.warn(std::string("value \"") + key + "\" is defined but not a positive number.");
        };

        reader.inPlace("over-lod", overLod);

        // A given array replaces the whole template list. Nested arrays and objects are skipped
        // because `asString` throws on them, while null becomes an empty template.
        const Json::Value& urls = parameters["url"];
        if (urls.isArray()) {
            std::vector<std::string>& list = urlTemplates[0];
            list.clear();
            for (const Json::Value& url : urls) {
                if (url.isArray() || url.isObject())
                    continue;
                list.push_back(convertTemplate(url.isNull() ? std::string() : url.asString()));
            }
        }

        positive("texture-size", textureSize);
        reader.inPlace("local-origo-north", originNorth);
        reader.inPlace("local-origo-east", originEast);
        positive("resolution", baseResolution);

        // Each end of the span is taken by itself, so an entry that is not an integer leaves that
        // end unchanged.
        const Json::Value& span = parameters["zoomSpan"];
        if (span.isArray()) {
            if (span.size() > 0 && span[0u].isInt())
                zoomMin = span[0u].asInt();
            if (span.size() > 1 && span[1u].isInt()) {
                if (span[1u].asInt() > kTopLevel)
                    reader.warn("value \"zoomSpan\" is defined but its highest level is above 28.");
                else
                    zoomMax = span[1u].asInt();
            }
        }

        // `quadCode` shifts a 32-bit distance by this amount and relies on the limit of 31 to stay
        // within 64 bits.
        int32_t shifts = bitShifts;
        reader.inPlace("bit-shifts-to-proj-unit", shifts);
        if (shifts < 0 || shifts > 31)
            reader.warn("value \"bit-shifts-to-proj-unit\" is defined but not from 0 to 31.");
        else
            bitShifts = shifts;
        reader.inPlace("base-pixel-plan-zoom-level", basePixelPlanLevel);
    }

    // Has to follow the reading of "zoomSpan", because the default is the highest level just
    // configured.
    if (basePixelPlanLevel == 0)
        basePixelPlanLevel = zoomMax;
    // Bit shifts override a configured "resolution": the pixel size becomes 2^-shifts at the base
    // pixel level. With level 18 and 2 shifts, level 0 gets 2^16 = 65536 units per pixel and level
    // 18 gets 0.25.
    if (bitShifts != 0)
        baseResolution = std::ldexp(1.0, basePixelPlanLevel - bitShifts);

    // The n-th name belongs to slot %n%. Entries that are not strings are dropped and take no
    // number, so the names after them move up. An unknown name ends the command with false, and
    // the values read before it stay stored.
    if (parameters.isObject() && parameters["params"].isArray()) {
        params.clear();
        for (const Json::Value& element : parameters["params"]) {
            if (!element.isString())
                continue;
            const std::string name = element.asString();
            const auto found = std::find_if(std::begin(kParameterNames), std::end(kParameterNames),
                                            [&](const char* known) { return name == known; });
            if (found == std::end(kParameterNames)) {
                Foundation::logLine(Foundation::LogLevel::Warning,
                                    "GenericLayer : complex formulat has been removed for now.");
                return false;
            }
            params.push_back(static_cast<int32_t>(found - std::begin(kParameterNames)));
        }
    }
    return true;
}

// Halves the pixel size with each level without clamping: the start value gives about 78271.5 at
// level 1.
double GenericServiceLayer::resolution(int32_t level) const
{
    return std::ldexp(baseResolution, -level);
}

void GenericServiceLayer::tilesForView(int32_t level, const double area[4], Map2D::TileList& out, int32_t border,
                                       float innerPriority, float borderPriority)
{
    // The level choice has already added "over-lod"; adding it again may step past the span,
    // so the sum is kept within it.
    const int32_t shifted = clampLevel(static_cast<int64_t>(level) + overLod, zoomMin, zoomMax);
    Map2D::IMap2DTileService::tilesForView(shifted, area, out, border, innerPriority, borderPriority);
}

// Picks the first level finer than the wanted resolution, then damps changes of a single level so
// that small zoom movements do not switch back and forth.
int32_t GenericServiceLayer::lodForResolution(double r)
{
    const int32_t maxL = getMaxLod();
    const int32_t minL = getMinLod();
    int32_t b = maxL;
    // A resolution of practically zero goes straight to the finest level. The negated test lets
    // NaN in, where the loop below stops at once.
    if (!(r < 2.220446049250313e-16)) {
        int64_t l = minL;
        // Stops at the first level whose pixels are smaller than r, or one past the last. With the
        // start values r = 1000 passes level 7 (about 1223) and stops at 8 (about 611.5); an exact
        // match also moves on to the next level.
        while (l <= maxL && resolution(static_cast<int32_t>(l)) >= r)
            ++l;
        int64_t shifted = l + overLod;
        if (flags & FlagLodCeil)
            --shifted;
        b = clampLevel(shifted, minL, maxL);
    }
    // A jump of two or more levels, or any change from level 0, is taken at once. A single step
    // must pass the dead zone: with 0.1, going from 7 to 8 needs r below about 1100.7 and going
    // back needs r above about 1345.3, so values between keep the current level.
    const int32_t c = currentLevel;
    const double dz = lodDeadZone;
    if (c == 0 || std::abs(static_cast<int64_t>(b) - c) >= 2)
        currentLevel = b;
    else if (b == c + 1 && resolution(b - 1) * (1.0 - dz) > r)
        currentLevel = b;
    else if (b == c - 1 && resolution(b) * (1.0 + dz) < r)
        currentLevel = b;
    return currentLevel;
}

void GenericServiceLayer::tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                                             Platform::TileKey& key) const
{
    const int32_t L = clampLevel(level, getMinLod(), getMaxLod());
    const double r = resolution(L);
    // Adding the origin moves the grid's left and bottom edges to 0, so columns count eastward and
    // rows northward.
    key.set(toIndex((position.x + originEast) / r / textureSize), toIndex((position.y + originNorth) / r / textureSize),
            L, serviceId);
}

void GenericServiceLayer::tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min,
                                     Foundation::Vector2d& max) const
{
    const double s = resolution(key.level) * textureSize;
    // With the start values, key (1, 0) at level 1 spans 20037508.34 units each way and runs from
    // (0, -20037508.34) to (20037508.34, 0).
    min = {s * key.x - originEast, s * key.y - originNorth};
    max = {s + min.x, s + min.y};
}

void GenericServiceLayer::textureCoordinates(const Foundation::Vector2d&, const Foundation::Vector2d&,
                                             Foundation::Vector2d& textureMin, Foundation::Vector2d& textureMax) const
{
    // v falls from 1 at the southern edge to 0 at the northern one, because image rows run
    // downward while y grows northward.
    textureMin = {0.0, 1.0};
    textureMax = {1.0, 0.0};
}

uint32_t GenericServiceLayer::quadCode(double distance, int32_t level) const
{
    int32_t size = toIndex(textureSize);
    int32_t halvings = 0;
    // Counts the bits of the tile size; 256 takes 9 halvings, and one less gives its base-2
    // logarithm, 8.
    while (size > 0) {
        size /= 2;
        ++halvings;
    }
    const int64_t k = static_cast<int64_t>(std::max(halvings - 1, 0)) + basePixelPlanLevel;
    const int64_t s = k - level;
    // In 64 bits: a 32-bit distance shifted by up to 31 bits still fits, and the code keeps
    // only the low 28 bits, so shifts of 28 or more clear all of them.
    const uint64_t a = static_cast<uint64_t>(static_cast<int64_t>(toIndex(distance))) << bitShifts;
    // Clears the bits below the tile's size at this level, so the code names the tile's corner.
    // With 256-pixel tiles, base level 18, no bit shifts and level 18, s is 8, and a distance of
    // 1000 becomes 768.
    const uint64_t cleared = s <= 0 ? a : (s >= 28 ? 0u : a & ~((uint64_t(1) << s) - 1u));
    // Sets a marker bit above the position bits. In the same example k is 26, so the code is 2^26
    // + 768, written as "4000300".
    const uint64_t top = k >= 0 && k < 28 ? (uint64_t(1) << k) : 0u;
    return static_cast<uint32_t>((cleared + top) & 0x0FFFFFFFu);
}

std::string GenericServiceLayer::parameterValue(int32_t code, const Platform::TileKey& key) const
{
    Foundation::Vector2d min, max;
    tileBounds(key, min, max);
    switch (code) {
    case ParamX: return std::to_string(key.x);
    case ParamY: {
        // Turns the northward row into one counted from the top: at level 3 the last row is 7, so
        // row 2 becomes 5. The level check keeps the shift defined.
        const int64_t last = key.level >= 0 && key.level <= 62 ? (int64_t(1) << key.level) - 1 : 0;
        return std::to_string(last - key.y);
    }
    case ParamZ: return std::to_string(key.level);
    // Adding the origin back undoes the offset of `tileBounds` and leaves the distance from the
    // grid's edge that `quadCode` expects.
    case ParamQx: return upperHex(quadCode(min.x + originEast, key.level));
    case ParamQy: return upperHex(quadCode(min.y + originNorth, key.level));
    case ParamScale: return fixed10(0.0);
    case ParamTmsY: return std::to_string(key.y);
    case ParamLeft: return fixed10(longitudeOf(min.x));
    case ParamBottom: return fixed10(latitudeOf(min.y));
    case ParamRight: return fixed10(longitudeOf(max.x));
    case ParamTop: return fixed10(latitudeOf(max.y));
    case ParamMercatorLeft: return fixed10(min.x);
    case ParamMercatorBottom: return fixed10(min.y);
    case ParamMercatorRight: return fixed10(max.x);
    case ParamMercatorTop: return fixed10(max.y);
    default: return std::string();
    }
}

void GenericServiceLayer::fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    // One pass over the converted template: "%%" is a literal "%", "%n%" the n-th slot, filled
    // once; a slot without a parameter stays as it is.
    const std::string text = getUrlTemplate(key);
    std::vector<bool> filled(params.size(), false);
    std::string url;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            url += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            url += '%';
            ++i;
            continue;
        }
        size_t end = i + 1;
        // Accepts at most nine digits, so the number parsed below always fits an unsigned long.
        while (end < text.size() && end - i <= 9 && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end > i + 1 && end < text.size() && text[end] == '%') {
            const size_t slot = static_cast<size_t>(std::strtoul(text.substr(i + 1, end - i - 1).c_str(), nullptr, 10));
            if (slot >= 1 && slot <= params.size() && !filled[slot - 1]) {
                filled[slot - 1] = true;
                url += parameterValue(params[slot - 1], key);
            } else {
                // A slot that has no parameter or was filled before is copied with both of its
                // percent signs.
                url += text.substr(i, end - i + 1);
            }
            // Moves to the closing "%", which the loop's own increment then steps over.
            i = end;
            continue;
        }
        // A "%" that opens no complete slot is copied alone, and the characters after it are read
        // as ordinary text.
        url += '%';
    }
    request.url = url;
}

} // namespace GenericWMS
