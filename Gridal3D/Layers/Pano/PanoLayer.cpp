// The panorama viewer: commands, loading, transitions, walking and the double-tap jump.
#include "Pano/PanoLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Foundation/Log.h"
#include "Map/BaseMapInputLayer.h"
#include "Orvex/EngineServices.h"
#include "Orvex/IProjection.h"
#include "Orvex/InputEvent.h"
#include "Pano/Pano.h"
#include "Pano/PanoDepthBuffer.h"
#include "Pano/PanoNavigation.h"
#include "Pano/Placeholder.h"
#include "Pano/SphericalNavigation.h"
#include "Pano/SphericalTileService.h"
#include "Platform/Camera.h"
#include "Render/RenderList.h"
#include "Resource/QueryOptions.h"
#include "Resource/ResourceManager.h"
#include "Resource/ResourcePriorityGroup.h"

#include <algorithm>
#include <cmath>

namespace Pano {

namespace {

// Radians to degrees. The angle helper of the input layer answers in radians, while the "yaw" and
// "pitch" command parameters and depthAlong work in degrees.
const double kToDegrees = 57.29577951308232;
// Milliseconds, given to each Pano that makePanorama builds. It is separate from the blending
// time, which sets how long the outgoing panorama fades and when the transition ends.
const int64_t kFadeInTime = 500;
// Beyond this distance a transition moves both panoramas with the eye.
const double kFarJump = 100.0;
// Half the side of the Web Mercator square in metres: longitude 180 and latitude 85.05112878 both
// land on it.
const double kMercatorHalfSize = 20037508.342789244;

// The parameter list is fixed text because registerCommands accepts handlers of this one signature
// only. A change of that signature has to be repeated here by hand.
std::string prototypeOf(const char* command)
{
    return std::string("bool Pano::PanoLayer::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

// Both the start of a transition and the test for its end read this clock, so their difference is
// a valid duration in milliseconds.
int64_t engineNow()
{
    return Orvex::engineServices().frameTimeMs();
}

// Lets roots and image paths be joined by plain concatenation: "pano1" becomes "pano1/", "pano1/"
// stays as it is. An empty text stays empty, so that it does not turn into the root path "/".
std::string withSlash(const std::string& text)
{
    return text.empty() || text.back() == '/' ? text : text + "/";
}

// Longitude and latitude (degrees) to Web Mercator metres.
void toMercator(double point[3])
{
    const double longitude = std::min(180.0, std::max(-180.0, point[0]));
    // The clamp keeps the logarithm below finite: at latitude -90 the tangent is 0 and its
    // logarithm minus infinity, and towards 90 the tangent grows without bound.
    const double latitude = std::min(85.05112878, std::max(-85.05112878, point[1]));
    point[0] = longitude * kMercatorHalfSize / 180.0;
    // The division turns the logarithm from radians into degrees, after which it is scaled like
    // the longitude. Latitude 0 gives tan(45 degrees) = 1, logarithm 0 and so y = 0. The third
    // element, the height, is left alone.
    point[1] = std::log(std::tan((latitude + 90.0) * M_PI / 360.0)) / 0.017453292519943295 * kMercatorHalfSize / 180.0;
}

// Queues the handler under the default priority group. Without a resource manager nothing is
// requested and the caller is not told, so the handler simply stays as it was created.
void requestResource(const Foundation::SharedPtr<Resource::Handler>& handler, int32_t owner, const std::string& url)
{
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (!manager)
        return;
    Resource::QueryOptions options;
    options.url = url;
    // Keeps this handler: a merge would hand the data to another layer's object.
    options.flags |= Resource::QueryOptions::FlagNoMerge;
    manager->request(handler, owner, Resource::ResourcePriorityGroup::defaultGroup(), options);
}

// Accepts an empty handler, so callers can cancel a member before it was ever set. The member
// itself is not cleared here.
void cancelResource(const Foundation::SharedPtr<Resource::Handler>& handler)
{
    if (!handler)
        return;
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->cancel(handler);
}

} // namespace

Compositing::IBaseLayer* PanoLayer::create(int32_t id)
{
    return new PanoLayer(id);
}

// Reads the engine clock, so the engine services must be available before a layer is created. The
// update rate makes update run less often than render, which is why render calls forceUpdate while
// a panorama is not ready.
PanoLayer::PanoLayer(int32_t id) : IBaseLayer(id), m_transitionStart(engineNow())
{
    setUpdateRate(100);
}

// A virtual call in a destructor reaches this class's own version, so the two requests are
// cancelled here even if nobody released the layer before.
PanoLayer::~PanoLayer()
{
    releaseResources();
}

// Gives -1 while the layer is not attached. Requests, tile services and the job query in
// releaseLoaded all take the id from here.
int32_t PanoLayer::compositeId() const
{
    return getComposite() ? getComposite()->getId() : -1;
}

bool PanoLayer::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                            Json::Value& results)
{
    return m_ownCommands.call(name, params, answer, results);
}

// Fills the table that callCommand searches; a new command needs a row here. The blending time and
// the coordinate flag also get their defaults here, so running this again would undo what
// configure set for them.
void PanoLayer::registerCommands()
{
    using Handler = bool (PanoLayer::*)(const Json::Value&, Json::Value&, Json::Value&);
    const std::pair<const char*, Handler> commands[] = {
        {"setImage", &PanoLayer::setImage},
        {"configure", &PanoLayer::configure},
        {"moveForward", &PanoLayer::moveForward},
    };
    for (const auto& entry : commands) {
        // Copied out of the table row because the lambda outlives the loop and the local array.
        const Handler handler = entry.second;
        m_ownCommands.add(entry.first, [this, handler](const Json::Value& params, Json::Value& answer,
                                                       Json::Value& results) { return (this->*handler)(params, answer, results); });
    }
    m_blendingTime = 1000;
    m_coordinateInLatLong = false;
}

void PanoLayer::releaseResources()
{
    cancelResource(m_dummyDepthMap);
    cancelResource(m_placeholder);
}

bool PanoLayer::onAttached()
{
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return true;
    // The first input layer in list order wins.
    const std::vector<Compositing::IBaseLayer*>& layers = composite->getLayers();
    // Walks from the back and overwrites on every match, so the last assignment is the earliest
    // layer: with inputs A and B in that order, B is stored first and then replaced by A.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
        if (*it != this)
            if (auto* input = dynamic_cast<Map::BaseMapInputLayer*>(*it))
                m_inputLayer = input;
    return true;
}

// The input layer is held by raw pointer and not owned, so it must be dropped before it can
// dangle. No other input layer is looked up in its place.
void PanoLayer::onLayerRemoved(Compositing::IBaseLayer* layer)
{
    if (layer && layer == m_inputLayer)
        m_inputLayer = nullptr;
}

// Null is ignored, so the last known projection stays in use for the neighbour queries of
// createTileService.
void PanoLayer::setProjection(Orvex::IProjection* projection)
{
    if (projection)
        m_projection = projection;
}

// The input is copied first, so without a composite the point passes through unchanged instead of
// leaving the output unset. The two arrays must not be the same, since std::copy does not allow
// its output to start inside the input.
void PanoLayer::toLatLon(const double in[3], double out[3]) const
{
    std::copy(in, in + 3, out);
    if (Compositing::Composite* composite = getComposite())
        composite->convertToLatLon(in, out);
}

void PanoLayer::fromLatLon(const double in[3], double out[3]) const
{
    std::copy(in, in + 3, out);
    if (Compositing::Composite* composite = getComposite())
        composite->convertFromLatLon(in, out);
}

// The host sees -1 for a height at or below the default, meaning that no real height is known.
// Only a height strictly above the default is reported as it is.
Json::Value PanoLayer::heightMember(double height) const
{
    return height > m_defaultHeight ? Json::Value(height) : Json::Value(-1);
}

void PanoLayer::sendCameraCommand(const Json::Value& parameters)
{
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return;
    // No layer id: every layer of the composite that knows "setPosition" receives it. This runs
    // on the API thread inside a command or a frame, so the composite is called directly.
    Json::Value command(Json::objectValue);
    // Indexing a missing member of a jsoncpp value creates it, so this one line builds the nested
    // objects. The answers collected below are dropped.
    command["executeOnLayer"]["query"]["setPosition"] = parameters;
    Json::Value results(Json::arrayValue);
    composite->execute(command, results);
}

// Leaves out an angle that was not given: the -999 that setImage uses as its default fails both
// tests, so the command carries no "yaw" or "pitch" member. Angles are in degrees.
Json::Value PanoLayer::cameraParameters(const double position[3], double yaw, double pitch)
{
    Json::Value parameters(Json::objectValue);
    parameters["x"] = position[0];
    parameters["y"] = position[1];
    parameters["z"] = position[2];
    if (yaw > -360.0)
        parameters["yaw"] = yaw;
    if (pitch > -90.0)
        parameters["pitch"] = pitch;
    return parameters;
}

// ---- Commands ----

bool PanoLayer::setImage(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("setImage"));
    std::string url;
    if (!reader.mandatory("url", url))
        return false;
    if (url.empty())
        return false;
    double longitude = 0.0, latitude = 0.0, height = m_defaultHeight;
    double yaw = -999.0, pitch = -999.0, zoom = 70.0;
    bool animate = true;
    std::string suffix;
    reader.optional("longitude", longitude, 0.0);
    reader.optional("latitude", latitude, 0.0);
    reader.optional("height", height, m_defaultHeight);
    reader.optional("animate", animate, true);
    reader.optional("yaw", yaw, -999.0);
    reader.optional("pitch", pitch, -999.0);
    reader.optional("zoom", zoom, 70.0);
    reader.optional("suffix", suffix, std::string());
    // The height goes into the position as given. Only x and y are taken from the conversion
    // below, which is done at height 0.
    double position[3] = {0.0, 0.0, height};
    if (longitude != 0.0 && latitude != 0.0) {
        const double geo[3] = {longitude, latitude, 0.0};
        double world[3];
        fromLatLon(geo, world);
        position[0] = world[0];
        position[1] = world[1];
    }
    loadPanorama(url, yaw, pitch, zoom, position, animate, suffix, true);
    return true;
}

bool PanoLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    const std::string prototype = prototypeOf("configure");
    Compositing::ParameterReader reader(params, answer, prototype);
    // jsoncpp allows a lookup by name only on an object or null, so other kinds of parameters are
    // replaced by the shared null value, which is no array and falls through.
    const Json::Value& roots = params.isObject() ? params["imageroots"] : Json::Value::nullSingleton();
    if (roots.isArray()) {
        // A new list replaces the old one rather than extending it. If all its elements are
        // skipped, the list ends up empty.
        m_imageSource.imageRoots.clear();
        for (const Json::Value& root : roots) {
            // jsoncpp throws on asString of a number or an object.
            if (!root.isString()) {
                reader.warn("skipping an \"imageroots\" element that is not a string.");
                continue;
            }
            m_imageSource.imageRoots.push_back(withSlash(root.asString()));
        }
    } else if (params.isObject() && params["imageroot"].isString()) {
        m_imageSource.imageRoots.assign(1, withSlash(params["imageroot"].asString()));
    }
    if (params.isObject()) {
        reader.inPlace("coordinateInLatLong", m_coordinateInLatLong);
        reader.inPlace("navigationpath", m_navigationPath);
        // The transition code handles the blending time as an unsigned 64-bit number, capped at
        // the largest signed one. A value of -1 would turn into that cap and the transition would
        // practically never end, so a negative value keeps the old setting.
        if (params.isMember("blending-time") && params["blending-time"].isNumeric() &&
            !params["blending-time"].isBool() && params["blending-time"].asDouble() < 0.0)
            reader.warn("ignoring a negative \"blending-time\".");
        else
            reader.inPlace("blending-time", m_blendingTime);
    }
    // If a panorama is waiting and ready, the next render finds no transition running and starts
    // it afresh, now with the new blending time.
    m_transition = false;
    if (!params.isObject())
        return true;

