// The first-person globe camera: commands, the view basis, gestures and ground following.
#include "Input/FPP3DInputLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/HeightSamplingRegistry.h"
#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Foundation/Log.h"
#include "Input/FirstPersonCamera.h"
#include "Orvex/IProjection.h"
#include "Orvex/InputEvent.h"
#include "Services/ICurrentLODService.h"

#include <algorithm>
#include <cmath>
#include <json/value.h>

namespace Input {

namespace {

// Keeps an eye position in world coordinates and turns commands and gestures into changes of it,
// of the yaw and of the pitch. handleInput() moves the eye along the axes that the last update()
// stored, then followGround() lifts it to the minimum height and records the ground radius from
// which the next event derives its altitude. update() rebuilds those axes from the local up vector
// and writes the camera. The position commands convert between world coordinates and longitude,
// latitude and height, through the composite's projection when it has one.
std::string prototypeOf(const char* command)
{
    return std::string("bool Input::FPP3DInputLayer::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

} // namespace

Compositing::IBaseLayer* FPP3DInputLayer::create(int32_t id)
{
    return new FPP3DInputLayer(id);
}

FPP3DInputLayer::FPP3DInputLayer(int32_t id) : BaseMapInputLayer(id) {}

// The composite's own projection is preferred; without one the layer falls back to EPSG:4978, the
// earth-centred Cartesian system. geographic() and fromGeographic() ask the composite again on
// each call, so a projection it gains later takes precedence over the one stored here.
void FPP3DInputLayer::registerCommands()
{
    // Only this layer's own three commands: the base's entries are not reachable here.
    addInputCommand("configure", &FPP3DInputLayer::configure);
    addInputCommand("setPosition", &FPP3DInputLayer::setPosition);
    addInputCommand("getPosition", &FPP3DInputLayer::getPosition);
    Compositing::Composite* composite = getComposite();
    m_projection = composite && composite->getProjection() ? composite->getProjection()
                                                            : Convertion::Projection::find("EPSG:4978", 1);
}

// A later layer offering the level-of-detail service replaces the earlier one; only the last is
// remembered.
void FPP3DInputLayer::onLayerAdded(Compositing::IBaseLayer* layer)
{
    if (dynamic_cast<Services::ICurrentLODService*>(layer))
        m_levelLayer = layer;
}

// Clears the pointer when the remembered layer leaves, so that it can't dangle. An earlier
// candidate is not taken up again.
void FPP3DInputLayer::onLayerRemoved(Compositing::IBaseLayer* layer)
{
    if (layer && layer == m_levelLayer)
        m_levelLayer = nullptr;
}

bool FPP3DInputLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    BaseMapInputLayer::configure(params, answer, results);
    Compositing::ParameterReader reader(params, answer, prototypeOf("configure"));
    reader.inPlace("stick-to-minimum-height", m_stickToMinimumHeight);
    reader.inPlace("minimum-height", m_minimumHeight);
    // A near plane of 0 or below, or a far plane not beyond it, makes the projection
    // infinite or NaN: such values are refused.
    double value = m_nearPlane;
    reader.inPlace("near-plane", value);
    // The value was read into a copy, so an absent key leaves it equal to the current plane and
    // gives no warning. NaN fails both comparisons below and is refused.
    if (value != m_nearPlane) {
        if (value > 0.0 && value < m_farPlane)
            m_nearPlane = value;
        else
            reader.warn("ignoring \"near-plane\": it must lie above 0 and below the far plane.");
    }
    // The near plane is settled first, against the far plane from before this call. With the
    // defaults 1 and 1000000, asking for 2000000 and 3000000 together refuses the near plane but
    // accepts the far one; a second call then accepts the near one.
    value = m_farPlane;
    reader.inPlace("far-plane", value);
    if (value != m_farPlane) {
        if (value > m_nearPlane && std::isfinite(value))
            m_farPlane = value;
        else
            reader.warn("ignoring \"far-plane\": it must lie beyond the near plane.");
    }
    reader.inPlace("move-speed", m_moveSpeed);
    reader.inPlace("zoom-speed", m_zoomSpeed);
    reader.inPlace("pitch-speed", m_pitchSpeed);
    reader.inPlace("yaw-speed", m_yawSpeed);
    reader.inPlace("invert-mouse", m_invertMouse);
    return true;
}

// Writes longitude, latitude and height, in that order. The layer's own projection converts in
// place, which is why out is filled with the position first; with neither a projection nor a
// composite, the raw coordinates remain.
void FPP3DInputLayer::geographic(double out[3]) const
{
    const double in[3] = {m_position.x, m_position.y, m_position.z};
    Compositing::Composite* composite = getComposite();
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
    if (!m_projection || (composite && composite->getProjection())) {
        if (composite)
            composite->convertToLatLon(in, out);
    } else {
        m_projection->toLonLat(out, 1, 1);
    }
}

// The inverse of geographic(), choosing the converter by the same test. The two must keep the same
// test, or a value read and written back would pass through different projections.
void FPP3DInputLayer::fromGeographic(const double in[3])
{
    Compositing::Composite* composite = getComposite();
    double out[3] = {in[0], in[1], in[2]};
    if (!m_projection || (composite && composite->getProjection())) {
        if (composite)
            composite->convertFromLatLon(in, out);
    } else {
        m_projection->fromLonLat(out, 1, 1);
    }
    m_position = Vec3{out[0], out[1], out[2]};
}

bool FPP3DInputLayer::setPosition(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("setPosition"));
    Compositing::Composite* composite = getComposite();
    const bool geographicKeys = params.isObject() && (params.isMember("latitude") || params.isMember("longitude") ||
                                                      params.isMember("height"));
    // This only warns: the values are still applied, through the layer's own projection if it has
    // one.
    if (geographicKeys && (!composite || !composite->getProjection()))
        Foundation::logLine(Foundation::LogLevel::Warning, reader.prototype(),
                            "Setting longitude latitude position without any projection defined on the composite");
    // The current position is read first and the keys overwrite parts of it, so sending only
    // "latitude" keeps longitude and height. The position makes this round trip even when only yaw
    // or pitch is sent.
    double g[3];
    geographic(g);
    // Keys that are not numbers give their warning and keep the current value.
    reader.inPlace("latitude", g[1]);
    reader.inPlace("longitude", g[0]);
    reader.inPlace("height", g[2]);
    // One infinite or NaN coordinate rejects all three, leaving the position as it was; yaw and
    // pitch are still read.
    if (std::isfinite(g[0]) && std::isfinite(g[1]) && std::isfinite(g[2]))
        fromGeographic(g);
    reader.inPlace("yaw", m_yaw);
    reader.inPlace("pitch", m_pitch);
    if (composite)
        composite->requestRedraw();
    return true;
}

bool FPP3DInputLayer::getPosition(const Json::Value&, Json::Value& answer, Json::Value&)
{
    // Starts from the raw position, which is what the answer holds when there is no composite to
    // convert it.
    double g[3] = {m_position.x, m_position.y, m_position.z};
    if (Compositing::Composite* composite = getComposite()) {
        const double in[3] = {m_position.x, m_position.y, m_position.z};
        composite->convertToLatLon(in, g);
    }
    Json::Value& out = Compositing::answerMembers(answer);
    out["latitude"] = g[1];
    out["longitude"] = g[0];
    out["height"] = g[2];
    return true;
}

void FPP3DInputLayer::update(Compositing::LayerFrameContext& context)
{
    Vec3 u{0.0, 0.0, 1.0};
    if (Compositing::Composite* composite = getComposite()) {
        const double in[3] = {m_position.x, m_position.y, m_position.z};
        double out[3] = {0.0, 0.0, 1.0};
        composite->getUpVector(in, out);
        u = Vec3{out[0], out[1], out[2]};
    }
    m_upVector = u;
    // Over a pole, or on a flat world, the world z axis is the local up itself and gives no
    // heading: the y axis takes its place (yaw 0 still faces west, yaw 90 north).
    Vec3 reference{0.0, 0.0, 1.0};
    if (Foundation::length(Foundation::cross(normalizedOrZero(u), reference)) < 1e-9)
        reference = Vec3{0.0, 1.0, 0.0};
    // The reference axis need not be perpendicular to the up vector. The cross product that
    // follows drops its vertical part, so forward is always level. On the equator at x, with yaw
    // 0, up is (1,0,0) and v is (0,0,1): forward becomes (0,-1,0), west, and right (0,0,1), north.
    const Vec3 v = rotatedAbout(reference, normalizedOrZero(u), -m_yaw);
    m_forwardVector = normalizedOrZero(Foundation::cross(u, v));
    m_rightVector = normalizedOrZero(Foundation::cross(m_forwardVector, u));
    // Pitch tilts only the camera's up vector and the view direction. Forward and right stay
    // level, so a pan keeps its course over the ground however far the eye looks up or down.
    m_cameraUp = rotatedAbout(u, m_rightVector, m_pitch);
    m_viewDirection = normalizedOrZero(Foundation::cross(m_cameraUp, m_rightVector));
    m_target = m_position + m_viewDirection;
    if (context.camera)
        writePerspectiveCamera(*context.camera, *this, m_position, m_target, m_cameraUp, m_fieldOfView, m_nearPlane,
                               m_farPlane);
}

bool FPP3DInputLayer::handleInput(const Orvex::InputEvent& event)
{
    // The ground radius is the one found after an earlier event, or the default until a height
    // sample succeeds.
    m_altitude = Foundation::length(m_position) - m_groundRadius;
    // A NaN added to the position would stay in it through all later additions, so such events are
    // consumed without moving anything.
    const bool finite = std::isfinite(event.x2) && std::isfinite(event.y2) && std::isfinite(event.value);
    bool consumed = false;
    switch (event.type) {
    case Orvex::Pan:
        if (finite) {
            // Speed grows with altitude: at 1000 above the ground with the default move speed, one
            // unit of pan moves the eye 10 + 0.7 = 10.7.
            const double f = double(static_cast<float>(m_altitude) * 0.01f) + m_moveSpeed;
            m_position = m_position + m_forwardVector * (f * event.y2) + m_rightVector * (f * event.x2);
        }
        consumed = true;
        break;
    case Orvex::Pinch:
        if (finite) {
            // A value of 1 means no movement; above 1 descends, below 1 climbs. At altitude 1000
            // with the default zoom speed the step is 101, so 1.2 lowers the eye by about 20.2.
            const float factor = 1.0f - event.value;
            const double step = m_zoomSpeed + double(static_cast<float>(m_altitude) * 0.1f);
            m_position = m_position + m_upVector * (step * double(factor));
        }
        consumed = true;
        break;
    case 12: // look
        if (finite) {
            m_pitch -= (m_invertMouse ? -1.0 : 1.0) * event.y2 * m_pitchSpeed;
            m_yaw -= event.x2 * m_yawSpeed;
            m_pitch = std::min(90.0, std::max(-90.0, m_pitch));
        }
        consumed = true;
        break;
    default:
        break;
    }
    // Runs for unhandled events too, so any event can correct the height.
    followGround();
    return consumed;
}

// Without a registry or a usable sample, both the position and the ground radius keep their last
// values.
void FPP3DInputLayer::followGround()
{
    Compositing::HeightSamplingRegistry* registry = getHeightSamplingRegistry();
    if (!registry)
        return;
    Platform::Vector3 point = m_position, normal;
    Services::HeightSample sample;
    sample.point = &point;
    sample.normal = &normal;
    if (!registry->sampleHeight(m_position, sample, 3, true))
        return;
    const double radius = Foundation::length(point);
    // Written as a negation so that NaN is refused along with 0, before the division by the
    // radius.
    if (!(radius > 0.0))
        return;
    // Heights are compared as distances from the world's centre. Scaling the ground point by
    // minimum height / radius adds exactly the minimum height outwards: 1.8 / 6370000 of a vector
    // 6370000 long is 1.8. With sticking on, the eye is also pulled down, which undoes any climb
    // by pinch.
    if (Foundation::length(m_position) < radius + m_minimumHeight || m_stickToMinimumHeight)
        m_position = point + point * (m_minimumHeight / radius);
    m_groundRadius = radius;
}

} // namespace Input
