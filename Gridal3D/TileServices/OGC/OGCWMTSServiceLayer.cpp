// The OGC WMTS tile service: configuration and the capabilities download, the sub-layers and
// their block of service ids, the level cache of each tile matrix set, the tile arithmetic from
// a matrix's top-left corner, the GetTile URL, and its three commands.
#include "OGC/OGCWMTSServiceLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"
#include "OGC/WMSServerConfigParser.h"
#include "Orvex/IProjection.h"
#include "Resource/ResourceManager.h"
#include "WMTS/WMTSServiceLayer.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>

namespace OGC {

namespace {

// Fetches a WMTS server's layer list and turns tiles of the selected layer into GetTile URLs.
// configure requests the capabilities, takeOver adopts them, and selectSubLayer then sets
// currentLayer, currentTileMatrixSet and projection, on which the tile methods depend. A level is
// a position in the set's ladder of resolutions and not a matrix number: usableMatrix finds the
// matrix that suits it, and the key, corner, index range and URL methods all go through that one
// choice. Columns and rows count from the matrix's top-left corner, rows downwards. updateLayers
// edits the layers inside serverConfig, and selectSubLayer picks the changes up.
const char* const kConfigureSignature =
    "bool OGC::OGCWMTSServiceLayer::configure(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
const char* const kUpdateLayersSignature =
    "bool OGC::OGCWMTSServiceLayer::updateLayers(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";

// The edge of the square Web Mercator world, beyond which geographic corners are cut.
constexpr double kLatitudeLimit = 85.05112878;
// The largest int32_t. Its negative also fits the type, so the pair can express both an open range
// and an empty one.
constexpr int32_t kNoLimit = 2147483647;

using TileMatrix = WMTSServerConfigParser::TileMatrix;
using TileMatrixSet = WMTSServerConfigParser::TileMatrixSet;

bool isFiniteValue(double value)
{
    // Stricter than std::isfinite: DBL_MAX and -DBL_MAX themselves are refused as well.
    return std::isfinite(value) && value < DBL_MAX && value > -DBL_MAX;
}

} // namespace

OGCWMTSServiceLayer::OGCWMTSServiceLayer(int32_t id)
    : CapabilitiesService<WMTSServerConfigParser>(id, "WMTS", "wmts-getcapabilities")
{
    OGCWMTSServiceLayer::registerCommands();
}

OGCWMTSServiceLayer::~OGCWMTSServiceLayer() = default;

Compositing::IBaseLayer* OGCWMTSServiceLayer::create(int32_t id)
{
    return new OGCWMTSServiceLayer(id);
}

void OGCWMTSServiceLayer::registerCommands()
{
    addKindCommand("configure", &OGCWMTSServiceLayer::configure);
    addKindCommand("describeLayers", &OGCWMTSServiceLayer::describeLayers);
    addKindCommand("updateLayers", &OGCWMTSServiceLayer::updateLayers);
    // Registration also puts the selection into its empty state, in which the methods below find
    // no tile matrix set and answer with zeros or an empty range.
    projection = nullptr;
    wmtsVersion = "1.0.0";
    currentLayer = nullptr;
    currentTileMatrixSet = nullptr;
}

// ---- configuration and the capabilities download ----

bool OGCWMTSServiceLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    std::set<std::string> consumed;
    // Nothing has been started yet at this point or at the URL check, so a refused call requests
    // no document.
    if (!Map2D::IMap2DTileService::configure_check(params, answer, results, consumed))
        return false;
    Compositing::ParameterReader reader(params, answer, kConfigureSignature);
    std::string plainUrl;
    if (!readServerUrl(reader, plainUrl))
        return false;
    // The separator lets "service" follow a plain address, and the closing "&" lets
    // "request=GetCapabilities" be appended as it is.
    const std::string serviceUrl = withParameterSeparator(plainUrl) + "service=WMTS&";
    Foundation::SharedPtr<WMTSServerConfigParser> parser = startCapabilities(serviceUrl);

    std::string layers;
    reader.inPlace("layers", layers);
    size_t start = 0;
    // Splits at commas and drops empty names: "a,,b" yields "a", skips the empty piece at position
    // 2, yields "b", and ends with start at 5, past the length 4. An empty list inserts nothing.
    // Blanks are not trimmed and stay part of a name.
    while (start <= layers.size()) {
        size_t end = layers.find(',', start);
        if (end == std::string::npos)
            end = layers.size();
        if (end > start)
            parser->requestedLayers.insert(layers.substr(start, end - start));
        start = end + 1;
    }

