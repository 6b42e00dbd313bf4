// The GeoMedia WMS service: its configuration, the Web Mercator grid seen from the service's
// projection, and the placeholders of its URL and body templates.
#include "GeomediaWMS/GeoMediaWMSServiceLayer.h"

#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Foundation/StringUtils.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>

namespace GeomediaWMS {

namespace {

// Requests tiles of a fixed Web Mercator grid from a service that may use another projection.
// `tileKeyForPosition` converts a position into the grid's projection before indexing it, and
// `tileBounds` converts the tile's corners back. `fillTemplate` starts from those bounds to write
// the corners in degrees, in Mercator metres and in service units, for the URL and the request
// body alike. The steps share `converts`, so they agree on whether a conversion is needed.
const char* const kConfigureSignature = "bool GeomediaWMS::GeoMediaWMSServiceLayer::configure(const ::Json::Value &, "
                                        "::Json::Value &, ::Json::Value &)";

// The world's width divided by 256 pixels. It does not follow the texture size, so 512-pixel tiles
// would span two world widths at level 0.
constexpr double kLevelZeroResolution = 156543.03392804062;
// The latitude at which the square Web Mercator world ends.
constexpr double kLatitudeLimit = 85.05112878;
// Columns and rows of deeper levels no longer fit the packed key.
constexpr int32_t kTopLevel = 28;

// Converts a point between projections in place; the point stays as it was when that fails.
void convert(Orvex::IProjection& from, Orvex::IProjection& to, Foundation::Vector2d& point)
{
    double p[2] = {point.x, point.y};
    if (from.transform(to, p, 0, 1))
        point = {p[0], p[1]};
}

} // namespace

GeoMediaWMSServiceLayer::GeoMediaWMSServiceLayer(int32_t id) : Map2D::IMap2DTileService(id)
{
    GeoMediaWMSServiceLayer::registerCommands();
}

GeoMediaWMSServiceLayer::~GeoMediaWMSServiceLayer() = default;

Compositing::IBaseLayer* GeoMediaWMSServiceLayer::create(int32_t id)
{
    return new GeoMediaWMSServiceLayer(id);
}

void GeoMediaWMSServiceLayer::registerCommands()
{
    // Must be set before positions are mapped: while it is null, `converts` is false and
    // coordinates are used unconverted.
    mercatorProjection = Convertion::Projection::find("EPSG:900913", 1);
    addKindCommand("configure", &GeoMediaWMSServiceLayer::configure);
    maxLod = 18;
    minLod = 0;
    keepAspect = false;
    textureSize = 256.0;
}

bool GeoMediaWMSServiceLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    std::set<std::string> consumed;
    if (!configure_check(params, answer, results, consumed))
        return false;
    if (!projection)
        projection = Convertion::Projection::find("EPSG:900913", 1);

    Compositing::ParameterReader reader(params, answer, kConfigureSignature);
    // Read into a copy so that a level above 28 leaves the former maximum in force.
    int32_t top = maxLod;
    reader.inPlace("max-lod", top);
    if (top > kTopLevel)
        reader.warn("value \"max-lod\" is defined but above level 28.");
    else
        maxLod = top;
    reader.inPlace("min-lod", minLod);
    reader.inPlace("keep-aspect", keepAspect);
    double size = textureSize;
    reader.inPlace("texture-size", size);
    // A size of 0 or less would divide the grid by zero or turn it over.
    if (size > 0.0 && std::isfinite(size))
        textureSize = size;
    else
        reader.warn("value \"texture-size\" is defined but not a positive number.");

    // Resolutions are Web Mercator metres whatever the service's projection.
    flags &= ~static_cast<uint32_t>(FlagDegreeScaling);
    return true;
}

// Compares the pointers, not the definitions: two separate projection objects count as different
// even if they describe the same system.
bool GeoMediaWMSServiceLayer::converts() const
{
    return projection && mercatorProjection && projection != mercatorProjection;
}

double GeoMediaWMSServiceLayer::resolution(int32_t level) const
{
    // The maximum is applied last and wins if the span is reversed. Each level halves the pixel
    // size, giving about 39135.76 at level 2.
    const int32_t L = std::min(std::max(level, getMinLod()), getMaxLod());
    return kLevelZeroResolution / std::ldexp(1.0, L);
}

