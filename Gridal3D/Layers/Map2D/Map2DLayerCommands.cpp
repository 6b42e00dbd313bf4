// The 2D map layer's commands: its configuration, map type, reloads, host camera matrices,
// the services under a screen point, and the camera commands it forwards to its 2D camera.
#include "Map2D/Map2DLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Foundation/Log.h"
#include "Map2D/HostCamera.h"
#include "Map2D/IMap2DTileService.h"
#include "Map2D/Map2DGenericInputLayer.h"
#include "Orvex/IProjection.h"
#include "Platform/Vector3.h"
#include "Render/TextureResource.h"
#include "Resource/ResourcePriorityGroup.h"

#include <json/value.h>

#include <algorithm>
#include <limits>
#include <set>

namespace Map2D {

namespace {

// These texts go to ParameterReader and logLine so that a message names the command it came from.
// The compiler does not compare them with the real declarations, so they have to be kept in step
// by hand when a signature changes.
const char* const kConfigureSignature =
    "bool Map2D::Map2DLayer::configure(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
const char* const kSetMapTypeSignature =
    "bool Map2D::Map2DLayer::setMapType(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
const char* const kReloadTilesSignature =
    "bool Map2D::Map2DLayer::reloadTiles(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
const char* const kGetServicesAtSignature =
    "bool Map2D::Map2DLayer::getServicesAt(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";

// An explicit null counts as not given. The isObject test has to come first, because JsonCpp's
// lookups by name do not accept arrays, numbers or strings.
bool isDefined(const Json::Value& params, const char* key)
{
    return params.isObject() && params.isMember(key) && !params[key].isNull();
}

} // namespace

// Builds the command table and sets the defaults that configure later overwrites member by member.
// Commands of the layer itself go in through addOwn. Those of the camera are wrapped in a lambda,
// since they need a null check and a choice of parameters first.
void Map2DLayer::registerCommands()
{
    // Starting from an empty table keeps a repeated call from adding to the entries of the one
    // before.
    m_ownCommands.clear();
    addOwn("configure", &Map2DLayer::configure);
    addOwn("setMapType", &Map2DLayer::setMapType);
    addOwn("reloadTiles", &Map2DLayer::reloadTiles);
    addOwn("setCameraMatrices", &Map2DLayer::setCameraMatrices);
    addOwn("getServicesAt", &Map2DLayer::getServicesAt);
    addOwn("estimatePermanentCaching", &Map2DLayer::estimatePermanentCaching);
    addOwn("stopPermanentCaching", &Map2DLayer::stopPermanentCaching);
    addOwn("startPermanentCaching", &Map2DLayer::startPermanentCaching);
    addOwn("getPermanentCacheList", &Map2DLayer::getPermanentCacheList);
    addOwn("registerPermanentCache", &Map2DLayer::registerPermanentCache);

    using Camera = Map2DGenericInputLayer;
    using Handler = bool (Camera::*)(const Json::Value&, Json::Value&, Json::Value&);
    // One camera command: the name the host uses, the camera method behind it, and whether that
    // method gets the host's parameters or a null value.
    struct Forwarded {
        const char* name;
        Handler handler;
        bool withParameters;
    };
    const Forwarded forwarded[] = {
        {"setPosition", &Camera::setPosition, true},
        {"getPosition", &Camera::getPosition, false},
        {"getDisplayBoundingBox", &Camera::getDisplayBoundingBox, false},
        {"setDisplayBoundingBox", &Camera::setDisplayBoundingBox, true},
        {"getPositionForScreenCoordinate", &Camera::getPositionForScreenCoordinate, true},
        {"getScreenCoordinateForPosition", &Camera::getScreenCoordinateForPosition, true},
        {"setRotation", &Camera::setRotation, true},
        {"getRotation", &Camera::getRotation, false},
        {"setAnimation", &Camera::setAnimation, true},
    };
    for (const Forwarded& entry : forwarded) {
        // The lambda outlives both the loop and the local table, so it holds a copy of the row. A
        // captured reference would dangle as soon as this method returns. The name inside the copy
        // points to a string literal and stays valid.
        const Forwarded command = entry;
        // The conversion to std::string makes this compare characters; comparing two const char
        // pointers would compare addresses.
        const bool isSetPosition = std::string(entry.name) == "setPosition";
        m_ownCommands.add(entry.name, [this, command, isSetPosition](const Json::Value& params, Json::Value& answer,
                                                                     Json::Value& results) {
            // The camera is looked up when the command runs, not when it is registered, so a layer
            // without a camera refuses the command instead of dereferencing null.
            if (!m_camera)
                return false;
            // This happens before the camera sees the parameters, so the level choice is reset
            // even when the camera then rejects them.
            if (isSetPosition)
                resetLevelChoice();
            // The handlers take a const reference, so one shared null value serves the commands
            // without parameters. Whatever the host sent along with them is dropped.
            static const Json::Value kNone;
            return ((*m_camera).*(command.handler))(command.withParameters ? params : kNone, answer, results);
        });
    }

    m_servicesNeedSorting = true;
    m_blendingTime = 500;
    m_updateDelta = 250;
    m_tileLoadLimit = 40;
    m_useFiltering = true;
    m_visibleLoadPriority = 2.0f;
    m_hiddenLoadPriority = 1.5f;
    m_projection = Convertion::Projection::find("EPSG:3857", 1);
    m_cameraMatricesSet = false;
    m_childLevelDifference = 3;
    // Setting the member alone does not change the rate, so it is handed over here, and again in
    // configure after "update-delta" was read.
    setUpdateRate(static_cast<int64_t>(m_updateDelta));
}

void Map2DLayer::addOwn(const char* name, bool (Map2DLayer::*handler)(const Json::Value&, Json::Value&, Json::Value&))
{
    m_ownCommands.addMember(this, name, handler);
}

// Works with partial parameters: a key that is missing leaves the current setting alone, so the
// command can be sent again to change a single value. Values are first read into members and
// locals, and the steps that act on them follow. It returns true even if some values were refused.
bool Map2DLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    Compositing::ParameterReader reader(params, answer, kConfigureSignature);
    const bool isObject = params.isObject();
    int32_t type = 0;
    // A "type" that is not a number is warned about and, like a missing one, changes nothing.
    const bool typeGiven = isDefined(params, "type") && params["type"].isNumeric();
    // Starting from the current state means that a missing "visible" compares equal below and
    // setVisible is not called.
    bool visible = isVisible();
    bool cameraFromRenderer = false;
    std::string projectionName;
    std::string defaultTexture;
    // Parameters that are not an object are not read, but the steps further down still run with
    // the values already in place.
    if (isObject) {
        reader.inPlace("blending-time", m_blendingTime);
        if (isDefined(params, "update-delta")) {
            Foundation::logLine(Foundation::LogLevel::Info,
                                "The Map2DLayer command configure option 'update-delta' is deprecated. Please instead "
                                "use the Composite command 'setLayerUpdateRate'.");
        }
        reader.inPlace("update-delta", m_updateDelta);
    }
    // The cap is applied while the value is still unsigned. A delta of 2^63 or more cast directly
    // to int64_t would come out negative. The member itself keeps the uncapped number.
    setUpdateRate(static_cast<int64_t>(
        std::min<uint64_t>(m_updateDelta, static_cast<uint64_t>(IBaseLayer::kMaxUpdateIntervalMs))));
    if (isObject) {
        reader.inPlace("name", m_name);
        // The fallback 0 written here has no effect by itself: the value is used only when
        // typeGiven is true.
        reader.optional("type", type, 0);
        reader.inPlace("visible", visible);
        reader.inPlace("visible-load-priority", m_visibleLoadPriority);
        reader.inPlace("hidden-load-priority", m_hiddenLoadPriority);
        reader.inPlace("use-filtering", m_useFiltering);
        reader.inPlace("camera-from-renderer", cameraFromRenderer);
        reader.inPlace("child-tile-max-level-difference", m_childLevelDifference);
        reader.inPlace("tile-load-max-query", m_tileLoadLimit);
        reader.inPlace("projection", projectionName);
        reader.inPlace("default-texture", defaultTexture);
    }