    // Sent after the layer names are stored, so that the parser has them before an answer can
    // arrive.
    requestDocument(parser, serviceUrl + "request=GetCapabilities");
    return true;
}

void OGCWMTSServiceLayer::takeOver()
{
    // Both pointers lead into the document in use so far, so they are dropped before another takes
    // its place.
    currentTileMatrixSet = nullptr;
    projection = nullptr;
    takeOverDocument(pendingServerConfig->listedLayers, pendingServerConfig->layers.size());

    m_getTileUrl = httpAddress(serverConfig->getTile.address);
    if (m_getTileUrl.empty()) {
        Foundation::logLine(Foundation::LogLevel::Warning,
                            "the GetTile address of the WMTS capabilities is not http or https; no tiles are "
                            "requested.");
        // Unlike the WMS service there is no fallback to the configured address: with m_getTileUrl
        // empty, fillUrl leaves the request without a URL.
        m_getTileHasCredentials = false;
    } else {
        // The document may send tiles to another server; user and password go along just when the
        // origin is the configured one.
        m_getTileHasCredentials = sameOrigin(m_getTileUrl, m_serviceUrl);
    }
}

// ---- sub-layers ----

int OGCWMTSServiceLayer::getSubLayerCount()
{
    if (!serverConfig)
        return 0;
    return static_cast<int>(layerOrder.size());
}

bool OGCWMTSServiceLayer::selectSubLayer(int index)
{
    // All three are reset together, so that a failed selection cannot mix a new layer with an old
    // matrix set.
    currentLayer = nullptr;
    currentTileMatrixSet = nullptr;
    projection = nullptr;
    if (serverConfig && index >= 0 && static_cast<size_t>(index) < layerOrder.size()) {
        // The drawing list holds places in the document's layer list; the index passed in is a
        // position in the drawing list.
        const int32_t layerIndex = layerOrder[static_cast<size_t>(index)].first;
        currentLayerIndex = layerIndex;
        if (layerIndex >= 0 && static_cast<size_t>(layerIndex) < serverConfig->layers.size())
            currentLayer = &serverConfig->layers[static_cast<size_t>(layerIndex)];
    }
    if (!currentLayer)
        return false;
    // The chosen set is stored by name and looked up among the layer's links. A name without a
    // link leaves the set null, and the layer counts as not drawable.
    auto link = currentLayer->links.find(currentLayer->selectedTileMatrixSet);
    if (link != currentLayer->links.end())
        currentTileMatrixSet = link->second;
    if (currentTileMatrixSet)
        projection = currentTileMatrixSet->projection;
    // A hidden layer answers false, but its set and projection stay selected.
    return currentTileMatrixSet && projection && currentLayer->visible;
}

// ---- levels and the matrix of a level ----

int32_t OGCWMTSServiceLayer::getMaxLod() const
{
    if (!currentTileMatrixSet)
        return 0;
    // The ladder's last position. An empty ladder gives -1, which is why resolution tests for that
    // case before it clamps and indexes.
    return static_cast<int32_t>(currentTileMatrixSet->ladder.size()) - 1;
}

double OGCWMTSServiceLayer::resolution(int32_t level) const
{
    if (!currentTileMatrixSet || currentTileMatrixSet->ladder.empty())
        return 0.0;
    const int32_t L = std::min(std::max(level, getMinLod()), getMaxLod());
    // Read from the ladder and not computed by halving, so the steps between levels need not be
    // factors of two.
    return currentTileMatrixSet->ladder[static_cast<size_t>(L)];
}

