// The OGC WMS tile service: configuration and the capabilities download, the sub-layers and
// their block of service ids, the per-CRS tile grid and the GetMap URL, and its four commands.
#include "OGC/OGCWMSServiceLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"
#include "Foundation/StringUtils.h"
#include "Orvex/IProjection.h"
#include "Resource/ResourceManager.h"

#include <json/value.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>

namespace OGC {

namespace {

// Fetches a WMS server's layer list and turns tiles of the selected layer into GetMap URLs.
// configure starts the download, and takeOver adopts the parsed document and settles where GetMap
// requests go. After that selectSubLayer sets currentLayer and projection, which the grid methods
// and fillUrl read, so a selection has to come before them. The grid starts at the lower-left
// corner of the CRS box: resolution gives units per pixel, 256 pixels make a tile, and fillUrl
// writes the result of tileBounds as the BBOX. The update command edits the layer tree inside
// serverConfig in place, and the describe commands read that same document.
const char* const kConfigureSignature =
    "bool OGC::OGCWMSServiceLayer::configure(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
const char* const kUpdateLayersSignature =
    "bool OGC::OGCWMSServiceLayer::updateLayers(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
const char* const kUpdateLayersRecSignature = "bool OGC::OGCWMSServiceLayer::updateLayersRec(const ::Json::Value "
                                              "&, ::Json::Value &, WMSServerConfigParser::Layers &)";
const char* const kGetMaxLodSignature = "virtual int32 OGC::OGCWMSServiceLayer::getMaxLod() const";

// The latitude where the square Web Mercator world ends, atan(sinh(pi)) in degrees. Geographic
// boxes are cut to it, so rows are counted from -85.05 and not from -90.
constexpr double kLatitudeLimit = 85.05112878;

// Fixed notation with ten decimals, whatever the process locale.
std::string fixed10(double value)
{
    // A finite double has at most 309 digits before the point; with sign, point and ten decimals
    // that makes 321 characters, so the buffer cannot be too short.
    char buffer[400];
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 10);
    if (result.ec != std::errc())
        return "0.0000000000";
    // to_chars writes no terminating zero, so the end of the text has to come from result.ptr.
    return std::string(buffer, result.ptr);
}

} // namespace

OGCWMSServiceLayer::OGCWMSServiceLayer(int32_t id)
    : CapabilitiesService<WMSServerConfigParser>(id, "WMS", "wms-getcapabilities")
{
    // A virtual call in a constructor does not reach a further derived class; the qualified name
    // makes plain that this class's commands are the ones registered.
    OGCWMSServiceLayer::registerCommands();
}

OGCWMSServiceLayer::~OGCWMSServiceLayer() = default;

Compositing::IBaseLayer* OGCWMSServiceLayer::create(int32_t id)
{
    // No pointer is kept here, so releasing the layer falls to the caller.
    return new OGCWMSServiceLayer(id);
}

void OGCWMSServiceLayer::registerCommands()
{
    addKindCommand("configure", &OGCWMSServiceLayer::configure);
    addKindCommand("describeLayers", &OGCWMSServiceLayer::describeLayers);
    addKindCommand("describeRequest", &OGCWMSServiceLayer::describeRequest);
    addKindCommand("updateLayers", &OGCWMSServiceLayer::updateLayers);
    // Null until selectSubLayer finds a layer; geographicClamp treats a null projection as not
    // geographic and changes nothing.
    projection = nullptr;
}

// ---- configuration and the capabilities download ----

std::string OGCWMSServiceLayer::encodeWmsValue(const std::string& value)
{
    return encodeQueryValue(value);
}

