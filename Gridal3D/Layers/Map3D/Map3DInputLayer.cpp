// The 3D map camera: its state and defaults, the camera primitives and the ten commands.
// The per-frame update, gestures and ground following live in Map3DNavigation.cpp.
#include "Map3D/Map3DInputLayer.h"

#include "Animation/AnimationList.h"
#include "Animation/LinearInterpolator.h"
#include "Animation/SinInterpolator.h"
#include "Animation/SplineInterpolator.h"
#include "Compositing/Composite.h"
#include "Compositing/HeightSamplingRegistry.h"
#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Foundation/Geometry.h"
#include "Foundation/Log.h"
#include "Map3D/Map3DMath.h"
#include "Orvex/IProjection.h"
#include "Platform/Camera.h"
#include "Services/ICurrentLODService.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <vector>

namespace Map3D {

namespace {

// Stands for "no limit" on a side of the bounding box.
const double kLargest = std::numeric_limits<double>::max();
// Heights and ground heights (metres) beyond this are refused: the camera's sums of squares
// overflow long before a double does, and the camera would hold NaN for good.
const double kMaxHeight = 1.0e9;
// Start values for the minimum and maximum search in visibleArea, so the first corner hit replaces
// them.
const double kFloatMax = 3.4028234663852886e38;

std::string prototypeOf(const char* command)
{
    return std::string("bool Map3D::Map3DInputLayer::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

} // namespace

Compositing::IBaseLayer* Map3DInputLayer::create(int32_t id)
{
    return new Map3DInputLayer(id);
}

Map3DInputLayer::Map3DInputLayer(int32_t id)
    : BaseMapInputLayer(id), m_animationNotifier(this, "animationStarted", "animationFinished"),
      m_panNotifier(this, "panStarted", "panFinished"), m_groundNotifier(this, "groundStarted", "groundFinished"),
      m_splineNotifier(this, "splineStarted", "splineFinished")
{
    const int64_t now = engineNow();
    // The timers start from one shared reading, so the first interval they measure does not reach
    // back before the layer existed. The camera itself is placed later, in registerCommands.
    for (Timer& timer : m_eventTimers)
        timer.last = now;
    m_updateTimer.last = now;
    setDefaults();
}

Map3DInputLayer::~Map3DInputLayer()
{
    // The animation list must never write into a layer that is gone.
    releaseResources();
    Animation::AnimationList& list = Animation::AnimationList::instance();
    const void* targets[] = {&m_animLongitude, &m_animLatitude, &m_animDistance, &m_animYaw, &m_animPitch,
                             &m_animRoll, &m_jump, &m_splinePosition, &m_splineOrientation, &m_groundHeight};
    for (const void* target : targets)
        list.stopTarget(target);
}

void Map3DInputLayer::setDefaults()
{
    // Angles are kept in radians: the pitch runs from 0.01 to 60 degrees off straight down and the
    // roll from -70 to 70 degrees. Commands take and answer degrees and convert at the border.
    m_minPitch = 0.00017453292519943296;
    m_maxPitch = 1.0471975511965976;
    m_minHeight = 20.0;
    m_minRoll = -1.2217304763960306;
    m_maxRoll = 1.2217304763960306;
    // A box this wide lets clampToBoundingBox return at once until configure sets real corners.
    m_box[0] = -kLargest;
    m_box[1] = -kLargest;
    m_box[2] = kLargest;
    m_box[3] = kLargest;
    m_fieldOfView = 50.0;
    m_doubleTapFactor = 5.0;
    m_yawInputFactor = 1.0;
    m_pitchInputFactor = 1.0;
    m_doubleTapTime = 500;
    m_heightOffset = 0.0;
    m_doubleTapZoom = true;
    m_followGround = false;
    // The same value that configure stores for "all".
    m_samplerMask = 3;
}

bool Map3DInputLayer::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                                  Json::Value& results)
{
    // The layer's own table is asked first, so a command such as configure replaces the base
    // layer's command of the same name. Names it does not hold go on to the base layer.
    if (m_ownCommands.contains(name))
        return m_ownCommands.call(name, params, answer, results);
    return BaseMapInputLayer::callCommand(name, params, answer, results);
}

void Map3DInputLayer::registerCommands()
{
    BaseMapInputLayer::registerCommands();
    const std::pair<const char*, bool (Map3DInputLayer::*)(const Json::Value&, Json::Value&, Json::Value&)> commands[] = {
        {"setPosition", &Map3DInputLayer::setPosition},
        {"getPosition", &Map3DInputLayer::getPosition},
        {"getDisplayBoundingBox", &Map3DInputLayer::getDisplayBoundingBox},
        {"startRotateAround", &Map3DInputLayer::startRotateAround},
        {"getPositionForScreenCoordinate", &Map3DInputLayer::getPositionForScreenCoordinate},
        {"setDisplayBoundingBox", &Map3DInputLayer::setDisplayBoundingBox},
        {"configure", &Map3DInputLayer::configure},
        {"setGroundHeight", &Map3DInputLayer::setGroundHeight},
        {"getScreenCoordinateForPosition", &Map3DInputLayer::getScreenCoordinateForPosition},
        {"setAnimation", &Map3DInputLayer::setAnimation},
    };
    m_ownCommands.addMembers(this, commands);
    // Animations are stopped in groups through these four handles, so a new position can end the
    // running move without touching a ground animation. They are made here, which is why
    // stopStatus and releaseResources accept an empty handle.
    m_positionStatus = Foundation::SharedPtr<Animation::AnimationStatus>(new Animation::AnimationStatus());
    m_rotationStatus = Foundation::SharedPtr<Animation::AnimationStatus>(new Animation::AnimationStatus());
    m_groundStatus = Foundation::SharedPtr<Animation::AnimationStatus>(new Animation::AnimationStatus());
    m_splineStatus = Foundation::SharedPtr<Animation::AnimationStatus>(new Animation::AnimationStatus());
    Compositing::Composite* composite = getComposite();
    // Without a composite, or with one that has no projection yet, the camera falls back to
    // EPSG:4978, the earth-centred WGS 84 system.
    m_projection = composite && composite->getProjection() ? composite->getProjection()
                                                            : Convertion::Projection::find("EPSG:4978", 1);
    // Limits, box and ground height are reset before placeCamera below, which reads all of them. A
    // box left from an earlier configure would otherwise shift the first view.
    setDefaults();
    m_lastSentTarget = Vec3{};
    m_lastSentDistance = m_lastSentYaw = m_lastSentPitch = m_lastSentRoll = 0.0;
    m_pendingFlags = 0;
    m_pendingPan = {};
    m_pendingTurn = {};
    m_panSum = {};
    m_inertiaVelocity = {};
    m_inertiaActive = false;
    m_groundHeight = m_targetGroundHeight = 0.0;
    m_groundAnimating = false;
    m_positionSet = false;
    std::fill(std::begin(m_seen), std::end(m_seen), false);
    // The first view looks straight down (pitch 0), below the gesture limit that applies
    // from here on.
    m_minPitch = 0.0;
    placeCamera(0.0, 0.0, 30000000.0, 0.0, 0.0, 0.0);
    m_minPitch = 0.00017453292519943296;
}

void Map3DInputLayer::releaseResources()
{
    Foundation::SharedPtr<Animation::AnimationStatus>* statuses[] = {&m_positionStatus, &m_rotationStatus,
                                                                    &m_groundStatus, &m_splineStatus};
    for (auto* status : statuses) {
        if (*status)
            Animation::AnimationList::instance().stop(*status);
    }
}

void Map3DInputLayer::onLayerAdded(Compositing::IBaseLayer* layer)
{
    // The latest layer that offers the service wins. The layer pointer is kept beside it, so that
    // removal can compare plain layer pointers without another cast.
    if (auto* service = dynamic_cast<Services::ICurrentLODService*>(layer)) {
        m_lodService = service;
        m_lodLayer = layer;
    }
}

void Map3DInputLayer::onLayerRemoved(Compositing::IBaseLayer* layer)
{
    if (layer && layer == m_lodLayer) {
        // The service pointer is not owned and must be dropped with its layer: the camera messages
        // call through it whenever it is set.
        m_lodService = nullptr;
        m_lodLayer = nullptr;
    }
}

// ---- Helpers ----

int32_t Map3DInputLayer::ownerId() const
{
    Compositing::Composite* composite = getComposite();
    return composite ? composite->getId() : -1;
}

bool Map3DInputLayer::isGeocentric() const
{
    Compositing::Composite* composite = getComposite();
    return composite && composite->isGeocentric();
}

void Map3DInputLayer::stopStatus(const Foundation::SharedPtr<Animation::AnimationStatus>& status)
{
    if (status)
        Animation::AnimationList::instance().stop(status);
}

// ---- Camera primitives ----

void Map3DInputLayer::placeCamera(double longitude, double latitude, double distance, double yaw, double pitch,
                                  double roll)
{
    // Sets an absolute pose. The eye is first put straight above the target with all angles at 0,
    // then rotateCamera turns it by the full angles. The target's height is the current ground
    // height, so a ground animation takes effect the next time the camera is placed.
    m_geoTarget[0] = longitude;
    m_geoTarget[1] = latitude;
    m_geoTarget[2] = m_groundHeight;
    // Must run before m_target changes, because the clamp measures from the old target to give a
    // running glide its new direction.
    clampToBoundingBox(m_geoTarget);
    m_target = fromLatLon(m_geoTarget);
    m_distance = distance;
    const Vec3 u = upAt(m_target);
    // The side vector comes from a cross product with the Z axis, which vanishes where up is
    // itself Z, as on a flat map or at the north pole; Y is used there. With up (1, 0, 0) the side
    // becomes (0, -1, 0) and the camera's up (0, 0, 1), which is north. With up (0, 0, 1) they are
    // (-1, 0, 0) and (0, 1, 0).
    const Vec3 reference = Foundation::length(u - Vec3{0.0, 0.0, 1.0}) < 1.1920928955078125e-07 ? Vec3{0.0, 1.0, 0.0}
                                                                                                  : Vec3{0.0, 0.0, 1.0};
    m_side = safeNormalize(Foundation::cross(u, reference));
    m_cameraUp = safeNormalize(Foundation::cross(m_side, u));
    m_referenceSide = m_side;
    m_referenceNorth = m_cameraUp;
    m_eye = m_target + u * distance;
    // rotateCamera adds to these angles and limits the sums, so they must be 0 for its arguments
    // to count as absolute angles.
    m_yaw = m_pitch = m_roll = 0.0;
    rotateCamera(yaw, pitch, roll);
    if (Compositing::Composite* composite = getComposite())
        composite->requestRedraw();
    m_moved = true;
}

// Turns the camera around the target by steps, not to absolute angles. The eye and the side vector
// take the combined turn, while the reference side takes the yaw alone, so that panning keeps a
// heading free of pitch and roll.
void Map3DInputLayer::rotateCamera(double dYaw, double dPitch, double dRoll)
{
    const Vec3 n = safeNormalize(upAt(m_target));
    const Quaternion qYaw = Quaternion::about(n, -dYaw);
    m_yaw += dYaw;
    // Removes whole turns and keeps the sign, so the yaw stays between -2 pi and 2 pi. A yaw of
    // 7.0 becomes 0.717 and one of -7.0 becomes -0.717.
    const double turns = m_yaw / (2.0 * kPi);
    m_yaw = 2.0 * kPi * (turns - std::trunc(turns));
    // The step is shortened before its quaternion is built, so m_pitch and the real position of
    // the eye stay in agreement. At 50 degrees with a limit of 60, a step of 20 turns the camera
    // by 10.
    if (m_pitch + dPitch > m_maxPitch)
        dPitch = m_maxPitch - m_pitch;
    else if (m_pitch + dPitch < m_minPitch)
        dPitch = m_minPitch - m_pitch;
    const Quaternion qPitch = Quaternion::about(safeNormalize(m_side), -dPitch);
    m_pitch += dPitch;
    Quaternion q = qYaw * qPitch;
    if (m_roll + dRoll > m_maxRoll)
        dRoll = m_maxRoll - m_roll;
    else if (m_roll + dRoll < m_minRoll)
        dRoll = m_minRoll - m_roll;
    const Quaternion qRoll = Quaternion::about(Vec3{1.0, 0.0, 0.0}, -dRoll);
    m_roll += dRoll;
    q = q * qRoll;
    m_eye = m_target + q.apply(m_eye - m_target);
    m_side = q.apply(m_side);
    m_referenceSide = qYaw.apply(m_referenceSide);
    updateOrientation();
}

// Derives the two dependent vectors again after the eye, target or side vector has moved, so those
// must be up to date first. The reference north is left unnormalized here; pan normalizes it when
// it uses it.
void Map3DInputLayer::updateOrientation()
{
    m_referenceNorth = Foundation::cross(m_referenceSide, upAt(m_eye));
    m_cameraUp = safeNormalize(Foundation::cross(m_side, safeNormalize(m_eye - m_target)));
}

// Moves eye and target together, so distance and angles carry over. Only the world-space vectors
// change; m_geoTarget is left as it was.
void Map3DInputLayer::pan(double dx, double dy)
{
    if (isGeocentric()) {
        const double r = Foundation::length(m_target);
        if (r <= 0.0)
            return;
        // On the globe a shift becomes a rotation about the earth's centre, with angle equal to
        // distance over radius: 6378 metres at a radius of 6378137 is about 0.001 radian. The test
        // above keeps a target at the centre from dividing by 0.
        const Quaternion q = Quaternion::about(safeNormalize(m_referenceNorth), dx / r) *
                             Quaternion::about(safeNormalize(m_referenceSide), dy / r);
        m_side = q.apply(m_side);
        m_referenceSide = q.apply(m_referenceSide);
        m_eye = q.apply(m_eye);
        m_target = q.apply(m_target);
    } else {
        // On a flat map the shift is given along the screen's axes and is turned by the current
        // heading before it is added, so a drag follows the finger in a rotated view too.
        const Vec3 move = Quaternion::about(safeNormalize(upAt(m_target)), -frameHeading()).apply(Vec3{dx, dy, 0.0});
        m_eye = m_eye + move;
        m_target = m_target + move;
    }
    updateOrientation();
}

// Takes the heading from the up vector of the composite's camera, not from m_cameraUp. Without a
// composite the heading counts as 0.
double Map3DInputLayer::frameHeading() const
{
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return 0.0;
    const Platform::Vector3& up = composite->getCamera().up;
    const double direction[3] = {up.x, up.y, up.z};
    double angles[3] = {0.0, 0.0, 0.0};
    Foundation::directionToYawPitch(direction, angles);
    return angles[0];
}

void Map3DInputLayer::clampToBoundingBox(double geo[3])
{
    // A place inside the box, edges included, leaves both the coordinates and the glide untouched.
    if (geo[0] >= m_box[0] && geo[0] <= m_box[2] && geo[1] >= m_box[1] && geo[1] <= m_box[3])
        return;
    geo[0] = std::min(std::max(geo[0], m_box[0]), m_box[2]);
    geo[1] = std::min(std::max(geo[1], m_box[1]), m_box[3]);
    // The speed of a running glide. With no glide, moving the coordinates onto the box is all
    // there is to do.
    const double s = std::hypot(m_inertiaVelocity.x, m_inertiaVelocity.y);
    if (s == 0.0)
        return;
    // m_target is still the old target here, so d points from where the camera is to the allowed
    // place. It is then turned into the heading's frame, in which the glide velocity is held.
    Vec3 d = fromLatLon(geo) - m_target;
    d = Quaternion::about(safeNormalize(upAt(m_target)), frameHeading()).apply(d);
    const double length = Foundation::length(d);
    // A target already on the clamped point has nowhere to slide: the glide stops.
    if (!(length > 0.0) || !std::isfinite(length)) {
        m_inertiaVelocity = {};
        return;
    }
    // The glide is steered towards the allowed place at up to 0.4 of its speed: a velocity of (3,
    // 4) has speed 5 and goes on at 2 or less. It is less when part of d points along z, which is
    // dropped.
    m_inertiaVelocity = {d.x * (0.4 * s / length), d.y * (0.4 * s / length)};
}

double Map3DInputLayer::pixelSizeAtTarget() const
{
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return 0.0;
    const Platform::Camera& camera = composite->getCamera();
    // An orthographic view has the same scale at any depth, so the diagonal of the view is divided
    // by the diagonal of the viewport: a view of 3000 by 4000 units on 300 by 400 pixels gives 10.
    // A perspective view scales with the distance from the eye to the target instead.
    if (camera.isOrthographic()) {
        const double viewport = std::hypot(double(camera.viewportWidth), double(camera.viewportHeight));
        return viewport > 0.0 ? std::hypot(camera.orthoSize[0], camera.orthoSize[1]) / viewport : 0.0;
    }
    return Foundation::length(camera.eye - m_target) * camera.pixelSize;
}

bool Map3DInputLayer::castScreenRay(double x, double y, bool visibleOnly, Vec3& hit, Vec3& normal, double& distance)
{
    // Takes x and y relative to the viewport's origin, so callers holding host coordinates
    // subtract that origin first. The three outputs are written only when the ray hits.
    Compositing::HeightSamplingRegistry* registry = getHeightSamplingRegistry();
    Compositing::Composite* composite = getComposite();
    if (!registry || !composite || registry->serviceCount() == 0)
        return false;
    const Platform::Camera& camera = composite->getCamera();
    // The depth merely picks a point on the ray through the pixel. Only the direction from the eye
    // to it is used, so its distance does not matter.
    Platform::Vector3 p{x, y, 0.9};
    camera.unproject(p);
    const Vec3 direction = safeNormalize(p - camera.eye);
    Services::RayHit ray;
    if (!registry->intersectRay(camera.eye, direction, ray, m_samplerMask, visibleOnly) || !ray.hit)
        return false;
    hit = ray.point;
    normal = ray.normal;
    distance = Foundation::length(hit - camera.eye);
    return true;
}

void Map3DInputLayer::visibleArea(Json::Value& options)
{
    double area[4] = {kFloatMax, kFloatMax, -kFloatMax, -kFloatMax}; // min lat, min lon, max lat, max lon
    bool fromCorners = false;
    // Corner rays are cast only with a pitch below 30 degrees and a distance under one equatorial
    // radius. Beyond that a corner easily looks past the horizon, and the estimate from distance
    // is used.
    if (m_pitch < 0.5235987755982988 && m_distance < 6378137.0) {
        Compositing::Composite* composite = getComposite();
        const double w = composite ? composite->getViewportWidth() : 0.0;
        const double h = composite ? composite->getViewportHeight() : 0.0;
        const double vx = m_viewportX, vy = m_viewportY;
        const double corners[4][2] = {{-vx, h - vy}, {w - vx, h - vy}, {-vx, -vy}, {w - vx, -vy}};
        fromCorners = true;
        for (const auto& corner : corners) {
            Vec3 hit, normal;
            double distance = 0.0;
            // One missed corner discards the others, since an area made from the remaining ones
            // would be too small. The estimate below overwrites all four values, so nothing of the
            // partial result survives.
            if (!castScreenRay(corner[0], corner[1], false, hit, normal, distance)) {
                fromCorners = false;
                break;
            }
            double geo[3];
            toLatLon(hit, geo);
            area[0] = std::min(area[0], geo[1]);
            area[1] = std::min(area[1], geo[0]);
            area[2] = std::max(area[2], geo[1]);
            area[3] = std::max(area[3], geo[0]);
        }
    }
    if (!fromCorners) {
        const double a = 6378137.0, b = 6356752.314245;
        const double phi = m_geoTarget[1] * kPi / 180.0;
        const double lambda = m_geoTarget[0] * kPi / 180.0;
        const double c = std::cos(phi), s = std::sin(phi);
        // The radius of the WGS 84 ellipsoid at this latitude, with the squared half axes written
        // out. It gives 6378137 at the equator and about 6356752 at the poles.
        const double r = std::sqrt((std::pow(40680631590769.0 * c, 2) + std::pow(40408299984659.16 * s, 2)) /
                                   (std::pow(a * c, 2) + std::pow(b * s, 2)));
        // The camera's distance doubles as the reach of the view to each side, capped at one
        // equatorial radius. At the equator that cap is one radian, so the latitudes run to about
        // 57.3 degrees on either side.
        const double span = std::min(m_distance, 6378137.0);
        const double toDegrees = 180.0 / kPi;
        area[0] = std::max(-90.0, (phi - span / r) * toDegrees);
        area[2] = std::min(90.0, (phi + span / r) * toDegrees);
        // Circles of latitude shrink with the cosine, so the same reach spans more degrees of
        // longitude: twice as many at latitude 60. Near a pole the quotient grows very large and
        // the limits of -180 and 180 take over.
        area[1] = std::max(-180.0, (lambda - span / (r * c)) * toDegrees);
        area[3] = std::min(180.0, (lambda + span / (r * c)) * toDegrees);
    }
    options["aabb-min-latitude"] = area[0];
    options["aabb-max-latitude"] = area[2];
    options["aabb-min-longitude"] = area[1];
    options["aabb-max-longitude"] = area[3];
}

void Map3DInputLayer::buildCameraPositionChange()
{
    // The message is built afresh each time, so a member such as "current-max-lod" does not linger
    // after the service has gone. getDisplayBoundingBox reads the result without sending it.
    m_cameraMessage = Json::Value(Json::objectValue);
    m_cameraMessage["action"] = "cameraPositionChange";
    Json::Value& options = m_cameraMessage["options"];
    options = Json::Value(Json::objectValue);
    options["longitude"] = m_geoTarget[0];
    options["latitude"] = m_geoTarget[1];
    options["height"] = m_distance;
    options["yaw"] = m_yaw * 180.0 / kPi;
    options["pitch"] = m_pitch * 180.0 / kPi;
    options["roll"] = m_roll * 180.0 / kPi;
    options["target-zoom"] = pixelSizeAtTarget();
    if (m_lodService)
        options["current-max-lod"] = m_lodService->getCurrentLOD();
    visibleArea(options);
}

void Map3DInputLayer::recordCameraMessage()
{
    m_lastSentTarget = m_target;
    m_lastSentDistance = m_distance;
    m_lastSentYaw = m_yaw;
    m_lastSentPitch = m_pitch;
    m_lastSentRoll = m_roll;
}

void Map3DInputLayer::sendCameraMessage()
{
    buildCameraPositionChange();
    // Recorded right after building, while the fields still hold the values that went into the
    // message.
    recordCameraMessage();
    if (Compositing::Composite* composite = getComposite())
        composite->sendCallback(m_cameraMessage);
}

void Map3DInputLayer::beginPan()
{
    // An overlapping pan is only counted. For the first one the host gets the started message and
    // then the position it starts from.
    if (m_panNotifier.count() != 0) {
        m_panNotifier.begin();
        return;
    }
    m_panNotifier.begin();
    sendCameraMessage();
}

void Map3DInputLayer::endPan()
{
    // The final position follows the finished message, and only when the last of the overlapping
    // pans ends.
    if (m_panNotifier.end())
        sendCameraMessage();
    m_moved = true;
}

void Map3DInputLayer::animateGroundHeight(double height, int64_t timeMs)
{
    // The old animation writes m_groundHeight too, so it is stopped before the height is read as
    // the new starting value. The new one therefore continues from wherever the ground stood at
    // that moment.
    stopStatus(m_groundStatus);
    m_groundAnimating = false;
    if (m_groundHeight != height) {
        // With a time of 0 or less the height jumps at once, and a height equal to the current one
        // starts nothing.
        if (timeMs > 0) {
            Foundation::SharedPtr<Animation::IInterpolator> interpolator(
                new Animation::SinInterpolator<double>(ownerId(), m_groundHeight, height, &m_groundHeight));
            Animation::AnimationList::instance().add(timeMs, interpolator, m_groundStatus);
            m_groundAnimating = true;
        } else {
            m_groundHeight = height;
        }
    }
    m_moved = false;
}

void Map3DInputLayer::applySplinePose()
{
    // The position vector carries longitude, latitude and distance; the orientation vector carries
    // yaw, pitch and roll in radians.
    placeCamera(m_splinePosition.x, m_splinePosition.y, m_splinePosition.z, m_splineOrientation.x,
                m_splineOrientation.y, m_splineOrientation.z);
}

// ---- Commands ----

bool Map3DInputLayer::setPosition(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    // Reads the goal, fills what is missing from the current pose, then either places the camera
    // at once or starts animations under m_positionStatus. Running moves are stopped before the
    // parameters are checked, so a refused call still leaves the camera standing where it was.
    Compositing::ParameterReader reader(params, answer, prototypeOf("setPosition"));
    stopStatus(m_rotationStatus);
    stopStatus(m_positionStatus);
    m_jump = {};
    double current[3];
    toLatLon(m_target, current);

    double longitude = current[0];
    double latitude = current[1];
    // World coordinates are used only when both x and y are present. Otherwise a missing latitude
    // or longitude keeps its current value.
    const bool worldForm = params.isObject() && params.isMember("x") && params.isMember("y");
    if (worldForm) {
        double world[3] = {0.0, 0.0, 0.0};
        if (!reader.mandatory("x", world[0]) || !reader.mandatory("y", world[1]))
            return false;
        reader.optional("z", world[2], 0.0);
        double geo[3];
        toLatLon(Vec3{world[0], world[1], world[2]}, geo);
        longitude = geo[0];
        latitude = geo[1];
    } else {
        reader.optional("latitude", latitude, current[1]);
        reader.optional("longitude", longitude, current[0]);
        // Written as a negated range test so that NaN is refused as well: each comparison with it
        // is false.
        if (!(longitude >= -360.0 && longitude <= 360.0 && latitude >= -90.0 && latitude <= 90.0)) {
            std::ostringstream text;
            text << "bad input... lat " << latitude << ", long " << longitude << "\n";
            reader.error(text.str());
            return false;
        }
    }

    // A glide would go on moving the target under the new position. It is ended through endPan, so
    // the count of open pans falls and the host can get its finished message.
    if (m_inertiaActive) {
        m_inertiaVelocity = {};
        m_inertiaActive = false;
        endPan();
    }

    double yaw = m_yaw;
    bool followDirection = false;
    // A numeric yaw fixes the final heading. "follow-direction" is read only without one, as the
    // two would compete for the same angle.
    if (isFiniteNumber(params, "yaw")) {
        yaw = params["yaw"].asDouble() * kPi / 180.0;
    } else {
        double ignored = 0.0;
        reader.inPlace("yaw", ignored); // the type warning of a yaw that is not a number
        followDirection = looseBool(params, "follow-direction", false);
    }
    const bool jump = looseBool(params, "use-jump-animation", true);
    bool linear = false;
    reader.optional("use-linear-interpolation", linear, false);
    // The pitch limits are set by separate configure keys and may arrive in either order. The
    // upper bound used below is never under the lower one, which std::clamp requires.
    double pitch = looseDouble(params, "pitch", m_pitch * 180.0 / kPi) * kPi / 180.0;
    // The camera cannot tilt past the layer's limits: the pitch used is answered and warned of,
    // so a caller never takes the clamped view for the one it asked for.
    const double usedPitch = std::clamp(pitch, m_minPitch, std::max(m_minPitch, m_maxPitch));
    // The lower limit lies a hundredth of a degree off straight down, which a pitch of 0 means.
    if (std::fabs(usedPitch - pitch) > 1e-3) {
        char text[160];
        std::snprintf(text, sizeof text, "\"pitch\" %.6g is outside %.6g to %.6g degrees: %.6g is used.",
                      pitch * 180.0 / kPi, m_minPitch * 180.0 / kPi, m_maxPitch * 180.0 / kPi,
                      usedPitch * 180.0 / kPi);
        Compositing::answerMembers(answer)["pitch"] = usedPitch * 180.0 / kPi;
        reader.warn(text);
    }
    // With the default limits a requested 75 degrees goes on as 60, with a warning and the used
    // value in the answer. A requested 0 becomes 0.01 degrees silently, as the gap of about
    // 0.00017 radian lies under the 0.001 threshold.
    pitch = usedPitch;
    double height = looseDouble(params, "height", m_distance);
    const double roll = looseDouble(params, "roll", m_roll * 180.0 / kPi) * kPi / 180.0;
    const int64_t time = looseTime(params, "time", 0);
    // Too large a height keeps the current distance and does not fail the command; the rest of the
    // position still applies.
    if (std::fabs(height) > kMaxHeight) {
        reader.warn("ignoring \"height\": it must lie below 1e9.");
        height = m_distance;
    }
    // A distance of 0 or less has no view (the projection would be infinite).
    if (!(height > 0.0))
        height = m_minHeight;

    // Shifts the goal by one turn so that the animation takes the short way round. From 350 to 10
    // degrees the difference is 340, so the goal becomes 370 and the camera turns by 20.
    if (m_yaw - yaw > kPi)
        yaw += 2.0 * kPi;
    else if (m_yaw - yaw < -kPi)
        yaw -= 2.0 * kPi;

    if (time > 0) {
        Animation::AnimationList& list = Animation::AnimationList::instance();
        const int32_t owner = ownerId();
        auto animate = [&](double* target, double from, double to) {
            *target = from;
            Foundation::SharedPtr<Animation::IInterpolator> interpolator;
            if (linear)
                interpolator.reset(new Animation::LinearInterpolator<double>(owner, from, to, target));
            else
                interpolator.reset(new Animation::SinInterpolator<double>(owner, from, to, target));
            list.add(time, interpolator, m_positionStatus);
        };
        // Latitude and longitude run as two animations of their own in both modes. The remaining
        // four values either follow the jump's spline as one vector or get one animation each.
        animate(&m_animLatitude, current[1], latitude);
        animate(&m_animLongitude, current[0], longitude);
        if (jump) {
            startJump(current, longitude, latitude, yaw, pitch, height, roll, followDirection, time);
        } else {
            animate(&m_animYaw, m_yaw, yaw);
            animate(&m_animPitch, m_pitch, pitch);
            animate(&m_animDistance, m_distance, height);
            animate(&m_animRoll, m_roll, roll);
        }
        m_positionAnimating = true;
    } else {
        // Immediate placing raises the height to the layer's minimum. The clamping of pitch and
        // roll happens inside placeCamera.
        placeCamera(longitude, latitude, std::max(height, m_minHeight), yaw, pitch, roll);
        m_positionAnimating = false;
    }
    m_positionSet = true;
    return true;
}

// Plans a flight whose height rises and falls again. A spline through four poses drives yaw,
// pitch, distance and roll together, while setPosition animates latitude and longitude beside it
// with the same time and status, so both end together.
void Map3DInputLayer::startJump(const double current[3], double longitude, double latitude, double yaw, double pitch,
                                double height, double roll, bool followDirection, int64_t time)
{
    const double d = std::sqrt(std::pow(mercatorX(longitude) - mercatorX(current[0]), 2) +
                               std::pow(mercatorY(latitude) - mercatorY(current[1]), 2) +
                               std::pow(current[2] - height, 2));
    double eyeGeo[3];
    toLatLon(m_eye, eyeGeo);
    // The straight distance less the change of height, which leaves about the sideways part of the
    // move. A purely vertical move leaves little or nothing, and so gets no peak.
    const double j = d - std::fabs(height - eyeGeo[2]);
    const double peak = j > 0.0 ? 1.5 * j : 0.0;

    const double phi1 = current[1] * kPi / 180.0, phi2 = latitude * kPi / 180.0;
    const double dLambda = (longitude - current[0]) * kPi / 180.0;
    // The compass bearing at the start of the great circle to the goal, measured from north
    // towards east. It is then shifted by a turn if needed, so the camera swings the short way
    // onto it.
    double bearing = std::atan2(std::sin(dLambda) * std::cos(phi2),
                                std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda));
    if (m_yaw - bearing > kPi)
        bearing += 2.0 * kPi;
    else if (m_yaw - bearing < -kPi)
        bearing -= 2.0 * kPi;