const TileMatrix* OGCWMTSServiceLayer::usableMatrix(int32_t level) const
{
    // The method is const but writes through this pointer: the cache lies in the matrix set itself
    // and remembers a single level, so a different level starts a new search.
    TileMatrixSet* set = currentTileMatrixSet;
    if (!set)
        return nullptr;
    const int32_t L = std::min(std::max(level, getMinLod()), getMaxLod());
    if (set->cachedLevel != L || !set->cachedMatrix) {
        set->cachedLevel = L;
        set->cachedMatrix = nullptr;
        const std::vector<TileMatrix>& matrices = set->matrices;
        if (!matrices.empty()) {
            // A zero scale in the first matrix means there is nothing to compare, so the level
            // serves as the position in the list, held at the last entry: with three matrices
            // level 5 takes index 2. max(L, 0) covers the -1 of an empty ladder.
            if (matrices.front().scaleDenominator == 0.0) {
                set->cachedMatrix = &matrices[std::min(static_cast<size_t>(std::max(L, 0)), matrices.size() - 1)];
            } else {
                // Metres on the ground per pixel, divided by the reference pixel size, give the
                // scale denominator belonging to this level, comparable with those in the
                // document.
                const double levelScale =
                    resolution(L) * set->metresPerUnit / WMTS::WMTSServiceLayer::kPixelSize;
                double best = 0.0;
                for (const TileMatrix& matrix : matrices) {
                    // The relative distance from the wanted scale. For 1000, matrices of 2000,
                    // 1100 and 500 score 1.0, 0.1 and 0.5, so 1100 wins; on a tie the earlier
                    // matrix stays.
                    const double score = std::fabs(1.0 - matrix.scaleDenominator / levelScale);
                    if (!set->cachedMatrix || score < best) {
                        best = score;
                        set->cachedMatrix = &matrix;
                    }
                }
            }
        }
    }
    const TileMatrix* matrix = set->cachedMatrix;
    if (!matrix)
        return nullptr;
    const double r = resolution(L);
    // Tested on each call, whether the matrix came from the cache or not. A matrix that passes has
    // a finite corner and positive, finite tile sizes, which the divisions in tileKeyForPosition
    // rely on.
    const bool usable = r > 0.0 && isFiniteValue(r) && matrix->tileWidth > 0.0 && matrix->tileHeight > 0.0 &&
                        isFiniteValue(r * matrix->tileWidth) && isFiniteValue(r * matrix->tileHeight) &&
                        isFiniteValue(matrix->topLeftCorner[0]) && isFiniteValue(matrix->topLeftCorner[1]);
    return usable ? matrix : nullptr;
}

// ---- tile arithmetic ----

void OGCWMTSServiceLayer::clampGeographic(Foundation::Vector2d& p) const
{
    // Projected coordinates are left as they are; clampToSet is the limit that applies to those.
    if (!projection || !projection->geographic)
        return;
    p.x = std::min(std::max(p.x, -180.0), 180.0);
    p.y = std::min(std::max(p.y, -kLatitudeLimit), kLatitudeLimit);
}

void OGCWMTSServiceLayer::clampToSet(Foundation::Vector2d& p) const
{
    if (!currentTileMatrixSet)
        return;
    // The box is ordered minimum x, minimum y, maximum x, maximum y, in the units of the set's
    // CRS.
    const double* box = currentTileMatrixSet->bbox;
    p.x = std::min(std::max(p.x, box[0]), box[2]);
    p.y = std::min(std::max(p.y, box[1]), box[3]);
}

void OGCWMTSServiceLayer::tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                                             Platform::TileKey& key) const
{
    const int32_t L = std::min(std::max(level, getMinLod()), getMaxLod());
    const TileMatrix* matrix = usableMatrix(L);
    if (!matrix) {
        // Without a usable matrix the key still gets defined values. The index range for such a
        // level is empty, so tile (0, 0) lies outside it.
        key.set(0, 0, L, getServiceId());
        return;
    }
    const double r = resolution(L);
    // The tile size comes from the ladder's resolution times the matrix's pixel size. With corner
    // (-180, 90), resolution 0.703125 and 256 pixels a tile spans 180 units, so the point (10, 20)
    // lies 190 / 180 = 1.06 tiles right and 70 / 180 = 0.39 tiles down.
    const double x = (position.x - matrix->topLeftCorner[0]) / (r * matrix->tileWidth);
    const double y = (matrix->topLeftCorner[1] - position.y) / (r * matrix->tileHeight);
    key.set(toIndex(x), toIndex(y), L, getServiceId());
}

