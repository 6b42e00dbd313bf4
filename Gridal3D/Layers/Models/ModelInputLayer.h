// Layer types "ModelInput" and "LeicaInput": the orbit camera for looking at models. Tool 0
// turns gestures into target, yaw, pitch and radius changes and writes the composite's camera
// every frame (a double tap re-centres on the model hit under it); tool 1 drags a model of the
// linked model layer across an axis-aligned plane. Changes take effect at once.
#pragma once
#include "Compositing/IBaseLayer.h"
#include "Platform/Matrix4.h"
#include "Platform/Vector3.h"

#include <json/forwards.h>

#include <cstdint>

namespace Models {

class ModelLayer;

class ModelInputLayer : public Compositing::IBaseLayer {
public:
    static constexpr const char* kTypeName = "ModelInput";
    static constexpr const char* kOtherTypeName = "LeicaInput";
    static Compositing::IBaseLayer* create(int32_t id);

    explicit ModelInputLayer(int32_t id);

    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    bool handleInput(const Orvex::InputEvent& event) override;
    bool onAttached() override;
    void onLayerAdded(Compositing::IBaseLayer* layer) override;
    void onLayerRemoved(Compositing::IBaseLayer* layer) override;

    bool setPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // T(centre) x R x T(-centre), R turning by yaw about the third axis, then by minus the
    // pitch about the first; also brings the second axis up to date.
    Platform::Matrix4 orbitMatrix();

    // For tests.
    ModelLayer* linkedModelLayer() const { return m_modelLayer; }
    const Platform::Vector3& target() const { return m_target; }
    const Platform::Vector3& centre() const { return m_centre; }
    double yaw() const { return m_yaw; }
    double pitch() const { return m_pitch; }
    double radius() const { return m_radius; }
    int32_t tool() const { return m_tool; }
    // Forgets the engine-wide drag and first-update state.
    static void resetSharedState();
    static bool isDragging();

private:
    bool orbitInput(const Orvex::InputEvent& event);
    void dragInput(const Orvex::InputEvent& event);
    // The ray from the camera's eye through the event's point; false without a camera.
    bool pickRay(const Orvex::InputEvent& event, double origin[3], double direction[3]) const;

    int32_t m_tool = 0;
    Platform::Vector3 m_target;
    Platform::Vector3 m_centre;
    double m_yaw = 0.0;
    double m_pitch = 90.0;
    double m_pitchMin = 1.0;
    double m_pitchMax = 179.0;
    double m_radiusMin = 1.0;
    double m_radiusMax = 10000.0;
    Platform::Vector3 m_axisX{1.0, 0.0, 0.0};
    Platform::Vector3 m_axisY{0.0, 1.0, 0.0};
    Platform::Vector3 m_axisZ{0.0, 0.0, 1.0};
    double m_yawSpeedFactor = 0.5;
    double m_pitchSpeedFactor = 0.5;
    double m_radiusSpeedFactor = 1.0;
    double m_rollSpeedFactor = 1.0;
    double m_radius = 1500.0;
    double m_cameraNear = 1.0;
    double m_cameraFar = 10000.0;
    ModelLayer* m_modelLayer = nullptr;
};

} // namespace Models
