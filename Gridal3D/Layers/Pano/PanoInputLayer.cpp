// The panorama camera: state, per-frame step, gestures and its eleven commands.
#include "Pano/PanoInputLayer.h"

#include "Animation/AnimationList.h"
#include "Animation/LinearInterpolator.h"
#include "Animation/SinInterpolator.h"
#include "Compositing/Composite.h"
#include "Compositing/HeightSamplingRegistry.h"
#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Foundation/Log.h"
#include "Orvex/EngineServices.h"
#include "Orvex/IProjection.h"
#include "Orvex/InputEvent.h"
#include "Orvex/RedrawRequests.h"
#include "Platform/Camera.h"
#include "Services/IHeightSamplingService.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Pano {

namespace {

const double kPi = 3.141592653589793;
const double kToRadians = kPi / 180.0;
const double kToDegrees = 180.0 / kPi;
const double kEarthRadius = 6378137.0;
// Used for the last reported view, so that the first comparison in cameraStep counts as a change.
const double kLargest = std::numeric_limits<double>::max();

std::string prototypeOf(const char* command)
{
    return std::string("bool Pano::PanoInputLayer::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

int64_t engineNow()
{
    return Orvex::engineServices().frameTimeMs();
}

// Checks for an object first, since looking up a key in another kind of value is an error in
// JsonCpp. Excluding bools keeps true from being read as 1.
bool isNumber(const Json::Value& params, const char* key)
{
    return params.isObject() && params.isMember(key) && params[key].isNumeric() && !params[key].isBool();
}

// A zero, infinite or NaN length returns the vector unchanged, so a zero vector stays zero instead
// of turning into NaN.
Foundation::Vector3<double> normalizedOrSame(const Foundation::Vector3<double>& v)
{
    const double length = Foundation::length(v);
    return length > 0.0 && std::isfinite(length) ? v * (1.0 / length) : v;
}

// Degrees into (0, 360] from above and [0, 360) from below, as subtracting or adding whole turns
// would give, without a loop that a huge angle keeps busy for ever.
double normalizedDegrees(double degrees)
{
    // 725 becomes 5 and 720 becomes 360, while -90 becomes 270 and -360 becomes 0.
    if (degrees > 360.0) {
        const double r = std::fmod(degrees, 360.0);
        return r == 0.0 ? 360.0 : r;
    }
    if (degrees < 0.0) {
        const double r = std::fmod(degrees, 360.0);
        return r < 0.0 ? r + 360.0 : 0.0;
    }
    return degrees;
}

} // namespace

Compositing::IBaseLayer* PanoInputLayer::create(int32_t id)
{
    return new PanoInputLayer(id);
}

PanoInputLayer::PanoInputLayer(int32_t id) : BaseMapInputLayer(id)
{
    const int64_t now = engineNow();
    m_panStart = now;
    m_lastUpdate = now;
}

PanoInputLayer::~PanoInputLayer()
{
    // The animation list must never write into a layer that is gone.
    releaseResources();
    // releaseResources stops animations by their status; this stops whatever still writes to these
    // four members, under whichever status it was added.
    Animation::AnimationList& list = Animation::AnimationList::instance();
    const void* targets[] = {&m_animPosition, &m_animYaw, &m_animPitch, &m_animZoom};
    for (const void* target : targets)
        list.stopTarget(target);
}

// Called from registerCommands. Angles are kept in radians and the pitch counts from straight
// down, so pi / 2 looks at the horizon and the limits are 10 and 170 degrees.
void PanoInputLayer::setDefaults()
{
    m_minPitch = 0.17453292519943295;
    m_maxPitch = 2.9670597283903604;
    m_minZoom = 5.0;
    m_maxZoom = 90.0;
    m_clipDistance = 5000.0;
    m_yaw = 0.0;
    m_pitch = kPi / 2.0;
    // The zoom is the vertical field of view in degrees, so a smaller value means a closer view.
    m_zoom = 60.0;
    m_animZoom = m_zoom;
    m_animYaw = m_yaw;
    m_animPitch = m_pitch;
    m_panSum = {};
    m_velocity = {};
    m_panActive = false;
    m_inertiaActive = false;
    m_position = Vec3{};
    m_animPosition = Vec3{};
    m_lastYaw = m_lastPitch = m_lastZoom = kLargest;
    m_lastPosition = Vec3{kLargest, kLargest, kLargest};
    m_userTurned = false;
    m_callbacksEnabled = false;
    m_positionAnimating = false;
    m_rotationOffset = 0;
    m_groundHeight = 0.0;
    m_heightAboveGround = 0.0;
    m_rotationMatrixEnabled = false;
    m_samplerMask = 1;
    // Makes the first frames look for the ground under the camera until a sample succeeds.
    m_moved = true;
}

// The layer's own commands come first, so its configure hides the base one and calls it itself.
bool PanoInputLayer::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                                 Json::Value& results)
{
    if (m_ownCommands.contains(name))
        return m_ownCommands.call(name, params, answer, results);
    return BaseMapInputLayer::callCommand(name, params, answer, results);
}

// Must run before the layer is updated or commanded: besides the command table it creates the two
// animation statuses and sets the starting state.
void PanoInputLayer::registerCommands()
{
    BaseMapInputLayer::registerCommands();
    using Handler = bool (PanoInputLayer::*)(const Json::Value&, Json::Value&, Json::Value&);
    const std::pair<const char*, Handler> commands[] = {
        {"configure", &PanoInputLayer::configure},
        {"setPitch", &PanoInputLayer::setPitch},
        {"setYaw", &PanoInputLayer::setYaw},
        {"setPosition", &PanoInputLayer::setPosition},
        {"getPosition", &PanoInputLayer::getPosition},
        {"startRotateAround", &PanoInputLayer::startRotateAround},
        {"getScreenCoordinateForPosition", &PanoInputLayer::getScreenCoordinateForPosition},
        {"getPositionForScreenCoordinate", &PanoInputLayer::getPositionForScreenCoordinate},
        {"setUtmZone", &PanoInputLayer::setUtmZone},
        {"setRotationOffset", &PanoInputLayer::setRotationOffset},
        {"setRotationMatrix", &PanoInputLayer::setRotationMatrix},
    };
    m_ownCommands.addMembers(this, commands);
    m_positionStatus = Foundation::SharedPtr<Animation::AnimationStatus>(new Animation::AnimationStatus());
    m_rotateStatus = Foundation::SharedPtr<Animation::AnimationStatus>(new Animation::AnimationStatus());
    setDefaults();
    // Derives m_up and m_target from the default angles, so both match the view before the first
    // frame.
    Vec3 direction;
    orientationFromAngles(upAt(m_position), m_yaw, m_pitch, m_up, direction);
    m_target = m_position + direction;
}

void PanoInputLayer::releaseResources()
{
    // Stopping needs the status, so it comes before the reset. Without a status, update skips its
    // whole position part.
    stopAnimations();
    m_positionStatus.reset();
}

bool PanoInputLayer::onAttached()
{
    // The id is kept because redraw requests and interpolators name the composite by it.
    if (Compositing::Composite* composite = getComposite())
        m_compositeId = composite->getId();
    return true;
}

// The first projection is only recorded, as there is nothing to convert from. A later one converts
// m_position from the old coordinates, which stay as they are when the transform fails. Null or
// the same projection changes nothing.
void PanoInputLayer::setProjection(Orvex::IProjection* projection)
{
    if (!projection || projection == m_projection)
        return;
    if (m_projection) {
        double point[3] = {m_position.x, m_position.y, m_position.z};
        if (m_projection->transform(*projection, point, 1, 1))
            m_position = Vec3{point[0], point[1], point[2]};
    }
    m_projection = projection;
}

// ---- Helpers ----

void PanoInputLayer::stopAnimations()
{
    Animation::AnimationList& list = Animation::AnimationList::instance();
    if (m_positionStatus)
        list.stop(m_positionStatus);
    if (m_rotateStatus)
        list.stop(m_rotateStatus);
}

// Writes groundHeight only on success, so callers that pass m_groundHeight keep their earlier
// value when no sample is available.
bool PanoInputLayer::sampleGround(const Vec3& at, double& groundHeight) const
{
    Compositing::HeightSamplingRegistry* registry = getHeightSamplingRegistry();
    if (!registry || registry->serviceCount() == 0)
        return false;
    Platform::Vector3 point = at, normal;
    Services::HeightSample sample;
    sample.point = &point;
    sample.normal = &normal;
    if (!registry->sampleHeight(at, sample, 3, true))
        return false;
    double ground[3];
    // The height is read through longitude and latitude because the world z need not be a height,
    // for example in geocentric coordinates.
    toLatLon(Vec3(point), ground);
    groundHeight = ground[2];
    return true;
}

double PanoInputLayer::turnRate() const
{
    // Radians per pixel of drag: a zoom of 60 over 1000 pixels turns 0.06 degrees per pixel. A
    // finer zoom therefore turns the view more slowly.
    return m_zoom * kToRadians / double(m_viewportWidth);
}

void PanoInputLayer::applyAnimated()
{
    m_position = m_animPosition;
    m_zoom = m_animZoom;
    // Once the user has dragged, the angles are theirs; the position and zoom of a running glide
    // still go on.
    if (!m_userTurned) {
        m_yaw = m_animYaw;
        m_pitch = m_animPitch;
    }
}

// Ends a drag and turns it into a glide if it was short. Any earlier velocity is cleared first, so
// closing without an open window brings the view to rest.
void PanoInputLayer::closePanWindow()
{
    m_velocity = {};
    if (m_panActive) {
        const double t = double(engineNow() - m_panStart) / 1000.0;
        // The float limits lie just outside 0.01 and 0.2, so exactly 10 ms and 200 ms both still
        // count. A drag of 30 pixels in 100 ms leaves 300 pixels per second; outside the limits
        // the velocity stays 0.
        if (t > double(0.01f) && t < double(0.2f)) {
            m_velocity = {m_panSum.x / t, m_panSum.y / t};
            m_inertiaActive = true;
        }
    }
    m_panActive = false;
    m_panSum = {};
}

// ---- Frame ----

void PanoInputLayer::update(Compositing::LayerFrameContext& context)
{
    // While hidden, the layer leaves the animation statuses unread, so they are handled in the
    // first update after it shows again.
    if (!m_visible)
        return;
    if (m_positionStatus) {
        // Bit 1 says new values were written and bit 2 that the animation ended. Both can be set
        // in one frame, so the final values are applied before the finish message goes out.
        if (m_positionStatus->state & 1)
            applyAnimated();
        if (m_positionStatus->state & 2) {
            Json::Value message(Json::objectValue);
            message["action"] = "animationFinished";
            if (Compositing::Composite* composite = getComposite())
                composite->sendCallback(message);
            m_positionAnimating = false;
        }
        // Marks the state as handled; otherwise the next frame would apply the same values and
        // send the message again.
        m_positionStatus->state = Animation::AnimationStatus::Idle;
        m_positionStatus->addedCount = 0;
    }
    // The rotation drives the yaw alone and ends without a message.
    if (m_rotateStatus) {
        if (m_rotateStatus->state & 1)
            m_yaw = m_animYaw;
        m_rotateStatus->state = Animation::AnimationStatus::Idle;
        m_rotateStatus->addedCount = 0;
    }
    const int64_t now = engineNow();
    // A second update with the same time keeps the previous frame delta instead of setting it to
    // 0.
    if (now != m_lastUpdate) {
        m_frameDelta = now - m_lastUpdate;
        m_lastUpdate = now;
    }
    cameraStep(context.camera);
}

// Order matters here: inertia moves the angles, the limits correct them, the orientation follows
// from them, the ground shifts the eye, and only then is the camera filled and the view reported.
void PanoInputLayer::cameraStep(Platform::Camera* camera)
{
    // Limits the step to between 0.1 ms and 1 s, so a pause of 5 s moves a glide by one second
    // only.
    const double dt = std::min(1.0, std::max(0.0001, double(m_frameDelta) / 1000.0));
    const double k = turnRate();
    const double speed = std::hypot(m_velocity.x, m_velocity.y);
    // Velocities are in pixels per second. An infinite turn rate, from a viewport without width,
    // makes this false and keeps the infinity out of the angles.
    m_inertiaActive = speed > k / 10000.0;
    if (m_inertiaActive) {
        m_yaw += m_velocity.x * dt * k;
        m_pitch += m_velocity.y * dt * k;
        // Friction slows the view down to rest; it never swings it back.
        const double slowdown = dt * m_friction;
        // Friction shortens the velocity without turning it: (30, 40) has speed 50, and a slowdown
        // of 5 leaves (27, 36). Stopping at zero prevents a reversal.
        if (slowdown >= speed) {
            m_velocity = {};
        } else {
            m_velocity.x -= m_velocity.x / speed * slowdown;
            m_velocity.y -= m_velocity.y / speed * slowdown;
        }
        // The glide needs another frame, which a composite at rest would not draw by itself.
        Orvex::requestRedraw(m_compositeId);
    } else if (m_panActive && engineNow() - m_panStart > 200) {
        // The next Pan event opens a new window with an empty sum, so the inertia at release
        // reflects only the latest movement of a long drag.
        m_panActive = false;
    }

    // Gestures, setPitch and animations write pitch and zoom unchecked; the limits are enforced
    // here, before the values are used. With the default limits the view never points straight up
    // or down.
    if (m_pitch > m_maxPitch)
        m_pitch = m_maxPitch;
    else if (m_pitch < m_minPitch)
        m_pitch = m_minPitch;
    if (m_zoom < m_minZoom)
        m_zoom = m_minZoom;
    else if (m_zoom > m_maxZoom)
        m_zoom = m_maxZoom;
    m_yaw = normalizedDegrees(m_yaw * kToDegrees) * kToRadians;

    // With the rotation matrix enabled, m_up and the view direction stay as setRotationMatrix left
    // them, and changes of yaw or pitch do not turn the camera.
    if (!m_rotationMatrixEnabled) {
        Vec3 direction;
        orientationFromAngles(upAt(m_position), m_yaw, m_pitch, m_up, direction);
        m_target = m_position + direction;
    }

    double geo[3];
    toLatLon(m_position, geo);
    double eyeHeight = geo[2];
    // Waits until a glide has ended. m_moved stays set while no sample is available, so each frame
    // tries again until the ground is known. With ground at 40 and a height above it of 2, the eye
    // goes to 42.
    if (m_moved && !m_positionAnimating) {
        if (sampleGround(m_position, m_groundHeight)) {
            eyeHeight = m_heightAboveGround + m_groundHeight;
            // Moving the target by the same amount keeps the view direction.
            const Vec3 offset = m_target - m_position;
            geo[2] = eyeHeight;
            m_position = fromLatLon(geo);
            m_target = m_position + offset;
            m_moved = false;
        }
    }

    // Without a camera the angles, position and inertia have still advanced, but nothing is
    // reported.
    if (!camera)
        return;
    // A sixteenth of the height above ground, but at least 1: standing 80 above ground gives 5,
    // standing 2 above it gives 1.
    const double nearPlane = std::max(1.0, (eyeHeight - m_groundHeight) * 0.0625);
    Compositing::Composite* composite = getComposite();
    // On the globe this is the distance to the horizon, from the right triangle of earth radius
    // and eye: a height of 100 m gives about 35.7 km. Otherwise it is 16 times the height, at
    // least the clip distance: 1000 gives 16000.
    const double farPlane = composite && composite->isGeocentric() && eyeHeight > 0.0
                                ? std::sqrt((eyeHeight + kEarthRadius) * (eyeHeight + kEarthRadius) -
                                            kEarthRadius * kEarthRadius)
                                : std::max(m_clipDistance, eyeHeight * 16.0);
    camera->eye = m_position;
    camera->target = m_target;
    camera->up = m_up;
    Platform::Matrix4::lookAt(camera->viewMatrix, m_position, m_target, m_up);
    camera->flags &= ~Platform::Camera::orthographic;
    camera->fieldOfView = m_zoom;
    camera->nearPlane = nearPlane;
    camera->farPlane = farPlane;
    const double t = std::tan(m_zoom * kToRadians / 2.0);
    // Widening goes through the tangent, not the angle: a zoom of 60 at aspect 2 gives about 98.2
    // degrees, not 120.
    camera->horizontalFieldOfView = 2.0 * std::atan(t * camera->aspect) * kToDegrees;
    Platform::Matrix4& p = camera->projectionMatrix;
    // A column-major perspective matrix with only five elements in use, so the rest must be
    // cleared. It maps the near plane to depth -1 and the far plane to 1.
    for (double& element : p.m)
        element = 0.0;
    p.m[0] = 1.0 / (t * camera->aspect);
    p.m[5] = 1.0 / t;
    p.m[10] = -(farPlane + nearPlane) / (farPlane - nearPlane);
    p.m[11] = -1.0;
    p.m[14] = -2.0 * farPlane * nearPlane / (farPlane - nearPlane);
    camera->update();

    // Compared with a margin: the angles pass through degrees and the position through
    // longitude and latitude, so a camera that stays put can differ in the last bits from frame
    // to frame (an eased glide to the same place did so every frame).
    const double kAngleMargin = 1e-9;   // radians
    const double kPositionMargin = 1e-6; // metres
    // Compares with the last reported view, not the last frame, so a slow movement adds up until
    // it is reported. The zoom has to differ by more than 2 degrees to count on its own.
    const bool changed =
        std::fabs(m_yaw - m_lastYaw) > kAngleMargin || std::fabs(m_pitch - m_lastPitch) > kAngleMargin ||
        std::fabs(m_position.x - m_lastPosition.x) > kPositionMargin ||
        std::fabs(m_position.y - m_lastPosition.y) > kPositionMargin || std::fabs(m_zoom - m_lastZoom) > 2.0;
    // Reports begin with the first setPosition command. A glide stays silent until it has come to
    // rest.
    if (!m_callbacksEnabled || m_inertiaActive || !changed)
        return;
    if (!m_panActive)
        sendCameraPositionChange(*camera);
    else // A drag held still closes its window 200 ms after it opened: that frame reports the view.
        Orvex::requestRedrawAfter(m_compositeId, m_panStart + 201 - engineNow());
}

// Sends the view to the composite and keeps it as the base of the next comparison, even when there
// is no composite to tell.
void PanoInputLayer::sendCameraPositionChange(const Platform::Camera& camera)
{
    double geo[3];
    toLatLon(m_position, geo);
    m_callback = Json::Value(Json::objectValue);
    m_callback["action"] = "cameraPositionChange";
    Json::Value& options = m_callback["options"];
    options["zoom"] = m_zoom;
    options["horizontal-zoom"] = camera.horizontalFieldOfView;
    // The reported yaw includes the rotation offset: 350 with an offset of 20 is sent as 10.
    options["yaw"] = std::fmod(m_yaw * kToDegrees + double(m_rotationOffset), 360.0);
    options["pitch"] = m_pitch * kToDegrees;
    options["longitude"] = geo[0];
    options["latitude"] = geo[1];
    options["height"] = geo[2];
    m_lastZoom = m_zoom;
    m_lastYaw = m_yaw;
    m_lastPitch = m_pitch;
    m_lastPosition = m_position;
    if (Compositing::Composite* composite = getComposite())
        composite->sendCallback(m_callback);
}

// A visible layer returns true for event types it does not handle as well; a hidden one returns
// false.
bool PanoInputLayer::handleInput(const Orvex::InputEvent& event)
{
    if (!m_visible)
        return false;
    switch (event.type) {
    case Orvex::Pan: {
        // Without a viewport width the turn rate is infinite; a NaN would stay in the view.
        const double k = turnRate();
        if (!std::isfinite(k) || !std::isfinite(event.x2) || !std::isfinite(event.y2))
            break;
        // The first movement opens the window that closePanWindow later measures; the sums count
        // pixels from then on.
        if (!m_panActive) {
            m_panStart = engineNow();
            m_panSum = {};
            m_panActive = true;
        }
        m_panSum.x += event.x2;
        m_panSum.y += event.y2;
        m_yaw += event.x2 * k;
        m_pitch += event.y2 * k;
        // Keeps a running setPosition glide from writing its angles over the drag.
        m_userTurned = true;
        break;
    }
    case Orvex::Pinch: {
        // A pinch value of 2 halves the field of view, from 60 to 30. A zero value gives infinity
        // here and is refused by the check below.
        const double zoom = m_zoom / double(event.value);
        if (event.value > 0.0f && std::isfinite(event.value) && std::isfinite(zoom))
            m_zoom = zoom;
        break;
    }
    case Orvex::TouchEnd:
        // Releasing the finger is what starts the inertia, if the window is short enough.
        closePanWindow();
        break;
    case Orvex::TouchBegin: {
        // Touching the view ends a running inertia and rotation. A setPosition glide continues,
        // and gives up its angles only once a drag begins.
        closePanWindow();
        Animation::AnimationList& list = Animation::AnimationList::instance();
        list.stopTarget(&m_yaw);
        list.stopTarget(&m_zoom);
        if (m_rotateStatus)
            list.stop(m_rotateStatus);
        break;
    }
    default:
        break;
    }
    return true;
}

// Adopts the eye and view direction of another camera by writing them to the animated members and
// applying those. The zoom is not read from the camera but comes from m_animZoom.
void PanoInputLayer::takeOverCamera(const Platform::Camera& camera)
{
    stopAnimations();
    const Vec3 direction = normalizedOrSame(camera.target - camera.eye);
    double yaw = 0.0, pitch = 0.0;
    anglesFromDirection(direction, upAt(camera.target), yaw, pitch);
    m_animPosition = camera.eye;
    m_animYaw = yaw;
    m_animPitch = pitch;
    // Must be cleared before applyAnimated, which would otherwise leave out the yaw and pitch.
    m_userTurned = false;
    m_groundHeight = 0.0;
    if (sampleGround(camera.eye, m_groundHeight)) {
        double eye[3];
        toLatLon(Vec3(camera.eye), eye);
        // An eye at 42 over ground at 40 stands 2 above it. Clearing m_moved keeps cameraStep from
        // placing the eye again.
        m_heightAboveGround = eye[2] - m_groundHeight;
        m_moved = false;
    }
    applyAnimated();
}

// ---- Commands ----

bool PanoInputLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    // The base layer reads its own parameters first. Parameters that are not an object are no
    // failure here; they simply set nothing more.
    BaseMapInputLayer::configure(params, answer, results);
    if (!params.isObject())
        return true;
    const std::string prototype = prototypeOf("configure");
    Compositing::ParameterReader reader(params, answer, prototype);
    reader.inPlace("max-zoom", m_maxZoom);
    reader.inPlace("min-zoom", m_minZoom);
    // NaN marks a missing key. The pitch limits are held in radians, so they are replaced only
    // when a value in degrees was really given.
    double degrees = std::numeric_limits<double>::quiet_NaN();
    reader.inPlace("min-pitch", degrees);
    if (!std::isnan(degrees))
        m_minPitch = degrees * kToRadians;
    degrees = std::numeric_limits<double>::quiet_NaN();
    reader.inPlace("max-pitch", degrees);
    if (!std::isnan(degrees))
        m_maxPitch = degrees * kToRadians;
    reader.inPlace("clip-distance", m_clipDistance);
    bool mercator = false;
    reader.optional("use-mercator", mercator, false);
    if (mercator) {
        Foundation::logLine(Foundation::LogLevel::Warning, prototype,
                            "\"use-mercator\" is deprecated (but still working), please use setProjection composite "
                            "command instead");
        Compositing::Composite* composite = getComposite();
        if (Orvex::IProjection* projection = Convertion::Projection::find("EPSG:3857", 1))
            if (composite)
                composite->applyProjection(projection);
    }
    std::string sampler;
    // Any other name leaves the mask as it was. The mask applies to the ray of
    // getPositionForScreenCoordinate; sampleGround passes its own.
    reader.optional("height-sampler", sampler, std::string());
    if (sampler == "terrain")
        m_samplerMask = 1;
    else if (sampler == "all")
        m_samplerMask = 3;
    if (params.isMember("utm-zone"))
        Foundation::logLine(Foundation::LogLevel::Warning, prototype,
                            "Setting utm-zone is deprecated and not supported. Use the standard setProjection "
                            "composite command.");
    return true;
}

