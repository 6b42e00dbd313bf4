// The composite: command dispatch, viewport, conversions, input, callbacks and the frame.
#include "Compositing/Composite.h"
#include "Animation/AnimationList.h"

#include "Compositing/FrameDamage.h"
#include "Compositing/FrameHooks.h"
#include "Compositing/IBaseLayer.h"
#include "Compositing/ParameterReader.h"
#include "Compositing/WorldWrap.h"
#include "Foundation/Log.h"
#include "Orvex/CallbackExecutors.h"
#include "Orvex/IProjection.h"
#include "Orvex/InputEvent.h"
#include "Orvex/EngineServices.h"
#include "Orvex/RedrawRequests.h"
#include "Orvex/ThreadSlots.h"
#include "Render/IRenderer.h"
#include "Telemetry/Telemetry.h"
#include "Threading/Clock.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <utility>
#include <vector>

namespace Compositing {

namespace {

const double kPi = 3.141592653589793;
const double kDegreesPerRadian = 57.29577951308232;
const double kRadiansPerDegree = 0.017453292519943295;

// Read by the update too, which must not wait for a render system still to be built (whose
// flag starts at 0).
uint8_t rendererFlag()
{
    Render::IRenderer* renderer = builtRenderer();
    return renderer ? renderer->contextFlag() : 0;
}

// Input that came before a composite's first update, when its camera holds no usable matrices
// yet: kept per composite and handed to the layers by that first update, never dropped (a tap
// that comes before the host's first frame is still a tap). API thread only; a bound keeps a
// host that never draws from growing it without end.
constexpr size_t kMaxEarlyInput = 256;
std::map<const Composite*, std::vector<std::pair<Orvex::InputEvent, int32_t>>>& earlyInput()
{
    // Created on first use and never deleted, so a composite destroyed late in the program's exit
    // still finds a live map in its destructor.
    static auto* queued = new std::map<const Composite*, std::vector<std::pair<Orvex::InputEvent, int32_t>>>();
    return *queued;
}

} // namespace

// Gives the direction to the sun in the Earth's own turning axes: x through longitude 0 on the
// equator, y through 90 degrees east, z through the north pole. It works out azimuth and altitude
// for an observer at longitude 0, latitude 0, where up, east and north are those three axes, and
// turns the angles into a vector. sunDirectionAt builds on this to serve other places.
Foundation::Vector4<float> computeSunDirection(int64_t timeMs)
{
    // Days, with their fraction, since noon UTC on 1 January 2000. A time of 0 ms gives -10957.5,
    // and 946728000000 ms gives 0. The series below expect this count, so the time must be
    // milliseconds since 1970.
    const double d = static_cast<double>(timeMs) / 8.64e7 - 0.5 + 2440588.0 - 2451545.0;
    const double M = (0.98560028 * d + 357.5291) * kRadiansPerDegree;
    const double L = M + (1.9148 * std::sin(M) + 0.02 * std::sin(2.0 * M) + 0.0003 * std::sin(3.0 * M)) * kRadiansPerDegree +
                     1.796593062783907 + kPi;
    const double declination = std::asin(0.39778370349342274 * std::sin(L));
    const double rightAscension = std::atan2(0.9174792233260962 * std::sin(L), std::cos(L));
    // The hour angle at longitude 0: how far the Earth has turned past the sun. It grows by a
    // little over 360 degrees a day because it follows the stars, and the right ascension takes
    // the sun's own movement off again.
    const double H = (360.9856235 * d + 280.16) * kRadiansPerDegree - rightAscension;
    // Azimuth counts from south towards west, which is why y (east) and z (north) below both carry
    // a minus sign.
    const float azimuth = static_cast<float>(std::atan2(std::sin(H), -std::tan(declination)));
    const float altitude = static_cast<float>(std::asin(std::cos(declination) * std::cos(H)));
    Foundation::Vector4<float> direction;
    direction.x = std::sin(altitude);
    direction.y = -std::sin(azimuth) * std::cos(altitude);
    direction.z = -std::cos(azimuth) * std::cos(altitude);
    direction.w = 0.0f;
    return direction;
}

// Turns the Earth-fixed sun direction into east, north and up at the given place. At longitude 0,
// latitude 0 the result is (y, z, x) of the input. On false, out is left as it was, and update()
// relies on that to keep the last direction.
bool sunDirectionAt(int64_t timeMs, double longitude, double latitude, Foundation::Vector4<float>& out)
{
    // The latitude test is written as a negated comparison so that NaN fails it too. Longitude
    // needs only to be finite, since sine and cosine repeat: 370 degrees gives the same answer as
    // 10.
    if (!std::isfinite(longitude) || !(std::fabs(latitude) <= 90.0))
        return false;
    const Foundation::Vector4<float> sun = computeSunDirection(timeMs);
    const double lambda = longitude * kRadiansPerDegree;
    const double phi = latitude * kRadiansPerDegree;
    const double x = sun.x, y = sun.y, z = sun.z;
    out.x = static_cast<float>(-std::sin(lambda) * x + std::cos(lambda) * y);
    out.y = static_cast<float>(-std::sin(phi) * std::cos(lambda) * x - std::sin(phi) * std::sin(lambda) * y +
                               std::cos(phi) * z);
    out.z = static_cast<float>(std::cos(phi) * std::cos(lambda) * x + std::cos(phi) * std::sin(lambda) * y +
                               std::sin(phi) * z);
    out.w = 0.0f;
    return true;
}

// The last update time starts at the current frame time, so the first frame delta counts from
// construction and not from zero. Only mode 1 gets commands; with another mode callCommand finds
// none of those registered here.
Composite::Composite(int32_t id, int32_t mode) : m_id(id), m_lastUpdateTime(Orvex::engineServices().frameTimeMs())
{
    if (mode == 1)
        registerCommands();
    // Drops a request still standing under this id, and clears the local flag with it. The two
    // must agree, because requestRedraw() trusts the flag alone.
    Orvex::clearRedrawRequest(m_id);
    m_redrawRequested = false;
    m_activeIo = false;
}

// Only containers are freed here: shutdown has already destroyed the layers.
Composite::~Composite()
{
    // The queue is keyed by address, so events left here could reach a later composite allocated
    // at the same place.
    earlyInput().erase(this);
}

// Fills the command table and also sets three starting flags, so calling it again would reset them
// to these values.
void Composite::registerCommands()
{
    registerLayerCommands();
    registerRenderOptionCommands();
    registerCameraCommands();
    registerDiagnosticsCommands();
    m_visible = true;
    m_allowMultipleSelection = false;
    m_alwaysClear = true;
}

// Runs one command. An unknown name is logged and also written into the answer as an error record,
// so the caller of execute() can see which name was wrong; a known one goes to the command table,
// whose result is returned.
bool Composite::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                            Json::Value& results)
{
    // The host's own commands: one it misspelt is told, not just refused.
    if (!m_commands.contains(name)) {
        const std::string message = "unknown command \"" + name + "\".";
        Foundation::logLine(Foundation::LogLevel::Error, message);
        appendRecord(answer, "error", message);
        return false;
    }
    return m_commands.call(name, params, answer, results);
}