    std::string projectionName;
    reader.optional("target-projection", projectionName, std::string());
    if (!projectionName.empty()) {
        Foundation::logLine(Foundation::LogLevel::Warning, "PanoLayer configure, using deprecated \"target-projection\", "
                                                           "use composite command \"setProjection\" instead");
        // An unknown name finds nothing and leaves the projection as it was.
        if (Orvex::IProjection* projection = Convertion::Projection::find(projectionName, 1))
            m_projection = projection;
        Compositing::Composite* composite = getComposite();
        if (composite && m_projection && m_projection != composite->getProjection())
            composite->applyProjection(m_projection);
    }
    std::string texture;
    reader.optional("default-texture", texture, std::string());
    if (!texture.empty()) {
        // Has to come before the assignment: once the member holds the new object, the old request
        // can no longer be reached to cancel it. The same holds for the depth map below.
        cancelResource(m_placeholder);
        m_placeholder = Foundation::SharedPtr<Placeholder>(new Placeholder(texture));
        m_placeholder->priority.store(10000.0f);
        requestResource(m_placeholder, compositeId(), texture);
    }
    reader.inPlace("center-camera", m_centerCamera);
    std::string depthMap;
    reader.optional("dummydepthmap", depthMap, std::string());
    if (!depthMap.empty()) {
        std::string url = depthMap;
        if (m_imageSource.imageRoots.empty())
            reader.warn("\"dummydepthmap\" without an image root: its value is used as the address.");
        else
            url = m_imageSource.imageRoots.front() + depthMap;
        cancelResource(m_dummyDepthMap);
        m_dummyDepthMap = Foundation::SharedPtr<PanoDepthBuffer>(new PanoDepthBuffer(5.0, 200.0, 0.0));
        requestResource(m_dummyDepthMap, compositeId(), url);
    }
    return true;
}