bool PanoInputLayer::setPitch(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("setPitch"));
    double pitch = 0.0;
    if (!reader.mandatory("pitch", pitch))
        return false;
    // Not limited here: the next cameraStep brings the value between the minimum and maximum
    // pitch.
    m_pitch = pitch * kToRadians;
    // The view turned: a composite at rest must draw it.
    if (Compositing::Composite* composite = getComposite())
        composite->requestRedraw();
    return true;
}

bool PanoInputLayer::setYaw(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("setYaw"));
    double yaw = 0.0;
    if (!reader.mandatory("yaw", yaw))
        return false;
    m_yaw = yaw * kToRadians;
    // The view turned: a composite at rest must draw it.
    if (Compositing::Composite* composite = getComposite())
        composite->requestRedraw();
    return true;
}

// Works out the target view from the keys present, the others keeping their current value, then
// either jumps there or starts a glide that update applies frame by frame.
bool PanoInputLayer::setPosition(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("setPosition"));
    // Turns on the reports of cameraStep. Clearing m_userTurned lets the new glide steer the
    // angles again, and the old animations must stop before they write over the new start values.
    m_callbacksEnabled = true;
    m_userTurned = false;
    stopAnimations();

    const auto has = [&params](const char* key) { return params.isObject() && params.isMember(key); };
    // Geographic keys win when both kinds are given; x, y and z are then ignored.
    const bool geographicKeys = has("latitude") || has("longitude") || has("height");
    const bool worldKeys = has("x") || has("y") || has("z");
    Vec3 position = m_position;
    if (!geographicKeys && worldKeys) {
        reader.inPlace("x", position.x);
        reader.inPlace("y", position.y);
        reader.inPlace("z", position.z);
        double geo[3];
        toLatLon(position, geo);
        // The height given counts from the ground in both forms. Setting m_moved makes cameraStep
        // add the sampled ground height later.
        m_heightAboveGround = geo[2];
        m_moved = true;
    } else if (geographicKeys) {
        double geo[3];
        toLatLon(m_position, geo);
        // Starts from the height above ground, not the absolute one, so a command without "height"
        // does not add the ground height twice.
        geo[2] = m_heightAboveGround;
        reader.inPlace("longitude", geo[0]);
        reader.inPlace("latitude", geo[1]);
        reader.inPlace("height", geo[2]);
        m_heightAboveGround = geo[2];
        position = fromLatLon(geo);
        m_moved = true;
    }

    double yaw = m_yaw;
    if (isNumber(params, "yaw")) {
        // The turn takes the short way round.
        double y = std::fmod(params["yaw"].asDouble() + double(m_rotationOffset), 360.0);
        // From 350 to 10 the difference is -340, so the target becomes 370 and the view turns by
        // 20 instead of back by 340.
        const double live = m_yaw * kToDegrees;
        if (y - live > 180.0)
            y -= 360.0;
        else if (y - live < -180.0)
            y += 360.0;
        yaw = y * kToRadians;
    }
    const double pitch = isNumber(params, "pitch") ? params["pitch"].asDouble() * kToRadians : m_pitch;
    double zoom = m_zoom;
    reader.inPlace("zoom", zoom);
    uint64_t time = 0;
    reader.optional("time", time, uint64_t(0));
    // Capped before the cast, as a huge time would otherwise turn negative and be taken for a
    // jump.
    const int64_t duration = int64_t(std::min<uint64_t>(time, uint64_t(std::numeric_limits<int64_t>::max())));

    m_positionAnimating = false;
    if (duration <= 0) {
        // The animated copies are set as well, so a later applyAnimated cannot bring back an older
        // view.
        m_animPosition = position;
        m_animYaw = yaw;
        m_animPitch = pitch;
        m_animZoom = zoom;
        m_position = position;
        m_zoom = zoom;
        m_yaw = yaw;
        m_pitch = pitch;
    } else {
        Animation::AnimationList& list = Animation::AnimationList::instance();
        // The glide starts from the live view. The copies must be set before the interpolators
        // below are created, because the three angle and zoom ones read their start value from
        // them.
        m_animPosition = m_position;
        m_animYaw = m_yaw;
        m_animPitch = m_pitch;
        m_animZoom = m_zoom;
        list.add(duration,
                 Foundation::SharedPtr<Animation::IInterpolator>(
                     new Animation::SinInterpolator<Vec3>(m_compositeId, m_position, position, &m_animPosition)),
                 m_positionStatus);
        const std::pair<double*, double> values[] = {{&m_animYaw, yaw}, {&m_animPitch, pitch}, {&m_animZoom, zoom}};
        // All four animations share one status, so update handles them as a single movement.
        for (const auto& value : values)
            list.add(duration,
                     Foundation::SharedPtr<Animation::IInterpolator>(new Animation::SinInterpolator<double>(
                         m_compositeId, *value.first, value.second, value.first)),
                     m_positionStatus);
        // Holds back the ground sampling of cameraStep until update sees the end, so the eye is
        // not pulled to the ground on the way.
        m_positionAnimating = true;
    }
    if (Compositing::Composite* composite = getComposite())
        composite->requestRedraw();
    return true;
}

