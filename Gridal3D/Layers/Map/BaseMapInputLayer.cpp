// The input type switch, the base commands and the orientation helpers of the camera layers.
#include "Map/BaseMapInputLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Orvex/IProjection.h"
#include "Platform/Camera.h"

#include <algorithm>
#include <cmath>
#include <json/value.h>

namespace Map {

namespace {

const double kPi = 3.141592653589793;

// Gives the reader the handler's full signature as text, with only the method name varying. Each
// handler that builds a reader has to pass its own name, as nothing checks that the two match.
std::string prototypeOf(const char* command)
{
    return std::string("bool Map::BaseMapInputLayer::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

using Vec3 = BaseMapInputLayer::Vec3;

// A unit quaternion (w, x, y, z) turning by `angle` about the unit `axis`.
struct Quaternion {
    // The defaults are the identity: applied to a vector they leave it unchanged.
    double w = 1.0, x = 0.0, y = 0.0, z = 0.0;

    // The half angle is needed because `apply` uses the quaternion twice. The axis must have
    // length 1, otherwise the result is not a unit quaternion and `apply` would stretch vectors as
    // well as turn them.
    static Quaternion about(const Vec3& axis, double angle)
    {
        const double s = std::sin(angle / 2.0);
        return {std::cos(angle / 2.0), axis.x * s, axis.y * s, axis.z * s};
    }
    // The product applies the right factor first: (a * b).apply(v) equals a.apply(b.apply(v)). The
    // order matters wherever two turns about different axes are combined.
    Quaternion operator*(const Quaternion& o) const
    {
        return {w * o.w - x * o.x - y * o.y - z * o.z, w * o.x + x * o.w + y * o.z - z * o.y,
                w * o.y - x * o.z + y * o.w + z * o.x, w * o.z + x * o.y - y * o.x + z * o.w};
    }
    Vec3 apply(const Vec3& v) const
    {
        // v' = v + 2 q x (q x v + w v), with q the vector part.
        const Vec3 q{x, y, z};
        // With t = 2 q x v the formula above becomes v + w t + q x t, which takes two cross
        // products and no matrix.
        const Vec3 t = Foundation::cross(q, v) * 2.0;
        return v + t * w + Foundation::cross(q, t);
    }
};

// The side axis both orientation functions share: v x (0, 0, 1), or v x (0, 1, 0) when the
// vertical is (nearly) the z axis itself.
Vec3 sideAxis(const Vec3& v)
{
    // The z axis cannot serve as reference when `v` lies on it, as the cross product would be zero
    // and have no direction. For v = (0, 0, 1) the y axis steps in and the side axis is (-1, 0,
    // 0), which is also what a flat map gets.
    const Vec3 offZ{v.x, v.y, v.z - 1.0};
    const Vec3 reference = Foundation::length(offZ) < 1.1920928955078125e-07 ? Vec3{0.0, 1.0, 0.0} : Vec3{0.0, 0.0, 1.0};
    return Foundation::normalize(Foundation::cross(v, reference));
}

// acos of a dot product that rounding may push just past +-1.
double safeAcos(double c)
{
    // Without the clamp, a dot product such as 1.0000000000000002 would make acos return NaN,
    // which would then spread into yaw and pitch.
    return std::acos(std::max(-1.0, std::min(1.0, c)));
}

} // namespace

BaseMapInputLayer::BaseMapInputLayer(int32_t id) : IBaseLayer(id) {}

BaseMapInputLayer::~BaseMapInputLayer() = default;

// Only this table is asked; a name it lacks is not passed on to the base layer's commands.
bool BaseMapInputLayer::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                                    Json::Value& results)
{
    return m_inputCommands.call(name, params, answer, results);
}

void BaseMapInputLayer::registerCommands()
{
    addInputCommand("setPosition", &BaseMapInputLayer::basePosition);
    addInputCommand("getPosition", &BaseMapInputLayer::basePosition);
    addInputCommand("getScreenCoordinateForPosition", &BaseMapInputLayer::getScreenCoordinateForPosition);
    addInputCommand("configure", &BaseMapInputLayer::configure);
}

// The input type starts at 0, so a layer that was never configured becomes visible for type 0.
void BaseMapInputLayer::setActiveInputType(int32_t type)
{
    m_visible = type == m_inputType;
}

// Accepts the call without reading parameters or writing an answer, so both position commands
// succeed here with no effect.
bool BaseMapInputLayer::basePosition(const Json::Value&, Json::Value&, Json::Value&)
{
    return true;
}

bool BaseMapInputLayer::getScreenCoordinateForPosition(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("getScreenCoordinateForPosition"));
    double point[3] = {0.0, 0.0, 0.0};
    if (!reader.mandatory("longitude", point[0]) || !reader.mandatory("latitude", point[1]) ||
        !reader.mandatory("height", point[2]))
        return false;
    // The conversion works in place: longitude, latitude and height go in, world coordinates come
    // out. Without a projection the three numbers are used as world coordinates as they are.
    if (m_projection)
        m_projection->fromLonLat(point, 1, 1);
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return false;
    answerScreenCoordinate(composite->getCamera(), Vec3{point[0], point[1], point[2]}, answer);
    return true;
}

// Parameters that are not an object, such as null, count as nothing to configure and still
// succeed. A new type does not touch the visibility; that follows only at the next
// `setActiveInputType`.
bool BaseMapInputLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (!params.isObject())
        return true;
    Compositing::ParameterReader reader(params, answer, prototypeOf("configure"));
    reader.inPlace("type", m_inputType);
    return true;
}