bool PanoLayer::moveForward(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    bool enable = true;
    if (params.isObject()) {
        Compositing::ParameterReader reader(params, answer, prototypeOf("moveForward"));
        reader.optional("enable", enable, true);
    }
    setMoveForward(enable);
    return true;
}

// The flag is only acted on in render, hence the redraw request: a host that draws on demand would
// otherwise not take the first step.
void PanoLayer::setMoveForward(bool enable)
{
    m_moveForward = enable;
    if (Compositing::Composite* composite = getComposite())
        composite->requestRedraw();
}

// ---- Loading ----

void PanoLayer::loadPanorama(const std::string& url, double yaw, double pitch, double zoom, const double position[3],
                             bool animate, const std::string& suffix, bool fromJsonSetImage)
{
    // makePanorama sets this url when a load starts, not when it ends, so a repeated request for a
    // panorama that is still waiting is dropped here too.
    if (url == m_currentUrl)
        return;
    // Without animation, or with nothing on show, the new panorama becomes current at once. A
    // waiting one is given up first, since its transition would otherwise replace the new panorama
    // later.
    if (!animate || !m_current) {
        if (m_pending) {
            m_pending.reset();
            m_transition = false;
        }
        m_current = makePanorama(url, suffix, position, fromJsonSetImage);
        if (m_centerCamera) {
            Json::Value parameters = cameraParameters(position, yaw, pitch);
            parameters["zoom"] = zoom;
            sendCameraCommand(parameters);
        }
        return;
    }
    if (m_pending)
        return; // one transition at a time
    m_pending = makePanorama(url, suffix, position, fromJsonSetImage);
    m_current->frozen = true;
    // Kept for startTransition, because the camera is not moved until the new panorama is ready,
    // some frames from now.
    m_pendingYaw = yaw;
    m_pendingPitch = pitch;
    std::copy(position, position + 3, m_pendingPosition);
}