bool Composite::execute(const Json::Value& query, Json::Value& results)
{
    return CommandTable::dispatch(query, results,
                                  [this](const std::string& name, const Json::Value& params, Json::Value& answer,
                                         Json::Value& res) { return callCommand(name, params, answer, res); });
}

// Merges requests: only the first one after beginFrame() is passed on. Three calls between two
// frames reach the engine once. Without a beginFrame() the flag stays set and later calls do
// nothing.
void Composite::requestRedraw()
{
    if (m_redrawRequested)
        return;
    m_redrawRequested = true;
    Orvex::requestRedraw(m_id);
}

// Has to clear both the flag and the engine's request. With the flag left set, requestRedraw()
// would swallow the next request. A request made after this call, even during the same frame,
// counts towards the next one.
void Composite::beginFrame()
{
    m_redrawRequested = false;
    Orvex::clearRedrawRequest(m_id);
}

// Stores the viewport three times over: for the composite's own tests and drawing, in the camera
// for its window-point conversions, and in each listed layer. The copies must stay equal, so
// change the viewport only through here.
void Composite::setViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    m_viewportWidth = width;
    m_viewportHeight = height;
    m_viewportX = x;
    m_viewportY = y;
    // A zero height has no aspect: keep the last one rather than spread NaN into the camera.
    if (height != 0) {
        m_camera.aspect = static_cast<double>(width) / static_cast<double>(height);
        // The vertical angle is in degrees and widens through its tangent, not in proportion. With
        // 90 degrees and an aspect of 2 this is 2 * atan(2), about 126.87 degrees, and not 180.
        m_camera.horizontalFieldOfView =
            2.0 * std::atan(m_camera.aspect * std::tan(m_camera.fieldOfView * kPi / 180.0 * 0.5)) * kDegreesPerRadian;
    }
    m_camera.viewportWidth = width;
    m_camera.viewportHeight = height;
    m_camera.viewportX = x;
    m_camera.viewportY = y;
    for (IBaseLayer* layer : m_layers)
        layer->setViewport(x, y, width, height);
}

// The left and top edges belong to the viewport, the right and bottom ones do not: with x 100 and
// width 50, 149.9 is inside and 150 is outside. The sums are made in double, so large values
// cannot overflow an int. A hidden composite contains no point.
bool Composite::isInsideViewport(double x, double y) const
{
    if (!m_visible)
        return false;
    return x >= m_viewportX && x < static_cast<double>(m_viewportX) + m_viewportWidth && y >= m_viewportY &&
           y < static_cast<double>(m_viewportY) + m_viewportHeight;
}

// In a flat scene up is the z axis. In a geocentric one it is the direction from the Earth's
// centre through the position, which is radial and not the ellipsoid's normal. At the centre
// itself there is no such direction and out is left untouched, so callers should fill it
// beforehand.
void Composite::getUpVector(const double position[3], double out[3]) const
{
    bool geocentric = false;
    {
        // applyProjection() writes the flag under this same lock. It is copied out so that the
        // lock is not held during the arithmetic.
        std::lock_guard<std::mutex> lock(m_geocentricLock);
        geocentric = m_renderOptions.geocentric;
    }
    if (!geocentric) {
        out[0] = 0.0;
        out[1] = 0.0;
        out[2] = 1.0;
        return;
    }
    const double length = std::sqrt(position[0] * position[0] + position[1] * position[1] + position[2] * position[2]);
    if (length == 0.0)
        return;
    out[0] = position[0] / length;
    out[1] = position[1] / length;
    out[2] = position[2] / length;
}

