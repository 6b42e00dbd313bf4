// The GigaPano tile service: configuration, the overlapping pyramid and the cut at the right edge.
#include "GigaPano/GigaPanoServiceLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>

namespace GigaPano {

namespace {

// Serves one large image as a pyramid of overlapping tiles, in a pixel plane whose y grows upward
// while tile rows count down from the top. `configure` checks the image description before it
// stores the pyramid, whose number of densities sets the number of levels. `tileWidth` and
// `tileHeight` double with each coarser level, and keys, bounds and last indices all advance by
// that size minus the overlap. `cutAtImage` shortens tiles that reach past the right edge and
// adjusts their texture range to match.
const char* const kConfigureSignature =
    "bool GigaPano::GigaPanoServiceLayer::configure(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";

// Coarser than this the tile would be wider than any image; keeps 2^s finite and exact.
constexpr int32_t kMaxShift = 40;

// The integer part (toward zero) of a tile index, kept in the 32-bit range; NaN counts as 0.
int32_t truncatedIndex(double value)
{
    // NaN is the one value unequal to itself. This test and the range tests below come before the
    // cast because converting NaN or an out-of-range double to an integer is undefined.
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int32_t>(value);
}

// A missing or non-numeric entry reads as 0, which for the texture sizes makes the check in
// `configure` fail.
double numberOf(const Json::Value& object, const char* key)
{
    const Json::Value& v = object[key];
    return v.isNumeric() ? v.asDouble() : 0.0;
}

} // namespace

GigaPanoServiceLayer::GigaPanoServiceLayer(int32_t id) : Map2D::IMap2DTileService(id)
{
    GigaPanoServiceLayer::registerCommands();
}

GigaPanoServiceLayer::~GigaPanoServiceLayer() = default;

Compositing::IBaseLayer* GigaPanoServiceLayer::create(int32_t id)
{
    return new GigaPanoServiceLayer(id);
}

bool GigaPanoServiceLayer::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                                       Json::Value& results)
{
    // The layer's own table is asked first, so its "configure" takes precedence over a base
    // command of the same name.
    if (m_gigaCommands.contains(name))
        return m_gigaCommands.call(name, params, answer, results);
    return Map2D::IMap2DTileService::callCommand(name, params, answer, results);
}

void GigaPanoServiceLayer::registerCommands()
{
    // The test keeps a repeated call from adding the command twice.
    if (!m_gigaCommands.contains("configure")) {
        m_gigaCommands.add("configure", [this](const Json::Value& params, Json::Value& answer, Json::Value& results) {
            return configure(params, answer, results);
        });
    }
}

bool GigaPanoServiceLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    std::set<std::string> consumed;
    if (!Map2D::IMap2DTileService::configure_check(params, answer, results, consumed))
        return false;
    // The image has its own pixel plane.
    projection = nullptr;

    Compositing::ParameterReader reader(params, answer, kConfigureSignature);
    std::string url;
    if (!reader.mandatory("url", url))
        return false;
    // `find` takes the start and end of the key's characters; 12 is the length of "image-config"
    // and must change with it.
    const Json::Value* config = params.find("image-config", "image-config" + 12);
    if (!config || !config->isObject())
        return false;

    // Everything is read into locals first, so a rejected description leaves the pyramid's fields
    // unchanged. The tile sizes are checked with their fractions cut off because `tileWidth` and
    // `tileHeight` use them that way.
    const double width = numberOf(*config, "width");
    const double height = numberOf(*config, "height");
    const double ox = numberOf(*config, "overlap-x");
    const double oy = numberOf(*config, "overlap-y");
    const double tw = numberOf(*config, "texture-width");
    const double th = numberOf(*config, "texture-height");
    // Tiles must advance: a tile no larger than its overlap would put every tile at the start.
    if (!(std::trunc(tw) >= 1.0 && std::trunc(tw) > ox && std::trunc(th) >= 1.0 && std::trunc(th) > oy)) {
        reader.error("\"texture-width\" and \"texture-height\" must be at least 1 and larger than "
                     "\"overlap-x\" and \"overlap-y\".");
        return false;
    }
    std::vector<double> levels;
    const Json::Value& density = (*config)["density"];
    if (density.isArray()) {
        // An entry that is not a number is stored as 0 instead of being skipped, so that later
        // entries keep their level index.
        for (const Json::Value& d : density)
            levels.push_back(d.isNumeric() ? d.asDouble() : 0.0);
    }

    panoramaWidth = width;
    panoramaHeight = height;
    overlapX = ox;
    overlapY = oy;
    textureWidth = tw;
    textureHeight = th;
    densities = std::move(levels);
    // An empty list gives -1; `tilesForView` and `resolution` test for that case through
    // `densities`.
    maxLevel = static_cast<int32_t>(densities.size()) - 1;
    urlTemplates[0].push_back(url);

    if (m_composite)
        m_composite->requestRedraw();
    return true;
}

// The number of doublings between a level and the finest one. With four densities `maxLevel` is 3,
// so level 1 gives 2 and a 256-pixel tile covers 1024 image pixels. Levels beyond the finest give
// 0.
int32_t GigaPanoServiceLayer::shiftOf(int32_t level) const
{
    const int64_t s = static_cast<int64_t>(maxLevel) - level;
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(s, 0), kMaxShift));
}