bool PanoInputLayer::getPosition(const Json::Value&, Json::Value& answer, Json::Value&)
{
    if (!m_visible)
        return false;
    double geo[3];
    toLatLon(m_position, geo);
    Json::Value& out = Compositing::answerMembers(answer);
    out["longitude"] = geo[0];
    out["latitude"] = geo[1];
    out["height"] = geo[2];
    out["zoom"] = m_zoom;
    // The yaw is given without the rotation offset that sendCameraPositionChange adds.
    out["yaw"] = m_yaw * kToDegrees;
    out["pitch"] = m_pitch * kToDegrees;
    out["type"] = getTypeName();
    return true;
}

// Without parameters this makes one full turn in a second. A negative rotation turns the other
// way.
bool PanoInputLayer::startRotateAround(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("startRotateAround"));
    uint64_t time = 1000;
    double rotation = 360.0;
    reader.optional("time", time, uint64_t(1000));
    reader.optional("rotation", rotation, 360.0);
    Animation::AnimationList& list = Animation::AnimationList::instance();
    // A running glide would write its own yaw, so it is stopped first.
    if (m_positionStatus)
        list.stop(m_positionStatus);
    m_animYaw = m_yaw;
    // The end value may exceed a full turn: from 90 by 360 it runs to 450. cameraStep wraps only
    // m_yaw, so the interpolation in m_animYaw goes on undisturbed.
    list.add(int64_t(std::min<uint64_t>(time, uint64_t(std::numeric_limits<int64_t>::max()))),
             Foundation::SharedPtr<Animation::IInterpolator>(new Animation::LinearInterpolator<double>(
                 m_compositeId, m_yaw, m_yaw + rotation * kToRadians, &m_animYaw)),
             m_rotateStatus);
    return true;
}