// Sets everything that depends on the projection in one go: the pointer for the conversions, the
// name, the geocentric flag and the layers' copies. The projection is not owned. Null is allowed
// and makes the conversions treat points as longitude, latitude and height.
void Composite::applyProjection(Orvex::IProjection* projection)
{
    m_projection = projection;
    m_renderOptions.projectionName = projection ? projection->name : std::string();
    {
        std::lock_guard<std::mutex> lock(m_geocentricLock);
        m_renderOptions.geocentric = projection && m_renderOptions.projectionName == "EPSG:4978";
    }
    // Cleared before the null check, so that removing the projection does not leave a function
    // that still calls the old one.
    m_renderOptions.fromLonLat = nullptr;
    if (!projection)
        return;
    // The same projection object the composite's own conversions use; projections live as long
    // as the registry that made them.
    m_renderOptions.fromLonLat = [projection](double* points, int count) {
        return projection->fromLonLat(points, 1, count);
    };
    for (size_t i = 0; i < m_attachments.size(); ++i)
        m_attachments[i]->setProjection(projection);
}

// The width after which the world repeats from side to side, or 0 where it does not repeat. Only a
// Web Mercator scene gets a width.
double Composite::wrapWidth() const
{
    return m_projection && !isGeocentric() && m_renderOptions.projectionName == "EPSG:3857" ? kMercatorWorldWidth : 0.0;
}

// The point is copied first and converted in place, so in and out may be the same array. Without a
// projection it passes through unchanged, as it is then already longitude, latitude and height.
void Composite::convertToLatLon(const double in[3], double out[3]) const
{
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
    if (m_projection)
        m_projection->toLonLat(out, 1, 1);
}

void Composite::convertFromLatLon(const double in[3], double out[3]) const
{
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
    if (m_projection)
        m_projection->fromLonLat(out, 1, 1);
}

// Converts count points in place from the composite's coordinates to the other projection's. The
// points lie packed, three numbers each with height and two without. Null pointers or a count
// below 1 change nothing.
void Composite::convertToProjection(Orvex::IProjection* other, double* points, bool withHeight, int count) const
{
    if (!other || !points || count <= 0)
        return;
    if (m_projection) {
        m_projection->transform(*other, points, withHeight ? 1 : 0, count);
        return;
    }
    // Without a projection the composite's points are longitude, latitude and height.
    const int stride = withHeight ? 3 : 2;
    // With height the fourth point (i = 3) starts at points + 9, without it at points + 6. The
    // index is widened before multiplying so that a long array cannot overflow an int.
    for (int i = 0; i < count; ++i)
        other->fromLonLat(points + static_cast<ptrdiff_t>(i) * stride, withHeight ? 1 : 0, 1);
}

// The reverse of convertToProjection(), with the same packing and the same in-place result;
// without a projection the points come out as longitude, latitude and height.
void Composite::convertFromProjection(Orvex::IProjection* other, double* points, bool withHeight, int count) const
{
    if (!other || !points || count <= 0)
        return;
    if (m_projection) {
        other->transform(*m_projection, points, withHeight ? 1 : 0, count);
        return;
    }
    const int stride = withHeight ? 3 : 2;
    for (int i = 0; i < count; ++i)
        other->toLonLat(points + static_cast<ptrdiff_t>(i) * stride, withHeight ? 1 : 0, 1);
}

// Turns a window point with depth 0 to 1 into a world position and a unit view direction. With
// intersect equal to 1 the position is instead where the view ray meets the ground. When the first
// check fails nothing is written; when only the ground is missed, false is returned but world and
// direction already hold the unprojected point and the ray.
bool Composite::unproject(const double point[3], double world[3], double direction[3], int intersect) const
{
    if (!m_visible || !isInsideViewport(point[0], point[1]) || point[2] < 0.0 || point[2] > 1.0)
        return false;
    // The camera measures window points from its own viewport origin, which is the composite's.
    Platform::Vector3 hit{point[0], point[1], point[2]};
    m_camera.unproject(hit);
    Platform::Vector3 nearPoint;
    Platform::Vector3 farPoint;
    // The ray needs two different depths. A point at depth 0 is itself the near end, so a second
    // one is taken at 0.9; for other depths the point is the far end and depth 0 gives the near
    // one.
    if (point[2] == 0.0) {
        Platform::Vector3 second{point[0], point[1], 0.9};
        m_camera.unproject(second);
        nearPoint = hit;
        farPoint = second;
    } else {
        Platform::Vector3 first{point[0], point[1], 0.0};
        m_camera.unproject(first);
        nearPoint = first;
        farPoint = hit;
    }
    const Platform::Vector3 ray = Foundation::normalize(farPoint - nearPoint);
    direction[0] = ray.x;
    direction[1] = ray.y;
    direction[2] = ray.z;
    world[0] = hit.x;
    world[1] = hit.y;
    world[2] = hit.z;
    if (intersect != 1)
        return true;

    const Platform::Vector3& o = nearPoint;
    if (!isGeocentric()) {
        // The ground is the plane z = 0. A ray almost level with it would meet it nowhere or
        // immensely far off, and the division below would blow up.
        if (std::fabs(ray.z) < static_cast<double>(1e-8f))
            return false;
        // Distance along the ray to z = 0. From a height of 100 with ray.z = -0.5, t is 200. A
        // negative t means the plane lies behind the viewer.
        const double t = -o.z / ray.z;
        if (t < 0.0)
            return false;
        world[0] = o.x + t * ray.x;
        world[1] = o.y + t * ray.y;
        world[2] = o.z + t * ray.z;
        return true;
    }
    // The squared half axes of the WGS84 ellipsoid in metres; a2 is 6378137 squared. Putting o + t
    // * ray into the ellipsoid's equation and multiplying by a2 * b2 gives B * t * t + 2 * C * t +
    // K = 0, with the three factors below.
    const double a2 = 40680631590769.0;
    const double b2 = 40408299984659.16;
    const double B = ray.z * ray.z * a2 + (ray.x * ray.x + ray.y * ray.y) * b2;
    const double C = o.z * ray.z * a2 + (o.x * ray.x + o.y * ray.y) * b2;
    const double K = o.z * o.z * a2 + (o.x * o.x + o.y * o.y - a2) * b2;
    const double discriminant = 4.0 * C * C - 4.0 * B * K;
    if (discriminant < 0.0 || B == 0.0)
        return false;
    // D is minus the nearer root. From o = (2a, 0, 0) looking along (-1, 0, 0), D is -a, and o - D
    // * ray is (a, 0, 0), the near side of the globe.
    const double D = (1.0 / B) * (C + std::sqrt(discriminant) * 0.5);
    // A hit in front of the viewer has D below 0. The negated test also turns away NaN and a start
    // inside the ellipsoid, where D is positive.
    if (!(D < 0.0))
        return false;
    world[0] = o.x - D * ray.x;
    world[1] = o.y - D * ray.y;
    world[2] = o.z - D * ray.z;
    return true;
}

