// The Finn map service: its fixed projection, resolution table, grid and URL placeholders.
#include "Finn/FinnMapServiceLayer.h"

#include "Convertion/Projection.h"
#include "Foundation/StringUtils.h"

#include <algorithm>

namespace Finn {

namespace {

// Maps positions to tiles and tiles to bounds on a grid with one fixed projection and a table of
// resolutions instead of a formula. A tile's side is 256 pixels times the level's resolution,
// counted from a common origin, and both directions of the mapping use the same clamped lookup, so
// they agree. Configuring ends by putting the fixed projection back in place.
constexpr double kTilePixels = 256.0;

} // namespace

// The provider's table as published; the last three are single-precision values widened.
const double FinnMapServiceLayer::kResolutions[kLevelCount] = {
    156543, 78271, 39135, 19567, 9783, 4891, 2445, 1222, 611, 400, 160, 80, 40, 20, 8, 4, 2, 1, 0.5,
    static_cast<double>(0.2188f), static_cast<double>(0.1f), static_cast<double>(0.05f)};

FinnMapServiceLayer::FinnMapServiceLayer(int32_t id) : Map2D::IMap2DTileService(id)
{
    // The tiling has one projection: an extent given in another lands in this one.
    m_fixedProjection = "EPSG:32633";
    // Named with its class because virtual dispatch does not reach a derived class during
    // construction.
    FinnMapServiceLayer::registerCommands();
}

FinnMapServiceLayer::~FinnMapServiceLayer() = default;

Compositing::IBaseLayer* FinnMapServiceLayer::create(int32_t id)
{
    return new FinnMapServiceLayer(id);
}

void FinnMapServiceLayer::registerCommands()
{
    addKindCommand("configure", &FinnMapServiceLayer::configure);
}

bool FinnMapServiceLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    std::set<std::string> consumed;
    if (!configure_check(params, answer, results, consumed))
        return false;
    // Comes after the shared configuration so that the fixed projection has the last word. If the
    // lookup finds none, the current projection stays.
    if (Orvex::IProjection* fixed = Convertion::Projection::find("EPSG:32633", 1))
        projection = fixed;
    return true;
}

// Neighbouring levels do not always differ by a factor of two (400 is followed by 160), so a
// child's index cannot be had by doubling its parent's.
double FinnMapServiceLayer::resolution(int32_t level) const
{
    return kResolutions[std::min(std::max(level, 0), getMaxLod())];
}

void FinnMapServiceLayer::tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                                             Platform::TileKey& key) const
{
    const int32_t L = std::min(std::max(level, 0), getMaxLod());
    // At resolution 1 a tile is 256 units wide, so a position 1000 units past the origin in x
    // gives 3.9 before toIndex.
    const double k = 1.0 / (kTilePixels * resolution(L));
    key.set(toIndex((position.x - kOriginX) * k), toIndex((position.y - kOriginY) * k), L, serviceId);
}

void FinnMapServiceLayer::tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min,
                                     Foundation::Vector2d& max) const
{
    // Levels outside the table take the nearest entry, like `resolution`.
    const double t = kTilePixels * resolution(key.level);
    min = {t * key.x + kOriginX, t * key.y + kOriginY};
    max = {min.x + t, min.y + t};
}

// The vertical coordinate runs from 1 down to 0, turning the image over to suit rows that grow
// with y.
void FinnMapServiceLayer::textureCoordinates(const Foundation::Vector2d&, const Foundation::Vector2d&,
                                             Foundation::Vector2d& textureMin, Foundation::Vector2d& textureMax) const
{
    textureMin = {0.0, 1.0};
    textureMax = {1.0, 0.0};
}

void FinnMapServiceLayer::fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    std::string url = getUrlTemplate(key);
    Foundation::replaceAll(url, "%l", std::to_string(key.level));
    // The placeholders cross the axes: key x = 3, y = 5, level 7 turns "%l/%x/%y" into "7/5/3".
    Foundation::replaceAll(url, "%y", std::to_string(key.x));
    Foundation::replaceAll(url, "%x", std::to_string(key.y));
    request.url = url;
}

} // namespace Finn
