// The JSON-configured WMTS tile service: its configuration keys, the resolution ladder, the
// choice of a tile matrix per level with its cached origin and tile size, the tile arithmetic
// from the top-left corner, and the GetTile URL in REST or KVP form.
#include "WMTS/WMTSServiceLayer.h"

#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Foundation/Log.h"
#include "Orvex/IProjection.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace WMTS {

namespace {

const char* const kConfigureSignature =
    "bool WMTS::WMTSServiceLayer::configure(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
const char* const kMissingInfo = "WMTS configuration missing mandatory info";

// A resolution has to be larger than this for buildLadder to count it as given.
constexpr double kEpsilon = 1.1920928955078125e-07;
// In degrees; tileBounds applies it only when the projection is geographic.
constexpr double kLatitudeLimit = 85.05112878;

// Metres per unit, in the order of the projection unit table. The first six are inch lengths
// times the US survey inch.
const double kMetresPerUnit[22] = {
    39370.1 * 0.0254000508001016,          // km
    39.3701 * 0.0254000508001016,          // m
    3.93701 * 0.0254000508001016,          // dm
    0.393701 * 0.0254000508001016,         // cm
    0.0393701 * 0.0254000508001016,        // mm
    4382648.352531181 * 0.0254000508001016, // dd
    1852.0,                                // kmi
    0.0254,                                // in
    0.3048,                                // ft
    0.9144,                                // yd
    1609.344,                              // mi
    1.8288,                                // fath
    20.1168,                               // ch
    0.201168,                              // link
    0.025400050800101603,                  // us-in
    0.304800609601219,                     // us-ft
    0.914401828803658,                     // us-yd
    20.11684023368047,                     // us-ch
    1609.347218694437,                     // us-mi
    0.91439523,                            // ind-yd
    0.30479841,                            // ind-ft
    20.11669506,                           // ind-ch
};

// Keeps true and false from being taken as corner coordinates.
bool isNumber(const Json::Value& value)
{
    return value.isNumeric() && !value.isBool();
}

// DBL_MAX marks a value that was not set in this class, so it is refused together with infinities
// and NaN.
bool isFiniteValue(double value)
{
    return std::isfinite(value) && value < DBL_MAX && value > -DBL_MAX;
}

// Its negative also fits in 32 bits, which lets the tile index methods use the pair as an
// inverted, empty range.
constexpr int32_t kNoLimit = 2147483647;

} // namespace

WMTSServiceLayer::WMTSServiceLayer(int32_t id) : Map2D::IMap2DTileService(id)
{
    WMTSServiceLayer::registerCommands();
}

WMTSServiceLayer::~WMTSServiceLayer() = default;

Compositing::IBaseLayer* WMTSServiceLayer::create(int32_t id)
{
    return new WMTSServiceLayer(id);
}

// An index outside the table gives 0. When buildLadder divides a scale by that, the entry becomes
// infinite and levelUsable turns the level away.
double WMTSServiceLayer::metresPerUnit(int index)
{
    if (index < 0 || index >= 22)
        return 0.0;
    return kMetresPerUnit[index];
}

// JPEG becomes "jpg" here, whereas the TileCache service writes "jpeg". "image/png" gives "png",
// and an unrecognised type such as "image/tiff" gives "tiff".
std::string WMTSServiceLayer::extensionOf(const std::string& text)
{
    const size_t slash = text.find('/');
    const std::string e = slash == std::string::npos ? text : text.substr(slash + 1);
    if (e.find("png") != std::string::npos)
        return "png";
    if (e.find("jpeg") != std::string::npos || e.find("jpg") != std::string::npos)
        return "jpg";
    return e;
}

// Also puts every configuration field back to its default, so calling it again discards an earlier
// configuration.
void WMTSServiceLayer::registerCommands()
{
    addKindCommand("configure", &WMTSServiceLayer::configure);
    matrices.clear();
    layer.clear();
    style.clear();
    matrixSet.clear();
    format = "image/jpeg";
    extension.clear();
    wmtsVersion.clear();
    kvp = false;
    // Index 1 of kMetresPerUnit, the metre. Its factor is about 1.0000025 rather than exactly 1,
    // because it goes through the US survey inch.
    unit = 1;
    zoomLevels = 0;
    maxResolution = 0.0;
    minResolution = 0.0;
    ladder.clear();
    resetLevelCache();
    projection = Convertion::Projection::find("EPSG:900913", 1);
}