// Returns whether the event was taken. A layer id other than -1 addresses one layer; -1 offers the
// event to the layers from the last in the list to the first, so what is drawn last is asked
// first.
bool Composite::handleInput(const Orvex::InputEvent& event, int32_t layerId)
{
    // Before the first update the camera holds no usable matrices: the event waits for it, and
    // the host is asked for that frame.
    if ((m_camera.flags & Platform::Camera::updatedOnce) == 0) {
        // True here means accepted for later, not that a layer has used the event. Once 256 events
        // wait, further ones are refused with false.
        std::vector<std::pair<Orvex::InputEvent, int32_t>>& queued = earlyInput()[this];
        if (queued.size() >= kMaxEarlyInput)
            return false;
        queued.emplace_back(event, layerId);
        requestRedraw();
        return true;
    }
    if (layerId != -1) {
        // An addressed layer gets the event even when hidden, and no redraw is asked for here:
        // that is left to the layer.
        for (size_t i = m_layers.size(); i-- > 0;) {
            if (m_layers[i]->getId() == layerId)
                return m_layers[i]->handleInput(event);
        }
        return false;
    }
    for (size_t i = m_layers.size(); i-- > 0;) {
        // A layer's handler may shorten the list before it returns false, so the index is checked
        // again before each access.
        if (i >= m_layers.size())
            continue;
        IBaseLayer* layer = m_layers[i];
        if (layer->isVisible() && layer->handleInput(event)) {
            requestRedraw();
            return true;
        }
    }
    return false;
}

void Composite::sendCallback(const Json::Value& value)
{
    Json::FastWriter writer;
    sendCallbackText(writer.write(value));
}

void Composite::sendCallbackText(const std::string& text)
{
    Orvex::sendCallbackToExecutors(m_id, text);
}

// Looks among the attachments rather than the layer list, so a layer that is attached but not yet
// listed is found too. A missing key, a string or a number outside the int range all give null.
IBaseLayer* Composite::findLayer(const Json::Value& params, const std::string& key) const
{
    // JsonCpp allows a lookup by key only on objects and null values, so anything else has to be
    // turned away first.
    if (!params.isObject())
        return nullptr;
    const Json::Value& value = params[key];
    if (!value.isInt())
        return nullptr;
    const int32_t id = value.asInt();
    for (IBaseLayer* layer : m_attachments) {
        if (layer->getId() == id)
            return layer;
    }
    return nullptr;
}

// Frees every layer the composite owns, from last to first. Notification comes first, then the
// height service is dropped, then the layer's own two teardown calls run, and the delete is last,
// because each earlier step still needs a live layer.
void Composite::destroyAllLayers()
{
    // Later layers are already gone, so each layer hears only of itself and those after it.
    for (size_t i = m_layers.size(); i-- > 0;) {
        IBaseLayer* layer = m_layers[i];
        // Starts at the layer itself and runs down to 0. With three layers, the removal of layer 1
        // is told to layers 1 and 0; layer 2 has been deleted by then and must not be called.
        for (size_t j = i + 1; j-- > 0;)
            m_layers[j]->onLayerRemoved(layer);
        m_heightSampling.removeService(layer);
        layer->beforeDestroy();
        layer->releaseResources();
        delete layer;
    }
    // A layer attached but not yet in the layer list is still owned: free it too.
    for (IBaseLayer* layer : m_attachments) {
        // The list still holds the addresses of the layers deleted above, and this search only
        // compares them. Clearing the list before this loop would make those layers look unlisted,
        // and they would be freed twice.
        if (std::find(m_layers.begin(), m_layers.end(), layer) == m_layers.end()) {
            layer->beforeDestroy();
            layer->releaseResources();
            delete layer;
        }
    }
    m_layers.clear();
    m_attachments.clear();
}

// Must run before the destructor, which does not free layers. The resource jobs under this id are
// cancelled before the layers go.
void Composite::shutdown()
{
    FrameHooks& hooks = frameHooks();
    if (hooks.resourceCancelOwner)
        hooks.resourceCancelOwner(m_id);
    destroyAllLayers();
    Animation::AnimationList& animations = Animation::AnimationList::instance();
    if (m_animationStatus)
        animations.stop(m_animationStatus);
    // This animation targets a member of the composite, so it has to end before the object does.
    // The call after it stops what else runs under this composite's id.
    animations.stopTarget(&m_renderOptions.blurAmount);
    animations.stopOwner(m_id);
}