    using V4 = Foundation::Vector4<double>;
    // The members hold yaw, pitch, distance and roll in that order. m_jump gets the starting pose
    // right away, so it is valid before the list applies the spline for the first time.
    const V4 p0{m_yaw, m_pitch, m_distance, m_roll};
    m_jump = p0;
    // For a goal height of 100000 a peak of 300000 is a short hop, as 200000 is under 400000. For
    // a goal height of 1000 a peak of 1498500 is a long one.
    const bool shortHop = peak - height < 4.0 * height;
    // A short hop passes halfway in height and already holds the goal's angles. A long one flies
    // at the peak, looks almost straight down, faces along the bearing and has no roll.
    const V4 p1 = shortHop ? V4{yaw, pitch, (height + m_distance) / 2.0, roll} : V4{bearing, m_minPitch, peak, 0.0};
    // Brings the camera near its final height before the last stretch. With a goal of 1000 and a
    // peak of 1498500 this pose lies at 150750.
    const V4 p2{p1.x, p1.y, 0.9 * height + 0.1 * p1.z, p1.w};
    // Keeping the flight's bearing as the final yaw applies to long hops only, since a short hop
    // never turned onto it.
    const V4 p3{!shortHop && followDirection ? bearing : yaw, pitch, height, roll};
    Foundation::SharedPtr<Animation::IInterpolator> spline(
        new Animation::SplineInterpolator<V4>(ownerId(), std::vector<V4>{p0, p1, p2, p3}, &m_jump, 4, false));
    Animation::AnimationList::instance().add(time, spline, m_positionStatus);
}

bool Map3DInputLayer::getPosition(const Json::Value&, Json::Value& answer, Json::Value&)
{
    // A hidden layer refuses the query and leaves the answer untouched.
    if (!m_visible)
        return false;
    Json::Value& out = Compositing::answerMembers(answer);
    out["longitude"] = m_geoTarget[0];
    out["latitude"] = m_geoTarget[1];
    out["height"] = m_distance;
    Json::Value position(Json::objectValue);
    if (Compositing::Composite* composite = getComposite()) {
        // The world position is the target of the composite's camera, whereas the angles and
        // coordinates around it come from this layer's own state.
        const Platform::Vector3& target = composite->getCamera().target;
        position["x"] = target.x;
        position["y"] = target.y;
        position["z"] = target.z;
    }
    out["position"] = position;
    out["yaw"] = m_yaw * 180.0 / kPi;
    out["pitch"] = m_pitch * 180.0 / kPi;
    out["roll"] = m_roll * 180.0 / kPi;
    out["target-zoom"] = pixelSizeAtTarget();
    out["type"] = getTypeName();
    if (m_lodService)
        out["current-max-lod"] = m_lodService->getCurrentLOD();
    return true;
}

bool Map3DInputLayer::getDisplayBoundingBox(const Json::Value&, Json::Value& answer, Json::Value&)
{
    // Builds the message without sending or recording it. The caller gets its whole options
    // object, so position and angles come along with the box.
    buildCameraPositionChange();
    Compositing::answerMembers(answer) = m_cameraMessage["options"];
    return true;
}

bool Map3DInputLayer::startRotateAround(const Json::Value& params, Json::Value&, Json::Value&)
{
    const int64_t time = looseTime(params, "time", 1000);
    const double rotation = looseDouble(params, "rotation", 360.0);
    stopStatus(m_positionStatus);
    // The start is written before the animation is added, so m_animYaw does not show a stale
    // angle. The goal is not wrapped: a rotation of 360 degrees ends 2 pi further on and gives one
    // full turn, and a negative one turns the other way.
    m_animYaw = m_yaw;
    Foundation::SharedPtr<Animation::IInterpolator> interpolator(new Animation::LinearInterpolator<double>(
        ownerId(), m_yaw, m_yaw + rotation * kPi / 180.0, &m_animYaw));
    Animation::AnimationList::instance().add(time, interpolator, m_rotationStatus);
    return true;
}

bool Map3DInputLayer::getPositionForScreenCoordinate(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("getPositionForScreenCoordinate"));
    double x = 0.0, y = 0.0;
    if (!reader.mandatory("x", x) || !reader.mandatory("y", y))
        return false;
    bool onlyVisible = true;
    reader.optional("only-visible", onlyVisible, true);
    std::string projectionName;
    reader.optional("projection", projectionName, std::string());
    Compositing::HeightSamplingRegistry* registry = getHeightSamplingRegistry();
    if (!registry || registry->serviceCount() == 0)
        return false;
    Vec3 hit, normal;
    double distance = 0.0;
    // The host counts pixels from its own origin, so the viewport's origin is taken off first.
    if (!castScreenRay(x - m_viewportX, y - m_viewportY, onlyVisible, hit, normal, distance))
        return false;
    const Vec3 n = safeNormalize(normal);
    // The point is lifted 0.1 along the normal, which keeps it just off the surface it was found
    // on. The distance answered still belongs to the unlifted hit.
    Vec3 p = hit + n * 0.1;
    double geo[3];
    // The geographic coordinates must be taken first, because toNamedProjection may rewrite p in
    // the requested projection.
    toLatLon(p, geo);
    if (!toNamedProjection(projectionName, p))
        return false;
    answerSurfaceHit(answer, p, geo, n, distance);
    return true;
}