BaseMapInputLayer::Vec3 BaseMapInputLayer::upAt(const Vec3& point) const
{
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return Vec3{0.0, 0.0, 1.0};
    const double in[3] = {point.x, point.y, point.z};
    double out[3] = {0.0, 0.0, 1.0};
    composite->getUpVector(in, out);
    return Vec3{out[0], out[1], out[2]};
}

void BaseMapInputLayer::toLatLon(const Vec3& world, double geo[3]) const
{
    const double in[3] = {world.x, world.y, world.z};
    geo[0] = in[0];
    geo[1] = in[1];
    geo[2] = in[2];
    if (Compositing::Composite* composite = getComposite())
        composite->convertToLatLon(in, geo);
}

BaseMapInputLayer::Vec3 BaseMapInputLayer::fromLatLon(const double geo[3]) const
{
    double out[3] = {geo[0], geo[1], geo[2]};
    if (Compositing::Composite* composite = getComposite())
        composite->convertFromLatLon(geo, out);
    return Vec3{out[0], out[1], out[2]};
}

// The geographic form wins when both of its members are present. With only "longitude" given next
// to "x" and "y", the world form is read. `world` is meaningful only when the result is true, as
// "x" may be read before "y" turns out to be missing.
bool BaseMapInputLayer::readQueriedPlace(const Json::Value& params, Compositing::ParameterReader& reader,
                                         Vec3& world) const
{
    if (params.isObject() && params.isMember("longitude") && params.isMember("latitude")) {
        double geo[3] = {0.0, 0.0, 0.0};
        if (!reader.mandatory("longitude", geo[0]) || !reader.mandatory("latitude", geo[1]))
            return false;
        reader.optional("height", geo[2], 0.0);
        world = fromLatLon(geo);
        return true;
    }
    if (!reader.mandatory("x", world.x) || !reader.mandatory("y", world.y))
        return false;
    reader.optional("z", world.z, 0.0);
    return true;
}