bool OGCWMSServiceLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    std::set<std::string> consumed;
    // This check and the one for the URL both return before startCapabilities, so a rejected call
    // starts no download.
    if (!Map2D::IMap2DTileService::configure_check(params, answer, results, consumed))
        return false;
    Compositing::ParameterReader reader(params, answer, kConfigureSignature);
    std::string plainUrl;
    if (!readServerUrl(reader, plainUrl))
        return false;
    // The result has to be ready for a further parameter, because "request=GetCapabilities" is
    // appended below without a separator.
    const std::string serviceUrl = prepareWMSUrl(plainUrl);

    std::string wmsVersion;
    std::string wmsException;
    reader.inPlace("wms-version", wmsVersion);
    reader.inPlace("wms-exception", wmsException);
    Foundation::SharedPtr<WMSServerConfigParser> parser = startCapabilities(serviceUrl);

    std::string layerNames;
    reader.inPlace("layers", layerNames);
    if (!layerNames.empty()) {
        std::vector<std::string> names;
        Foundation::splitString(layerNames, ",", names);
        parser->setPreselectedLayers(names);
    }

    std::string capabilitiesUrl = serviceUrl + "request=GetCapabilities";
    // Without "wms-version" the request names no version and the parser keeps its own wmsVersion,
    // which fillUrl later sends with GetMap.
    if (!wmsVersion.empty()) {
        capabilitiesUrl += "&version=" + wmsVersion;
        parser->wmsVersion = wmsVersion;
    }
    parser->wmsException = wmsException;

    // Sent last, so that the parser already holds the layer choice, version and exception format
    // when an answer can arrive.
    requestDocument(parser, capabilitiesUrl);
    // True means that the download was requested; sub-layers appear later, once the document has
    // been taken over.
    return true;
}

void OGCWMSServiceLayer::takeOver()
{
    // The arguments come from the pending document, but the lines below read serverConfig, so this
    // call has to stay first.
    takeOverDocument(pendingServerConfig->listedLayers, pendingServerConfig->allLayers.size());

    m_getMapUrl = httpAddress(serverConfig->getMap.getUrl);
    if (!m_getMapUrl.empty()) {
        // A document may name a different server for GetMap. In that case the flag becomes false
        // and getTileRequest removes user and password.
        m_getMapHasCredentials = sameOrigin(m_getMapUrl, m_serviceUrl);
    } else {
        Foundation::logLine(Foundation::LogLevel::Warning,
                            "the GetMap address of the WMS capabilities is not http or https; GetMap requests go "
                            "to the configured URL.");
        m_getMapUrl = m_serviceUrl;
        // The fallback address is the configured one itself, so the credentials belong to it.
        m_getMapHasCredentials = true;
    }
}

// ---- sub-layers ----

int OGCWMSServiceLayer::getSubLayerCount()
{
    if (!serverConfig || serverConfig->getState() != Resource::Handler::StateActive)
        return 0;
    // Counts the entries of layerOrder, not those of allLayers; selectSubLayer takes a position in
    // this same list.
    return static_cast<int>(layerOrder.size());
}

bool OGCWMSServiceLayer::selectSubLayer(int index)
{
    // Cleared first, so that a failed selection leaves no earlier layer behind for the grid
    // methods to use.
    currentLayer = nullptr;
    if (serverConfig && index >= 0 && static_cast<size_t>(index) < layerOrder.size()) {
        // The index is a position in the drawing list, whose entries hold the place in allLayers:
        // if layerOrder[0].first is 3, selecting 0 picks allLayers[3].
        const int32_t layerIndex = layerOrder[static_cast<size_t>(index)].first;
        if (layerIndex >= 0 && static_cast<size_t>(layerIndex) < serverConfig->allLayers.size())
            currentLayer = serverConfig->allLayers[static_cast<size_t>(layerIndex)];
    }
    if (!currentLayer) {
        projection = nullptr;
        return false;
    }
    currentLayerIndex = currentLayer->index;
    projection = currentLayer->projection;
    // A hidden layer or one without a projection answers false but stays in currentLayer, so calls
    // that follow still refer to it.
    return projection ? currentLayer->visible : false;
}

bool OGCWMSServiceLayer::useParentTile()
{
    // Transparency overrules the flag: a parent tile's picture would show through the clear parts
    // of this layer.
    if (currentLayer && currentLayer->transparent)
        return false;
    return (flags & FlagUseParentTile) != 0;
}

// ---- the tile grid of the current sub-layer ----