// Shared by both ways of loading. It also records the url and marks the "panoLoaded" callback as
// owed; render sends that once the panorama is current, ready and no other is waiting.
std::shared_ptr<Pano> PanoLayer::makePanorama(const std::string& url, const std::string& suffix,
                                              const double position[3], bool fromJsonSetImage)
{
    std::shared_ptr<PanoTileService> service;
    createTileService(service, url, suffix, position);
    keepUntilLoaded(service);
    m_currentUrl = url;
    m_loadedCallbackOwed = true;
    m_fromJsonSetImage = fromJsonSetImage;
    return std::make_shared<Pano>(service, compositeId(), position, kFadeInTime);
}

void PanoLayer::createTileService(std::shared_ptr<PanoTileService>& service, const std::string& url,
                                  const std::string& suffix, const double position[3])
{
    // A copy, so that the suffix and path of one panorama do not stay in the configured image
    // source.
    PanoServiceDescriptor descriptor = m_imageSource;
    descriptor.suffix = suffix;
    descriptor.imagePath = withSlash(url);
    auto spherical = std::make_shared<SphericalTileService>(descriptor, 0, compositeId());
    Platform::TileKey levelZero;
    levelZero.set(0, 0, 0, 0);
    spherical->loadDescription(spherical->getServerUrl(levelZero) + "config.zml");
    if (!m_navigationPath.empty()) {
        double geo[3];
        toLatLon(position, geo);
        auto navigation = std::make_shared<SphericalNavigation>();
        navigation->query(compositeId(), m_navigationPath, 100.0, geo[0], geo[1], m_projection);
        keepUntilLoaded(navigation);
        // The new neighbour list waits here until render sees it ready and filled. The list in use
        // stays until then, except on the first load, where there is none to keep.
        m_pendingNavigation = navigation;
        if (!m_navigation)
            m_navigation = navigation;
    }
    service = spherical;
}