void Composite::setClearColour(float r, float g, float b, float a)
{
    m_clearColour[0] = r;
    m_clearColour[1] = g;
    m_clearColour[2] = b;
    m_clearColour[3] = a;
}

void Composite::setSelectionPoint(double x, double y)
{
    m_selectionPoint[0] = x;
    m_selectionPoint[1] = y;
}

// render() cuts these to whole numbers when it serves a colour probe, so 10.9 becomes 10.
void Composite::setColourProbePoint(double x, double y)
{
    m_colourProbePoint[0] = x;
    m_colourProbePoint[1] = y;
}

// The matrix is copied, so the caller keeps its own. It is stored row by row, and
// applyHeadsetProjection() turns it into the camera's layout. An eye other than 0 or 1 is ignored,
// as there are only two slots.
void Composite::setOculusProjection(int32_t eye, const float matrix[16])
{
    if (eye == 0 || eye == 1)
        std::copy(matrix, matrix + 16, m_oculusProjection[eye]);
}

void Composite::setHololensProjection(int32_t eye, const float matrix[16])
{
    if (eye == 0 || eye == 1)
        std::copy(matrix, matrix + 16, m_hololensProjection[eye]);
}

// Advances one frame without drawing, and the order matters. Animations move first, then the
// camera is brought up to date, then the sun and the layers use it. Only after the layers, which
// may move the camera, are stillness measured and waiting input delivered; resources and the
// activity report come last.
void Composite::update()
{
    const int64_t now = Orvex::engineServices().frameTimeMs();
    Animation::AnimationList::instance().update(m_id, now);

    // A second update within the same frame time leaves the delta alone. At times 1000, 1016 and
    // 1016 it stays 16 and does not drop to 0.
    if (now != m_lastUpdateTime) {
        m_frameDelta = now - m_lastUpdateTime;
        m_lastUpdateTime = now;
    }

    m_camera.update();

    // A sun time of 0 means none is set. With tracking on, the time is replaced by the clock at
    // each update; when tracking ends, the last time stays and the sun stands still there.
    if (m_renderOptions.sunTracking || m_renderOptions.sunTime != 0) {
        Telemetry::beginScope("Composite_Sun_Tracking");
        if (m_renderOptions.sunTracking)
            m_renderOptions.sunTime = Threading::getTimeMs();
        if (isGeocentric()) {
            m_renderOptions.shadowMappingDirection = computeSunDirection(m_renderOptions.sunTime);
        } else {
            // A flat scene's axes are east, north and up: the sun is placed for where the camera
            // is, as the computed sky places it. A camera at no place keeps the last direction.
            const double eye[3] = {m_camera.eye.x, m_camera.eye.y, m_camera.eye.z};
            double geo[3];
            convertToLatLon(eye, geo);
            sunDirectionAt(m_renderOptions.sunTime, geo[0], geo[1], m_renderOptions.shadowMappingDirection);
        }
        Telemetry::endScope();
    }

    LayerFrameContext context;
    context.camera = &m_camera;
    context.renderOptions = &m_renderOptions;
    context.rendererFlag = rendererFlag();
    // Taken before the updates: what activates during one is seen by the layer's next update.
    const uint64_t activations = resourceActivations();
    // By index: a layer's update may run commands that change the list. One scope per layer,
    // so each layer's cost shows on its own.
    for (size_t i = 0; i < m_layers.size(); ++i) {
        IBaseLayer* layer = m_layers[i];
        if (!layer->isVisible())
            continue;
        Telemetry::ScopedTimer scope("Composite_Layer_Update");
        if (layer->isUpdateDue()) {
            // Recorded only for a layer that really updates. One held back keeps its older count,
            // which is how stepResources() knows it still has loads to take up.
            layer->setActivationsSeen(activations);
            layer->update(context);
        }
    }

    bool changed = false;
    // Compared exactly and after the layers' updates, so movement they cause is seen in the same
    // frame.
    for (int i = 0; i < 16; ++i) {
        if (m_camera.viewProjectionMatrix[i] != m_previousViewProjection[i]) {
            changed = true;
            break;
        }
    }
    // A moving camera holds the counter at 3. It then falls to 2, 1 and 0, so the camera counts as
    // still from the third unchanged update on.
    if (changed)
        m_stillCounter = 3;
    else if (m_stillCounter > 0)
        --m_stillCounter;
    m_previousViewProjection = m_camera.viewProjectionMatrix;

    // The layers have placed the camera: input that waited for it goes to them now.
    auto early = earlyInput().find(this);
    if (early != earlyInput().end()) {
        // The queue is taken out of the map before it is replayed. Should the camera still lack
        // its updatedOnce flag, handleInput() would queue the events again, and doing that to the
        // vector being walked would break the loop.
        std::vector<std::pair<Orvex::InputEvent, int32_t>> queued;
        queued.swap(early->second);
        earlyInput().erase(early);
        for (const auto& entry : queued)
            handleInput(entry.first, entry.second);
    }

    stepResources();
    processDepthQuery();
    updateActiveIo();
}

// Without a hook the count is always 0. Callers only compare it for equality with a layer's stored
// count.
uint64_t Composite::resourceActivations() const
{
    FrameHooks& hooks = frameHooks();
    return hooks.resourceActivations ? hooks.resourceActivations(m_id) : 0u;
}

