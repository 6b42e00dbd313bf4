// A walking or flying first-person eye over the globe, layer type "FPP3DInput": pan moves it
// over the ground, pinch along the local vertical, a look gesture turns it; after every event
// it stays at least a minimum height above the ground the composite's height samplers report.
// Sends no callbacks.
#pragma once
#include "Foundation/Vector.h"
#include "Map/BaseMapInputLayer.h"

#include <json/forwards.h>

namespace Input {

class FPP3DInputLayer : public Map::BaseMapInputLayer {
public:
    using Vec3 = Foundation::Vector3<double>;
    static constexpr const char* kTypeName = "FPP3DInput";
    static Compositing::IBaseLayer* create(int32_t id);

    explicit FPP3DInputLayer(int32_t id);

    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void releaseResources() override {}
    bool handleInput(const Orvex::InputEvent& event) override;
    void onLayerAdded(Compositing::IBaseLayer* layer) override;
    void onLayerRemoved(Compositing::IBaseLayer* layer) override;
    void takeOverCamera(const Platform::Camera&) override {}

    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // The state, for tests.
    const Vec3& position() const { return m_position; }
    const Vec3& forwardVector() const { return m_forwardVector; }
    const Vec3& rightVector() const { return m_rightVector; }
    const Vec3& viewDirection() const { return m_viewDirection; }
    double yaw() const { return m_yaw; }
    double pitch() const { return m_pitch; }
    double groundRadius() const { return m_groundRadius; }
    double minimumHeight() const { return m_minimumHeight; }
    double nearPlane() const { return m_nearPlane; }
    double farPlane() const { return m_farPlane; }
    Compositing::IBaseLayer* levelLayer() const { return m_levelLayer; }

private:
    void geographic(double out[3]) const;
    void fromGeographic(const double in[3]);
    void followGround();

    double m_minimumHeight = double(1.8f);
    double m_groundRadius = 6369100.0;
    double m_altitude = 0.0;
    bool m_stickToMinimumHeight = false;
    bool m_invertMouse = false;
    double m_yaw = 0.0;
    double m_pitch = 0.0;
    double m_nearPlane = 1.0;
    double m_farPlane = 1000000.0;
    double m_fieldOfView = 45.0;
    Vec3 m_position;
    Vec3 m_rightVector{1.0, 0.0, 0.0};
    Vec3 m_target;
    Vec3 m_viewDirection;
    Vec3 m_forwardVector{0.0, 1.0, 0.0};
    Vec3 m_cameraUp;
    Vec3 m_upVector{0.0, 0.0, 1.0};
    double m_yawSpeed = 1.0;
    double m_pitchSpeed = 1.0;
    double m_zoomSpeed = 1.0;
    double m_moveSpeed = 0.7;
    Compositing::IBaseLayer* m_levelLayer = nullptr;
};

} // namespace Input