// Level -1 marks the cache as empty, and an origin of DBL_MAX tells updateLevelCache that no
// corner is known yet. Needed after a change to the matrices, unit, ladder or extent, because the
// cache is checked by level alone and would not notice.
void WMTSServiceLayer::resetLevelCache() const
{
    m_level = -1;
    m_matrix = -1;
    m_tileWidth = 256.0;
    m_tileHeight = 256.0;
    m_originX = DBL_MAX;
    m_originY = DBL_MAX;
}

// ---- configuration ----

bool WMTSServiceLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    std::set<std::string> consumed;
    if (!Map2D::IMap2DTileService::configure_check(params, answer, results, consumed))
        return false;
    Compositing::ParameterReader reader(params, answer, kConfigureSignature);

    // A value that is not an object must not be indexed by name, so the shared null value stands
    // in and fails the array test.
    const Json::Value& ids = params.isObject() ? params["matrixIds"] : Json::Value::nullSingleton();
    if (ids.isArray()) {
        // A given array replaces the earlier list. The cached matrix is an index into that list,
        // so it is dropped at the same time.
        matrices.clear();
        resetLevelCache();
        for (const Json::Value& element : ids) {
            // A bad element, or one without an identifier, ends the call with false. Matrices read
            // before it stay stored, and the keys further down are not read.
            if (!element.isObject()) {
                reader.error(Compositing::ParameterReader::kNotAnObject);
                return false;
            }
            Compositing::ParameterReader item(element, answer, kConfigureSignature);
            TileMatrix matrix;
            if (!item.mandatory("identifier", matrix.identifier))
                return false;
            item.inPlace("scaleDenominator", matrix.scaleDenominator);
            item.inPlace("tileWidth", matrix.tileWidth);
            item.inPlace("tileHeight", matrix.tileHeight);
            const Json::Value& corner = element["topLeftCorner"];
            // The order is x, then y, which is how updateLevelCache uses it. Anything but two
            // numbers leaves the corner at the default of TileMatrix.
            if (corner.isArray() && corner.size() == 2 && isNumber(corner[0u]) && isNumber(corner[1u])) {
                matrix.topLeftCorner[0] = corner[0u].asDouble();
                matrix.topLeftCorner[1] = corner[1u].asDouble();
            }
            matrices.push_back(matrix);
        }
    }

    std::string encoding;
    reader.inPlace("requestEncoding", encoding);
    // The match is exact: "kvp" in lower case leaves the flag as it was.
    if (encoding == "KVP")
        kvp = true;

    std::string unitName;
    reader.inPlace("units", unitName);
    if (!unitName.empty())
        unit = Convertion::Projection::unitFromName(unitName);

    reader.inPlace("matrixSet", matrixSet);
    reader.inPlace("style", style);
    reader.inPlace("layer", layer);
    // Missing names are logged and recorded in the answer, but reading continues and the call can
    // still return true. A caller has to look at the "error" record as well as the result.
    if (matrixSet.empty() || style.empty() || layer.empty()) {
        Foundation::logLine(Foundation::LogLevel::Error, kConfigureSignature, kMissingInfo);
        Compositing::appendRecord(answer, "error", kMissingInfo);
    }

    reader.inPlace("format", format);
    if (!format.empty())
        extension = extensionOf(format);

    reader.inPlace("maxResolution", maxResolution);
    reader.inPlace("minResolution", minResolution);
    reader.inPlace("zoomLevels", zoomLevels);
    // Too many levels are cut to the limit, unlike in the TileCache service, where such a value is
    // dropped.
    if (zoomLevels > kMaxZoomLevels) {
        reader.warn("\"zoomLevels\" above " + std::to_string(kMaxZoomLevels) + ", using " +
                    std::to_string(kMaxZoomLevels) + ".");
        zoomLevels = kMaxZoomLevels;
    }
    // Depends on the matrices, the unit, both resolutions and the level count, so it must follow
    // all of them.
    buildLadder();

    std::string url;
    reader.inPlace("url", url);
    // One URL replaces the whole list under key 0; an empty or absent one keeps the list.
    if (!url.empty())
        urlTemplates[0] = {url};

    wmtsVersion = "1.0.0";
    // The ladder, unit and extent may have changed since the reset above, so origins and tile
    // sizes are worked out afresh on next use.
    resetLevelCache();
    return true;
}

