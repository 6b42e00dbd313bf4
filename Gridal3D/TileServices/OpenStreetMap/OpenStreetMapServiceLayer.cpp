// The XYZ tile service: Web Mercator tiling, its configuration keys and its URL placeholders.
#include "OpenStreetMap/OpenStreetMapServiceLayer.h"

#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Foundation/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace OpenStreetMap {

namespace {

// Converts between Web Mercator metres, tile keys of level, column and row, and request URLs. The
// resolution of a level, in metres per pixel, is the common basis: finding the tile under a
// position and finding the bounds of a tile both multiply it by tileSize, so the two agree.
// Configuration sets tileSize and the level range those conversions read. Rows count from the
// south edge throughout and are turned round only while a URL is filled.
const char* const kConfigureSignature = "bool OpenStreetMap::OpenStreetMapServiceLayer::configure_check(const "
                                        "::Json::Value &, ::Json::Value &, ::Json::Value &, std::set<std::string> &)";

constexpr double kPi = 3.14159265358979323846;

// The integer part of a non-negative tile index, kept within [0, last]; NaN counts as 0.
int32_t tileIndex(double value, double last)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // here. Casting NaN or a value beyond the int range to int32_t is undefined, so both ends are
    // settled before the cast below.
    if (!(value > 0.0))
        return 0;
    if (value >= last)
        return static_cast<int32_t>(last);
    return static_cast<int32_t>(value);
}

// 2^level - 1, the last column or row of a level, as a double (levels past 30 are capped by int range).
double lastIndex(int32_t level)
{
    // Computed as a double so that deep levels cannot overflow an int: level 3 gives 7, level 31
    // gives exactly 2147483647, and deeper ones stay at that cap. A negative level counts as 0 and
    // gives 0.
    return std::min(std::ldexp(1.0, std::max(level, 0)) - 1.0, 2147483647.0);
}

} // namespace

OpenStreetMapServiceLayer::OpenStreetMapServiceLayer(int32_t id) : Map2D::IMap2DTileService(id)
{
    // The tiling has one projection: an extent given in another lands in this one.
    m_fixedProjection = "EPSG:3857";
    tileSize = 256.0;
    // During construction a virtual call cannot reach a derived class, so a derived kind has to
    // register its own commands from its own constructor.
    OpenStreetMapServiceLayer::registerCommands();
}

OpenStreetMapServiceLayer::~OpenStreetMapServiceLayer() = default;

Compositing::IBaseLayer* OpenStreetMapServiceLayer::create(int32_t id)
{
    return new OpenStreetMapServiceLayer(id);
}

void OpenStreetMapServiceLayer::registerCommands()
{
    // A repeated call brings the level range back to 0 to 19 but leaves tileSize as configured.
    maxLod = 19;
    minLod = 0;
    addKindCommand("configure", &OpenStreetMapServiceLayer::configure);
}

bool OpenStreetMapServiceLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    std::set<std::string> consumed;
    return configure_check(params, answer, results, consumed);
}

bool OpenStreetMapServiceLayer::configure_check(const Json::Value& params, Json::Value& answer, Json::Value& results,
                                                std::set<std::string>& consumedKeys)
{
    // The base goes first; if it refuses, none of the fields below has been touched.
    if (!Map2D::IMap2DTileService::configure_check(params, answer, results, consumedKeys))
        return false;
    Compositing::ParameterReader reader(params, answer, kConfigureSignature);
    // A size of 0 or less would make every resolution infinite.
    double size = tileSize;
    reader.inPlace("texture-size", size);
    // NaN fails this test as well. A bad size only warns: the previous size stays and the
    // configuration goes on.
    if (size > 0.0)
        tileSize = size;
    else
        reader.warn(Compositing::ParameterReader::optionalMessage("texture-size", "isNumeric") + " It must be above 0.");
    reader.inPlace("max-lod", maxLod);
    reader.inPlace("min-lod", minLod);
    // Each configuration without "min-display-lod" resets it to the lowest level.
    minDisplayLod = minLod;
    reader.inPlace("min-display-lod", minDisplayLod);
    // Only levels a tile key can hold.
    for (int32_t* level : {&maxLod, &minLod, &minDisplayLod})
        *level = std::min(std::max(*level, 0), kDeepestLevel);
    // The old projection pointer is kept when the lookup finds nothing.
    if (Orvex::IProjection* mercator = Convertion::Projection::find("EPSG:3857", 1))
        projection = mercator;
    return true;
}

double OpenStreetMapServiceLayer::resolution(int32_t level) const
{
    // Levels outside the configured range take the resolution of the nearest one inside it. With
    // 256 pixel tiles, level 0 gives 40075016.69 / 256 = 156543.03 metres per pixel and level 1
    // half of that, 78271.52.
    const int32_t L = std::min(std::max(level, minLod), maxLod);
    // 2^L exactly either way; the shift spares the level searches a library call per level.
    const double scale = (L >= 0 && L < 63) ? static_cast<double>(uint64_t(1) << L) : std::ldexp(1.0, L);
    return kWorldWidth / tileSize / scale;
}

void OpenStreetMapServiceLayer::tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                                                   Platform::TileKey& key) const
{
    // The key carries this clamped level, not the requested one, so callers must read the level
    // back from it. Example at level 1 for (10000000, -10000000): a tile spans 20037508.34 metres,
    // so the column is 30037508.34 / 20037508.34 = 1.499, cut to 1, and the row is 10037508.34 /
    // 20037508.34 = 0.501, cut to 0.
    const int32_t L = std::min(std::max(level, minLod), maxLod);
    const double r = resolution(L);
    const double x = std::min(position.x, kWorldHalf);
    const double y = std::min(position.y, kWorldHalf);
    // A position on the east or north edge belongs to the last tile, not to one past it.
    const double last = lastIndex(L);
    // West of the world, or for NaN, the column is 0; the row does the same in the south.
    const int32_t column = x > -kWorldHalf ? tileIndex((x + kWorldHalf) / r / tileSize, last) : 0;
    const int32_t row = y > -kWorldHalf ? tileIndex((y + kWorldHalf) / r / tileSize, last) : 0;
    key.set(column, row, L, serviceId);
}