const WMSServerConfigParser::CrsInfo* OGCWMSServiceLayer::currentCrs() const
{
    // Null without a layer or without a chosen CRS. The grid methods test for this and then leave
    // their output arguments as they were, while resolution answers 0.
    return currentLayer ? currentLayer->crsInfo : nullptr;
}

void OGCWMSServiceLayer::geographicClamp(double& x, double& y) const
{
    if (!projection || !projection->geographic)
        return;
    // Changes its arguments in place, for example (200, 90) becomes (180, 85.05112878). Projected
    // coordinates have already left the method by now.
    x = std::min(std::max(x, -180.0), 180.0);
    y = std::min(std::max(y, -kLatitudeLimit), kLatitudeLimit);
}

int32_t OGCWMSServiceLayer::getMaxLod() const
{
    if (!currentLayer)
        return 0;
    if (const WMSServerConfigParser::CrsInfo* crs = currentCrs())
        return crs->maxLod;
    // A missing layer gives 0 silently, but a layer without a CRS is logged, since updateLayers
    // can cure that by choosing one.
    Foundation::logLine(Foundation::LogLevel::Error, kGetMaxLodSignature,
                        "no selected CRS informations for the current layer, please select one using "
                        "'updateWMSLayers'");
    return 0;
}

double OGCWMSServiceLayer::resolution(int32_t level) const
{
    const WMSServerConfigParser::CrsInfo* crs = currentCrs();
    if (!crs)
        return 0.0;
    const int32_t L = std::min(std::max(level, getMinLod()), crs->maxLod);
    // 0.00390625 is 1/256: at level 0 one tile spans the whole extent width, and ldexp halves the
    // result once per level. A width of 360 gives 1.40625 units per pixel at level 0 and 0.3515625
    // at level 2.
    return std::ldexp(crs->extentWidth * 0.00390625, -L);
}

void OGCWMSServiceLayer::getMaxTileIndex(int32_t level, int32_t& x, int32_t& y)
{
    const WMSServerConfigParser::CrsInfo* crs = currentCrs();
    if (!crs)
        return;
    // Copies, because the clamping below must not alter the box stored in the document.
    double minX = crs->bbox[0], minY = crs->bbox[1], maxX = crs->bbox[2], maxY = crs->bbox[3];
    geographicClamp(minX, minY);
    geographicClamp(maxX, maxY);
    const double T = resolution(level) * 256.0;
    // ceil minus one gives the last index and not the count. With a width of 360 at level 2, T is
    // 90: 360 / 90 = 4 gives column 3, and the clamped height 170.1 / 90 = 1.89 gives row 1. Tiles
    // are square, so the width alone fixes their size.
    x = toIndex(std::ceil((maxX - minX) / T) - 1.0);
    y = toIndex(std::ceil((maxY - minY) / T) - 1.0);
}

void OGCWMSServiceLayer::getMinTileIndex(int32_t, int32_t& x, int32_t& y)
{
    if (!currentLayer)
        return;
    // The grid is anchored at the box's own corner, so numbering starts at 0 on each level.
    x = 0;
    y = 0;
}

void OGCWMSServiceLayer::tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                                            Platform::TileKey& key) const
{
    const WMSServerConfigParser::CrsInfo* crs = currentCrs();
    if (!crs)
        return;
    // The clamped level also goes into the key, so the key's level may differ from the requested
    // one.
    const int32_t L = std::min(std::max(level, getMinLod()), crs->maxLod);
    const double T = resolution(L) * 256.0;
    double px = position.x, py = position.y;
    double ox = crs->bbox[0], oy = crs->bbox[1];
    geographicClamp(px, py);
    geographicClamp(ox, oy);
    // Position and origin are both held inside the box; otherwise a point left of it or below it
    // would give a negative index.
    if (crs->hasBBox) {
        px = std::min(std::max(px, crs->bbox[0]), crs->bbox[2]);
        py = std::min(std::max(py, crs->bbox[1]), crs->bbox[3]);
        ox = std::min(std::max(ox, crs->bbox[0]), crs->bbox[2]);
        oy = std::min(std::max(oy, crs->bbox[1]), crs->bbox[3]);
    }
    // Rows count upwards from the lower edge. With T = 90 and origin (-180, -85.05), the point
    // (10, 10) lies 2.11 tiles to the right and 1.06 tiles up, and toIndex makes whole indices of
    // these.
    key.set(toIndex((px - ox) / T), toIndex((py - oy) / T), L, getServiceId());
}