// Fills the ladder from the configured resolutions if there are any, otherwise from the scale
// denominators of the matrices. When neither source is usable the earlier ladder stays.
void WMTSServiceLayer::buildLadder()
{
    const int32_t n = zoomLevels;
    if (n > 0 && (maxResolution > kEpsilon || minResolution > kEpsilon)) {
        ladder.clear();
        if (maxResolution > kEpsilon) {
            double q = 2.0;
            // 8 down to 1 in 4 levels gives q = 8^(1/3) = 2 and the ladder 8, 4, 2, 1. A single
            // level would divide by zero in the exponent, so it takes q = 1 and yields
            // maxResolution alone.
            if (minResolution > kEpsilon)
                q = n > 1 ? std::pow(maxResolution / minResolution, 1.0 / (n - 1)) : 1.0;
            for (int32_t i = 0; i < n; ++i)
                ladder.push_back(maxResolution / std::pow(q, i));
        } else {
            // Doubles upwards from the finest level: a smallest resolution of 1 with 3 levels
            // gives 4, 2, 1.
            for (int32_t i = 0; i < n; ++i)
                ladder.push_back(minResolution * std::ldexp(1.0, n - 1 - i));
        }
        return;
    }
    // The first matrix decides for the whole list: a denominator of 0 there means the list carries
    // no scales. selectMatrix makes the same test and then pairs levels with matrices by position.
    if (!matrices.empty() && matrices.front().scaleDenominator != 0.0) {
        const double mpu = metresPerUnit(unit);
        ladder.clear();
        for (const TileMatrix& matrix : matrices)
            ladder.push_back(matrix.scaleDenominator * kPixelSize / mpu);
        // Puts the coarsest resolution at level 0 whatever order the matrices came in. A level
        // therefore need not equal the position of its matrix, which is why selectMatrix searches
        // by scale.
        std::stable_sort(ladder.begin(), ladder.end(), std::greater<double>());
    }
}

// ---- levels and the tile matrix of a level ----

double WMTSServiceLayer::resolution(int32_t level) const
{
    if (ladder.empty())
        return 0.0;
    const int32_t L = std::min(std::max(level, getMinLod()), getMaxLod());
    return ladder[static_cast<size_t>(L)];
}

// Stores the index of the matrix serving a level in m_matrix, or -1 when there are none; fillUrl
// then names the matrix by the level number.
void WMTSServiceLayer::selectMatrix(int32_t level) const
{
    const int32_t L = std::min(std::max(level, getMinLod()), getMaxLod());
    if (L == m_level)
        return;
    if (matrices.empty()) {
        m_matrix = -1;
    } else if (matrices.front().scaleDenominator == 0.0) {
        // Levels past the end share the last matrix: level 7 with 5 matrices takes index 4.
        m_matrix = static_cast<int32_t>(std::min(static_cast<size_t>(std::max(L, 0)), matrices.size() - 1));
    } else {
        // Undoes the conversion in buildLadder, turning the level's resolution back into a scale
        // denominator.
        const double levelScale = resolution(L) * metresPerUnit(unit) / kPixelSize;
        double best = 0.0;
        m_matrix = -1;
        for (size_t i = 0; i < matrices.size(); ++i) {
            // The difference is relative, so it weighs the same at every scale. For a level scale
            // of 600, a denominator of 1000 scores 0.67 and 500 scores 0.17, so 500 wins. On a tie
            // the earlier matrix stays.
            const double score = std::fabs(1.0 - matrices[i].scaleDenominator / levelScale);
            if (m_matrix < 0 || score < best) {
                best = score;
                m_matrix = static_cast<int32_t>(i);
            }
        }
    }
    m_level = L;
}