bool PanoInputLayer::getScreenCoordinateForPosition(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("getScreenCoordinateForPosition"));
    Vec3 world;
    if (!readQueriedPlace(params, reader, world))
        return false;
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return false;
    const Platform::Camera& camera = composite->getCamera();
    Platform::Vector3 screen = world;
    camera.worldToScreen(screen);
    Json::Value& out = Compositing::answerMembers(answer);
    // A place outside the depth range has no screen point; x and y become -999 and z still tells
    // on which side it lies.
    if (screen.z > 1.0 || screen.z < 0.0) {
        out["x"] = -999.0;
        out["y"] = -999.0;
    } else {
        out["x"] = screen.x;
        // Flips the vertical axis: with a viewport 600 high, 100 becomes 500.
        out["y"] = double(camera.viewportHeight) - screen.y;
    }
    out["z"] = screen.z;
    return true;
}

bool PanoInputLayer::getPositionForScreenCoordinate(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("getPositionForScreenCoordinate"));
    double x = 0.0, y = 0.0;
    if (!reader.mandatory("x", x) || !reader.mandatory("y", y))
        return false;
    std::string projectionName;
    reader.optional("projection", projectionName, std::string());
    Compositing::HeightSamplingRegistry* registry = getHeightSamplingRegistry();
    Compositing::Composite* composite = getComposite();
    if (!registry || !composite || registry->serviceCount() == 0)
        return false;
    const Platform::Camera& camera = composite->getCamera();
    // Makes the point relative to the viewport. The depth of 0.9 only picks some point on the ray,
    // as just the direction from the eye is used.
    Platform::Vector3 p{x - m_viewportX, y - m_viewportY, 0.9};
    camera.unproject(p);
    const Vec3 direction = normalizedOrSame(Vec3(p) - Vec3(camera.eye));
    Services::RayHit ray;
    if (!registry->intersectRay(camera.eye, direction, ray, m_samplerMask, true) || !ray.hit)
        return false;
    const Vec3 normal = normalizedOrSame(Vec3(ray.normal));
    const double distance = Foundation::length(Vec3(ray.point) - Vec3(camera.eye));
    // Lifts the answer 0.1 off the surface along its normal. The distance was measured before, to
    // the surface itself.
    Vec3 point = Vec3(ray.point) + normal * 0.1;
    double geo[3];
    // Taken while the point is still in world coordinates, before the conversion to the named
    // projection.
    toLatLon(point, geo);
    if (!toNamedProjection(projectionName, point))
        return false;
    Json::Value& out = answerSurfaceHit(answer, point, geo, normal, distance);
    out["layer-id"] = ray.layerId;
    return true;
}

