// The generic map layer's commands: configuration, map and input type, reloads and a camera
// given by the host's own matrices.
#include "Map/MapLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Foundation/Log.h"
#include "Map/BaseMapInputLayer.h"
#include "Map2D/HostCamera.h"
#include "Map2D/IMap2DTileService.h"
#include "Orvex/IProjection.h"

#include <json/value.h>

namespace Map {

namespace {

// Builds the signature text handed to each ParameterReader. "configure" becomes "bool
// Map::MapLayer::configure(const ::Json::Value &, ::Json::Value &, ::Json::Value &)", so the
// argument must be the bare method name.
std::string prototypeOf(const char* command)
{
    return std::string("bool Map::MapLayer::") + command + "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

// "type" as an int: 0 when missing, not a number or the parameters are no object.
int32_t readType(const Json::Value& params, Json::Value& answer, const char* command)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf(command));
    int32_t type = 0;
    reader.optional("type", type, 0);
    return type;
}

} // namespace

void MapLayer::addOwn(const char* name, bool (MapLayer::*handler)(const Json::Value&, Json::Value&, Json::Value&))
{
    m_ownCommands.addMember(this, name, handler);
}

// Fills the command table and puts the layer's settings back to their starting values. Clearing
// first lets a second call replace the entries instead of adding to them, but that call also
// discards whatever configure or setCameraMatrices had set.
void MapLayer::registerCommands()
{
    m_ownCommands.clear();
    addOwn("configure", &MapLayer::configure);
    addOwn("setMapType", &MapLayer::setMapType);
    addOwn("setInputType", &MapLayer::setInputType);
    addOwn("reloadTiles", &MapLayer::reloadTiles);
    addOwn("setCameraMatrices", &MapLayer::setCameraMatrices);
    addOwn("getServicesAt", &MapLayer::getServicesAt);
    addOwn("getTilesAt", &MapLayer::getTilesAt);
    addOwn("getTileServices", &MapLayer::getTileServices);
    addOwn("updateTileServices", &MapLayer::updateTileServices);
    addOwn("reloadTileServices", &MapLayer::reloadTileServices);

    m_blendingTime = 500;
    m_cameraMatricesSet = false;
    m_projection = Convertion::Projection::find("EPSG:3857", 1);
    m_mapType = 0;
    m_inputType = 0;
    m_servicesNeedSorting = false;
    m_clearDepth = false;
    m_resourcePriority = 1000000.0f;
    m_geometryChanged = false;
}

// Parameters that are no object skip the reading, yet the projection, the services and the input
// layers are still brought in line with the layer's current values.
bool MapLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("configure"));
    std::string projectionName;
    if (params.isObject()) {
        // The reader narrows: a negative time is 0, a fraction is cut, an int or float
        // beyond its range stops at the range's edge.
        reader.inPlace("blending-time", m_blendingTime);
        reader.inPlace("resource-priority", m_resourcePriority);
        reader.inPlace("name", m_name);
        reader.inPlace("type", m_mapType);
        reader.inPlace("input-type", m_inputType);
        reader.inPlace("clear-depth", m_clearDepth);
        // Visibility goes through a local copy, so that setVisible runs only on a real change.
        bool visible = isVisible();
        reader.inPlace("visible", visible);
        if (visible != isVisible())
            setVisible(visible);
        // Read after "input-type" on purpose: when true, it replaces whatever type that key gave
        // with -1.
        bool cameraFromRenderer = false;
        reader.inPlace("camera-from-renderer", cameraFromRenderer);
        if (cameraFromRenderer)
            m_inputType = -1;
        // Two keys fill one string. "projection" is read last, so it wins when both are given;
        // with neither, the name stays empty.
        reader.inPlace("target-projection", projectionName);
        reader.inPlace("projection", projectionName);
    }

    Map2D::applyConfiguredProjection("MapLayer", projectionName, m_projection, getComposite());

    for (Map2D::IMap2DTileService* service : m_services) {
        service->setMapType(m_mapType);
        service->setMapGeometryService(m_geometryLayer);
    }
    // The order is only marked stale here; the services are not sorted inside this command.
    m_servicesNeedSorting = true;
    for (BaseMapInputLayer* input : m_inputLayers)
        input->setActiveInputType(m_inputType);
    return true;
}