    if (visible != isVisible())
        setVisible(visible);

    Compositing::Composite* composite = getComposite();
    Map2D::applyConfiguredProjection("Map2DLayer", projectionName, m_projection, composite);

    if (m_camera) {
        // The call needs a set to be passed in; nothing here reads it afterwards.
        std::set<std::string> keys;
        m_camera->configureSub(params, answer, results, keys);
    }
    // This comes after configureSub, so the camera still receives its part of the same parameters
    // before it is released.
    if (cameraFromRenderer)
        releaseCamera();

    // Without "type" every service keeps the type it shows.
    if (typeGiven)
        applyMapType(type, false);

    // Without a name the texture set earlier stays. A new one replaces it, with owner 0 if the
    // layer has no composite.
    if (!defaultTexture.empty()) {
        m_defaultTexture.reset(new Render::TextureResource(composite ? composite->getId() : 0, defaultTexture,
                                                           std::numeric_limits<float>::max(),
                                                           Render::TextureResource::FlagRepeat,
                                                           Resource::ResourcePriorityGroup::defaultGroup()));
    }
    requestUpdate();
    return true;
}

// Gives every service the type and discards the tile states of those it affected. With always
// false, as configure calls it, a service that showed type 1 and is given 1 again keeps its tiles.
// With always true, as setMapType calls it, the same service loses them and loads again.
void Map2DLayer::applyMapType(int32_t type, bool always)
{
    bool changed = false;
    for (IMap2DTileService* service : m_services) {
        // The comparison is between the service's own value before and after the call, not with
        // the requested type, so a service that ends up with its old type counts as unchanged.
        const int32_t before = service->mapType;
        service->setMapType(type);
        if (!always && service->mapType == before)
            continue;
        // The old type's tiles must not stay on screen: every tile is requested anew.
        eraseStates(service);
        changed = true;
    }
    // One affected service is enough to empty the whole draw list, including the entries of
    // services that kept their type.
    if (changed)
        m_drawList.clear();
    requestUpdate();
}