void OGCWMSServiceLayer::tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min,
                                    Foundation::Vector2d& max) const
{
    const WMSServerConfigParser::CrsInfo* crs = currentCrs();
    if (!crs)
        return;
    const double T = resolution(key.level) * 256.0;
    double ox = crs->bbox[0], oy = crs->bbox[1];
    // Has to match the origin used in tileKeyForPosition, or a key would describe a different area
    // from the one it was made for.
    geographicClamp(ox, oy);
    min = {ox + key.x * T, oy + key.y * T};
    // The lower corner stays on the grid and the upper one is cut. With T = 90, tile (3, 1) starts
    // at (90, 4.94887122), and its upper corner (180, 94.95) becomes (180, 85.05112878).
    double mx = min.x + T, my = min.y + T;
    geographicClamp(mx, my);
    if (crs->hasBBox) {
        mx = std::min(std::max(mx, crs->bbox[0]), crs->bbox[2]);
        my = std::min(std::max(my, crs->bbox[1]), crs->bbox[3]);
    }
    max = {mx, my};
}

void OGCWMSServiceLayer::textureCorners(Foundation::Vector2d*, Foundation::Vector2d texture[4]) const
{
    // The corners are not needed: GetMap is asked for exactly the cut box, so the whole image
    // belongs to the tile. The vertical coordinate is 1 at the bottom because image rows run
    // downwards.
    texture[0] = {0.0, 1.0};
    texture[1] = {1.0, 1.0};
    texture[2] = {0.0, 0.0};
    texture[3] = {1.0, 0.0};
}

void OGCWMSServiceLayer::textureCoordinates(const Foundation::Vector2d&, const Foundation::Vector2d&,
                                            Foundation::Vector2d& textureMin, Foundation::Vector2d& textureMax) const
{
    textureMin = {0.0, 1.0};
    textureMax = {1.0, 0.0};
}

// ---- the GetMap request ----

void OGCWMSServiceLayer::getTileRequest(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    Map2D::IMap2DTileService::getTileRequest(key, request);
    // Done after the base call, so that no user or password it writes into the request survives.
    if (!m_getMapHasCredentials) {
        request.user.clear();
        request.password.clear();
    }
}

void OGCWMSServiceLayer::fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    const WMSServerConfigParser::CrsInfo* crs = currentCrs();
    // Leaves the request's URL as it was when there is nothing to ask for.
    if (!currentLayer || !serverConfig || !crs)
        return;
    const WMSServerConfigParser& config = *serverConfig;
    const WMSServerConfigParser::Layer& layer = *currentLayer;
    std::string url = m_getMapUrl;
    url += "REQUEST=GetMap&VERSION=" + config.wmsVersion;
    if (!config.wmsException.empty())
        url += "&EXCEPTIONS=" + encodeWmsValue(config.wmsException);
    url += "&LAYERS=" + encodeWmsValue(layer.name);
    url += "&STYLES=" + encodeWmsValue(layer.selectedStyle);
    const std::string crsName = encodeWmsValue(layer.selectedCrs);
    // WMS 1.3.0 renamed the SRS parameter to CRS; sending both lets one URL serve older and newer
    // servers.
    url += "&WIDTH=256&HEIGHT=256&CRS=" + crsName + "&SRS=" + crsName;
    url += layer.transparent ? "&TRANSPARENT=TRUE" : "&TRANSPARENT=FALSE";
    url += "&FORMAT=" + encodeWmsValue(config.getMap.selectedFormat);

    Foundation::Vector2d min;
    Foundation::Vector2d max;
    tileBounds(key, min, max);
    // WMS 1.3.0 uses the axis order of the CRS definition, which for EPSG:4326 is latitude first.
    // The tile from (90, 4.94887122) to (180, 85.05112878) is then sent as
    // 4.9488712200,90.0000000000,85.0511287800,180.0000000000.
    if (config.isVersion13 && crs->swapAxes) {
        std::swap(min.x, min.y);
        std::swap(max.x, max.y);
    }
    url += "&BBOX=" + fixed10(min.x) + "," + fixed10(min.y) + "," + fixed10(max.x) + "," + fixed10(max.y);
    request.url = url;
}

