// The generic map layer's questions about a window point (which services cover it, which tile
// of each lies under it and where) and the host's handling of the bound services: their
// configurations, reconfiguration by name and refreshes by layer id. Every answer goes straight
// into the query's results array.
#include "Map/MapLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"
#include "Foundation/StringUtils.h"
#include "Map2D/IMap2DTileService.h"
#include "Orvex/IProjection.h"
#include "Platform/Camera.h"
#include "Render/RenderableMesh.h"
#include "Resource/QueryOptions.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace Map {

namespace {

std::string prototypeOf(const char* command)
{
    return std::string("bool Map::MapLayer::") + command + "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

// The mandatory window point of "getServicesAt" and "getTilesAt".
bool readPoint(Compositing::ParameterReader& reader, int32_t& x, int32_t& y)
{
    return reader.mandatory("x", x) && reader.mandatory("y", y);
}

// Column or row of a position inside a tile's image: the truncated fraction of the last pixel,
// kept within the image (a hit on the tile's edge may land a rounding outside its bounds).
int32_t pixelIndex(double position, double min, double max, int32_t size)
{
    if (size <= 1 || !(max > min))
        return 0;
    const double index = std::trunc(static_cast<double>(size - 1) * (position - min) / (max - min));
    if (!(index >= 0.0))
        return 0;
    return index > size - 1 ? size - 1 : static_cast<int32_t>(index);
}

// "min x,min y,max x,max y" of a tile's bounds.
std::string boundsText(const double bounds[4])
{
    return Foundation::toString(bounds[0]) + "," + Foundation::toString(bounds[1]) + "," +
           Foundation::toString(bounds[2]) + "," + Foundation::toString(bounds[3]);
}

// The services "layer-names" lets answer (elements read as text): every service unless it is a
// non-empty array.
struct ServiceFilter {
    bool byName = false;
    std::set<std::string> names;

    explicit ServiceFilter(const Json::Value& params)
    {
        const Json::Value& list = params.isObject() ? params["layer-names"] : Json::Value::nullSingleton();
        if (!list.isArray() || list.empty())
            return;
        byName = true;
        for (const Json::Value& element : list) {
            // Arrays and objects have no text: they name no service.
            if (!element.isArray() && !element.isObject())
                names.insert(element.asString());
        }
    }
    bool admits(const std::string& name) const { return !byName || names.count(name) != 0; }
};

} // namespace

bool MapLayer::pickingRay(int32_t x, int32_t y, Platform::Vector3& origin, Platform::Vector3& direction)
{
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return false;
    const Platform::Camera& camera = composite->getCamera();
    if (camera.viewportWidth <= 0 || camera.viewportHeight <= 0)
        return false;
    // The point is measured from the layer's viewport origin; the camera measures from its own.
    const double windowX = static_cast<double>(x) - m_viewportX + camera.viewportX;
    const double windowY = static_cast<double>(y) - m_viewportY + camera.viewportY;
    // For an orthographic camera every pixel's ray runs parallel to the eye's: it has to start
    // at the pixel itself, not at the eye. For a perspective one the near point lies on the
    // eye's ray anyway.
    Platform::Vector3 nearPoint{windowX, windowY, 0.1};
    Platform::Vector3 farPoint{windowX, windowY, 0.9};
    camera.unproject(nearPoint);
    camera.unproject(farPoint);
    const Platform::Vector3 along{farPoint.x - nearPoint.x, farPoint.y - nearPoint.y, farPoint.z - nearPoint.z};
    const double length = std::sqrt(along.x * along.x + along.y * along.y + along.z * along.z);
    if (!(length > 0.0) || !std::isfinite(length) || !std::isfinite(nearPoint.x) || !std::isfinite(nearPoint.y) ||
        !std::isfinite(nearPoint.z))
        return false;
    origin = nearPoint;
    direction = {along.x / length, along.y / length, along.z / length};
    return true;
}

bool MapLayer::getServicesAt(const Json::Value& params, Json::Value&, Json::Value& results)
{
    Compositing::ParameterReader reader(params, results, prototypeOf("getServicesAt"));
    int32_t x = 0;
    int32_t y = 0;
    if (!readPoint(reader, x, y))
        return false;
    Platform::Vector3 origin;
    Platform::Vector3 direction;
    Services::RayHit hit;
    if (!pickingRay(x, y, origin, direction) || !intersectRay(origin, direction, hit))
        return false;

    std::vector<Map2D::IMap2DTileService*> covering;
    for (Map2D::IMap2DTileService* service : m_services) {
        Platform::Vector3 position = hit.point;
        convertPoint(m_projection, service->projection, position);
        if (service->isVisible() && service->containsPosition(position))
            covering.push_back(service);
    }
    std::stable_sort(covering.begin(), covering.end(),
                     [](const Map2D::IMap2DTileService* a, const Map2D::IMap2DTileService* b) {
                         return IBaseLayer::sort(a, b);
                     });
    for (Map2D::IMap2DTileService* service : covering)
        results.append(service->getId());
    return !covering.empty();
}

bool MapLayer::getTilesAt(const Json::Value& params, Json::Value&, Json::Value& results)
{
    Compositing::ParameterReader reader(params, results, prototypeOf("getTilesAt"));
    int32_t x = 0;
    int32_t y = 0;
    if (!readPoint(reader, x, y))
        return false;
    const ServiceFilter filter(params);
    std::vector<Map2D::IMap2DTileService*> waiting;
    for (Map2D::IMap2DTileService* service : m_services) {
        if (filter.admits(service->getName()))
            waiting.push_back(service);
    }
    Platform::Vector3 origin;
    Platform::Vector3 direction;
    if (!pickingRay(x, y, origin, direction))
        return false;

    // Finest level first: each service answers with the finest of its tiles under the point.
    std::vector<TilePtr> tiles = activeTiles();
    std::stable_sort(tiles.begin(), tiles.end(),
                     [](const TilePtr& a, const TilePtr& b) { return a->key.key.level < b->key.key.level; });
    const double o[3] = {origin.x, origin.y, origin.z};
    const double d[3] = {direction.x, direction.y, direction.z};
    bool answered = false;
    for (auto it = tiles.rbegin(); it != tiles.rend() && !waiting.empty(); ++it) {
        MapTile& tile = **it;
        const int32_t tileServiceId = tile.key.key.serviceId;
        const auto service = std::find_if(waiting.begin(), waiting.end(), [tileServiceId](const auto* candidate) {
            return candidate->ownsServiceId(tileServiceId);
        });
        double box[6];
        if (service == waiting.end() || !tile.renderable || !tile.isReady() || !tile.getBounds(box) ||
            !rayMeetsBox(origin, direction, box))
            continue;
        double distance = std::numeric_limits<double>::max();
        double point[3] = {0.0, 0.0, 0.0};
        double normal[3] = {0.0, 0.0, 0.0};
        if (tile.renderable->intersect(o, d, distance, point, normal) < 0)
            continue;
        // Only the top surface answers: the ray has to come down onto it.
        Platform::Vector3 up{0.0, 0.0, 1.0};
        if (m_geocentric) {
            const double length = std::sqrt(point[0] * point[0] + point[1] * point[1] + point[2] * point[2]);
            if (length > 0.0)
                up = {point[0] / length, point[1] / length, point[2] / length};
        }
        if (up.x * d[0] + up.y * d[1] + up.z * d[2] >= 0.0)
            continue;

        Map2D::IMap2DTileService& owner = **service;
        waiting.erase(service);
        Platform::Vector3 position{point[0], point[1], point[2]};
        convertPoint(m_projection, owner.projection, position);
        const double* bounds = tile.key.key.bounds;
        const int32_t width = tile.width();
        const int32_t height = tile.height();
        Resource::QueryOptions request;
        owner.getTileRequest(tile.key.key, request);

        Json::Value entry(Json::objectValue);
        entry["layer-name"] = owner.getName();
        entry["layer-id"] = owner.getId();
        entry["layer-type"] = owner.getTypeName();
        entry["i"] = pixelIndex(position.x, bounds[0], bounds[2], width);
        entry["j"] = (height > 0 ? height - 1 : 0) - pixelIndex(position.y, bounds[1], bounds[3], height);
        entry["width"] = width;
        entry["height"] = height;
        entry["url"] = request.url;
        if (owner.projection)
            entry["projection"] = owner.projection->name;
        entry["bbox"] = boundsText(bounds);
        results.append(entry);
        answered = true;
    }
    return answered;
}

bool MapLayer::getTileServices(const Json::Value&, Json::Value&, Json::Value& results)
{
    if (m_services.empty()) {
        results.append(Json::Value());
        return true;
    }
    Json::Value configurations(Json::arrayValue);
    for (Map2D::IMap2DTileService* service : m_services) {
        Json::Value configuration(Json::objectValue);
        service->getConfiguration(configuration);
        configurations.append(configuration);
    }
    results.append(configurations);
    return true;
}

void MapLayer::reconfigureService(Map2D::IMap2DTileService& service, const Json::Value& params, bool reset,
                                  Json::Value& results)
{
    // The service's own warnings land in the same results array.
    service.callCommand("configure", params, results, results);
    if (reset)
        requestRefresh(service.serviceId);
}

bool MapLayer::updateTileServices(const Json::Value& params, Json::Value&, Json::Value& results)
{
    if (m_services.empty())
        return false;
    const std::string prototype = prototypeOf("updateTileServices");
    std::map<std::string, Map2D::IMap2DTileService*> byName;
    for (Map2D::IMap2DTileService* service : m_services)
        byName.emplace(service->getName(), service);
    auto find = [&byName](const std::string& name) -> Map2D::IMap2DTileService* {
        const auto found = byName.find(name);
        if (found != byName.end())
            return found->second;
        Foundation::logLine(Foundation::LogLevel::Warning, "updateTileServices: cannot find service with name " + name);
        return nullptr;
    };

    if (params.isArray()) {
        Compositing::ParameterReader reader(params, results, prototype);
        for (const Json::Value& element : params) {
            if (!element.isObject()) {
                reader.warn(Compositing::ParameterReader::kNotAnObject);
                continue;
            }
            // Any scalar names a service by its text; arrays and objects name none.
            const Json::Value& name = element["name"];
            Map2D::IMap2DTileService* service =
                find(name.isArray() || name.isObject() ? std::string() : name.asString());
            if (!service)
                continue;
            const Json::Value& reset = element["reset"];
            reconfigureService(*service, element, !reset.isBool() || reset.asBool(), results);
        }
    } else if (params.isObject()) {
        Compositing::ParameterReader reader(params, results, prototype);
        std::string name;
        if (!reader.mandatory("name", name))
            return false;
        if (Map2D::IMap2DTileService* service = find(name)) {
            bool reset = true;
            reader.optional("reset", reset, true);
            reconfigureService(*service, params, reset, results);
        }
    } else {
        Foundation::logLine(Foundation::LogLevel::Warning, prototype, Compositing::ParameterReader::kNotAnObject);
        Compositing::appendRecord(results, "error", Compositing::ParameterReader::kNotAnObject);
        return false;
    }
    // A changed priority takes effect at the next update.
    m_servicesNeedSorting = true;
    redraw();
    return true;
}

bool MapLayer::reloadTileServices(const Json::Value& params, Json::Value&, Json::Value& results)
{
    if (!params.isArray())
        return false;
    Compositing::ParameterReader reader(params, results, prototypeOf("reloadTileServices"));
    bool refreshed = false;
    for (const Json::Value& element : params) {
        if (!element.isObject()) {
            reader.warn(Compositing::ParameterReader::kNotAnObject);
            continue;
        }
        // A missing id reads as 0.
        int32_t id = 0;
        const Json::Value& value = element["id"];
        if (!value.isNull()) {
            if (!value.isNumeric() || value.isBool()) {
                reader.warn(Compositing::ParameterReader::optionalMessage("id", "isNumeric"));
                continue;
            }
            id = Compositing::jsonToInt32(value);
        }
        for (Map2D::IMap2DTileService* service : m_services) {
            if (service->getId() == id) {
                requestRefresh(service->serviceId);
                refreshed = true;
            }
        }
    }
    // A host drawing only when asked would otherwise never see the refresh.
    if (refreshed)
        redraw();
    return true;
}

} // namespace Map