// ---- Frame ----

void PanoLayer::keepUntilLoaded(std::shared_ptr<void> object)
{
    if (object)
        m_loading.push_back(std::move(object));
}

void PanoLayer::releaseLoaded()
{
    if (m_loading.empty())
        return;
    // The check covers all jobs of the composite, so one unfinished load delays the release of
    // every object in the list. Without a manager there is nothing to wait for.
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (manager && manager->hasJobs(compositeId()))
        return;
    // Only this list holds them: nobody uses them, and nothing loads for them any more.
    m_loading.erase(std::remove_if(m_loading.begin(), m_loading.end(),
                                   [](const std::shared_ptr<void>& object) { return object.use_count() == 1; }),
                    m_loading.end());
}

void PanoLayer::update(Compositing::LayerFrameContext& context)
{
    if (context.rendererFlag != 0 || !context.camera)
        return;
    releaseLoaded();
    for (const std::shared_ptr<Pano>* pano : {&m_pending, &m_current}) {
        if (!*pano)
            continue;
        // In a far jump the panoramas are centred on the eye before their own update, so that they
        // work from the position they will be drawn at.
        if (m_farJump) {
            const double eye[3] = {context.camera->eye.x, context.camera->eye.y, context.camera->eye.z};
            (*pano)->setPosition(eye);
        }
        (*pano)->update(*context.camera);
    }
}

// The order matters: the transition is stepped first and may promote the waiting panorama, walking
// then looks at the result and may start the next load, and only then is the current panorama
// drawn.
void PanoLayer::render(Compositing::LayerFrameContext& context)
{
    if (!context.camera || !context.renderList)
        return;
    const Platform::Camera& camera = *context.camera;
    Compositing::Composite* composite = getComposite();
    // An empty answer is not adopted, so the previous neighbours remain available for navigation.
    if (m_pendingNavigation && m_pendingNavigation->isReady() && m_pendingNavigation->entryCount() > 0) {
        m_navigation = m_pendingNavigation;
        m_pendingNavigation.reset();
    }
    // A panorama becomes ready in update, which runs only every 100 ms: the frame that follows
    // its tiles' activation must run it, or a host that draws only when asked never sees it.
    if ((m_current && !m_current->isReady()) || (m_pending && !m_pending->isReady()))
        forceUpdate();
    if (m_pending)
        stepTransition(context);
    if (m_moveForward && !m_pending && m_current)
        moveForwardStep(camera);
    if (!m_current)
        return;
    if (m_current->isReady()) {
        // During a transition the owed callback concerns the waiting panorama, not the current
        // one, so it is held back until that one has taken over.
        if (m_loadedCallbackOwed && !m_pending) {
            m_loadedCallbackOwed = false;
            sendPanoLoaded(camera);
            m_current->update(camera);
        }
        m_current->render(*context.renderList, static_cast<uint32_t>(getId()));
        Render::sortRenderItemsByDepth(*context.renderList);
    } else if (m_placeholder && m_placeholder->activated.load()) {
        m_placeholder->setPosition(m_current->getPosition());
        Render::RenderableMesh* mesh = m_placeholder.get();
        context.renderList->items.push_back(
            Render::RenderItem{mesh, mesh->kind, 1.0f, static_cast<uint32_t>(getId()), 0});
        // The item is added to the list by hand, so its flags and pass bits have to be merged by
        // hand as well.
        context.renderList->itemFlags |= mesh->flags;
        context.renderList->passMask |= mesh->passMask;
        // Asks for another frame, since only a later render can find the panorama ready and draw
        // it in place of the placeholder.
        if (composite)
            composite->requestRedraw();
    }
}

