// The orbit camera over models and the model drag: commands, gestures and the per-frame camera.
#include "Models/ModelInputLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/NumberRange.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Geometry.h"
#include "Input/FirstPersonCamera.h"
#include "Models/ModelLayer.h"
#include "Orvex/InputEvent.h"
#include "Platform/Camera.h"

#include <json/json.h>

#include <cmath>
#include <string>

namespace Models {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDegrees = 57.29577951308232;

// What the orbit can draw from: points and distances within a billion units, angles within a
// billion degrees, distances (radius, planes) from a millionth of a unit, pitch limits between
// straight down (0) and straight up (180), and gesture speeds up to a thousand times.
constexpr double kMaxCoordinate = 1e9;
constexpr double kMaxDegrees = 1e9;
constexpr double kMinDistance = 1e-6;
constexpr double kMaxSpeedFactor = 1e3;

// The values of InputEvent::type that the two tools act on. Tool 0 handles the double tap, pan,
// pinch, rotate and tilt; tool 1 handles the touch that begins, the pan and the end.
enum EventCode : int32_t {
    kDoubleTap = 2,
    kPan = 3,
    kPinch = 4,
    kRotate = 5,
    kTilt = 6,
    kEnd = 7,
    kTouchBegan = 8,
};

// One drag at a time in the whole engine, and the first camera write of any such layer.
struct DragState {
    // Meaningful only while dragging is true: the model that the touch hit, which each later pan
    // event moves.
    uint64_t pickedId = 0;
    // With distance this describes the drag plane: the points p with dot(p, normal) == distance.
    // Both are fixed when the touch begins, so the plane stays put even if the camera moves during
    // the drag.
    Platform::Vector3 normal;
    double distance = 0.0;
    bool dragging = false;
};
DragState g_drag;
bool g_firstUpdateDone = false;

std::string prototypeOf(const char* command)
{
    return std::string("bool Models::ModelInputLayer::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

// Rotation by `degrees` about the unit `axis`, column-major (Rodrigues).
Platform::Matrix4 rotationAbout(const Platform::Vector3& axis, double degrees)
{
    const double a = degrees * kPi / 180.0;
    const double c = std::cos(a), s = std::sin(a), t = 1.0 - c;
    const double x = axis.x, y = axis.y, z = axis.z;
    Platform::Matrix4 m = Platform::Matrix4::identity();
    m.m[0] = t * x * x + c;
    m.m[1] = t * x * y + s * z;
    m.m[2] = t * x * z - s * y;
    m.m[4] = t * x * y - s * z;
    m.m[5] = t * y * y + c;
    m.m[6] = t * y * z + s * x;
    m.m[8] = t * x * z + s * y;
    m.m[9] = t * y * z - s * x;
    m.m[10] = t * z * z + c;
    return m;
}

// The fourth component 1 lets the matrix's translation act on the point. applyDirection passes 0
// instead, so an axis is turned but not moved.
Platform::Vector3 applyPoint(const Platform::Matrix4& m, const Platform::Vector3& p)
{
    const double in[4] = {p.x, p.y, p.z, 1.0};
    double out[4];
    Platform::Matrix4::transform(out, m, in);
    return {out[0], out[1], out[2]};
}

Platform::Vector3 applyDirection(const Platform::Matrix4& m, const Platform::Vector3& v)
{
    const double in[4] = {v.x, v.y, v.z, 0.0};
    double out[4];
    Platform::Matrix4::transform(out, m, in);
    return {out[0], out[1], out[2]};
}

// The event gives the x and y of the point and the caller the depth; unproject then replaces all
// three in place. Two depths for one event give two points of the same viewing ray.
Platform::Vector3 unprojected(const Platform::Camera& camera, const Orvex::InputEvent& event, double depth)
{
    Platform::Vector3 point{event.x, event.y, depth};
    camera.unproject(point);
    return point;
}

} // namespace

Compositing::IBaseLayer* ModelInputLayer::create(int32_t id) { return new ModelInputLayer(id); }

ModelInputLayer::ModelInputLayer(int32_t id) : IBaseLayer(id)
{
    registerCommands();
    m_modelLayer = nullptr;
    m_tool = 0;
}

// Both values outlive any one layer, so a new layer would otherwise start with the drag and the
// first-update mark left by an earlier one.
void ModelInputLayer::resetSharedState()
{
    g_drag = DragState();
    g_firstUpdateDone = false;
}

bool ModelInputLayer::isDragging() { return g_drag.dragging; }

void ModelInputLayer::registerCommands()
{
    m_commands.clear();
    addCommand("setPosition", &ModelInputLayer::setPosition);
    addCommand("getPosition", &ModelInputLayer::getPosition);
    addCommand("configure", &ModelInputLayer::configure);
}

bool ModelInputLayer::setPosition(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    // Parameters that are no object leave the orbit as it is and still count as success.
    if (!params.isObject())
        return true;
    Compositing::ParameterReader reader(params, answer, prototypeOf("setPosition"));
    // The present values are the starting point, so a call may give just some of the keys. The
    // work is done on copies: a refused value returns before any member has changed.
    Platform::Vector3 target = m_target;
    double yaw = m_yaw, pitch = m_pitch, radius = m_radius;
    reader.inPlace("x", target.x);
    reader.inPlace("y", target.y);
    reader.inPlace("z", target.z);
    reader.inPlace("yaw", yaw);
    reader.inPlace("pitch", pitch);
    reader.inPlace("radius", radius);
    // The pitch is held within its limits by the next gesture, not here; any drawable angle goes.
    using Compositing::checkRange;
    if (!checkRange(reader, "x", target.x, -kMaxCoordinate, kMaxCoordinate) ||
        !checkRange(reader, "y", target.y, -kMaxCoordinate, kMaxCoordinate) ||
        !checkRange(reader, "z", target.z, -kMaxCoordinate, kMaxCoordinate) ||
        !checkRange(reader, "yaw", yaw, -kMaxDegrees, kMaxDegrees) ||
        !checkRange(reader, "pitch", pitch, -kMaxDegrees, kMaxDegrees) ||
        !checkRange(reader, "radius", radius, kMinDistance, kMaxCoordinate))
        return false;
    m_target = target;
    m_yaw = yaw;
    m_pitch = pitch;
    m_radius = radius;
    // The centre is the pivot that orbitMatrix() turns about. Bringing it to the target undoes the
    // gap that pans open between the two, so the camera looks straight at the given point.
    m_centre = m_target;
    return true;
}

bool ModelInputLayer::getPosition(const Json::Value&, Json::Value& answer, Json::Value&)
{
    Json::Value position(Json::objectValue);
    position["x"] = m_target.x;
    position["y"] = m_target.y;
    position["z"] = m_target.z;
    position["yaw"] = m_yaw;
    position["pitch"] = m_pitch;
    position["radius"] = m_radius;
    // The position is appended as an element, so an answer that is not yet an array is replaced by
    // an empty one, and whatever it held is lost.
    if (!answer.isArray())
        answer = Json::Value(Json::arrayValue);
    answer.append(position);
    return true;
}

bool ModelInputLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (params.isObject()) {
        Compositing::ParameterReader reader(params, answer, prototypeOf("configure"));
        // Read whole, then checked: a call with a value the orbit cannot draw changes nothing.
        double speeds[4] = {m_yawSpeedFactor, m_pitchSpeedFactor, m_radiusSpeedFactor, m_rollSpeedFactor};
        static const char* const speedKeys[4] = {"yaw-speed-factor", "pitch-speed-factor", "radius-speed-factor",
                                                 "roll-speed-factor"};
        for (int i = 0; i < 4; ++i)
            reader.inPlace(speedKeys[i], speeds[i]);
        // Only the limits change here. A pitch or radius already outside the new ones stays until
        // the next event that reaches orbitInput().
        double pitchMin = m_pitchMin, pitchMax = m_pitchMax, radiusMin = m_radiusMin, radiusMax = m_radiusMax;
        reader.inPlace("pitch-min", pitchMin);
        reader.inPlace("pitch-max", pitchMax);
        reader.inPlace("radius-min", radiusMin);
        reader.inPlace("radius-max", radiusMax);
        double nearPlane = m_cameraNear, farPlane = m_cameraFar;
        reader.inPlace("camera-near", nearPlane);
        reader.inPlace("camera-far", farPlane);
        int32_t tool = m_tool;
        reader.inPlace("tool", tool);
        using Compositing::checkRange;
        for (int i = 0; i < 4; ++i)
            if (!checkRange(reader, speedKeys[i], speeds[i], -kMaxSpeedFactor, kMaxSpeedFactor))
                return false;
        // Crossed limits still draw: the lower one wins.
        if (!checkRange(reader, "pitch-min", pitchMin, 0.0, 180.0) ||
            !checkRange(reader, "pitch-max", pitchMax, 0.0, 180.0) ||
            !checkRange(reader, "radius-min", radiusMin, kMinDistance, kMaxCoordinate) ||
            !checkRange(reader, "radius-max", radiusMax, kMinDistance, kMaxCoordinate) ||
            !checkRange(reader, "camera-near", nearPlane, kMinDistance, kMaxCoordinate))
            return false;
        // A far plane at the near one would divide by zero in the projection.
        if (!(farPlane > nearPlane)) {
            // The test above is written as a negation so that a far plane that is not a number is
            // refused too. With near 10 and far 10 the call fails; with far 10.5 it goes on to the
            // range check below.
            reader.error(Compositing::rangeMessage("camera-far", farPlane, nearPlane, kMaxCoordinate) +
                         " It must lie beyond \"camera-near\".");
            return false;
        }
        if (!checkRange(reader, "camera-far", farPlane, kMinDistance, kMaxCoordinate))
            return false;
        // From here on nothing can fail, so the settings change together or not at all.
        m_yawSpeedFactor = speeds[0];
        m_pitchSpeedFactor = speeds[1];
        m_radiusSpeedFactor = speeds[2];
        m_rollSpeedFactor = speeds[3];
        m_pitchMin = pitchMin;
        m_pitchMax = pitchMax;
        m_radiusMin = radiusMin;
        m_radiusMax = radiusMax;
        m_cameraNear = nearPlane;
        m_cameraFar = farPlane;
        m_tool = tool;
    }
    // Reached without an object as well, so an empty call still asks for a new frame.
    if (m_composite)
        m_composite->requestRedraw();
    return true;
}

// Links the layer to a model layer that was attached before it; onLayerAdded() covers those that
// come later.
bool ModelInputLayer::onAttached()
{
    if (!m_composite)
        return true;
    const std::vector<Compositing::IBaseLayer*>& layers = m_composite->getAttachedLayers();
    // The walk runs from the last layer to the first and does not stop at a match, so with several
    // model layers the one with the lowest index is linked.
    for (size_t i = layers.size(); i-- > 0;)
        if (auto* model = dynamic_cast<ModelLayer*>(layers[i]))
            m_modelLayer = model;
    return true;
}

// The newest model layer replaces the one linked before.
void ModelInputLayer::onLayerAdded(Compositing::IBaseLayer* layer)
{
    if (auto* model = dynamic_cast<ModelLayer*>(layer))
        m_modelLayer = model;
}

void ModelInputLayer::onLayerRemoved(Compositing::IBaseLayer* layer)
{
    if (dynamic_cast<ModelLayer*>(layer))
        m_modelLayer = nullptr;
}

// Maps the world into the frame where the camera sits straight above the target on the third axis.
// update() uses the inverse to bring that simple camera back into the world.
Platform::Matrix4 ModelInputLayer::orbitMatrix()
{
    const Platform::Vector3 axisZ = Input::normalizedOrZero(m_axisZ);
    const Platform::Vector3 axisX = Input::normalizedOrZero(m_axisX);
    const Platform::Matrix4 yawTurn = rotationAbout(axisZ, m_yaw);
    // The pitch turns the other way round. With pitch 0 the eye ends up above the target looking
    // down; with 90 it is level with the target and the world's third axis points up on the
    // screen.
    const Platform::Matrix4 pitchTurn = rotationAbout(axisX, -m_pitch);
    // The pan moves the target along this axis. Since the pitch turn is already in it, the inverse
    // orbit takes it back to a direction without a third component: a vertical pan slides over the
    // ground at any pitch and never lifts the target.
    m_axisY = applyDirection(pitchTurn, Platform::Vector3{0.0, 1.0, 0.0});
    Platform::Matrix4 rotation, moved, result;
    // The yaw acts on a point first, then the pitch. The other order would tilt the ground as the
    // yaw changes.
    Platform::Matrix4::multiply(rotation, pitchTurn, yawTurn);
    Platform::Matrix4 toCentre = Platform::Matrix4::identity();
    Platform::Matrix4 fromCentre = Platform::Matrix4::identity();
    toCentre.m[12] = m_centre.x;
    toCentre.m[13] = m_centre.y;
    toCentre.m[14] = m_centre.z;
    fromCentre.m[12] = -m_centre.x;
    fromCentre.m[13] = -m_centre.y;
    fromCentre.m[14] = -m_centre.z;
    // Read from right to left: the centre goes to the origin, the rotation acts, and the centre
    // goes back. The centre itself is therefore left where it was.
    Platform::Matrix4::multiply(moved, rotation, fromCentre);
    Platform::Matrix4::multiply(result, toCentre, moved);
    return result;
}

void ModelInputLayer::update(Compositing::LayerFrameContext& context)
{
    // With another tool than 0 the layer still writes one camera, so that a scene configured for
    // dragging from the start has a view. After the first write by any layer of this type, only
    // tool 0 writes.
    if (g_firstUpdateDone && m_tool != 0)
        return;
    // Without a size the aspect would be infinite: nothing is written until there is one.
    if (!context.camera || m_viewportWidth <= 0 || m_viewportHeight <= 0)
        return;
    // Set only after the size check, so a frame without a viewport does not use up the first
    // write.
    g_firstUpdateDone = true;
    // The view lookAt(target + (0, 0, radius), target, y up) x M is the plain look-at view of
    // the eye, target and up carried back through M (a rigid motion).
    const Platform::Matrix4 orbit = orbitMatrix();
    Platform::Matrix4 back;
    if (Platform::Matrix4::invert(back, orbit) == 0.0)
        return;
    // With centre and target at the origin, yaw 0, pitch 90 and radius 1500, the point (0, 0,
    // 1500) is carried back to (0, -1500, 0), and the up vector (0, 1, 0) becomes (0, 0, 1).
    const Platform::Vector3 eye = applyPoint(back, m_target + Platform::Vector3{0.0, 0.0, m_radius});
    const Platform::Vector3 lookAt = applyPoint(back, m_target);
    const Platform::Vector3 up = applyDirection(back, Platform::Vector3{0.0, 1.0, 0.0});
    Input::writePerspectiveCamera(*context.camera, *this, eye, lookAt, up, 60.0, m_cameraNear, m_cameraFar);
    // The linked layer draws its marker at the pivot, so the marker follows the centre and not the
    // panned target.
    if (m_modelLayer) {
        m_modelLayer->markerPosition[0] = m_centre.x;
        m_modelLayer->markerPosition[1] = m_centre.y;
        m_modelLayer->markerPosition[2] = m_centre.z;
    }
}

bool ModelInputLayer::pickRay(const Orvex::InputEvent& event, double origin[3], double direction[3]) const
{
    if (!m_composite)
        return false;
    const Platform::Camera& camera = m_composite->getCamera();
    // Any depth inside the view gives the same ray, as only the direction from the eye to the
    // point is kept.
    const Platform::Vector3 point = unprojected(camera, event, 0.9);
    Platform::Vector3 ray = Input::normalizedOrZero(point - camera.eye);
    origin[0] = camera.eye.x;
    origin[1] = camera.eye.y;
    origin[2] = camera.eye.z;
    direction[0] = ray.x;
    direction[1] = ray.y;
    direction[2] = ray.z;
    return true;
}

bool ModelInputLayer::handleInput(const Orvex::InputEvent& event)
{
    if (m_tool == 0)
        return orbitInput(event);
    // The drag is carried out but reported as not consumed, whatever the event was.
    if (m_tool == 1)
        dragInput(event);
    return false;
}

// Changes only the orbit members; the camera follows at the next update(). The limits at the end
// run for every event, also for one that no case handles, and the result tells whether a case took
// it.
bool ModelInputLayer::orbitInput(const Orvex::InputEvent& event)
{
    bool consumed = false;
    switch (event.type) {
    case kDoubleTap: {
        double origin[3], direction[3], hit[3], normal[3];
        uint64_t id = 0;
        // The order matters: pickRay() fills the origin and direction that intersectRay() reads.
        // Without a layer, a camera or a hit the orbit keeps its values.
        if (!m_modelLayer || !pickRay(event, origin, direction) ||
            !m_modelLayer->intersectRay(origin, direction, hit, normal, id))
            break;
        const Platform::Vector3 point{hit[0], hit[1], hit[2]};
        const Platform::Vector3 d = point - Platform::Vector3{origin[0], origin[1], origin[2]};
        const double distance = Foundation::length(d);
        // A hit at the eye has no direction to look along.
        if (!(distance > 0.0) || !std::isfinite(distance))
            break;
        const double unit[3] = {d.x / distance, d.y / distance, d.z / distance};
        double angles[3];
        Foundation::directionToYawPitch(unit, angles);
        // The distance from the eye to the hit becomes the radius, and the angles are taken from
        // the line of sight. The limits below may still alter both: a hit 0.4 units away gives
        // radius 1 with the default radius-min.
        m_radius = distance;
        m_yaw = angles[0] * kDegrees;
        m_pitch = (kPi - (angles[1] - kPi / 2.0)) * kDegrees;
        m_target = point;
        m_centre = point;
        consumed = true;
        break;
    }
    case kPan: {
        // The drag in pixels is scaled by the size of a pixel in world units: 10 pixels at 0.5
        // units each move the target by 5. The centre stays, so later turns still pivot about the
        // old point. Without a composite the size is 0 and nothing moves.
        const double at[3] = {m_target.x, m_target.y, m_target.z};
        const double pixel = m_composite ? ModelLayer::pixelSizeAt(m_composite->getCamera(), at) : 0.0;
        if (std::isfinite(pixel)) {
            m_target = m_target + m_axisX * (double(event.x2) * pixel);
            m_target = m_target + m_axisY * (double(event.y2) * pixel);
        }
        consumed = true;
        break;
    }
    case kPinch:
        // A scale of 0, below 0 or not finite has no meaning: the radius would leave the numbers.
        if (event.value > 0.0f && std::isfinite(event.value))
            m_radius += (m_radius / double(event.value) - m_radius) * m_radiusSpeedFactor;
        consumed = true;
        break;
    case kRotate:
        // The event's value is in radians and the yaw in degrees. No speed factor applies to this
        // gesture.
        m_yaw += double(event.value * -57.29578f);
        consumed = true;
        break;
    case kTilt:
        // Both moves are scaled by their factor, in degrees per unit: with the default 0.5 a move
        // of 10 changes the angle by 5. A negative factor, which configure() admits, turns the
        // gesture round.
        m_yaw -= double(event.x2) * m_yawSpeedFactor;
        m_pitch -= double(event.y2) * m_pitchSpeedFactor;
        consumed = true;
        break;
    default:
        break;
    }
    // The upper limit is applied before the lower one, and this order settles crossed limits. With
    // pitch-min 100 and pitch-max 50, a pitch of 70 first becomes 50 and then 100.
    if (m_pitch >= m_pitchMax)
        m_pitch = m_pitchMax;
    if (m_pitch <= m_pitchMin)
        m_pitch = m_pitchMin;
    if (m_radius >= m_radiusMax)
        m_radius = m_radiusMax;
    if (m_radius <= m_radiusMin)
        m_radius = m_radiusMin;
    return consumed;
}

void ModelInputLayer::dragInput(const Orvex::InputEvent& event)
{
    // Handled before the layer and composite are looked at, so that a drag ends even when the
    // model layer has gone in the meantime.
    if (event.type == kEnd) {
        g_drag.dragging = false;
        return;
    }
    if (!m_modelLayer || !m_composite)
        return;
    const Platform::Camera& camera = m_composite->getCamera();
    if (event.type == kTouchBegan) {
        double origin[3], direction[3], hit[3], normal[3];
        uint64_t id = 0;
        // A touch that hits no model starts no drag, and the pans after it are ignored.
        if (!pickRay(event, origin, direction) || !m_modelLayer->intersectRay(origin, direction, hit, normal, id))
            return;
        g_drag.pickedId = id;
        // The world axis nearest the viewing direction.
        const double a = std::fabs(camera.viewMatrix.m[2]), b = std::fabs(camera.viewMatrix.m[6]),
                     c = std::fabs(camera.viewMatrix.m[10]);
        if (a > b && a > c)
            g_drag.normal = {1.0, 0.0, 0.0};
        else if (b > a && b > c)
            g_drag.normal = {0.0, 1.0, 0.0};
        else if (c > a && c > b)
            g_drag.normal = {0.0, 0.0, 1.0};
        // The drag goes through the model layer's own commands, called directly with JSON values
        // as a host would call them.
        Json::Value query(Json::objectValue), answer, results(Json::arrayValue);
        query["id"] = Json::UInt64(id);
        m_modelLayer->getPosition(query, answer, results);
        Platform::Vector3 position;
        // getPosition() succeeds even when it finds nothing, so the answer itself is checked.
        // Without one the plane goes through the origin.
        if (answer.isObject()) {
            position.x = answer.get("x", 0.0).asDouble();
            position.y = answer.get("y", 0.0).asDouble();
            position.z = answer.get("z", 0.0).asDouble();
        }
        // Puts the plane through the model's position rather than through the point that was hit.
        // A model at (5, 2, 7) with the third axis as normal gives 7, and each drag step keeps
        // that coordinate.
        g_drag.distance = Foundation::dot(position, g_drag.normal);
        g_drag.dragging = true;
        return;
    }
    if (event.type != kPan || !g_drag.dragging)
        return;
    const Platform::Vector3 nearPoint = unprojected(camera, event, 1e-06);
    const Platform::Vector3 farPoint = unprojected(camera, event, 0.99999999);
    const Platform::Vector3 along = farPoint - nearPoint;
    // The share of the way from the near to the far point at which the plane is met. From height
    // 10 to -10 with the plane at 7, t is (7 - 10) / -20 = 0.15. Values outside 0 to 1 lie beyond
    // the two points, and the test also turns away a value that is not a number.
    const double t = (g_drag.distance - Foundation::dot(nearPoint, g_drag.normal)) / Foundation::dot(along, g_drag.normal);
    // A ray parallel to the plane gives no finite t and moves nothing.
    if (!(t >= 0.0 && t <= 1.0))
        return;
    // The model's position itself lands on the ray, wherever on the model the touch began.
    const Platform::Vector3 position = nearPoint + along * t;
    Json::Value query(Json::objectValue), answer, results(Json::arrayValue);
    query["id"] = Json::UInt64(g_drag.pickedId);
    query["x"] = position.x;
    query["y"] = position.y;
    query["z"] = position.z;
    m_modelLayer->setPosition(query, answer, results);
}

} // namespace Models