// ---- commands ----

bool OGCWMSServiceLayer::describeRequest(const Json::Value&, Json::Value& answer, Json::Value&)
{
    if (!serverConfig)
        return false;
    const WMSServerConfigParser::RequestInfo& info = serverConfig->getMap;
    Json::Value out(Json::objectValue);
    out["selected-format"] = info.selectedFormat;
    Json::Value formats(Json::arrayValue);
    for (const std::string& format : info.formats)
        formats.append(format);
    out["formats"] = formats;
    out["get-url"] = info.getUrl;
    out["post-url"] = info.postUrl;
    out["version"] = serverConfig->wmsVersion;
    // Replaces whatever the answer held, whereas describeLayers appends to it.
    answer = out;
    return true;
}

void OGCWMSServiceLayer::describeLayer(const WMSServerConfigParser::Layer& layer, Json::Value& out) const
{
    out = Json::Value(Json::objectValue);
    out["id"] = layer.name;
    out["title"] = layer.title;
    if (!layer.crsList.empty()) {
        Json::Value crs(Json::arrayValue);
        for (const std::string& name : layer.crsList)
            crs.append(name);
        out["crs"] = crs;
    }
    out["selected-crs"] = layer.selectedCrs;
    Json::Value box(Json::objectValue);
    box["aabb-min-longitude"] = layer.llBBox[0];
    box["aabb-min-latitude"] = layer.llBBox[1];
    box["aabb-max-longitude"] = layer.llBBox[2];
    box["aabb-max-latitude"] = layer.llBBox[3];
    out["ll-bbox"] = box;
    if (!layer.styles.empty())
        out["styles"] = describeStyles(layer.styles);
    out["selected-style"] = layer.selectedStyle;
    // The sum is formed unsigned, where overflow is defined. It is the id updateLayersRec compares
    // with: service id 1000 and index 3 give 1003.
    out["wms-layer-id"] = static_cast<Json::UInt>(static_cast<uint32_t>(serviceId) + static_cast<uint32_t>(layer.index));
    out["visible"] = layer.visible;
    out["priority"] = layer.priority;
    // Starts as null and becomes an array with the first append, so a layer without children
    // reports null and not an empty array.
    Json::Value children;
    for (const WMSServerConfigParser::Layer& child : layer.children) {
        // An entry with neither name nor children can be neither requested nor opened. A nameless
        // group with children is kept.
        if (child.name.empty() && child.children.empty())
            continue;
        Json::Value described;
        describeLayer(child, described);
        children.append(described);
    }
    out["layers"] = children;
}

bool OGCWMSServiceLayer::describeLayers(const Json::Value&, Json::Value& answer, Json::Value&)
{
    if (!serverConfig)
        return false;
    for (const WMSServerConfigParser::Layer& layer : serverConfig->layers) {
        if (layer.name.empty() && layer.children.empty())
            continue;
        Json::Value described;
        describeLayer(layer, described);
        // append needs a null or array answer; the nested layers are already inside described.
        answer.append(described);
    }
    return true;
}