// Runs once per frame while a panorama is waiting: it starts the transition when that one is
// ready, draws it during the blend and finally makes it current.
void PanoLayer::stepTransition(Compositing::LayerFrameContext& context)
{
    const Platform::Camera& camera = *context.camera;
    // A panorama loaded while the camera is not centred fades in all the same, without a move.
    if (m_pending->isReady() && !m_transition)
        startTransition(camera);
    if (!m_transition)
        return;
    if (m_farJump) {
        const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
        m_current->setPosition(eye);
        m_pending->setPosition(eye);
    }
    // The cap keeps a huge blending time from turning negative when converted to a signed number,
    // which would end the transition at once.
    if (engineNow() - m_transitionStart > int64_t(std::min<uint64_t>(m_blendingTime, uint64_t(INT64_MAX)))) {
        if (m_farJump) {
            // During a far jump the panorama rode with the eye, so it has to be put at its real
            // place before it becomes current.
            m_pending->setPosition(m_pendingPosition);
            m_farJump = false;
        }
        m_current = m_pending;
        m_pending.reset();
        m_transition = false;
        // Nothing is drawn here in the last step, because render goes on to draw the same panorama
        // as the current one in this very frame.
        return;
    }
    m_pending->render(*context.renderList, static_cast<uint32_t>(getId()));
    if (Compositing::Composite* composite = getComposite())
        composite->requestRedraw();
}

void PanoLayer::startTransition(const Platform::Camera& camera)
{
    const double* from = m_current->getPosition();
    const double distance = std::sqrt((from[0] - m_pendingPosition[0]) * (from[0] - m_pendingPosition[0]) +
                                      (from[1] - m_pendingPosition[1]) * (from[1] - m_pendingPosition[1]) +
                                      (from[2] - m_pendingPosition[2]) * (from[2] - m_pendingPosition[2]));
    // Without the camera move the eye stays where it is: nothing rides with it.
    m_farJump = m_centerCamera && distance > kFarJump;
    Json::Value parameters = cameraParameters(m_pendingPosition, m_pendingYaw, m_pendingPitch);
    // Asks for a move shorter than the blend, about 909 for the default of 1000, leaving time for
    // it to finish before the panoramas are swapped.
    parameters["time"] = double(m_blendingTime) / 1.1;
    // Never narrower than 70: a field of view of 50 is widened to 70, one of 90 is kept.
    parameters["zoom"] = std::max(camera.fieldOfView, 70.0);
    if (m_centerCamera)
        sendCameraCommand(parameters);
    m_transition = true;
    m_transitionStart = engineNow();
    m_current->startFadeOut(int64_t(std::min<uint64_t>(m_blendingTime, uint64_t(INT64_MAX))));

    Json::Value message(Json::objectValue);
    message["action"] = "panoTransitionStart";
    Json::Value& options = message["options"];
    // The callback carries the same members as the camera command, and is sent even when the
    // camera is not centred and no command went out.
    options = parameters;
    Platform::TileKey levelZero;
    levelZero.set(0, 0, 0, 0);
    options["url"] = m_pending->service().getServerUrl(levelZero);
    double geo[3];
    toLatLon(m_pendingPosition, geo);
    options["longitude"] = geo[0];
    options["latitude"] = geo[1];
    options["height"] = heightMember(geo[2]);
    options["from-json-setimage"] = m_fromJsonSetImage;
    if (Compositing::Composite* composite = getComposite())
        composite->sendCallback(message);
}

// The reported coordinates are those of the eye, not of the panorama; the two can differ when the
// camera is not centred on it.
void PanoLayer::sendPanoLoaded(const Platform::Camera& camera)
{
    if (!m_current)
        return;
    const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
    double geo[3];
    toLatLon(eye, geo);
    m_callback = Json::Value(Json::objectValue);
    m_callback["action"] = "panoLoaded";
    Json::Value& options = m_callback["options"];
    options["url"] = m_current->service().imagePath;
    options["longitude"] = geo[0];
    options["latitude"] = geo[1];
    options["height"] = heightMember(geo[2]);
    options["zoom"] = camera.fieldOfView;
    options["from-json-setimage"] = m_fromJsonSetImage;
    if (Compositing::Composite* composite = getComposite())
        composite->sendCallback(m_callback);
}

// ---- Neighbours ----

bool PanoLayer::canNavigate()
{
    return !m_pending && m_current && !m_navigationPath.empty() && m_navigation && m_navigation->entryCount() > 0;
}

