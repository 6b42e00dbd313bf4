// The free first-person camera: commands, gestures and the per-frame view.
#include "Input/FPSInputLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Input/FirstPersonCamera.h"
#include "Orvex/EngineServices.h"
#include "Orvex/InputEvent.h"

#include <algorithm>
#include <cmath>
#include <json/value.h>

namespace Input {

namespace {

// Flies an eye freely through a world whose z axis is up, with no ground or projection involved.
// Commands and gestures change the position, yaw and pitch; update() advances the momentum,
// derives the three view axes from the angles and writes the camera. Pan and pinch move along the
// axes of the last update(), so a turn affects the direction of movement only after the next
// frame.
std::string prototypeOf(const char* command)
{
    return std::string("bool Input::FPSInputLayer::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

} // namespace

Compositing::IBaseLayer* FPSInputLayer::create(int32_t id)
{
    return new FPSInputLayer(id);
}

FPSInputLayer::FPSInputLayer(int32_t id) : IBaseLayer(id)
{
    m_momentum.dragStart = Orvex::engineServices().frameTimeMs();
}

// Looks only in this layer's own table, which registerCommands() must have filled first.
bool FPSInputLayer::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                                Json::Value& results)
{
    return m_ownCommands.call(name, params, answer, results);
}

void FPSInputLayer::registerCommands()
{
    const std::pair<const char*, bool (FPSInputLayer::*)(const Json::Value&, Json::Value&, Json::Value&)> commands[] = {
        {"setPosition", &FPSInputLayer::setPosition},
        {"getPosition", &FPSInputLayer::getPosition},
        {"configure", &FPSInputLayer::configure},
    };
    m_ownCommands.addMembers(this, commands);
}

// The momentum is tied to the composite by id, which is known only once the layer is attached.
// Without a composite the id stays unchanged.
bool FPSInputLayer::onAttached()
{
    if (Compositing::Composite* composite = getComposite())
        m_momentum.compositeId = composite->getId();
    return true;
}

// Coordinates are world units, taken without conversion. The pitch limits are not applied here but
// at the next input event.
bool FPSInputLayer::setPosition(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("setPosition"));
    reader.inPlace("x", m_position.x);
    reader.inPlace("y", m_position.y);
    reader.inPlace("z", m_position.z);
    reader.inPlace("yaw", m_yaw);
    reader.inPlace("pitch", m_pitch);
    if (Compositing::Composite* composite = getComposite())
        composite->requestRedraw();
    return true;
}

bool FPSInputLayer::getPosition(const Json::Value&, Json::Value& answer, Json::Value&)
{
    Json::Value& out = Compositing::answerMembers(answer);
    out["x"] = m_position.x;
    out["y"] = m_position.y;
    out["z"] = m_position.z;
    out["yaw"] = m_yaw;
    out["pitch"] = m_pitch;
    return true;
}

bool FPSInputLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("configure"));
    reader.inPlace("yaw-speed-factor", m_yawSpeedFactor);
    reader.inPlace("pitch-speed-factor", m_pitchSpeedFactor);
    reader.inPlace("roll-speed-factor", m_rollSpeedFactor);
    reader.inPlace("pitch-min", m_pitchMin);
    reader.inPlace("pitch-max", m_pitchMax);
    // A near plane of 0 or below, a far plane not beyond it or a field of view outside
    // (0, 180) makes the projection infinite or NaN: such values are refused.
    double value = m_cameraNear;
    reader.inPlace("camera-near", value);
    // Equal means the key was absent or changed nothing, so neither an update nor a warning is
    // due.
    if (value != m_cameraNear) {
        if (value > 0.0 && value < m_cameraFar)
            m_cameraNear = value;
        else
            reader.warn("ignoring \"camera-near\": it must lie above 0 and below the far plane.");
    }
    // Tested against the near plane just accepted. From 1 and 100, asking for 0.1 and 0.5 in one
    // call works: 0.1 lies below 100, then 0.5 lies above 0.1.
    value = m_cameraFar;
    reader.inPlace("camera-far", value);
    if (value != m_cameraFar) {
        if (value > m_cameraNear && std::isfinite(value))
            m_cameraFar = value;
        else
            reader.warn("ignoring \"camera-far\": it must lie beyond the near plane.");
    }
    value = m_cameraFov;
    reader.inPlace("camera-fov", value);
    if (value != m_cameraFov) {
        if (value > 0.0 && value < 180.0)
            m_cameraFov = value;
        else
            reader.warn("ignoring \"camera-fov\": it must lie above 0 and below 180.");
    }
    reader.inPlace("camera-speed", m_cameraSpeed);
    return true;
}