bool Map3DInputLayer::setDisplayBoundingBox(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    // Turns the box into a position that shows all of it and hands that to setPosition, which does
    // the placing or animating.
    Compositing::ParameterReader reader(params, answer, prototypeOf("setDisplayBoundingBox"));
    double minLon = 0.0, minLat = 0.0, maxLon = 0.0, maxLat = 0.0;
    if (!reader.mandatory("aabb-min-longitude", minLon) || !reader.mandatory("aabb-min-latitude", minLat) ||
        !reader.mandatory("aabb-max-longitude", maxLon) || !reader.mandatory("aabb-max-latitude", maxLat))
        return false;
    uint64_t time = 0;
    reader.optional("time", time, uint64_t(0));
    bool jump = true;
    reader.optional("use-jump-animation", jump, true);
    if (maxLon - minLon > 180.0 || maxLat - minLat > 180.0)
        return false;
    const double midLon = (minLon + maxLon) / 2.0, midLat = (minLat + maxLat) / 2.0;
    // The midpoints of the four edges, south, north, west and east, measure the box's height and
    // width as straight lines in world space.
    const double geoA[3] = {midLon, minLat, 0.0}, geoB[3] = {midLon, maxLat, 0.0};
    const double geoC[3] = {minLon, midLat, 0.0}, geoE[3] = {maxLon, midLat, 0.0};
    const Vec3 a = fromLatLon(geoA), b = fromLatLon(geoB), c = fromLatLon(geoC), e = fromLatLon(geoE);
    double centre[3];
    toLatLon((a + b) * 0.5, centre);
    double verticalFov = m_fieldOfView, horizontalFov = m_fieldOfView;
    if (Compositing::Composite* composite = getComposite()) {
        verticalFov = composite->getCamera().fieldOfView;
        horizontalFov = composite->getCamera().horizontalFieldOfView;
    }
    // Half the extent over the tangent of half the field of view gives the distance at which it
    // just fits; pi / 360 halves the angle and converts it to radians. At 50 degrees an extent of
    // 100 km needs about 107 km. The height of the chord's midpoint is added, which on a globe
    // lies below the surface and is negative.
    const double d1 = Foundation::length(b - a) / 2.0 / std::tan(verticalFov * kPi / 360.0) + centre[2];
    const double d2 = Foundation::length(e - c) / 2.0 / std::tan(horizontalFov * kPi / 360.0) + centre[2];
    // The largest of the minimum height and the two distances is used, so both directions of the
    // box fit.
    double height = m_minHeight;
    if (d1 > height)
        height = d1;
    if (d2 > height)
        height = d2;
    Json::Value position(Json::objectValue);
    position["latitude"] = centre[1];
    position["longitude"] = centre[0];
    position["height"] = height;
    position["pitch"] = m_minPitch * 180.0 / kPi;
    position["yaw"] = 0.0;
    position["roll"] = 0.0;
    position["use-jump-animation"] = jump;
    // A time of 0 is left out, and setPosition then places the camera at once.
    if (time > 0)
        position["time"] = Json::UInt64(time);
    // setPosition writes its answer and warnings here, so they do not mix with the answer of this
    // command.
    Json::Value fresh;
    setPosition(position, fresh, results);
    if (Compositing::Composite* composite = getComposite())
        composite->requestRedraw();
    return true;
}

