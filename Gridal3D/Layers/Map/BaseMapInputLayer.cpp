// The input type switch, the base commands and the orientation helpers of the camera layers.
#include "Map/BaseMapInputLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Orvex/IProjection.h"
#include "Platform/Camera.h"

#include <algorithm>
#include <cmath>
#include <json/value.h>

namespace Map {

namespace {

const double kPi = 3.141592653589793;

std::string prototypeOf(const char* command)
{
    return std::string("bool Map::BaseMapInputLayer::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

using Vec3 = BaseMapInputLayer::Vec3;

// A unit quaternion (w, x, y, z) turning by `angle` about the unit `axis`.
struct Quaternion {
    double w = 1.0, x = 0.0, y = 0.0, z = 0.0;

    static Quaternion about(const Vec3& axis, double angle)
    {
        const double s = std::sin(angle / 2.0);
        return {std::cos(angle / 2.0), axis.x * s, axis.y * s, axis.z * s};
    }
    Quaternion operator*(const Quaternion& o) const
    {
        return {w * o.w - x * o.x - y * o.y - z * o.z, w * o.x + x * o.w + y * o.z - z * o.y,
                w * o.y - x * o.z + y * o.w + z * o.x, w * o.z + x * o.y - y * o.x + z * o.w};
    }
    Vec3 apply(const Vec3& v) const
    {
        // v' = v + 2 q x (q x v + w v), with q the vector part.
        const Vec3 q{x, y, z};
        const Vec3 t = Foundation::cross(q, v) * 2.0;
        return v + t * w + Foundation::cross(q, t);
    }
};

// The side axis both orientation functions share: v x (0, 0, 1), or v x (0, 1, 0) when the
// vertical is (nearly) the z axis itself.
Vec3 sideAxis(const Vec3& v)
{
    const Vec3 offZ{v.x, v.y, v.z - 1.0};
    const Vec3 reference = Foundation::length(offZ) < 1.1920928955078125e-07 ? Vec3{0.0, 1.0, 0.0} : Vec3{0.0, 0.0, 1.0};
    return Foundation::normalize(Foundation::cross(v, reference));
}

// acos of a dot product that rounding may push just past +-1.
double safeAcos(double c)
{
    return std::acos(std::max(-1.0, std::min(1.0, c)));
}

} // namespace

BaseMapInputLayer::BaseMapInputLayer(int32_t id) : IBaseLayer(id) {}

BaseMapInputLayer::~BaseMapInputLayer() = default;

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

void BaseMapInputLayer::setActiveInputType(int32_t type)
{
    m_visible = type == m_inputType;
}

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
    if (m_projection)
        m_projection->fromLonLat(point, 1, 1);
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return false;
    const Platform::Camera& camera = composite->getCamera();
    Platform::Vector3 screen{point[0], point[1], point[2]};
    camera.worldToScreen(screen);
    Json::Value& out = Compositing::answerMembers(answer);
    if (screen.z >= 0.0 && screen.z <= 1.0) {
        out["x"] = screen.x;
        out["y"] = camera.viewportHeight - screen.y;
    } else {
        out["x"] = -999.0;
        out["y"] = -999.0;
    }
    out["z"] = screen.z;
    return true;
}

bool BaseMapInputLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (!params.isObject())
        return true;
    Compositing::ParameterReader reader(params, answer, prototypeOf("configure"));
    reader.inPlace("type", m_inputType);
    return true;
}

void BaseMapInputLayer::orientationFromAngles(const Vec3& v, double yaw, double pitch, Vec3& up, Vec3& direction)
{
    const Vec3 s = sideAxis(v);
    const Vec3 north = Foundation::normalize(Foundation::cross(s, v));
    const Quaternion q = Quaternion::about(Foundation::normalize(v), -yaw) * Quaternion::about(s, -pitch);
    up = q.apply(north);
    direction = Foundation::cross(q.apply(s), up);
}

void BaseMapInputLayer::anglesFromDirection(const Vec3& d, const Vec3& v, double& yaw, double& pitch)
{
    const Vec3 n = Foundation::normalize(d) * -1.0;
    pitch = safeAcos(Foundation::dot(n, v));
    const Vec3 s = sideAxis(v);
    const Vec3 across = Foundation::cross(v, n);
    const Vec3 h = Foundation::length(across) <= 2.220446049250313e-16 ? Vec3{1.0, 0.0, 0.0} : Foundation::normalize(across);
    const double a = safeAcos(Foundation::dot(s, h));
    yaw = a - kPi;
    if (Foundation::dot(Foundation::cross(h, s), v) < 0.0)
        yaw = 2.0 * kPi - (a - kPi);
}

} // namespace Map