void Composite::stepResources()
{
    FrameHooks& hooks = frameHooks();
    if (hooks.resourceUpdate)
        hooks.resourceUpdate(m_id, m_stillCounter == 0);
    // A finished load leaves the job list as it activates, but some layers take it up only at
    // their next update, which their update interval may hold back for several frames. Until each
    // of them has updated since, frames are asked for: a host that draws only when asked would
    // otherwise stop with the load done and never shown.
    const uint64_t activations = resourceActivations();
    for (IBaseLayer* layer : m_layers) {
        // Any difference means the layer has not updated since a load activated: with 7
        // activations now and 6 seen, frames are requested until its update records 7. One such
        // layer is enough, so the search ends there.
        if (layer->isVisible() && layer->showsLoadsAfterUpdate() && layer->getActivationsSeen() != activations) {
            requestRedraw();
            return;
        }
    }
}

// Tells the host when work starts and when it ends. The redraw for a refining layer is requested
// before the comparison with the last state, so it happens on every update and not only when the
// state changes.
void Composite::updateActiveIo()
{
    FrameHooks& hooks = frameHooks();
    bool active = hooks.resourceHasJobs ? hooks.resourceHasJobs(-1) : false;
    // A layer still refining loads or walks outside the job list: its picture is not the final
    // one either, and frames carry its work on until it is.
    for (const IBaseLayer* layer : m_layers) {
        if (layer->isVisible() && layer->refinesFurther(m_camera)) {
            active = true;
            requestRedraw();
            break;
        }
    }
    // Sent only on a change. As the constructor sets the state to idle, the first message a host
    // gets is true, and after that the two values alternate.
    if (active == m_activeIo)
        return;
    m_activeIo = active;
    Json::Value callback(Json::objectValue);
    callback["active-io"] = active;
    sendCallback(callback);
}

// Draws one frame: the layers fill the render list and may report damage, planFrame() decides how
// much must be redrawn, the renderer draws it, and the requests that read the finished picture are
// answered. Hidden or empty viewports return early and leave their requests pending.
void Composite::render()
{
    if (!m_visible || m_viewportWidth < 1 || m_viewportHeight < 1)
        return;
    Render::IRenderer* renderer = currentRenderer();
    if (renderer)
        renderer->setSurfaceSize(m_viewportWidth, m_viewportHeight);

    // Sorting waits until a frame is drawn, so several changes cost one sort. Until then input
    // still follows the old order.
    if (m_resort) {
        std::sort(m_layers.begin(), m_layers.end(), IBaseLayer::sort);
        m_resort = false;
    }
    m_camera.stereoscopic = m_stereoscopic ? 1 : 0;
    m_renderList.clear();
    // Screenshots, picks and probes read the frame or draw into it: such a frame is drawn whole.
    const bool pendingRequests = m_pendingRequests != 0;

    FrameDamage damage;
    LayerFrameContext context;
    context.camera = &m_camera;
    context.renderList = &m_renderList;
    context.renderOptions = &m_renderOptions;
    context.rendererFlag = rendererFlag();
    // Left null while damage is not tracked; the layers are then not asked for reports and every
    // drawn frame is whole.
    if (m_trackDamage)
        context.damage = &damage;
    for (size_t i = 0; i < m_layers.size(); ++i) {
        IBaseLayer* layer = m_layers[i];
        if (!layer->isVisible())
            continue;
        Telemetry::ScopedTimer scope("Composite_Layer_Render");
        layer->render(context);
        if (context.damage)
            layer->reportDamage(context);
    }

    // Asked for before the frame is drawn, and answered by sendColourAnswer() after it. The
    // request bit stays set until then.
    if ((m_pendingRequests & ColourProbe) && renderer) {
        const int32_t x = static_cast<int32_t>(m_colourProbePoint[0]);
        const int32_t y = static_cast<int32_t>(m_colourProbePoint[1]);
        renderer->requestPick(m_id, x, y, x, y, 1, false, false);
    }

    bool drawn = false;
    // Starts as whole, so a call that draws nothing still leaves lastFrameChange() claiming the
    // full viewport and not an old set of rectangles.
    m_frameChange = FrameWhole;
    if (!m_renderList.empty() || m_alwaysClear) {
        if (m_pendingRequests & SelectionRequest) {
            Telemetry::beginScope("Composite_Perform_Selection");
            performSelection();
            Telemetry::endScope();
            m_pendingRequests &= ~static_cast<uint32_t>(SelectionRequest);
        }
        applyHeadsetProjection();
        // The selection bit may just have been cleared above, so the value read before that is
        // passed in; otherwise a frame that served a selection could be planned as partial.
        const FrameChange plan = m_trackDamage ? planFrame(damage, pendingRequests) : FrameWhole;
        Telemetry::beginScope("Composite_Perform_Render");
        if (renderer && plan != FrameUnchanged) {
            // A partial frame is drawn once for each of its rectangles, each clipped to it.
            const size_t passes = plan == FramePartial ? m_changeRects.size() / 4 : 1;
            bool clipped = true;
            for (size_t pass = 0; pass < passes; ++pass) {
                const int32_t* r = plan == FramePartial ? &m_changeRects[4 * pass] : nullptr;
                // In the target's pixels, which count from the bottom.
                const int32_t clip[4] = {r ? m_viewportX + r[0] : 0,
                                         r ? m_viewportY + m_viewportHeight - r[1] - r[3] : 0, r ? r[2] : 0,
                                         r ? r[3] : 0};
                renderer->setFrameClip(r ? clip : nullptr);
                if (m_hololensRenderEye == 0)
                    renderer->setFrameParameters(m_clear ? 7u : 6u, m_clearColour, 1.0f, m_viewportX, m_viewportY,
                                                 m_viewportWidth, m_viewportHeight);
                renderer->setView(m_camera, m_renderOptions);
                renderer->renderFrame(m_camera, m_renderList);
                // One pass that was not held to its rectangle makes the frame a whole one, and
                // m_frameChange below reports it as such.
                clipped = clipped && renderer->frameWasClipped();
                // Drawn whole after all: the other rectangles are in it.
                if (!clipped)
                    break;
            }
            // Once for all the rectangles: each end of frame flushes the driver's work.
            renderer->endFrame();
            // planFrame() reads this next time: after a frame that was not plain, the next one is
            // drawn whole.
            m_lastFramePlain = renderer->frameWasPlain();
            m_frameChange = plan == FramePartial && clipped ? FramePartial : FrameWhole;
            drawn = true;
        } else if (renderer) {
            // Nothing is sent to the renderer, yet the frame counts as drawn, because the kept
            // picture is already right. Otherwise rememberFrame() would force the next frame to be
            // whole.
            m_frameChange = FrameUnchanged;
            drawn = true;
        }
        Telemetry::endScope();
    }
    // Runs before the answers below, and after the headset projection, so the stored matrices are
    // those the frame was drawn with.
    rememberFrame(drawn);

    if (m_pendingRequests & ScreenshotRequest) {
        Telemetry::beginScope("Composite_Perform_ScreenShot");
        performScreenShot();
        Telemetry::endScope();
        m_pendingRequests &= ~static_cast<uint32_t>(ScreenshotRequest);
    }
    if (m_pendingRequests & ColourProbe) {
        Telemetry::beginScope("Composite_Perform_ColorAt");
        sendColourAnswer();
        Telemetry::endScope();
        m_pendingRequests &= ~static_cast<uint32_t>(ColourProbe);
    }
    m_renderOptions.hdrFilterApplied = false;
}