void PanoLayer::viewAngles(const Platform::Camera& camera, const double direction[3], double& yaw, double& pitch) const
{
    const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
    // Without a composite, the z axis serves as the up direction.
    double up[3] = {0.0, 0.0, 1.0};
    if (Compositing::Composite* composite = getComposite())
        composite->getUpVector(eye, up);
    Map::BaseMapInputLayer::anglesFromDirection(Map::BaseMapInputLayer::Vec3{direction[0], direction[1], direction[2]},
                                                Map::BaseMapInputLayer::Vec3{up[0], up[1], up[2]}, yaw, pitch);
    yaw *= kToDegrees;
    pitch *= kToDegrees;
}

double PanoLayer::depthAlong(double yaw, double pitch)
{
    Resource::Handler* own = m_current->service().depthBuffer.get();
    if (own && own->getState() == Resource::Handler::StateActive)
        return static_cast<PanoDepthBuffer*>(own)->depthAt(yaw, pitch);
    if (m_dummyDepthMap)
        return m_dummyDepthMap->depthAt(yaw, pitch);
    return pitch * 0.25;
}

// Brings the current position into the metres the neighbour search works in. With the coordinate
// flag set, the position is taken as longitude and latitude, and longitude 90 becomes about
// 10018754.
void PanoLayer::navigationOrigin(double origin[3]) const
{
    std::copy(m_current->getPosition(), m_current->getPosition() + 3, origin);
    if (m_coordinateInLatLong)
        toMercator(origin);
}

// The load position is longitude and latitude; its third element is ignored in favour of the
// default height. Passing on the viewing angles keeps the user looking the same way after the
// move.
void PanoLayer::loadNeighbour(const std::string& name, const std::string& suffix, const double loadPosition[3],
                              double yaw, double pitch)
{
    const double geo[3] = {loadPosition[0], loadPosition[1], m_defaultHeight};
    double position[3];
    fromLatLon(geo, position);
    loadPanorama(name, yaw, pitch, 72.0, position, true, suffix, false);
}

// Called from render while walking is on. A step that finds a neighbour leaves a panorama waiting,
// which holds back further steps until its transition is over; then the walk goes on from the new
// place.
void PanoLayer::moveForwardStep(const Platform::Camera& camera)
{
    if (!canNavigate())
        return;
    const double direction[3] = {camera.target.x - camera.eye.x, camera.target.y - camera.eye.y,
                                 camera.target.z - camera.eye.z};
    double yaw = 0.0, pitch = 0.0;
    viewAngles(camera, direction, yaw, pitch);
    const double depth = depthAlong(yaw, pitch);
    double origin[3];
    navigationOrigin(origin);
    // A copy: the entry list may be replaced by the next reply.
    const PanoNavigation::Entry entry =
        m_navigation->findInDirection(origin, direction, 0.5235987755982988, 3.0, depth);
    if (!entry.name.empty())
        loadNeighbour(entry.name, entry.suffix, entry.loadPosition, yaw, pitch);
}

bool PanoLayer::handleInput(const Orvex::InputEvent& event)
{
    if (event.type != Orvex::DoubleTap || !canNavigate())
        return false;
    // A double tap on a navigable panorama ends walking, even if no neighbour is found for it.
    m_moveForward = false;
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return true;
    const double screen[3] = {event.x, event.y, 0.0};
    double world[3] = {0.0, 0.0, 0.0}, ray[3] = {0.0, 0.0, 0.0};
    composite->unproject(screen, world, ray, 0);
    double yaw = 0.0, pitch = 0.0;
    viewAngles(composite->getCamera(), ray, yaw, pitch);
    const double depth = depthAlong(yaw, pitch);
    double origin[3];
    navigationOrigin(origin);
    // The point the user tapped, estimated by going along the ray by the depth: from (100, 200, 0)
    // along (0.6, 0.8, 0) with depth 10 it is (106, 208, 0). The depth is a true distance only for
    // a ray of length 1.
    const double target[3] = {origin[0] + depth * ray[0], origin[1] + depth * ray[1], origin[2] + depth * ray[2]};
    const PanoNavigation::Entry entry = m_navigation->findNearest(target, 3.4028234663852886e38);
    if (!entry.name.empty())
        loadNeighbour(entry.name, entry.suffix, entry.loadPosition, yaw, pitch);
    return true;
}

} // namespace Pano