void OGCWMTSServiceLayer::tileCorners(const Platform::TileKey& key, Foundation::Vector2d corners[4]) const
{
    const TileMatrix* matrix = usableMatrix(key.level);
    if (!matrix)
        return;
    const double r = resolution(key.level);
    // The inverse of tileKeyForPosition, without clamping. With corner (-180, 90) and tiles of 180
    // units, tile (1, 0) runs from left 0 to right 180 and from top 90 to bottom -90.
    const double left = matrix->topLeftCorner[0] + r * (key.x * matrix->tileWidth);
    const double top = matrix->topLeftCorner[1] - r * (key.y * matrix->tileHeight);
    const double right = left + r * matrix->tileWidth;
    const double bottom = top - r * matrix->tileHeight;
    // In this order bit 0 of the position means right and bit 1 means top; textureCorners depends
    // on it to find neighbours.
    corners[0] = {left, bottom};
    corners[1] = {right, bottom};
    corners[2] = {left, top};
    corners[3] = {right, top};
}

void OGCWMTSServiceLayer::tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min,
                                     Foundation::Vector2d& max) const
{
    // Tested here too because tileCorners returns without writing in this case, and corners would
    // then be read without having been filled.
    if (!usableMatrix(key.level))
        return;
    Foundation::Vector2d corners[4];
    tileCorners(key, corners);
    min = corners[0];
    max = corners[3];
    // The world range comes first and the set's box second, so the result lies inside the box. A
    // geographic tile from (0, -90) to (180, 90) is reduced to latitudes from -85.05 to 85.05.
    clampGeographic(min);
    clampGeographic(max);
    clampToSet(min);
    clampToSet(max);
}

void OGCWMTSServiceLayer::textureCorners(Foundation::Vector2d corners[4], Foundation::Vector2d texture[4]) const
{
    // Starts from the full image. A WMTS image covers its whole matrix cell, unlike a GetMap image
    // made for a cut box, so where a corner is cut the texture has to be cut by the same share.
    texture[0] = {0.0, 1.0};
    texture[1] = {1.0, 1.0};
    texture[2] = {0.0, 0.0};
    texture[3] = {1.0, 0.0};
    const bool geographic = projection && projection->geographic;
    Foundation::Vector2d clamped[4];
    for (int i = 0; i < 4; ++i) {
        const Foundation::Vector2d old = corners[i];
        Foundation::Vector2d moved = old;
        if (geographic)
            clampGeographic(moved);
        else
            clampToSet(moved);
        // The neighbour across the width (0-1, 2-3) and across the height (0-2, 1-3); one
        // already visited counts with its clamped position.
        const int across = i ^ 1;
        // Flipping one bit names the neighbour: corner 2 has 3 across and 0 in the height.
        const int above = i ^ 2;
        const Foundation::Vector2d& widthNeighbour = across < i ? clamped[across] : corners[across];
        const Foundation::Vector2d& heightNeighbour = above < i ? clamped[above] : corners[above];
        const double W = std::fabs(old.x - widthNeighbour.x);
        const double H = std::fabs(old.y - heightNeighbour.y);
        // The width test avoids a division by zero on a collapsed tile. The horizontal texture
        // coordinate grows with x, so a cut at the right lowers it.
        if (moved.x != old.x && W > 0.0)
            texture[i].x -= (old.x - moved.x) / W;
        // The sign is reversed, since this coordinate falls as y grows. For a tile from -90 to 90,
        // the lower left corner moves to -85.05112878, and -4.94887122 / 180 lowers its value from
        // 1 to 0.9725.
        if (moved.y != old.y && H > 0.0)
            texture[i].y += (old.y - moved.y) / H;
        clamped[i] = moved;
    }
}

void OGCWMTSServiceLayer::textureCoordinates(const Foundation::Vector2d&, const Foundation::Vector2d&,
                                             Foundation::Vector2d& textureMin, Foundation::Vector2d& textureMax) const
{
    // The minimum is the lower left corner, where the vertical texture coordinate is 1, as in
    // textureCorners.
    textureMin = {0.0, 1.0};
    textureMax = {1.0, 0.0};
}

const WMTSServerConfigParser::TileMatrixLimits*
OGCWMTSServiceLayer::currentLimits(const TileMatrix& matrix) const
{
    if (!currentLayer || !currentTileMatrixSet)
        return nullptr;
    // Limits are kept per layer, first by set name and then by matrix name. Null means that the
    // layer states none for this matrix, and the index methods then use their own bounds.
    auto ofSet = currentLayer->limits.find(currentTileMatrixSet->identifier);
    if (ofSet == currentLayer->limits.end())
        return nullptr;
    auto found = ofSet->second.find(matrix.identifier);
    return found == ofSet->second.end() ? nullptr : &found->second;
}