// A missing or non-numeric type selects 0, like an explicit 0. An unchanged type leaves tiles and
// services alone and only asks for a redraw.
bool MapLayer::setMapType(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    const int32_t type = readType(params, answer, "setMapType");
    if (type != m_mapType) {
        m_mapType = type;
        {
            // render walks this list under the same mutex. Clearing it stops tiles of the old type
            // from being drawn, and the inner scope frees the lock before services are asked to
            // reload.
            std::lock_guard<std::mutex> lock(m_activeTilesMutex);
            m_activeTiles.clear();
        }
        for (Map2D::IMap2DTileService* service : m_services) {
            // Only services whose tiles depend on the type start again.
            if (service->setMapType(type))
                requestReload(service->serviceId);
        }
    }
    redraw();
    return true;
}

// Returns false both for an unchanged type and for one that no input layer has. In the second case
// the new type is still stored and passed on.
bool MapLayer::setInputType(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    const int32_t type = readType(params, answer, "setInputType");
    if (type == m_inputType)
        return false;
    m_inputType = type;
    // Each input layer learns the new type before a matching one receives the camera in the loop
    // below.
    for (BaseMapInputLayer* input : m_inputLayers)
        input->setActiveInputType(type);
    bool matched = false;
    Compositing::Composite* composite = getComposite();
    for (BaseMapInputLayer* input : m_inputLayers) {
        if (input->getInputType() != type)
            continue;
        matched = true;
        // Handing over the composite's present camera lets the new input continue from the current
        // view. Without a composite the match still counts.
        if (composite)
            input->takeOverCamera(composite->getCamera());
    }
    if (matched)
        redraw();
    return matched;
}

bool MapLayer::reloadTiles(const Json::Value&, Json::Value&, Json::Value&)
{
    requestReload(-1);
    redraw();
    return true;
}

// Everything is read into locals and checked first. A rejected call therefore leaves the previous
// matrices, viewport and m_cameraMatricesSet untouched.
bool MapLayer::setCameraMatrices(const Json::Value& params, Json::Value&, Json::Value&)
{
    double projection[16];
    double view[16];
    double viewport[4];
    // m0, m5 and m10 divide the near and far planes and the extent; a viewport without width
    // or height divides the aspect.
    if (!Map2D::readNumberArray(params, "projection", projection, 16) || projection[0] == 0.0 || projection[5] == 0.0 ||
        projection[10] == 0.0) {
        Foundation::logLine(Foundation::LogLevel::Warning, "setCameraMatrices : invalid projection matrix.");
        return false;
    }
    if (!Map2D::readNumberArray(params, "view", view, 16)) {
        Foundation::logLine(Foundation::LogLevel::Warning, "setCameraMatrices : invalid view matrix");
        return false;
    }
    // Starting from zeros makes an absent or malformed viewport fail the size test below, just
    // like an explicit width of 0.
    int32_t area[4] = {0, 0, 0, 0};
    if (Map2D::readNumberArray(params, "viewport", viewport, 4)) {
        for (int i = 0; i < 4; ++i)
            area[i] = Compositing::jsonToInt32(Json::Value(viewport[i]));
    }
    // Elements 2 and 3 are the width and height. The origin in elements 0 and 1 is not checked.
    if (area[2] <= 0 || area[3] <= 0) {
        Foundation::logLine(Foundation::LogLevel::Warning, "setCameraMatrices : invalid viewport values");
        return false;
    }
    std::copy(area, area + 4, m_matrixViewport);
    std::copy(projection, projection + 16, m_projectionMatrix);
    std::copy(view, view + 16, m_viewMatrix);
    m_cameraMatricesSet = true;
    return true;
}

} // namespace Map