namespace {

// What the renderer's shaders read of the options each frame. Options that switch full-screen
// effects on need no place here: such a frame, and the one after it, is drawn whole anyway.
uint64_t shaderOptionsFingerprint(const RenderOptions& o)
{
    // An option that changes the picture but is missing here would leave kept frames showing its
    // old value. A new shader option therefore has to be added to this list.
    DrawFingerprint f;
    f.add(o.sunTime);
    f.add(o.sunTracking);
    f.add(o.shadowMapping);
    f.add(o.colorTransform);
    f.add(o.colorTransformForward);
    f.add(o.seamlineMarking);
    f.add(o.colorTableVersion);
    // The count goes in before the entries so that lists of different lengths cannot run into the
    // values that follow them and look alike.
    f.add(o.transparentLayers.size());
    for (int32_t layer : o.transparentLayers)
        f.add(layer);
    f.add(o.transparentLayerAlpha);
    f.add(o.blendValue);
    f.add(o.blurAmount);
    // Raw bytes are compared, so 0.0 and -0.0 count as a change. That costs a whole frame and
    // never leaves a stale one.
    f.addBytes(&o.shadowMappingDirection, sizeof(o.shadowMappingDirection));
    f.add(o.geocentric);
    f.addBytes(&o.markerPosition, sizeof(o.markerPosition));
    f.add(o.markerRadius);
    f.addBytes(&o.markerColor, sizeof(o.markerColor));
    for (const RenderOptions::ClipPlane& plane : o.clipPlanes) {
        f.addBytes(&plane.position, sizeof(plane.position));
        f.addBytes(&plane.direction, sizeof(plane.direction));
    }
    f.addBytes(&o.selectionColorFirst, sizeof(o.selectionColorFirst));
    f.addBytes(&o.selectionColorSecond, sizeof(o.selectionColorSecond));
    f.add(o.selectionTimeScale);
    f.add(o.xraySelection);
    for (const RenderOptions::Light& light : o.lights) {
        f.addBytes(&light.vector, sizeof(light.vector));
        f.addBytes(&light.colour, sizeof(light.colour));
    }
    f.addBytes(&o.ambientLightColour, sizeof(o.ambientLightColour));
    f.addBytes(&o.epipolarNormal, sizeof(o.epipolarNormal));
    f.add(o.stereoTransformation);
    f.addBytes(o.stereoLeftMatrix, sizeof(o.stereoLeftMatrix));
    f.addBytes(o.stereoRightMatrix, sizeof(o.stereoRightMatrix));
    f.addBytes(o.epipolarOrientation, sizeof(o.epipolarOrientation));
    return f.value();
}

} // namespace

