// The TileCache tile service: its configuration, resolution ladder, grid and tile paths.
#include "TileCache/TileCacheServiceLayer.h"

#include "Compositing/ParameterReader.h"

#include <json/value.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace TileCache {

namespace {

const char* const kConfigureSignature = "bool TileCache::TileCacheServiceLayer::configure(const ::Json::Value &, "
                                        "::Json::Value &, ::Json::Value &)";

// A resolution counts as given when it is larger than this.
constexpr double kEpsilon = 1.1920928955078125e-07;
// Columns and rows of deeper levels no longer fit the packed key.
constexpr int32_t kMaxLevels = 29;

// Decimal, padded on the left with "0" to `width`; the fill stands before a sign ("0-1").
std::string padded(int64_t value, size_t width)
{
    // Text already longer than `width` is kept whole, never cut: 7 at width 3 gives "007", 1234
    // gives "1234".
    std::string text = std::to_string(value);
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text;
}

// The three groups of a column or row: millions, thousands and units.
std::string groups(int32_t value)
{
    // 1234567 splits into 1, 1234 - 1000 = 234 and 567, giving "001/234/567". Division truncates
    // toward zero, so -5 gives "000/000/0-5".
    const int64_t millions = value / 1000000;
    const int64_t thousands = value / 1000 - millions * 1000;
    return padded(millions, 3) + "/" + padded(thousands, 3) + "/" + padded(value % 1000, 3);
}

} // namespace

TileCacheServiceLayer::TileCacheServiceLayer(int32_t id) : Map2D::IMap2DTileService(id)
{
    TileCacheServiceLayer::registerCommands();
}

TileCacheServiceLayer::~TileCacheServiceLayer() = default;

Compositing::IBaseLayer* TileCacheServiceLayer::create(int32_t id)
{
    return new TileCacheServiceLayer(id);
}

void TileCacheServiceLayer::registerCommands()
{
    // Besides adding the command, this sets the tile size and format defaults. The extension is
    // not derived here; configure does that from the format.
    tileWidth = 256.0;
    tileHeight = 256.0;
    format = "image/jpeg";
    addKindCommand("configure", &TileCacheServiceLayer::configure);
}

std::string TileCacheServiceLayer::extensionFor(const std::string& format)
{
    // Only the text after the first slash is examined: "image/png8" gives "png", "image/jpg" gives
    // "jpeg" and "image/tiff" gives "tiff".
    const std::string::size_type slash = format.find('/');
    const std::string t = slash == std::string::npos ? format : format.substr(slash + 1);
    if (t.find("png") != std::string::npos)
        return "png";
    if (t.find("jpeg") != std::string::npos || t.find("jpg") != std::string::npos)
        return "jpeg";
    return t;
}

// Returns false only when configure_check refuses the parameters. Problems with the keys read
// after it are reported as warnings, and the call still returns true.
bool TileCacheServiceLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    std::set<std::string> consumed;
    if (!configure_check(params, answer, results, consumed))
        return false;
    Compositing::ParameterReader reader(params, answer, kConfigureSignature);
    reader.inPlace("format", format);
    // An empty format keeps the extension that was set before.
    if (!format.empty())
        extension = extensionFor(format);

    // A negative resolution describes no table: it is refused like a value of the wrong type.
    auto readResolution = [&](const char* key, double& out) {
        // Cleared first, so a resolution left out of this call does not survive from an earlier
        // one. A refused value also ends as 0, which rebuildResolutions treats as not given.
        out = 0.0;
        double value = 0.0;
        reader.inPlace(key, value);
        if (value < 0.0 || !std::isfinite(value))
            reader.warn(std::string("value \"") + key + "\" is defined but not a positive number.");
        else
            out = value;
    };
    readResolution("maxResolution", maxResolution);
    readResolution("minResolution", minResolution);

    // Too many levels leave the count at 0 rather than cutting it to the limit: 30 warns, and
    // rebuildResolutions then builds nothing.
    zoomLevels = 0;
    int32_t levels = 0;
    reader.inPlace("zoomLevels", levels);
    if (levels > kMaxLevels)
        reader.warn("value \"zoomLevels\" is defined but more than 29 levels.");
    else
        zoomLevels = levels;

    reader.inPlace("layer", layer);
    // Has to follow the reading of both resolutions and the level count, since the table is
    // computed from those three fields.
    rebuildResolutions();

    // The const lookup of a missing key yields a null value, which fails the array test; a value
    // that is not an object must not be indexed by name.
    if (params.isObject()) {
        const Json::Value& urls = params["urls"];
        if (urls.isArray()) {
            std::vector<std::string>& list = urlTemplates[0];
            // A given array replaces the whole list, even when it is empty. Entries that are not
            // strings are skipped without a warning.
            list.clear();
            for (const Json::Value& url : urls) {
                if (url.isString())
                    list.push_back(url.asString());
            }
        }
    }
    return true;
}