bool PanoInputLayer::setUtmZone(const Json::Value&, Json::Value&, Json::Value&)
{
    Foundation::logLine(Foundation::LogLevel::Error, prototypeOf("setUtmZone"),
                        "setting utm zone is deprecated. Please use setProjection, composite command instead");
    // The command remains known but always fails, so callers notice that it has no effect.
    return false;
}

bool PanoInputLayer::setRotationOffset(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("setRotationOffset"));
    int32_t offset = 0;
    if (!reader.mandatory("yaw", offset))
        return false;
    // Whole degrees, added to the yaw in setPosition and in the camera reports.
    m_rotationOffset = offset;
    return true;
}

bool PanoInputLayer::setRotationMatrix(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("setRotationMatrix"));
    if (!params.isObject()) {
        Foundation::logLine(Foundation::LogLevel::Warning, reader.prototype(), Compositing::ParameterReader::kNotAnObject);
        Compositing::appendRecord(answer, "warning", Compositing::ParameterReader::kNotAnObject);
        return true;
    }
    // A missing "enable" keeps the current mode. Once disabled, the next cameraStep derives the
    // orientation from yaw and pitch again.
    reader.inPlace("enable", m_rotationMatrixEnabled);
    Compositing::Composite* composite = getComposite();
    if (m_rotationMatrixEnabled) {
        const Json::Value& rotation = params["rotation"];
        double m[16] = {};
        // All 16 elements must be numbers; the loop stops at the first that is not.
        bool valid = rotation.isArray() && rotation.size() == 16;
        for (Json::ArrayIndex i = 0; valid && i < 16; ++i) {
            valid = rotation[i].isNumeric() && !rotation[i].isBool();
            if (valid)
                m[i] = rotation[i].asDouble();
        }
        // The elements are column by column, with the translation in 12 to 14. The identity matrix
        // gives up (0, 1, 0) and direction (0, 0, -1).
        Vec3 up{m[4] + m[12], m[5] + m[13], m[6] + m[14]};
        Vec3 direction{m[12] - m[8], m[13] - m[9], m[14] - m[10]};
        // A zero view direction or up vector has no angles: the camera would hold NaN.
        if (!valid || !(Foundation::length(direction) > 0.0) || !(Foundation::length(up) > 0.0)) {
            Foundation::logLine(Foundation::LogLevel::Warning, "setRotationMatrix : invalid rotation matrix.");
            return false;
        }
        const Vec3 vertical = upAt(m_position);
        // On the globe the matrix is taken in the local frame of the camera's place, so x points
        // east, y north and z up; (0, 1, 0) becomes the north vector there.
        if (composite && composite->isGeocentric()) {
            const Vec3 u = normalizedOrSame(vertical);
            const Vec3 east = normalizedOrSame(Foundation::cross(Vec3{0.0, 0.0, 1.0}, u));
            const Vec3 north = normalizedOrSame(Foundation::cross(u, east));
            const auto local = [&](const Vec3& v) { return east * v.x + north * v.y + u * v.z; };
            up = local(up);
            direction = local(direction);
        }
        // Yaw and pitch follow the matrix so that reports and getPosition describe this view, and
        // m_userTurned keeps a running glide from overwriting them.
        anglesFromDirection(direction, vertical, m_yaw, m_pitch);
        m_userTurned = true;
        m_up = up;
        m_target = m_position + direction;
    }
    if (composite)
        composite->requestRedraw();
    return true;
}

} // namespace Pano