// Unlike configure, a missing "type" is not ignored here: it becomes 0 and is applied to all
// services.
bool Map2DLayer::setMapType(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, kSetMapTypeSignature);
    int32_t type = 0;
    reader.optional("type", type, 0);
    applyMapType(type, true);
    return true;
}

// An id of -1, which is also the default, addresses all services. An id that matches none changes
// nothing, and the command still returns true. The services are only handed the request here; the
// update asked for at the end follows it up.
bool Map2DLayer::reloadTiles(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, kReloadTilesSignature);
    const int32_t request = IMap2DTileService::readReloadRequest(reader);
    int32_t id = -1;
    reader.optional("id", id, -1);
    for (IMap2DTileService* service : m_services) {
        if (id == -1 || service->getId() == id)
            service->setReloadRequest(request);
    }
    requestUpdate();
    return true;
}

// Takes over the host's projection, view and viewport together or not at all. After a failure the
// matrices of an earlier call, and the flag that says they were set, remain as they were.
bool Map2DLayer::setCameraMatrices(const Json::Value& params, Json::Value&, Json::Value&)
{
    double projection[16];
    double view[16];
    double viewport[4];
    // Every value is checked before anything is stored.
    if (!readNumberArray(params, "projection", projection, 16)) {
        Foundation::logLine(Foundation::LogLevel::Warning, "setCameraMatrices : invalid projection matrix.");
        return false;
    }
    if (!readNumberArray(params, "view", view, 16)) {
        Foundation::logLine(Foundation::LogLevel::Warning, "setCameraMatrices : invalid view matrix");
        return false;
    }
    // The zeros stand in for a missing or malformed viewport, so that case is refused by the same
    // size check as an area without width.
    int32_t area[4] = {0, 0, 0, 0};
    if (readNumberArray(params, "viewport", viewport, 4)) {
        for (int i = 0; i < 4; ++i)
            area[i] = Compositing::jsonToInt32(Json::Value(viewport[i]));
    }
    // An area without width or height would divide the camera's aspect by zero.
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

// Turns the screen point into a map position, converts that for each visible service and collects
// the ids of those that contain it. It returns false when there is none, so the host can tell a
// miss from a hit without looking at the answer.
bool Map2DLayer::getServicesAt(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (!m_camera) {
        Foundation::logLine(Foundation::LogLevel::Error, kGetServicesAtSignature, "No input layer was constructed");
        return false;
    }
    Compositing::ParameterReader reader(params, answer, kGetServicesAtSignature);
    double x = 0.0;
    double y = 0.0;
    if (!reader.mandatory("x", x) || !reader.mandatory("y", y))
        return false;
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return false;

    // The screen point on the map plane through the camera's inverse view-projection, without
    // flipping y and without perspective division.
    const double* m = composite->getCamera().inverseViewProjectionMatrix.m;
    const double width = m_viewportWidth;
    const double height = m_viewportHeight;
    // Maps the viewport to the range -1 to 1. With a viewport at 0 and 800 wide, x = 600 gives 2 *
    // 600 / 800 - 1 = 0.5, and x = 400 gives 0. An empty viewport yields the centre instead of a
    // division by zero.
    const double u = width != 0.0 ? 2.0 * (x - m_viewportX) / width - 1.0 : 0.0;
    const double v = height != 0.0 ? 2.0 * (y - m_viewportY) / height - 1.0 : 0.0;
    // Elements 12 and 13 are the translation, 0 and 1 the share of u, 4 and 5 that of v. With
    // m[12] = 10, m[0] = 100, m[4] = 0 and u = 0.5 the first coordinate is 60.
    const double mapPoint[3] = {m[12] + u * m[0] + v * m[4], m[13] + u * m[1] + v * m[5], 0.0};

    Json::Value ids(Json::arrayValue);
    for (IMap2DTileService* service : m_services) {
        if (!service->isVisible())
            continue;
        // The transform works in place, so each service starts from a fresh copy; otherwise the
        // second service would get a point already converted for the first. No conversion is done
        // if either side has no projection or both share one, and a service whose conversion fails
        // is skipped.
        double point[3] = {mapPoint[0], mapPoint[1], mapPoint[2]};
        if (m_projection && service->projection && m_projection != service->projection &&
            !m_projection->transform(*service->projection, point, 1, 1))
            continue;
        if (service->containsPosition(Platform::Vector3{point[0], point[1], point[2]}))
            ids.append(service->getId());
    }
    // The ids are gathered apart from the answer, so a miss leaves the answer exactly as it was.
    if (ids.empty())
        return false;
    // Any records already in the answer stay in front of the ids.
    for (const Json::Value& id : ids)
        answer.append(id);
    return true;
}

} // namespace Map2D
