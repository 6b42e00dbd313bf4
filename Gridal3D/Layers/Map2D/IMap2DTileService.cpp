// The tile service base: construction, the sub-layer protocol, corners, map types and the
// tile requests every kind builds from its server tables.
#include "Map2D/IMap2DTileService.h"

#include "Compositing/Composite.h"
#include "Foundation/BitmapEffectList.h"
#include "Foundation/Log.h"
#include "Foundation/StringUtils.h"
#include "Map2D/Map2DLayer.h"

#include <json/value.h>

#include <cfloat>

namespace Map2D {

// Supplies the behaviour tile service kinds inherit or override, and turns a tile key into a
// request. A fetch enters at getBoundedTileRequest, which brings the key back to the world's own
// tile, lets getTileRequest choose a template or plain credentials, and then bounds the answer's
// size. The kind's fillUrl writes the address, for which getUrlTemplate picks a server. The
// current map type steers the choice of servers, templates and effects. Commands pass through
// callCommand, which also wakes the map layers.
const char* const IMap2DTileService::kServiceName = "IMap2DTileService";

namespace {

const char* const kGetTileRequestSignature =
    "virtual void Map2D::IMap2DTileService::getTileRequest(const Platform::TileKey &, Resource::QueryOptions &) const";

} // namespace

ExtentBox IMap2DTileService::noExtent()
{
    // The z range is 0.01 in single precision, widened.
    const double z = static_cast<double>(0.01f);
    return ExtentBox{{-DBL_MAX, -DBL_MAX, -z}, {DBL_MAX, DBL_MAX, z}};
}

// Both extents start unbounded, so a service without a configured extent covers all x and y. The
// handlers registered here are the base's; a kind's own handler of the same name wins in
// callCommand.
IMap2DTileService::IMap2DTileService(int32_t id)
    : Compositing::IBaseLayer(id), maxExtent(noExtent()), projectedExtent(noExtent())
{
    addCommand("configure", &IMap2DTileService::configure);
    addCommand("setRenderOptions", &IMap2DTileService::setRenderOptions);
    addCommand("getExtents", &IMap2DTileService::getExtents);
    addCommand("getZoomForLod", &IMap2DTileService::getZoomForLod);
    addCommand("getLodForZoom", &IMap2DTileService::getLodForZoom);
    addCommand("reloadTiles", &IMap2DTileService::reloadTiles);
}

IMap2DTileService::~IMap2DTileService() = default;

// The kind's table hides a base command of the same name. The result plays no part in the wake-up:
// a failed "configure" still notifies the layers, while "getExtents" doesn't, by its prefix.
bool IMap2DTileService::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                                    Json::Value& results)
{
    const bool result = m_kindCommands.contains(name)
                            ? m_kindCommands.call(name, params, answer, results)
                            : Compositing::IBaseLayer::callCommand(name, params, answer, results);
    // Any command but a question may change what the map shows; a map at rest would not see it
    // before its next update.
    if (name.compare(0, 3, "get") != 0 && name.compare(0, 8, "describe") != 0)
        notifyMapLayers();
    return result;
}

void IMap2DTileService::notifyMapLayers()
{
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return;
    // The composite holds layers of many sorts, so the cast picks out the 2D map layers.
    for (Compositing::IBaseLayer* layer : composite->getLayers()) {
        if (auto* map = dynamic_cast<Map2DLayer*>(layer))
            map->requestUpdate();
    }
}

// The range is tested before the cast because converting an out-of-range double to an integer is
// undefined in C++. Inside the range the fraction is dropped: -3.7 gives -3.
int32_t IMap2DTileService::toIndex(double value)
{
    // NaN is the one value that doesn't equal itself.
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int32_t>(value);
}

void IMap2DTileService::setProjection(Orvex::IProjection* compositeProjection)
{
    projectExtent(compositeProjection);
}

int IMap2DTileService::getSubLayerCount()
{
    return 1;
}

bool IMap2DTileService::selectSubLayer(int index)
{
    return index == 0;
}

// Stops at the first success and leaves that sub-layer current, so later calls on the service
// refer to it.
bool IMap2DTileService::selectShownSubLayer()
{
    const int count = getSubLayerCount();
    for (int i = 0; i < count; ++i) {
        if (selectSubLayer(i))
            return true;
    }
    return false;
}

int32_t IMap2DTileService::getMinLod() const
{
    return 0;
}

double IMap2DTileService::getMinResolution()
{
    return 0.05;
}

double IMap2DTileService::getMaxResolution()
{
    return DBL_MAX;
}

void IMap2DTileService::tileCorners(const Platform::TileKey& key, Foundation::Vector2d corners[4]) const
{
    corners[0] = {key.bounds[0], key.bounds[1]};
    corners[1] = {key.bounds[2], key.bounds[1]};
    corners[2] = {key.bounds[0], key.bounds[3]};
    corners[3] = {key.bounds[2], key.bounds[3]};
}

// Corners 0 and 3 are opposite ends of the tile, so one call for that pair gives both ranges; the
// other two corners mix them.
void IMap2DTileService::textureCorners(Foundation::Vector2d corners[4], Foundation::Vector2d texture[4]) const
{
    Foundation::Vector2d atMin;
    Foundation::Vector2d atMax;
    textureCoordinates(corners[0], corners[3], atMin, atMax);
    texture[0] = {atMin.x, atMin.y};
    texture[1] = {atMax.x, atMin.y};
    texture[2] = {atMin.x, atMax.y};
    texture[3] = {atMax.x, atMax.y};
}