bool Map3DInputLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    // The base layer reads its settings first, and its refusal ends the command before anything
    // here changes. The new limits do not move the camera; they apply the next time it is placed
    // or turned.
    if (!BaseMapInputLayer::configure(params, answer, results))
        return false;
    Compositing::ParameterReader reader(params, answer, prototypeOf("configure"));
    if (!params.isObject())
        return true;
    auto positive = [&](const char* key, double& out, double upper, const char* bound) {
        // Works on a copy, so a refused value leaves the setting as it was. A missing key leaves
        // the copy unchanged and ends here without a warning; NaN fails both comparisons below and
        // is warned of.
        double value = out;
        reader.inPlace(key, value);
        if (value == out)
            return;
        if (value > 0.0 && value < upper)
            out = value;
        else
            reader.warn(std::string("ignoring \"") + key + "\": it must lie above 0 and below " + bound + ".");
    };
    positive("min-height", m_minHeight, kMaxHeight, "1e9");
    // Pitch limits come in degrees and are kept in radians.
    auto angle = [&](const char* key, double& out) {
        double degrees = out * 180.0 / kPi;
        // A limit that was not given must not be written back, as the trip through degrees could
        // change its last digits.
        const double before = degrees;
        reader.inPlace(key, degrees);
        if (degrees != before && std::isfinite(degrees))
            out = degrees * kPi / 180.0;
    };
    angle("max-pitch", m_maxPitch);
    angle("min-pitch", m_minPitch);
    reader.inPlace("yaw-input-factor", m_yawInputFactor);
    reader.inPlace("pitch-input-factor", m_pitchInputFactor);
    reader.inPlace("height-offset", m_heightOffset);
    reader.inPlace("follow-ground", m_followGround);
    std::string sampler;
    reader.inPlace("height-sampler", sampler);
    // Any other text, like a missing key, leaves the current mask in place.
    if (sampler == "terrain")
        m_samplerMask = 1;
    else if (sampler == "all")
        m_samplerMask = 3;

    // The box is rebuilt on every configure: a missing corner lifts that side's limit.
    auto corner = [&](const char* lonKey, const char* latKey, double fallback, double out[2]) {
        // A corner counts only with both of its coordinates; one alone is ignored and that side
        // stays open.
        if (isFiniteNumber(params, lonKey) && isFiniteNumber(params, latKey)) {
            out[0] = params[lonKey].asDouble();
            out[1] = params[latKey].asDouble();
        } else {
            out[0] = out[1] = fallback;
        }
    };
    double low[2], high[2];
    corner("aabb-min-longitude", "aabb-min-latitude", -kLargest, low);
    corner("aabb-max-longitude", "aabb-max-latitude", kLargest, high);
    // Sorted per axis, so swapped corners still give a proper box: (10, 50) and (5, 40) become 5
    // to 10 in longitude and 40 to 50 in latitude. The order in m_box is the one
    // clampToBoundingBox reads.
    m_box[0] = std::min(low[0], high[0]);
    m_box[1] = std::min(low[1], high[1]);
    m_box[2] = std::max(low[0], high[0]);
    m_box[3] = std::max(low[1], high[1]);

    reader.inPlace("double-tap-zoom", m_doubleTapZoom);
    double factor = m_doubleTapFactor;
    reader.inPlace("double-tap-factor", factor);
    // A factor of 0 or less would zoom to an infinite or negative height.
    m_doubleTapFactor = factor > 0.0 && std::isfinite(factor) ? factor : 5.0;
    reader.inPlace("double-tap-time", m_doubleTapTime);
    positive("field-of-view", m_fieldOfView, 180.0, "180");
    return true;
}

