// A free first-person eye in plain world x, y, z, layer type "FPSInput", for scenes that are
// not on the globe: pan moves forward and sideways, pinch along the view, tilt turns it (yaw
// and pitch in degrees, pitch kept within its limits after every event). Sends no callbacks.
#pragma once
#include "Compositing/CommandTable.h"
#include "Compositing/IBaseLayer.h"
#include "Foundation/Vector.h"
#include "Input/Momentum.h"

#include <json/forwards.h>

namespace Input {

class FPSInputLayer : public Compositing::IBaseLayer {
public:
    using Vec3 = Foundation::Vector3<double>;
    static constexpr const char* kTypeName = "FPSInput";
    static Compositing::IBaseLayer* create(int32_t id);

    explicit FPSInputLayer(int32_t id);

    bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                     Json::Value& results) override;
    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    bool handleInput(const Orvex::InputEvent& event) override;
    bool onAttached() override;

    bool setPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // The state, for tests.
    const Vec3& position() const { return m_position; }
    const Vec3& forwardAxis() const { return m_forwardAxis; }
    double yaw() const { return m_yaw; }
    double pitch() const { return m_pitch; }
    const Momentum& momentum() const { return m_momentum; }
    Momentum& momentum() { return m_momentum; }
    double cameraNear() const { return m_cameraNear; }
    double cameraFar() const { return m_cameraFar; }
    double cameraFov() const { return m_cameraFov; }

private:
    Compositing::CommandTable m_ownCommands;
    Vec3 m_position;
    Vec3 m_target;
    Vec3 m_leftAxis{1.0, 0.0, 0.0};
    Vec3 m_forwardAxis{0.0, 1.0, 0.0};
    Vec3 m_upAxis{0.0, 0.0, 1.0};
    double m_yawSpeedFactor = 0.5;
    double m_pitchSpeedFactor = 0.5;
    double m_rollSpeedFactor = 1.0;
    double m_yaw = 0.0;
    double m_pitch = 90.0;
    double m_pitchMin = 1.0;
    double m_pitchMax = 180.0;
    double m_cameraNear = 1.0;
    double m_cameraFar = 10000.0;
    double m_cameraFov = 60.0;
    double m_cameraSpeed = 1.0;
    Momentum m_momentum;
};

} // namespace Input
