// The OnYourMap service: the Web Mercator grid and its centre-counted URL values.
#include "OnYourMap/OnYourMapServiceLayer.h"

#include "Convertion/Projection.h"
#include "Foundation/StringUtils.h"

#include <algorithm>
#include <cmath>

namespace OnYourMap {

namespace {

} // namespace

OnYourMapServiceLayer::OnYourMapServiceLayer(int32_t id) : Map2D::IMap2DTileService(id)
{
    // The qualified name binds to this class's version; during construction an override in a
    // further derived class could not run anyway.
    OnYourMapServiceLayer::registerCommands();
}

OnYourMapServiceLayer::~OnYourMapServiceLayer() = default;

Compositing::IBaseLayer* OnYourMapServiceLayer::create(int32_t id)
{
    return new OnYourMapServiceLayer(id);
}

void OnYourMapServiceLayer::registerCommands()
{
    addKindCommand("configure", &OnYourMapServiceLayer::configure);
}

// The projection is looked up only after the shared check passes and only when none is set, so one
// that is already there is kept.
bool OnYourMapServiceLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    std::set<std::string> consumed;
    if (!configure_check(params, answer, results, consumed))
        return false;
    if (!projection)
        projection = Convertion::Projection::find("EPSG:900913", 1);
    return true;
}

// Halves with each level: level 1 gives about 78271.517 units per pixel. Levels outside 0 to 18
// get the value of the nearest end.
double OnYourMapServiceLayer::resolution(int32_t level) const
{
    return kLevelZeroResolution / std::ldexp(1.0, std::min(std::max(level, 0), 18));
}

// The offset by half the world moves the origin to the lower left corner, and 0.00390625 is 1/256,
// turning pixels into tiles. Position (0, 0) at level 1 gives 256 pixels, so column and row 1. The
// key carries the clamped level, not the requested one.
void OnYourMapServiceLayer::tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                                               Platform::TileKey& key) const
{
    const int32_t L = std::min(std::max(level, 0), 18);
    const double r = resolution(L);
    key.set(toIndex((position.x + kWorldHalf) / r * 0.00390625), toIndex((position.y + kWorldHalf) / r * 0.00390625),
            L, serviceId);
}

// Inverse of the grid above, with rows growing along y: level 1, key (1, 0) spans x from 0 to
// 20037508.34 and y from -20037508.34 to 0.
void OnYourMapServiceLayer::tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min,
                                       Foundation::Vector2d& max) const
{
    const double s = resolution(key.level) * 256.0;
    min = {s * key.x - kWorldHalf, s * key.y - kWorldHalf};
    max = {s + min.x, s + min.y};
}

// Each tile shows its whole image, so the bounds are ignored; v runs from 1 at the minimum y to 0
// at the maximum.
void OnYourMapServiceLayer::textureCoordinates(const Foundation::Vector2d&, const Foundation::Vector2d&,
                                               Foundation::Vector2d& textureMin,
                                               Foundation::Vector2d& textureMax) const
{
    textureMin = {0.0, 1.0};
    textureMax = {1.0, 0.0};
}

void OnYourMapServiceLayer::fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    // In 64 bits, so a key of any level writes its true distance from the centre.
    const int32_t L = std::min(std::max(key.level, 0), 62);
    const int64_t n = int64_t(1) << L;
    // Half the tiles per side; level 0 is set apart because its shift count would be negative.
    const int64_t h = L > 0 ? int64_t(1) << (L - 1) : 0;
    std::string url = getUrlTemplate(key);
    Foundation::replaceAll(url, "%l", std::to_string(getMaxLod() - key.level));
    Foundation::replaceAll(url, "%x", std::to_string(key.x - h));
    // At level 3 n is 8 and h is 4, so key (5, 2) writes x 1, y -2 and zoom 15.
    Foundation::replaceAll(url, "%y", std::to_string(key.y - n + h));
    request.url = url;
}

} // namespace OnYourMap