void BaseMapInputLayer::answerScreenCoordinate(const Platform::Camera& camera, const Vec3& world, Json::Value& answer)
{
    Platform::Vector3 screen{world.x, world.y, world.z};
    camera.worldToScreen(screen);
    Json::Value& out = Compositing::answerMembers(answer);
    // Written so that a depth that is not a number counts as off the range too.
    if (screen.z >= 0.0 && screen.z <= 1.0) {
        out["x"] = screen.x;
        // Flips the vertical axis: with a viewport 600 high, a screen y of 100 is answered as 500.
        out["y"] = camera.viewportHeight - screen.y;
    } else {
        out["x"] = -999.0;
        out["y"] = -999.0;
    }
    out["z"] = screen.z;
}

bool BaseMapInputLayer::toNamedProjection(const std::string& name, Vec3& point) const
{
    if (name.empty() || !m_projection)
        return true;
    // A name that cannot be found or made has no answer rather than a made-up one.
    Orvex::IProjection* other = Convertion::Projection::find(name, 1);
    double xyz[3] = {point.x, point.y, point.z};
    // The transform runs on a copy, so a failure leaves `point` as the caller passed it.
    if (!other || !m_projection->transform(*other, xyz, 1, 1))
        return false;
    point = Vec3{xyz[0], xyz[1], xyz[2]};
    return true;
}

// Writes the values exactly as given: projecting the point and limiting the height are up to the
// caller. The returned reference lets the caller add further members to the same answer.
Json::Value& BaseMapInputLayer::answerSurfaceHit(Json::Value& answer, const Vec3& point, const double geo[3],
                                                 const Vec3& normal, double distance)
{
    Json::Value& out = Compositing::answerMembers(answer);
    out["x"] = point.x;
    out["y"] = point.y;
    out["z"] = point.z;
    out["longitude"] = geo[0];
    out["latitude"] = geo[1];
    out["height"] = geo[2];
    out["nx"] = normal.x;
    out["ny"] = normal.y;
    out["nz"] = normal.z;
    out["distance"] = distance;
    return out;
}

void BaseMapInputLayer::orientationFromAngles(const Vec3& v, double yaw, double pitch, Vec3& up, Vec3& direction)
{
    const Vec3 s = sideAxis(v);
    const Vec3 north = Foundation::normalize(Foundation::cross(s, v));
    // Pitch is applied first, about the unturned side axis, then yaw about the vertical. For v =
    // (0, 0, 1), yaw 0 and pitch 90 degrees, the up turns from (0, 1, 0) to (0, 0, 1) and the
    // direction becomes (0, 1, 0), level and towards north.
    const Quaternion q = Quaternion::about(Foundation::normalize(v), -yaw) * Quaternion::about(s, -pitch);
    up = q.apply(north);
    direction = Foundation::cross(q.apply(s), up);
}

void BaseMapInputLayer::anglesFromDirection(const Vec3& d, const Vec3& v, double& yaw, double& pitch)
{
    // Works with the reversed direction, from the target back to the eye, so that looking straight
    // down gives pitch 0 and looking level gives 90 degrees.
    const Vec3 n = Foundation::normalize(d) * -1.0;
    pitch = safeAcos(Foundation::dot(n, v));
    const Vec3 s = sideAxis(v);
    const Vec3 across = Foundation::cross(v, n);
    // Looking along the vertical leaves no horizontal part to measure yaw from. The fixed axis
    // stands in; for v = (0, 0, 1) it lies opposite the side axis, so a is pi and yaw is 0.
    const Vec3 h = Foundation::length(across) <= 2.220446049250313e-16 ? Vec3{1.0, 0.0, 0.0} : Foundation::normalize(across);
    const double a = safeAcos(Foundation::dot(s, h));
    yaw = a - kPi;
    // acos cannot tell left from right, so the sign of the cross product along `v` decides. With v
    // = (0, 0, 1), looking along +x gives a = pi/2 and yaw 5 pi/2, the same heading as pi/2;
    // looking along -x gives -pi/2. Results lie in [-pi, 0] or [2 pi, 3 pi], so wrap them before
    // comparing.
    if (Foundation::dot(Foundation::cross(h, s), v) < 0.0)
        yaw = 2.0 * kPi - (a - kPi);
}

} // namespace Map