// Chooses how much to draw. A whole frame is needed unless everything outside the layers' own
// damage matches the last frame; then the damage decides: no rectangles means unchanged, and
// otherwise they go to m_changeRects as four numbers each, so two rectangles make eight numbers
// and two passes.
Composite::FrameChange Composite::planFrame(const FrameDamage& damage, bool pendingRequests)
{
    m_changeRects.clear();
    uint64_t layers = 0;
    {
        // Covers which layers are visible and in what order, so hiding, adding or reordering one
        // changes the value. The serial is added beside the address because a new layer may be
        // given a deleted one's address.
        DrawFingerprint f;
        for (const IBaseLayer* layer : m_layers) {
            if (!layer->isVisible())
                continue;
            f.add(layer);
            f.add(layer->getSerial());
        }
        layers = f.value();
    }
    const int32_t viewport[4] = {m_viewportX, m_viewportY, m_viewportWidth, m_viewportHeight};
    const bool same = m_frameKept && m_lastFrameValid && m_lastFramePlain && !pendingRequests && !m_stereoscopic &&
                      !m_renderInOculus && !m_renderInHololens && m_clear == m_lastClear &&
                      std::equal(m_clearColour, m_clearColour + 4, m_lastClearColour) &&
                      std::equal(viewport, viewport + 4, m_lastViewport) &&
                      std::equal(m_camera.viewMatrix.m, m_camera.viewMatrix.m + 16, m_lastView.m) &&
                      std::equal(m_camera.projectionMatrix.m, m_camera.projectionMatrix.m + 16, m_lastProjection.m) &&
                      shaderOptionsFingerprint(m_renderOptions) == m_lastOptions && layers == m_lastLayers;
    // Stored even when the frame turns out whole, since rememberFrame() does not record it.
    m_lastLayers = layers;
    if (!same || damage.isAll())
        return FrameWhole;
    // The rectangles are relative to the viewport and count from its top; render() shifts and
    // flips them for the target.
    for (const FrameDamage::Rect& rect : damage.rects(m_viewportWidth, m_viewportHeight))
        m_changeRects.insert(m_changeRects.end(), rect.begin(), rect.end());
    return m_changeRects.empty() ? FrameUnchanged : FramePartial;
}

// Records what planFrame() will compare with. A frame that was not drawn, or drawn without damage
// tracking, makes the record invalid, and the next frame is then whole.
void Composite::rememberFrame(bool drawn)
{
    // The promise holds for one frame only: the host must call setFrameKept(true) again before
    // each frame it wants drawn in part.
    m_frameKept = false;
    m_lastFrameValid = m_trackDamage && drawn;
    if (!m_lastFrameValid)
        return;
    m_lastView = m_camera.viewMatrix;
    m_lastProjection = m_camera.projectionMatrix;
    m_lastViewport[0] = m_viewportX;
    m_lastViewport[1] = m_viewportY;
    m_lastViewport[2] = m_viewportWidth;
    m_lastViewport[3] = m_viewportHeight;
    std::copy(m_clearColour, m_clearColour + 4, m_lastClearColour);
    m_lastClear = m_clear;
    m_lastOptions = shaderOptionsFingerprint(m_renderOptions);
}

// Says whether the target still holds the last frame's picture. Any call, even with false,
// switches damage tracking on, and it is not switched off here.
void Composite::setFrameKept(bool kept)
{
    m_trackDamage = true;
    m_frameKept = kept;
}

// Gives the changed areas as x, y, width and height within the viewport: none for an unchanged
// frame, one for a whole one. When a partial plan ended up drawn whole, the full viewport is given
// and the planned rectangles are ignored.
Composite::FrameChange Composite::lastFrameChange(std::vector<int32_t>& rects) const
{
    rects.clear();
    if (m_frameChange == FramePartial)
        rects = m_changeRects;
    else if (m_frameChange == FrameWhole)
        rects = {0, 0, m_viewportWidth, m_viewportHeight};
    return m_frameChange;
}

// Replaces the camera's projection with the one stored for the current eye and derives the planes
// and sizes from it, so that they agree with the matrix. If both headset modes are on, the Oculus
// one wins.
void Composite::applyHeadsetProjection()
{
    if (!m_renderInOculus && !m_renderInHololens)
        return;
    const float* selected = nullptr;
    if (m_renderInOculus) {
        if (m_oculusRenderEye == 0 || m_oculusRenderEye == 1)
            selected = m_oculusProjection[m_oculusRenderEye];
    } else if (m_hololensRenderEye == 0 || m_hololensRenderEye == 1) {
        selected = m_hololensProjection[m_hololensRenderEye];
    }
    if (selected) {
        // The stored matrix stays as given, so every frame gets the same projection.
        Platform::Matrix4& P = m_camera.projectionMatrix;
        // Swaps rows and columns: the stored matrix runs row by row and the camera's column by
        // column, so selected[11] lands in P[14].
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c)
                P[4 * c + r] = static_cast<double>(selected[4 * r + c]);
        }
        // The last element is 1 in an orthographic matrix and 0 in a usual perspective one.
        if (P[15] == 1.0) {
            m_camera.flags |= Platform::Camera::orthographic;
            // Solves the OpenGL orthographic terms for the planes. With near 1 and far 101, P[10]
            // is -0.02 and P[14] is -1.02, which give back 1 and 101.
            m_camera.nearPlane = (P[14] + 1.0) / P[10];
            m_camera.farPlane = -(1.0 - P[14]) / P[10];
            // The offset in P[12] cancels out and leaves 2 / P[0]: a scale of 0.01 means a width
            // of 200. The absolute value keeps the size positive for a mirrored axis.
            m_camera.orthoSize[0] = std::fabs((1.0 - P[12]) / P[0] + (P[12] + 1.0) / P[0]);
            m_camera.orthoSize[1] = std::fabs((1.0 - P[13]) / P[5] + (P[13] + 1.0) / P[5]);
        } else {
            m_camera.flags &= ~Platform::Camera::orthographic;
            // The same for the perspective form. With near 1 and far 3, P[10] is -2 and P[14] is
            // -3, so these give -3 / -3 = 1 and -3 / -1 = 3.
            m_camera.nearPlane = P[14] / (P[10] - 1.0);
            m_camera.farPlane = P[14] / (P[10] + 1.0);
        }
    }
    // The camera was last updated before its projection was replaced, so it is updated again
    // before the frame is planned and drawn.
    m_camera.update();
}

} // namespace Compositing