void OpenStreetMapServiceLayer::tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min,
                                           Foundation::Vector2d& max) const
{
    // Undoes tileKeyForPosition: level 1, column 1, row 0 gives x from about 0 to 20037508.34 and
    // y from -20037508.34 to about 0. The minimum y is the south edge because rows grow
    // northwards.
    const double s = resolution(key.level) * tileSize;
    min = {key.x * s - kWorldHalf, key.y * s - kWorldHalf};
    max = {(key.x + 1) * s - kWorldHalf, (key.y + 1) * s - kWorldHalf};
}

void OpenStreetMapServiceLayer::getMaxTileIndex(int32_t level, int32_t& x, int32_t& y)
{
    Map2D::IMap2DTileService::getMaxTileIndex(level, x, y);
    // One limit serves both axes because the world is square, with as many rows as columns.
    const int32_t last = static_cast<int32_t>(lastIndex(std::min(std::max(level, minLod), maxLod)));
    x = std::min(x, last);
    y = std::min(y, last);
}

void OpenStreetMapServiceLayer::getMinTileIndex(int32_t level, int32_t& x, int32_t& y)
{
    Map2D::IMap2DTileService::getMinTileIndex(level, x, y);
    x = std::max(x, 0);
    y = std::max(y, 0);
}

bool OpenStreetMapServiceLayer::worldExtent(Map2D::ExtentBox& box) const
{
    box = Map2D::ExtentBox{{-kWorldHalf, -kWorldHalf, 0.0}, {kWorldHalf, kWorldHalf, 0.0}};
    return true;
}

void OpenStreetMapServiceLayer::textureCoordinates(const Foundation::Vector2d&, const Foundation::Vector2d&,
                                                   Foundation::Vector2d& textureMin,
                                                   Foundation::Vector2d& textureMax) const
{
    // The tile's south edge gets v = 1 and its north edge v = 0. The whole image is used, so the
    // bounds passed in do not matter.
    textureMin = {0.0, 1.0};
    textureMax = {1.0, 0.0};
}

std::string OpenStreetMapServiceLayer::quadKey(int32_t level, int32_t column, int32_t row, int32_t width)
{
    // Level 3, column 3 (011), row 5 (101) gives the digits 2, 1, 3, so "213"; a width of 5 makes
    // it "00213". Level 0 with width 0 gives an empty key.
    std::string key;
    if (width > level)
        key.assign(static_cast<size_t>(width - level), '0');
    for (int32_t bit = level - 1; bit >= 0; --bit) {
        // Bits past the width of a column number are 0.
        const int columnBit = bit < 32 ? static_cast<int>((static_cast<uint32_t>(column) >> bit) & 1u) : 0;
        const int rowBit = bit < 32 ? static_cast<int>((static_cast<uint32_t>(row) >> bit) & 1u) : 0;
        key += static_cast<char>('0' + columnBit + 2 * rowBit);
    }
    return key;
}

void OpenStreetMapServiceLayer::fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    std::string url = getUrlTemplate(key);
    // XYZ servers count rows from the north edge.
    const int64_t rows = key.level >= 0 && key.level <= 62 ? (int64_t(1) << key.level) : 0;
    // At level 3 there are 8 rows, so row 2 from the south becomes 8 - 1 - 2 = 5 from the north.
    // The 64-bit type keeps the shift above from overflowing at level 31 and beyond.
    const int64_t northRow = rows - 1 - key.y;
    Foundation::replaceAll(url, "%l", std::to_string(key.level));
    Foundation::replaceAll(url, "%x", std::to_string(key.x));
    Foundation::replaceAll(url, "%y", std::to_string(northRow));
    if (url.find("%q") != std::string::npos)
        Foundation::replaceAll(url, "%q", quadKey(key.level, key.x, static_cast<int32_t>(northRow), key.level));
    request.url = url;
}

void OpenStreetMapServiceLayer::mercatorToLonLat(const Platform::Vector3& in, Platform::Vector3& out) const
{
    // Clamping first keeps the result within the world's square, about 85.05 degrees north and
    // south. The height is dropped here, while lonLatToMercator passes it through.
    const double y = std::min(std::max(in.y, -kWorldHalf), kWorldHalf);
    const double x = std::min(std::max(in.x, -kWorldHalf), kWorldHalf);
    const double latitude = (2.0 * std::atan(std::exp(kPi * y / kWorldHalf)) - kPi / 2.0) * 57.29577951308232;
    out = {x / kWorldHalf * 180.0, latitude, 0.0};
}

void OpenStreetMapServiceLayer::lonLatToMercator(const Platform::Vector3& in, Platform::Vector3& out) const
{
    // The tangent grows without bound towards the poles, so the latitude must be limited before it
    // is taken. At the limit y comes out at about kWorldHalf; at latitude 0 the tangent is 1, its
    // logarithm 0, and so is y.
    const double latitude = std::min(std::max(in.y, -kLatitudeLimit), kLatitudeLimit);
    const double y = std::log(std::tan((latitude + 90.0) * kPi / 360.0)) / 0.017453292519943295 * kWorldHalf / 180.0;
    const double longitude = std::min(std::max(in.x, -180.0), 180.0);
    out = {longitude * kWorldHalf / 180.0, y, in.z};
}

} // namespace OpenStreetMap