void WMTSServiceLayer::updateLevelCache(int32_t level) const
{
    if (level == m_level)
        return;
    selectMatrix(level);
    if (m_matrix >= 0) {
        const TileMatrix& matrix = matrices[static_cast<size_t>(m_matrix)];
        // A corner counts only when both coordinates are set; the tile size below follows the same
        // rule.
        if (matrix.topLeftCorner[0] != DBL_MAX && matrix.topLeftCorner[1] != DBL_MAX) {
            m_originX = matrix.topLeftCorner[0];
            m_originY = matrix.topLeftCorner[1];
        }
        if (matrix.tileWidth != DBL_MAX && matrix.tileHeight != DBL_MAX) {
            m_tileWidth = matrix.tileWidth;
            m_tileHeight = matrix.tileHeight;
        }
    }
    // Without a corner from a matrix the grid starts at the extent's top left. That origin is kept
    // until a matrix corner or resetLevelCache replaces it.
    if (m_originX == DBL_MAX && m_originY == DBL_MAX) {
        m_originX = maxExtent.min[0];
        m_originY = maxExtent.max[1];
    }
}

// More than a test: it also loads the matrix, origin and tile size of the level into the cache.
// Methods that read those members call this first with the same level, or they would compute with
// another level's values.
bool WMTSServiceLayer::levelUsable(int32_t level) const
{
    if (ladder.empty())
        return false;
    updateLevelCache(level);
    const double r = resolution(level);
    // The products are tested too, since two finite factors can overflow: 1e200 times 1e200 is
    // infinite.
    return r > 0.0 && isFiniteValue(r) && m_tileWidth > 0.0 && isFiniteValue(m_tileWidth) && m_tileHeight > 0.0 &&
           isFiniteValue(m_tileHeight) && isFiniteValue(m_originX) && isFiniteValue(m_originY) &&
           isFiniteValue(r * m_tileWidth) && isFiniteValue(r * m_tileHeight);
}

// ---- tile arithmetic ----

void WMTSServiceLayer::tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                                          Platform::TileKey& key) const
{
    const int32_t L = std::min(std::max(level, getMinLod()), getMaxLod());
    if (!levelUsable(L)) {
        key.set(0, 0, L, serviceId);
        return;
    }
    const double r = resolution(L);
    // Rows grow southwards, so y is subtracted from the origin. With resolution 2, 256-pixel tiles
    // and origin (-1000, 1000), a tile spans 512 units, and the point (100, 400) lies 2.15 tiles
    // across and 1.17 down.
    const double x = (position.x - m_originX) / (r * m_tileWidth);
    const double y = (m_originY - position.y) / (r * m_tileHeight);
    key.set(toIndex(x), toIndex(y), L, serviceId);
}

void WMTSServiceLayer::corners(const Platform::TileKey& key, double& left, double& bottom, double& right,
                               double& top) const
{
    if (!levelUsable(key.level)) {
        left = bottom = right = top = 0.0;
        return;
    }
    const double r = resolution(key.level);
    // The inverse of tileKeyForPosition. In the same grid column 2, row 1 runs from 24 to 536
    // across and from 488 down to -24, which contains the point (100, 400).
    left = m_originX + r * (key.x * m_tileWidth);
    top = m_originY - r * (key.y * m_tileHeight);
    right = left + r * m_tileWidth;
    bottom = top - r * m_tileHeight;
}

void WMTSServiceLayer::tileCorners(const Platform::TileKey& key, Foundation::Vector2d out[4]) const
{
    double left, bottom, right, top;
    corners(key, left, bottom, right, top);
    // Bottom left, bottom right, top left, top right. Unlike tileBounds, these are not clamped for
    // a geographic projection.
    out[0] = {left, bottom};
    out[1] = {right, bottom};
    out[2] = {left, top};
    out[3] = {right, top};
}

void WMTSServiceLayer::tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min,
                                  Foundation::Vector2d& max) const
{
    double left, bottom, right, top;
    corners(key, left, bottom, right, top);
    min = {left, bottom};
    max = {right, top};
    // In degrees, a top edge at 90 is pulled down to 85.05112878. A tile wholly outside the limits
    // collapses onto the nearest edge.
    if (projection && projection->geographic) {
        for (Foundation::Vector2d* p : {&min, &max}) {
            p->x = std::min(std::max(p->x, -180.0), 180.0);
            p->y = std::min(std::max(p->y, -kLatitudeLimit), kLatitudeLimit);
        }
    }
}