void GeoMediaWMSServiceLayer::tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                                                 Platform::TileKey& key) const
{
    const int32_t L = std::min(std::max(level, getMinLod()), getMaxLod());
    const double r = resolution(L);
    Foundation::Vector2d p = position;
    if (converts()) {
        // Mercator y grows without bound toward the poles, so degrees are limited to the grid's
        // square before the conversion.
        if (projection->geographic) {
            p.x = std::min(std::max(p.x, -180.0), 180.0);
            p.y = std::min(std::max(p.y, -kLatitudeLimit), kLatitudeLimit);
        }
        convert(*projection, *mercatorProjection, p);
    }
    // Half the world is added so that indices start at the western and southern edges; rows count
    // northward.
    key.set(toIndex((p.x + kWorldHalf) / r / textureSize), toIndex((p.y + kWorldHalf) / r / textureSize), L,
            serviceId);
}

void GeoMediaWMSServiceLayer::tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min,
                                         Foundation::Vector2d& max) const
{
    // `resolution` clamps the level, so a key outside the span gets the tile size of the nearest
    // permitted level.
    const double s = resolution(key.level) * textureSize;
    min = {key.x * s - kWorldHalf, key.y * s - kWorldHalf};
    max = {min.x + s, min.y + s};
    // Converts just two opposite corners; the result is the box between them in the service's
    // projection, even where the tile's edges would curve.
    if (converts()) {
        convert(*mercatorProjection, *projection, min);
        convert(*mercatorProjection, *projection, max);
    }
}

void GeoMediaWMSServiceLayer::textureCoordinates(const Foundation::Vector2d&, const Foundation::Vector2d&,
                                                 Foundation::Vector2d& textureMin,
                                                 Foundation::Vector2d& textureMax) const
{
    // v runs from 1 in the south to 0 in the north, against the direction of y, since image rows
    // run downward.
    textureMin = {0.0, 1.0};
    textureMax = {1.0, 0.0};
}

void GeoMediaWMSServiceLayer::getTileRequest(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    // The base handles the request first, so that a body it puts there has its placeholders filled
    // too.
    Map2D::IMap2DTileService::getTileRequest(key, request);
    if (!request.body.empty())
        request.body = fillTemplate(key, request.body);
}

void GeoMediaWMSServiceLayer::fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    request.url = fillTemplate(key, getUrlTemplate(key));
}

std::string GeoMediaWMSServiceLayer::fillTemplate(const Platform::TileKey& key, const std::string& text) const
{
    // Text without a "%" cannot hold a placeholder, so the projection work is skipped.
    if (text.find('%') == std::string::npos)
        return text;
    // The box from the grid, the same the enumerations give their keys, so a key made by
    // `tileKeyForPosition` alone is filled as well.
    Foundation::Vector2d boxMin, boxMax;
    tileBounds(key, boxMin, boxMax);

    // Two points as x, y pairs; without a projection they keep the box's own units.
    double lonLat[4] = {boxMin.x, boxMin.y, boxMax.x, boxMax.y};
    if (projection)
        projection->toLonLat(lonLat, 0, 2);
    // Without a conversion the box already is in the grid's units, so these copies are used as
    // they stand.
    Foundation::Vector2d mercatorMin = boxMin;
    Foundation::Vector2d mercatorMax = boxMax;
    if (converts()) {
        convert(*projection, *mercatorProjection, mercatorMin);
        convert(*projection, *mercatorProjection, mercatorMax);
    }
    const int64_t width = toIndex(textureSize);
    int64_t height = width;
    const double boxWidth = boxMax.x - boxMin.x;
    // Gives the height the box's proportions: a box twice as wide as high with 256 pixels of width
    // gets 128. The test for a zero width prevents a division by zero.
    if (keepAspect && boxWidth != 0.0)
        height = toIndex(textureSize * (boxMax.y - boxMin.y) / boxWidth);

    std::string out = text;
    const struct {
        const char* placeholder;
        double value;
    } coordinates[] = {
        {"%LON1", lonLat[0]},        {"%LAT1", lonLat[1]},        {"%LON2", lonLat[2]},
        {"%LAT2", lonLat[3]},        {"%MERCXMIN", mercatorMin.x}, {"%MERCYMIN", mercatorMin.y},
        {"%MERCXMAX", mercatorMax.x}, {"%MERCYMAX", mercatorMax.y}, {"%XMIN", boxMin.x},
        {"%YMIN", boxMin.y},         {"%XMAX", boxMax.x},         {"%YMAX", boxMax.y},
    };
    // The passes run one after another over the same text. Each placeholder begins with "%", so
    // "%XMIN" does not match inside "%MERCXMIN", and the inserted numbers bring in no new
    // placeholders.
    for (const auto& entry : coordinates)
        Foundation::replaceAll(out, entry.placeholder, Foundation::toString(entry.value));
    Foundation::replaceAll(out, "%WIDTH", std::to_string(width));
    Foundation::replaceAll(out, "%HEIGHT", std::to_string(height));
    return out;
}

} // namespace GeomediaWMS