bool OGCWMSServiceLayer::updateLayers(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (!serverConfig) {
        Foundation::logLine(Foundation::LogLevel::Warning,
                            "updateLayers called before server config is downloaded. Check for missing "
                            "wms-getcapabilities callback.");
        return false;
    }
    bool ok = true;
    if (params.isArray()) {
        for (const Json::Value& element : params) {
            // Elements that are no objects are skipped. The call stands before "&& ok", so a
            // failed element does not stop the later ones from being applied.
            if (element.isObject())
                ok = updateLayersRec(element, answer, serverConfig->layers) && ok;
        }
    } else {
        Compositing::ParameterReader reader(params, answer, kUpdateLayersSignature);
        // The image format belongs to the server's GetMap request and not to one layer, so it is
        // read just in the single-object form.
        std::string format = serverConfig->getMap.selectedFormat;
        reader.inPlace("selected-format", format);
        if (format != serverConfig->getMap.selectedFormat)
            serverConfig->getMap.setFormat(format);
        ok = updateLayersRec(params, answer, serverConfig->layers);
    }
    // Redraws even after a failure, since some layers may have been changed already.
    if (m_composite)
        m_composite->requestRedraw();
    return ok;
}

bool OGCWMSServiceLayer::updateLayersRec(const Json::Value& params, Json::Value& results,
                                         WMSServerConfigParser::Layers& list)
{
    Compositing::ParameterReader reader(params, results, kUpdateLayersRecSignature);
    int32_t id = -1;
    // An id takes precedence; the name is read when no id was given.
    const bool byId = readLayerId(params, reader, "wms-layer-id", id);
    std::string name;
    if (!byId) {
        if (!params.isObject()) {
            Foundation::logLine(Foundation::LogLevel::Warning, kUpdateLayersRecSignature,
                                Compositing::ParameterReader::kNotAnObject);
            Compositing::appendRecord(results, "error", Compositing::ParameterReader::kNotAnObject);
            return false;
        }
        if (!reader.mandatory("id", name))
            return false;
    }

    // Depth first through the tree; the answer is false as soon as any matching layer has no projection.
    std::function<bool(WMSServerConfigParser::Layers&)> apply = [&](WMSServerConfigParser::Layers& layers) {
        // Stays true when nothing matches, so an unknown id or name is not reported as a failure.
        // The search goes on after a match, and a name carried by several layers changes all of
        // them.
        bool ok = true;
        for (WMSServerConfigParser::Layer& layer : layers) {
            // Layers past the block of ids are no sub-layers: an id past it names the next service's.
            const bool matches =
                byId ? (layer.index < kIdBlock && serviceId + layer.index == id) : (!name.empty() && name == layer.name);
            if (matches) {
                bool changed = readChoice(reader, "selected-style", layer.selectedStyle);
                // Starts with the present choice, then takes "crs", either a string or the first
                // element of an array, and at last "selected-crs", which wins over both. An array
                // of EPSG:3857 and EPSG:4326 alone selects EPSG:3857.
                std::string candidate = layer.selectedCrs;
                const Json::Value& crs = params["crs"];
                if (crs.isString())
                    candidate = crs.asString();
                else if (crs.isArray())
                    candidate = crs.size() > 0 && crs[0u].isString() ? crs[0u].asString() : candidate;
                else if (!crs.isNull())
                    reader.warn(Compositing::ParameterReader::optionalMessage("crs", "isString"));
                reader.inPlace("selected-crs", candidate);
                // A layer whose choice failed keeps the old name: choosing it again must be able to repair it.
                if (!candidate.empty() && (candidate != layer.selectedCrs || !layer.projection))
                    changed = layer.selectCrs(candidate);
                bool visible = layer.visible;
                bool transparent = layer.transparent;
                reader.inPlace("visible", visible);
                reader.inPlace("transparent", transparent);
                // Both setters run before their results are joined; written straight into the
                // condition, the second would be skipped whenever the first reported a change.
                const bool visibilityChanged = layer.setVisible(visible);
                const bool transparencyChanged = layer.setTransparent(transparent);
                if (visibilityChanged || transparencyChanged || changed)
                    layer.reloadRequest = 1;
                readPriority(reader, layer.priority, layer.index);
                ok = ok && layer.projection != nullptr;
            }
            // The recursion comes before "&& ok", so children are visited even when their parent
            // has failed.
            ok = apply(layer.children) && ok;
        }
        return ok;
    };
    return apply(list);
}

} // namespace OGC