void WMTSServiceLayer::textureCoordinates(const Foundation::Vector2d&, const Foundation::Vector2d&,
                                          Foundation::Vector2d& textureMin, Foundation::Vector2d& textureMax) const
{
    // The whole image is used whatever the bounds, with v = 1 on the south edge and v = 0 on the
    // north edge.
    textureMin = {0.0, 1.0};
    textureMax = {1.0, 0.0};
}

void WMTSServiceLayer::getMaxTileIndex(int32_t level, int32_t& x, int32_t& y)
{
    if (!levelUsable(level)) {
        // Together with getMinTileIndex this makes the smallest index larger than the largest, so
        // a loop from one to the other runs zero times.
        x = y = -kNoLimit;
        return;
    }
    Map2D::IMap2DTileService::getMaxTileIndex(level, x, y);
}

void WMTSServiceLayer::getMinTileIndex(int32_t level, int32_t& x, int32_t& y)
{
    if (!levelUsable(level)) {
        x = y = kNoLimit;
        return;
    }
    Map2D::IMap2DTileService::getMinTileIndex(level, x, y);
}

// ---- the GetTile request ----

void WMTSServiceLayer::fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    // An unusable level gets an empty URL. The call must also precede the use of m_matrix below,
    // because it selects the matrix for this level.
    if (!levelUsable(key.level)) {
        request.url.clear();
        return;
    }
    const std::string matrix =
        m_matrix >= 0 ? matrices[static_cast<size_t>(m_matrix)].identifier : std::to_string(key.level);
    std::string url = getUrlTemplate(key);
    if (kvp) {
        url = withParameterSeparator(url);
        url += "service=WMTS&request=GetTile";
        url += "&layer=" + encodeQueryValue(layer);
        url += "&version=" + encodeQueryValue(wmtsVersion);
        url += "&style=" + encodeQueryValue(style);
        url += "&TILEMATRIXSET=" + encodeQueryValue(matrixSet);
        url += "&TILEMATRIX=" + encodeQueryValue(matrix);
        // The row is the tile's y, counted from the top, and the column is its x.
        url += "&TILEROW=" + std::to_string(key.y);
        url += "&TILECOL=" + std::to_string(key.x);
        url += "&FORMAT=" + encodeQueryValue(format);
    } else {
        // A path does not continue after a query separator.
        while (!url.empty() && (url.back() == '?' || url.back() == '&'))
            url.pop_back();
        // The row comes before the column: matrix "5", row 12, column 34 ends in "/5/12/34". No
        // slash is put before the version here, so the template text has to end with one.
        url += encodeUrlValue(wmtsVersion) + "/" + encodeUrlValue(layer) + "/" + encodeUrlValue(style) + "/" +
               encodeUrlValue(matrixSet) + "/" + encodeUrlValue(matrix) + "/" + std::to_string(key.y) + "/" +
               std::to_string(key.x);
        if (!extension.empty())
            url += "." + encodeUrlValue(extension);
    }
    request.url = url;
}

void WMTSServiceLayer::getConfiguration(Json::Value& out)
{
    Map2D::IMap2DTileService::getConfiguration(out);
    // Writes the list in the shape configure reads under the same key, so a matrix without a
    // corner is written without "topLeftCorner" instead of with its DBL_MAX markers.
    if (!matrices.empty()) {
        Json::Value list(Json::arrayValue);
        for (const TileMatrix& matrix : matrices) {
            Json::Value entry(Json::objectValue);
            entry["identifier"] = matrix.identifier;
            entry["scaleDenominator"] = matrix.scaleDenominator;
            entry["tileWidth"] = matrix.tileWidth;
            entry["tileHeight"] = matrix.tileHeight;
            if (matrix.topLeftCorner[0] != DBL_MAX && matrix.topLeftCorner[1] != DBL_MAX) {
                Json::Value corner(Json::arrayValue);
                corner.append(matrix.topLeftCorner[0]);
                corner.append(matrix.topLeftCorner[1]);
                entry["topLeftCorner"] = corner;
            }
            list.append(entry);
        }
        out["matrixIds"] = list;
    }
    out["requestEncoding"] = kvp ? "KVP" : "REST";
    out["unit"] = Convertion::Projection::unitName(unit);
    out["matrixSet"] = matrixSet;
    out["style"] = style;
    out["layer"] = layer;
    out["format"] = format;
}

} // namespace WMTS