bool IMap2DTileService::cornerToWorld(const Foundation::Vector2d&, Platform::Vector3&) const
{
    return false;
}

// Height counts as well: against the box from noExtent, a position with z = 5 lies outside. A NaN
// coordinate fails its comparisons and gives false.
bool IMap2DTileService::containsPosition(const Platform::Vector3& p) const
{
    return p.x >= maxExtent.min[0] && p.x <= maxExtent.max[0] && p.y >= maxExtent.min[1] &&
           p.y <= maxExtent.max[1] && p.z >= maxExtent.min[2] && p.z <= maxExtent.max[2];
}

// False doesn't mean nothing changed: with types 2 and 5 configured, asking for 3 sets 2, the
// map's first key, and answers false. With no types at all, `mapType` keeps its value.
bool IMap2DTileService::setMapType(int32_t type)
{
    if (urlTemplates.count(type)) {
        mapType = type;
        return true;
    }
    if (!urlTemplates.empty())
        mapType = urlTemplates.begin()->first;
    return false;
}

// With the counter at 7 the service takes 7, and both the counter and the answer become 8.
int32_t IMap2DTileService::assignServiceId(int32_t& next)
{
    serviceId = next;
    next = next + 1;
    return next;
}

// No fallback to another type here, unlike getUrlTemplate: effects meant for one map type must not
// colour another.
Foundation::SharedPtr<Foundation::BitmapEffectList> IMap2DTileService::getBitmapEffects() const
{
    auto found = bitmapEffects.find(mapType);
    if (found == bitmapEffects.end())
        return Foundation::SharedPtr<Foundation::BitmapEffectList>();
    return found->second;
}

std::string IMap2DTileService::getUrlTemplate(const Platform::TileKey& key) const
{
    if (urlTemplates.empty())
        return std::string();
    auto found = urlTemplates.find(mapType);
    if (found == urlTemplates.end())
        found = urlTemplates.begin();
    const std::vector<std::string>& servers = found->second;
    if (servers.empty())
        return std::string();
    // Over all 64 bits, so keys of deep levels still spread over the servers.
    return servers[static_cast<size_t>(key.key % static_cast<uint64_t>(servers.size()))];
}

void IMap2DTileService::getBoundedTileRequest(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    const int32_t copy = worldCopy(key);
    if (copy != 0) {
        Platform::TileKey own = key;
        // A tile in copy 1 moves by -1, back onto the world's own column, so copies ask for the
        // same picture. The caller's key stays as it was.
        moveToWorldCopy(own, -copy);
        getTileRequest(own, request);
    } else {
        getTileRequest(key, request);
    }
    // Applied after getTileRequest, so a bound carried by a template survives; 0 counts as unset.
    if (request.maxResponseBytes == 0)
        request.maxResponseBytes = kMaxTileBytes;
}

void IMap2DTileService::getTileRequest(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    // One non-empty list is enough to go on; this is also what lets the search for a fallback type
    // below end.
    bool haveTemplates = false;
    for (const auto& entry : requestTemplates)
        haveTemplates = haveTemplates || !entry.second.empty();

    if (!haveTemplates) {
        fillUrl(key, request);
        request.user = username;
        request.password = password;
        request.dataVersion = version;
        return;
    }

    auto found = requestTemplates.find(mapType);
    if (found == requestTemplates.end()) {
        Foundation::logLine(Foundation::LogLevel::Error, kGetTileRequestSignature,
                            "Map type not found, defaulting to first one.");
        found = requestTemplates.begin();
        // Skips types without requests. It can't run past the end, since `haveTemplates` proved
        // that a non-empty list exists.
        while (found->second.empty())
            ++found;
    }
    const std::vector<Resource::QueryOptions>& templates = found->second;
    if (templates.empty()) {
        // A type named without requests: built like a plain URL request.
        fillUrl(key, request);
        request.user = username;
        request.password = password;
        request.dataVersion = version;
        return;
    }
    // The assignment replaces the whole request, so the URL and the flag must follow it. User,
    // password and version stay the template's own.
    request = templates[static_cast<size_t>(key.key % static_cast<uint64_t>(templates.size()))];
    fillUrl(key, request);
    // Requests with their own headers or body are never merged by URL.
    request.flags |= Resource::QueryOptions::FlagNoMerge;
}

// Works byte by byte, so a UTF-8 letter of two bytes becomes two escapes: the bytes C3 A9 give
// "%C3%A9", and a space gives "%20".
std::string IMap2DTileService::encodeUrlValue(const std::string& value)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        // Where char is signed, bytes above 127 are negative and would index `hex` out of bounds
        // without this cast.
        const unsigned char u = static_cast<unsigned char>(c);
        const bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                                u == '-' || u == '.' || u == '_' || u == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0x0F];
        }
    }
    return out;
}

// Encoding first and restoring after keeps the value unambiguous: a literal "%2F" in the input has
// become "%252F", which the replacement doesn't match.
std::string IMap2DTileService::encodeQueryValue(const std::string& value)
{
    std::string encoded = encodeUrlValue(value);
    Foundation::replaceAll(encoded, "%2F", "/");
    Foundation::replaceAll(encoded, "%3A", ":");
    return encoded;
}

// "tiles" becomes "tiles?", "tiles?a=1" becomes "tiles?a=1&", and "tiles?" stays as it is. An
// empty URL gives "?".
std::string IMap2DTileService::withParameterSeparator(const std::string& url)
{
    std::string out = url;
    const char last = url.empty() ? '\0' : url.back();
    if (last != '&' && last != '?')
        out += url.find('?') == std::string::npos ? "?" : "&";
    return out;
}

} // namespace Map2D