void FPSInputLayer::update(Compositing::LayerFrameContext& context)
{
    Compositing::Composite* composite = getComposite();
    // Milliseconds become seconds. The clamp below keeps the step between 0.0001 and 1, so a zero
    // delta or a missing composite still gives a positive step and a long stall counts as one
    // second at most.
    const double interval = composite ? double(composite->getFrameDelta()) / 1000.0 : 0.0;
    Momentum::step(m_momentum, std::min(1.0, std::max(0.0001, interval)), 1.0);

    const double y = m_yaw * 3.141592653589793 / 180.0;
    const double p = m_pitch * 3.141592653589793 / 180.0;
    // Angles are in degrees and the axes are unit length and mutually perpendicular. Yaw 0 and
    // pitch 0 give forward (1,0,0), left (0,1,0) and up (0,0,1); yaw 90 turns forward to (0,-1,0),
    // clockwise seen from above. Pitch 90 at yaw 0 looks along (0,0,1) with up at (-1,0,0), so the
    // camera keeps a valid up vector even when looking straight up.
    m_leftAxis = Vec3{std::sin(y), std::cos(y), 0.0};
    m_forwardAxis = Vec3{std::cos(p) * std::cos(y), -std::cos(p) * std::sin(y), std::sin(p)};
    m_upAxis = Vec3{-std::sin(p) * std::cos(y), std::sin(p) * std::sin(y), std::cos(p)};
    m_target = m_position + m_forwardAxis;
    if (context.camera)
        writePerspectiveCamera(*context.camera, *this, m_position, m_target, m_upAxis, m_cameraFov, m_cameraNear,
                               m_cameraFar);
}

bool FPSInputLayer::handleInput(const Orvex::InputEvent& event)
{
    bool consumed = false;
    // A field that is not a finite number would put NaN into the eye for good: such events are
    // consumed and ignored.
    const bool finite = std::isfinite(event.x2) && std::isfinite(event.y2) && std::isfinite(event.value);
    switch (event.type) {
    // Forward includes the pitch, so panning while looking down also descends. Subtracting the
    // left axis makes a positive x2 move right.
    case Orvex::Pan:
        if (finite)
            m_position = m_position + m_forwardAxis * (m_cameraSpeed * event.y2) - m_leftAxis * (m_cameraSpeed * event.x2);
        consumed = true;
        break;
    case Orvex::Pinch:
        if (finite) {
            // The step grows with the distance from the world origin, not from the ground. At
            // distance 100 and camera speed 1 it is 31, so a value of 0.8 moves about 6.2 forward
            // and 1.2 as far back.
            const double d = double(0.3f) * Foundation::length(m_position);
            const float factor = 1.0f - event.value;
            m_position = m_position + m_forwardAxis * ((m_cameraSpeed + d) * double(factor));
        }
        consumed = true;
        break;
    // Consumed without effect: the view axes come from yaw and pitch alone and have no roll.
    case Orvex::Rotate:
        consumed = true;
        break;
    case Orvex::Tilt:
        if (finite) {
            m_yaw -= event.x2 * m_yawSpeedFactor;
            m_pitch -= event.y2 * m_pitchSpeedFactor;
        }
        consumed = true;
        break;
    default:
        break;
    }
    // Checked after every event, whatever its type, so a pitch set by command or limits narrowed
    // by configure() take effect here. The minimum is tested last and wins if the limits are
    // crossed.
    if (m_pitch >= m_pitchMax)
        m_pitch = m_pitchMax;
    if (m_pitch <= m_pitchMin)
        m_pitch = m_pitchMin;
    return consumed;
}

} // namespace Input