bool Map3DInputLayer::setGroundHeight(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("setGroundHeight"));
    double height = 0.0;
    if (!reader.mandatory("ground-height", height))
        return false;
    // Refused outright and not clamped: the ground height feeds the target of the camera, so a
    // wrong value would move the whole view.
    if (std::fabs(height) > kMaxHeight) {
        reader.error("\"ground-height\" must lie between -1e9 and 1e9.");
        return false;
    }
    int32_t time = 500;
    reader.optional("time", time, 500);
    // A time of 0 or less sets the height at once; without the parameter the move takes half a
    // second.
    animateGroundHeight(height, time);
    return true;
}

bool Map3DInputLayer::getScreenCoordinateForPosition(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("getScreenCoordinateForPosition"));
    Vec3 world;
    if (!readQueriedPlace(params, reader, world))
        return false;
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return false;
    // The projection uses the composite's camera, so the answer fits the view that camera
    // currently holds. That is why the command fails without a composite.
    answerScreenCoordinate(composite->getCamera(), world, answer);
    return true;
}

bool Map3DInputLayer::setAnimation(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("setAnimation"));
    bool relative = false, fromCurrent = true, traveling = false;
    reader.optional("relative-coords", relative, false);
    reader.optional("from-current", fromCurrent, true);
    reader.optional("traveling-direction", traveling, false);
    uint64_t time = 5000;
    reader.optional("time", time, uint64_t(5000));

    // Positions are longitude, latitude and distance, orientations are radians: the same layout
    // applySplinePose reads back.
    const Vec3 currentPosition{m_geoTarget[0], m_geoTarget[1], m_distance};
    const Vec3 currentOrientation{m_yaw, m_pitch, m_roll};
    // A null value for the two references to bind to when the parameters are no object. Reading a
    // missing key of a const object also gives null, so the array tests below cover both cases.
    const Json::Value none;
    const Json::Value& points = params.isObject() ? params["points"] : none;
    const Json::Value& orientation = params.isObject() ? params["orientation"] : none;

    std::vector<Vec3> positions;
    if (fromCurrent)
        positions.push_back(currentPosition);
    if (points.isArray()) {
        for (const Json::Value& point : points) {
            Vec3 p{looseDouble(point, "longitude", 0.0), looseDouble(point, "latitude", 0.0),
                   looseDouble(point, "height", 0.0)};
            // Relative points are each offset from the pose at the time of the call, not from the
            // point before them.
            if (relative)
                p = p + currentPosition;
            positions.push_back(p);
        }
    }
    const bool orientationCollected = fromCurrent || orientation.isArray();
    std::vector<Vec3> orientations;
    if (fromCurrent)
        orientations.push_back(currentOrientation);
    if (orientation.isArray()) {
        for (const Json::Value& point : orientation) {
            Vec3 o{looseDouble(point, "yaw", 0.0) * kPi / 180.0, looseDouble(point, "pitch", 0.0) * kPi / 180.0,
                   looseDouble(point, "roll", 0.0) * kPi / 180.0};
            if (relative)
                o = o + currentOrientation;
            orientations.push_back(o);
        }
    }
    stopStatus(m_splineStatus);

    // Too short to animate: the camera goes straight to the last pose of each list, or keeps the
    // current one where a list is empty.
    if (time < 10) {
        m_splinePosition = positions.empty() ? currentPosition : positions.back();
        m_splineOrientation = orientations.empty() ? currentOrientation : orientations.back();
        applySplinePose();
        return true;
    }
    Animation::AnimationList& list = Animation::AnimationList::instance();
    // Caps the unsigned time, since a value above INT64_MAX would turn into a negative duration.
    const int64_t duration = time > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(time);
    // Two points move linearly, more follow a spline; fewer place at once.
    auto animate = [&](const std::vector<Vec3>& values, Vec3* target, const Vec3& fallback) {
        // The return value tells whether an animation was added. The current pose counts as a
        // point, so with "from-current" a single given point already makes a linear move.
        if (values.size() >= 3) {
            Foundation::SharedPtr<Animation::IInterpolator> spline(
                new Animation::SplineInterpolator<Vec3>(ownerId(), values, target, 4, false));
            list.add(duration, spline, m_splineStatus);
            return true;
        }
        if (values.size() == 2) {
            Foundation::SharedPtr<Animation::IInterpolator> line(
                new Animation::LinearInterpolator<Vec3>(ownerId(), values[0], values[1], target));
            *target = values[0];
            list.add(duration, line, m_splineStatus);
            return true;
        }
        *target = values.empty() ? fallback : values.front();
        return false;
    };
    // Without a points array the position is held at its current value and the comma expression
    // yields false, even when "from-current" has put one entry in the list.
    const bool positionAnimated = points.isArray() ? animate(positions, &m_splinePosition, currentPosition)
                                                   : (m_splinePosition = currentPosition, false);
    const bool orientationAnimated = orientationCollected
                                         ? animate(orientations, &m_splineOrientation, currentOrientation)
                                         : (m_splineOrientation = currentOrientation, false);
    // When one of the two parts stands still, the pose is placed right away so that the fixed part
    // takes hold. This is the case when points are given without orientations, where the current
    // orientation is the only entry.
    if (!(positionAnimated && orientationAnimated))
        applySplinePose();
    return true;
}

} // namespace Map3D