void OGCWMTSServiceLayer::getMinTileIndex(int32_t level, int32_t& x, int32_t& y)
{
    const TileMatrix* matrix = usableMatrix(level);
    if (!matrix) {
        x = y = kNoLimit; // an empty range: no tiles
        return;
    }
    x = 0;
    y = 0;
    if (const WMTSServerConfigParser::TileMatrixLimits* limits = currentLimits(*matrix)) {
        // A layer may fill just part of the matrix, so its first tile need not be (0, 0).
        x = limits->minTileCol;
        y = limits->minTileRow;
    }
}

void OGCWMTSServiceLayer::getMaxTileIndex(int32_t level, int32_t& x, int32_t& y)
{
    const TileMatrix* matrix = usableMatrix(level);
    if (!matrix) {
        // Below the minimum that getMinTileIndex reports for the same level, so the range is empty
        // from both sides.
        x = y = -kNoLimit;
        return;
    }
    // Open upwards unless the document gives a matrix size or limits.
    x = y = kNoLimit;
    if (matrix->flags & WMTSServerConfigParser::FlagMatrixSize) {
        // A size is a count, so four columns end at index 3. A size of zero gives an empty range.
        x = matrix->matrixWidth > 0 ? matrix->matrixWidth - 1 : -kNoLimit;
        y = matrix->matrixHeight > 0 ? matrix->matrixHeight - 1 : -kNoLimit;
    }
    if (const WMTSServerConfigParser::TileMatrixLimits* limits = currentLimits(*matrix)) {
        // Limits replace the matrix size. They are already inclusive indices, so nothing is
        // subtracted.
        x = limits->maxTileCol;
        y = limits->maxTileRow;
    }
}

// ---- the GetTile request ----

void OGCWMTSServiceLayer::getTileRequest(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    Map2D::IMap2DTileService::getTileRequest(key, request);
    // Follows the base call, so that credentials written there are removed too when tiles come
    // from another server.
    if (!m_getTileHasCredentials) {
        request.user.clear();
        request.password.clear();
    }
}

void OGCWMTSServiceLayer::fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    // Cleared before the checks, so that an early return leaves an empty URL and not one from an
    // earlier use of the request.
    request.url.clear();
    const TileMatrix* matrix = usableMatrix(key.level);
    if (!matrix || !currentLayer || !serverConfig || m_getTileUrl.empty())
        return;
    const WMTSServerConfigParser::Layer& layer = *currentLayer;
    const uint32_t encodings = serverConfig->getTile.encodings;
    std::string url = m_getTileUrl;
    // REST is tested first and therefore wins when a server offers both encodings.
    if (encodings & WMTSServerConfigParser::EncodingREST) {
        // A path does not continue after a query separator.
        while (!url.empty() && (url.back() == '?' || url.back() == '&'))
            url.pop_back();
        // The row stands before the column: key.x = 7 and key.y = 3 end the path in "/3/7". The
        // matrix goes in by its identifier, because key.level is merely a position in the ladder.
        url += "/" + encodeUrlValue(wmtsVersion) + "/" + encodeUrlValue(layer.identifier) + "/" +
               encodeUrlValue(layer.selectedStyle) + "/" + encodeUrlValue(layer.selectedTileMatrixSet) + "/" +
               encodeUrlValue(matrix->identifier) + "/" + std::to_string(key.y) + "/" + std::to_string(key.x);
        if (!layer.extension.empty())
            url += "." + encodeUrlValue(layer.extension);
    } else if (encodings & WMTSServerConfigParser::EncodingKVP) {
        // The address may or may not already carry a query; the parameters need a separator in
        // either case.
        url = withParameterSeparator(url);
        url += "SERVICE=wmts&REQUEST=GetTile";
        url += "&LAYER=" + encodeQueryValue(layer.identifier);
        url += "&VERSION=" + encodeQueryValue(wmtsVersion);
        url += "&STYLE=" + encodeQueryValue(layer.selectedStyle);
        url += "&TILEMATRIXSET=" + encodeQueryValue(layer.selectedTileMatrixSet);
        url += "&TILEMATRIX=" + encodeQueryValue(matrix->identifier);
        url += "&TILEROW=" + std::to_string(key.y);
        url += "&TILECOL=" + std::to_string(key.x);
        url += "&FORMAT=" + encodeQueryValue(layer.selectedFormat);
    } else {
        // With neither encoding offered, the bare address is no tile request, so the URL becomes
        // empty again.
        url.clear();
    }
    request.url = url;
}