void TileCacheServiceLayer::rebuildResolutions()
{
    const bool haveMax = maxResolution > kEpsilon;
    const bool haveMin = minResolution > kEpsilon;
    // Returning here leaves the existing table untouched.
    if (zoomLevels < 1 || (!haveMax && !haveMin))
        return;
    double ratio = 2.0;
    // Spreads the levels evenly between both ends: 1000 down to 125 in 4 levels gives 8^(1/3) = 2,
    // so 1000, 500, 250, 125. With one level the exponent is infinite, but the ratio is then only
    // raised to the power 0, which is 1, so the single entry is maxResolution.
    if (haveMax && haveMin)
        ratio = std::pow(maxResolution / minResolution, 1.0 / static_cast<double>(zoomLevels - 1));
    resolutions.clear();
    for (int32_t i = 0; i < zoomLevels; ++i) {
        // Level 0 is the coarsest. With only a smallest resolution the ladder is built backwards
        // from it: 10 with 3 levels gives 40, 20, 10.
        if (haveMax)
            resolutions.push_back(maxResolution / std::pow(ratio, static_cast<double>(i)));
        else
            resolutions.push_back(minResolution * std::pow(ratio, static_cast<double>(zoomLevels - 1 - i)));
    }
}

bool TileCacheServiceLayer::hasGrid() const
{
    // Only the lower left corner of the extent is tested, because the grid is anchored there and
    // never uses the upper right one.
    return !resolutions.empty() && maxExtent.min[0] > -DBL_MAX && maxExtent.min[1] > -DBL_MAX &&
           std::isfinite(maxExtent.min[0]) && std::isfinite(maxExtent.min[1]);
}

double TileCacheServiceLayer::resolution(int32_t level) const
{
    // Must come before the clamp: with an empty table `last` is -1 and would become a huge index.
    if (resolutions.empty())
        return 0.0;
    const int32_t last = getMaxLod();
    return resolutions[static_cast<size_t>(std::min(std::max(level, 0), last))];
}

void TileCacheServiceLayer::tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                                               Platform::TileKey& key) const
{
    // The lower bound is applied last, so an empty table, whose deepest level is -1, still yields
    // level 0.
    const int32_t L = std::max(std::min(level, getMaxLod()), 0);
    if (!hasGrid()) {
        key.set(0, 0, L, serviceId);
        return;
    }
    const double r = resolution(L);
    // Columns count east and rows count north from the lower left corner. At resolution 10 a
    // 256-pixel tile spans 2560 units, so a point 3000 units east lies 1.17 tiles in.
    const int32_t column = toIndex((position.x - maxExtent.min[0]) / (r * tileWidth));
    const int32_t row = toIndex((position.y - maxExtent.min[1]) / (r * tileHeight));
    key.set(column, row, L, serviceId);
}

void TileCacheServiceLayer::tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min,
                                       Foundation::Vector2d& max) const
{
    if (!hasGrid()) {
        min = max = {0.0, 0.0};
        return;
    }
    const double r = resolution(key.level);
    // The inverse of tileKeyForPosition. A level outside the table takes the nearest end's
    // resolution, because resolution() clamps it.
    min = {maxExtent.min[0] + r * (key.x * tileWidth), maxExtent.min[1] + r * (key.y * tileHeight)};
    max = {min.x + r * tileWidth, min.y + r * tileHeight};
}

void TileCacheServiceLayer::textureCoordinates(const Foundation::Vector2d&, const Foundation::Vector2d&,
                                               Foundation::Vector2d& textureMin,
                                               Foundation::Vector2d& textureMax) const
{
    // Each tile shows its whole image, so the bounds are ignored. The south edge takes v = 1 and
    // the north edge v = 0.
    textureMin = {0.0, 1.0};
    textureMax = {1.0, 0.0};
}

void TileCacheServiceLayer::tilesForView(int32_t level, const double area[4], Map2D::TileList& out, int32_t border,
                                         float innerPriority, float borderPriority)
{
    // Without a grid the list is left as the caller passed it.
    if (hasGrid())
        Map2D::IMap2DTileService::tilesForView(level, area, out, border, innerPriority, borderPriority);
}

bool TileCacheServiceLayer::tilesForArea(int32_t level, const double area[4], Map2D::TileList& out, int32_t border,
                                         uint32_t maximum, Map2D::TileCursor& cursor, bool resume,
                                         float innerPriority, float borderPriority)
{
    // Answers true with the list and the cursor untouched.
    if (!hasGrid())
        return true;
    return Map2D::IMap2DTileService::tilesForArea(level, area, out, border, maximum, cursor, resume, innerPriority,
                                                  borderPriority);
}

// Level 5, column 1234, row 56 of layer "roads" as png ends in
// "/roads/05/000/001/234/000/000/056.png".
void TileCacheServiceLayer::fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    // The layer and the extension come from the configuration; encoded, so a space, "?" or "#"
    // in them cannot change which resource the path names.
    request.url = getUrlTemplate(key) + "/" + encodeUrlValue(layer) + "/" + padded(key.level, 2) + "/" +
                  groups(key.x) + "/" + groups(key.y) + "." + encodeUrlValue(extension);
}

} // namespace TileCache