double GigaPanoServiceLayer::tileWidth(int32_t level) const
{
    return std::ldexp(std::trunc(textureWidth), shiftOf(level));
}

double GigaPanoServiceLayer::tileHeight(int32_t level) const
{
    return std::ldexp(std::trunc(textureHeight), shiftOf(level));
}

void GigaPanoServiceLayer::tilesForView(int32_t level, const double area[4], Map2D::TileList& out, int32_t border,
                                        float innerPriority, float borderPriority)
{
    // Without densities there is no resolution for any level, so no tiles are listed.
    if (densities.empty())
        return;
    Map2D::IMap2DTileService::tilesForView(level, area, out, border, innerPriority, borderPriority);
}

double GigaPanoServiceLayer::resolution(int32_t level) const
{
    if (densities.empty())
        return 0.0;
    const int32_t last = static_cast<int32_t>(densities.size()) - 1;
    // Levels outside the list take the nearest end's density.
    return densities[static_cast<size_t>(std::min(std::max(level, 0), std::min(maxLevel, last)))];
}

void GigaPanoServiceLayer::tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                                              Platform::TileKey& key) const
{
    // The overlap is subtracted in image pixels at every level. With tiles of 1024 and an overlap
    // of 2 the step is 1022, so x = 2100 falls in column 2, and x = 1023, covered by columns 0 and
    // 1, goes to column 1.
    const int32_t column = truncatedIndex(position.x / (tileWidth(level) - overlapX));
    // Measured down from the image's top edge, so row 0 is the topmost.
    const int32_t row = truncatedIndex((panoramaHeight - position.y) / (tileHeight(level) - overlapY));
    key.set(column, row, level, serviceId);
}

void GigaPanoServiceLayer::tileBounds(const Platform::TileKey& key, Foundation::Vector2d& first,
                                      Foundation::Vector2d& second) const
{
    const double w = tileWidth(key.level);
    const double h = tileHeight(key.level);
    const double left = key.x * (w - overlapX);
    const double top = key.y * (h - overlapY);
    // The first corner is the upper left and the second the lower right, so the second has the
    // smaller y. Column 2 of the example in `tileKeyForPosition` runs from 2044 to 3068.
    first = {left, panoramaHeight - top};
    second = {left + w, panoramaHeight - top - h};
}

void GigaPanoServiceLayer::textureCorners(Foundation::Vector2d corners[4], Foundation::Vector2d texture[4]) const
{
    Foundation::Vector2d a, b;
    // Corners 0 and 3 are opposite each other. Corner 3 may be moved here, so corners 1 and 2 take
    // their shared x and y from it afterwards.
    cutAtImage(corners[0], corners[3], a, b);
    corners[1].x = corners[3].x;
    corners[2].y = corners[3].y;
    texture[0] = {a.x, a.y};
    texture[1] = {b.x, a.y};
    texture[2] = {a.x, b.y};
    texture[3] = {b.x, b.y};
}

void GigaPanoServiceLayer::textureCoordinates(const Foundation::Vector2d& first, const Foundation::Vector2d& second,
                                              Foundation::Vector2d& textureMin,
                                              Foundation::Vector2d& textureMax) const
{
    // Cuts a copy, since here the caller wants just the texture range and the corner is constant.
    Foundation::Vector2d cut = second;
    cutAtImage(first, cut, textureMin, textureMax);
}

void GigaPanoServiceLayer::cutAtImage(const Foundation::Vector2d& first, Foundation::Vector2d& second,
                                      Foundation::Vector2d& textureMin, Foundation::Vector2d& textureMax) const
{
    // The uncut corner is kept because the texture range is the remaining share of the full tile.
    // In an image 3000 wide, a tile from 2044 to 3068 ends at 3000 and shows 956 / 1024, about
    // 0.934, of its texture.
    const Foundation::Vector2d original = second;
    textureMin = {0.0, 0.0};
    second.x = std::min(original.x, panoramaWidth);
    // For rows from 0 on, the lower edge already lies below the image's top, so this leaves y
    // unchanged.
    second.y = std::min(original.y, panoramaHeight);
    const double du = original.x - first.x;
    const double dv = original.y - first.y;
    // A box without width or height gets the full texture range instead of a division by zero.
    textureMax = {du != 0.0 ? (second.x - first.x) / du : 1.0, dv != 0.0 ? (second.y - first.y) / dv : 1.0};
}

void GigaPanoServiceLayer::getMaxTileIndex(int32_t level, int32_t& x, int32_t& y)
{
    // The last tile start that still lies inside the image.
    x = truncatedIndex(std::ceil(panoramaWidth / (tileWidth(level) - overlapX))) - 1;
    y = truncatedIndex(std::ceil(panoramaHeight / (tileHeight(level) - overlapY))) - 1;
}

void GigaPanoServiceLayer::fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    // The level follows the template directly, so the template must bring its own separator.
    // Column 2, row 0 at level 1 adds "1/tile_2_0.jpg".
    request.url = getUrlTemplate(key) + std::to_string(key.level) + "/tile_" + std::to_string(key.x) + "_" +
                  std::to_string(key.y) + ".jpg";
}

} // namespace GigaPano