// ---- commands ----

bool OGCWMTSServiceLayer::describeLayers(const Json::Value&, Json::Value& answer, Json::Value&)
{
    if (!serverConfig)
        return false;
    // The position in the document's list, added to serviceId below, gives the id that
    // updateLayers compares with: 2000 and position 4 give 2004.
    int32_t index = 0;
    for (const WMTSServerConfigParser::Layer& layer : serverConfig->layers) {
        Json::Value out(Json::objectValue);
        out["id"] = layer.identifier;
        out["styles"] = describeStyles(layer.styles);
        out["selected-style"] = layer.selectedStyle;
        Json::Value formats(Json::arrayValue);
        for (const std::string& format : layer.formats)
            formats.append(format);
        out["formats"] = formats;
        out["selected-format"] = layer.selectedFormat;
        Json::Value sets(Json::arrayValue);
        // The links are keyed by set name, so the names offered here are the ones selectSubLayer
        // can find.
        for (const auto& link : layer.links)
            sets.append(link.first);
        out["tile-sets"] = sets;
        out["selected-tile-set"] = layer.selectedTileMatrixSet;
        out["wmts-layer-id"] = serviceId + index;
        out["visible"] = layer.visible;
        out["priority"] = layer.priority;
        Json::Value box(Json::objectValue);
        box["aabb-min-longitude"] = layer.wgs84BBox[0];
        box["aabb-min-latitude"] = layer.wgs84BBox[1];
        box["aabb-max-longitude"] = layer.wgs84BBox[2];
        box["aabb-max-latitude"] = layer.wgs84BBox[3];
        out["ll-bbox"] = box;
        // append needs an answer that is null or already an array.
        answer.append(out);
        ++index;
    }
    return true;
}

bool OGCWMTSServiceLayer::updateLayers(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (!serverConfig)
        return false;
    Compositing::ParameterReader reader(params, answer, kUpdateLayersSignature);
    int32_t id = -1;
    // The id decides when it is present; "id", the layer's identifier, is mandatory just without
    // it.
    const bool byId = readLayerId(params, reader, "wmts-layer-id", id);
    std::string name;
    if (!byId && !reader.mandatory("id", name))
        return false;

    std::vector<WMTSServerConfigParser::Layer>& layers = serverConfig->layers;
    // The loop does not stop at a match, so layers sharing an identifier are all changed. Without
    // a match nothing changes and the answer is still true.
    for (size_t i = 0; i < layers.size(); ++i) {
        WMTSServerConfigParser::Layer& layer = layers[i];
        const int32_t index = static_cast<int32_t>(i);
        // Layers past the block of ids are no sub-layers: an id past it names the next service's.
        const bool matches = byId ? (index < kIdBlock && serviceId + index == id) : name == layer.identifier;
        if (!matches)
            continue;
        bool changed = readChoice(reader, "selected-style", layer.selectedStyle);
        // A copy, so that the new value can be compared with the old one before selectFormat is
        // called.
        std::string format = layer.selectedFormat;
        reader.inPlace("selected-format", format);
        if (format != layer.selectedFormat) {
            WMTSServerConfigParser::selectFormat(layer, format);
            changed = true;
        }
        std::string set = layer.selectedTileMatrixSet;
        reader.inPlace("selected-tile-set", set);
        if (set != layer.selectedTileMatrixSet) {
            // Changes the layer but not currentTileMatrixSet; the tile grid follows when
            // selectSubLayer next looks up the name.
            WMTSServerConfigParser::selectTileMatrixSet(layer, set);
            changed = true;
        }
        // Written straight into the layer without marking a change: showing or hiding leaves the
        // tile images as they are, and selectSubLayer reads the flag.
        reader.inPlace("visible", layer.visible);
        readPriority(reader, layer.priority, index);
        // Style, format and matrix set alter what is fetched, so these ask for a reload; priority
        // and visibility do not set it here.
        if (changed)
            layer.reloadRequest = 5;
    }
    // The layer may not belong to a composite, in which case there is nothing to redraw.
    if (m_composite)
        m_composite->requestRedraw();
    return true;
}

} // namespace OGC
