// The fly-over camera of the point cloud: commands, gestures and the per-frame camera.
#include "CloudPoint/CloudPointInputLayer.h"

#include "CloudPoint/CloudPointRequests.h"
#include "Compositing/Composite.h"
#include "Compositing/NumberRange.h"
#include "Compositing/ParameterReader.h"
#include "Input/FirstPersonCamera.h"
#include "Orvex/EngineServices.h"
#include "Orvex/InputEvent.h"
#include "Services/IHeightSamplingService.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>

namespace CloudPoint {

namespace {

// Turns commands and gestures into a camera that flies over the point cloud. Gestures and
// setPosition change only the position, the heading and the pitch and ask for a redraw; update()
// then derives the view direction, the aimed target and the up vector from them once per frame.
// The position lives in m_momentum, which update() also steps so that a released drag can glide
// on. The aim comes from the height sampler that the layer callbacks keep current, with the ground
// plane as the next choice.
constexpr double kPi = 3.14159265358979323846;

std::string prototypeOf(const char* command)
{
    return std::string("bool CloudPoint::CloudPointInputLayer::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

int64_t now() { return Orvex::engineServices().frameTimeMs(); }

struct Quaternion {
    double w, x, y, z;

    Quaternion operator*(const Quaternion& o) const
    {
        return Quaternion{w * o.w - x * o.x - y * o.y - z * o.z, w * o.x + x * o.w + y * o.z - z * o.y,
                          w * o.y - x * o.z + y * o.w + z * o.x, w * o.z + x * o.y - y * o.x + z * o.w};
    }
    // Computes q * v * conjugate(q). The conjugate stands in for the inverse, so the quaternion
    // must have unit length or the vector would be scaled as well.
    Foundation::Vector3<double> rotate(const Foundation::Vector3<double>& v) const
    {
        const Quaternion p = *this * Quaternion{0.0, v.x, v.y, v.z} * Quaternion{w, -x, -y, -z};
        return Foundation::Vector3<double>{p.x, p.y, p.z};
    }
};

// Turn about z by the heading, then about y by the pitch (degrees).
Quaternion orientation(double heading, double pitch)
{
    // Quaternions take half angles, hence 360 and not 180: a heading of 90 degrees gives h = pi /
    // 4.
    const double h = heading * kPi / 360.0;
    const double p = pitch * kPi / 360.0;
    // A positive pitch looks down: at heading 0 and pitch 90, rotate() takes (1, 0, 0) to (0, 0,
    // -1) and the up vector (0, 0, 1) to (1, 0, 0).
    return Quaternion{std::cos(h), 0.0, 0.0, std::sin(h)} * Quaternion{std::cos(p), 0.0, std::sin(p), 0.0};
}

// The fields a move or turn reads.
bool finiteMove(const Orvex::InputEvent& event) { return std::isfinite(event.x2) && std::isfinite(event.y2); }

} // namespace

Compositing::IBaseLayer* CloudPointInputLayer::create(int32_t id) { return new CloudPointInputLayer(id); }

CloudPointInputLayer::CloudPointInputLayer(int32_t id) : IBaseLayer(id)
{
    m_momentum.damping = 2500.0;
    m_lastUpdate = now();
}

void CloudPointInputLayer::registerCommands()
{
    addCommand("setPosition", &CloudPointInputLayer::setPosition);
    addCommand("getPosition", &CloudPointInputLayer::getPosition);
    m_momentum.position = Vec3{-9221486.0, 5086651.0, 174.0};
    m_heading = 0.0;
    m_pitch = 0.0;
    m_pitchMin = 10.0;
    m_pitchMax = 90.0;
    m_pinchReference = 174.0;
    m_pinchMinimum = 5.0;
    updateAxes();
}

bool CloudPointInputLayer::onAttached()
{
    if (m_composite) {
        m_momentum.compositeId = m_composite->getId();
        // Layers already present count too: the last one offering heights is the sampler.
        m_sampler = lastSampler(nullptr);
    }
    return true;
}

// Walks the layers backwards so that the latest one offering heights wins. `leaving` is skipped,
// so a layer on its way out is not chosen even if the list still holds it.
Compositing::IBaseLayer* CloudPointInputLayer::lastSampler(const Compositing::IBaseLayer* leaving) const
{
    if (!m_composite)
        return nullptr;
    const std::vector<Compositing::IBaseLayer*>& layers = m_composite->getAttachedLayers();
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
        if (*it != leaving && dynamic_cast<Services::IHeightSamplingService*>(*it))
            return *it;
    return nullptr;
}

void CloudPointInputLayer::onLayerAdded(Compositing::IBaseLayer* layer)
{
    // A later layer without heights (a sky box, say) keeps the sampler that there is.
    if (dynamic_cast<Services::IHeightSamplingService*>(layer))
        m_sampler = layer;
}

void CloudPointInputLayer::onLayerRemoved(Compositing::IBaseLayer* layer)
{
    // m_sampler is a plain pointer, so it must move to another layer, or to null, before the
    // removed one goes.
    if (layer == m_sampler)
        m_sampler = lastSampler(layer);
}

bool CloudPointInputLayer::setPosition(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    double longitude = 0.0;
    double latitude = 0.0;
    // The present position supplies the defaults: a command with only a longitude keeps the
    // latitude. The height defaults to 0, not to the present height.
    fromWebMercator(m_momentum.position.x, m_momentum.position.y, longitude, latitude);
    Compositing::ParameterReader reader(params, answer, prototypeOf("setPosition"));
    double height = 0.0;
    reader.optional("longitude", longitude, longitude);
    reader.optional("latitude", latitude, latitude);
    reader.optional("height", height, 0.0);
    // The fly-over camera stands in Web Mercator: a latitude past the map's edge is held at it, a
    // height within a billion metres.
    if (!Compositing::checkRange(reader, "longitude", longitude, -180.0, 180.0) ||
        !Compositing::checkRange(reader, "latitude", latitude, -90.0, 90.0) ||
        !Compositing::checkRange(reader, "height", height, -1e9, 1e9))
        return false;
    const Platform::Vector3 position = toWebMercator(longitude, latitude, height);
    m_momentum.position = Vec3{position.x, position.y, position.z};
    if (m_composite)
        m_composite->requestRedraw();
    return true;
}

bool CloudPointInputLayer::getPosition(const Json::Value&, Json::Value&, Json::Value&) { return true; }

// The axes follow the heading alone and stay horizontal, so a pan never changes the height,
// whatever the pitch. At heading 90, m_ahead is (0, 1, 0) and m_right is (1, 0, 0).
void CloudPointInputLayer::updateAxes()
{
    const double h = m_heading * kPi / 180.0;
    m_right = Vec3{std::sin(h), -std::cos(h), 0.0};
    m_ahead = Vec3{std::cos(h), std::sin(h), 0.0};
}

bool CloudPointInputLayer::handleInput(const Orvex::InputEvent& event)
{
    // A value that is not a finite number would put NaN into the position for good.
    switch (event.type) {
    case Orvex::Pan:
        if (finiteMove(event))
            m_momentum.drag(m_right * double(event.x2) + m_ahead * double(event.y2));
        break;
    case Orvex::Pinch: {
        // The distance divides by the value: none at or below 0.
        if (!(event.value > 0.0f) || !std::isfinite(event.value))
            break;
        // A value of 2 gives 174 / 2 - 174 = -87, a drag of 87 forward; 0.5 gives 174, a drag of
        // 174 backward. The minimum of 5 limits one event to 169 forward, however large the value.
        const double d = std::max(m_pinchReference / double(event.value), m_pinchMinimum) - m_pinchReference;
        m_momentum.drag(m_forward * -d);
        break;
    }
    case Orvex::Tilt:
        if (finiteMove(event)) {
            // Neither angle is limited here: the heading may grow past 360 because only its sine
            // and cosine are used, and update() clamps the pitch before using it.
            m_heading += double(event.x2);
            m_pitch += double(event.y2);
        }
        break;
    case Orvex::TouchEnd:
        m_momentum.release();
        break;
    default:
        break;
    }
    // Ignored event types and dropped values get here too, so they also ask for a redraw and count
    // as handled.
    if (m_composite)
        m_composite->requestRedraw();
    return true;
}

void CloudPointInputLayer::moveBy(const Vec3& movement) { m_momentum.moveBy(movement); }

// Tries the sampler, then the ground plane, then falls back on m_target, which the caller must
// already have set to the point straight ahead.
CloudPointInputLayer::Vec3 CloudPointInputLayer::aim() const
{
    const Vec3& position = m_momentum.position;
    // The cast of a null m_sampler gives null, so having no sampler leads straight to the ground
    // plane.
    if (auto* sampler = dynamic_cast<Services::IHeightSamplingService*>(m_sampler)) {
        // The record starts with the point ahead but no distance: a hit anywhere along the view
        // counts, not only one nearer than the point 100 units ahead.
        Services::RayHit hit;
        hit.point = Platform::Vector3{m_target.x, m_target.y, m_target.z};
        if (sampler->intersectRay(Platform::Vector3{position.x, position.y, position.z},
                                  Platform::Vector3{m_forward.x, m_forward.y, m_forward.z}, hit))
            return Vec3{hit.point.x, hit.point.y, hit.point.z};
    }
    const double w = Foundation::dot(m_forward, m_groundNormal);
    if (std::fabs(w) >= double(1e-8f)) {
        // Solves dot(p, normal) + offset = 0 along the view. From z = 174 looking straight down, w
        // is -1 and t is (-174 - 0) / -1 = 174, which lands on z = 0. The test above keeps a view
        // parallel to the plane from dividing by almost zero.
        const double t = (-Foundation::dot(position, m_groundNormal) - m_groundOffset) / w;
        // A negative t means the plane lies behind the camera, as when it looks down from below
        // the ground.
        if (t >= 0.0)
            return position + m_forward * t;
    }
    return m_target;
}

void CloudPointInputLayer::update(Compositing::LayerFrameContext& context)
{
    m_pitch = std::min(m_pitchMax, std::max(m_pitchMin, m_pitch));
    const Quaternion q = orientation(m_heading, m_pitch);
    const Vec3 offset = q.rotate(Vec3{100.0, 0.0, 0.0});
    if (Foundation::length(offset) > 0.0)
        m_forward = Input::normalizedOrZero(offset);
    updateAxes();
    // Set before aim() runs, because aim() reads m_target both as the starting hit point and as
    // its last resort.
    m_target = m_momentum.position + offset;
    m_target = aim();
    const Vec3 up = q.rotate(Vec3{0.0, 0.0, 1.0});

    const int64_t time = now();
    // Seconds since the last update, held between 0.0001 and 1: two updates in the same
    // millisecond still give a positive step, and a pause of 5 s moves a glide by one second only.
    const double elapsed = std::min(1.0, std::max(0.0001, double(time - m_lastUpdate) / 1000.0));
    m_lastUpdate = time;
    // Copied before the step moves the position: target and direction were worked out from this
    // point, so the camera must use it too. The glide shows in the next frame.
    const Vec3 eye = m_momentum.position;
    Input::Momentum::step(m_momentum, elapsed, 1.0);
    if (context.camera)
        Input::writePerspectiveCamera(*context.camera, *this, eye, m_target, up, 60.0, 1.0, 10000.0);
}

} // namespace CloudPoint
