// The camera of panorama viewing, layer type "PanoInput": the eye stands at the centre of the
// panorama on show and the user turns the view by yaw and pitch (pan, with inertia) and zooms
// by narrowing the vertical field of view (pinch). Commands place and animate the camera, turn
// it once around, convert between screen and world points and set a heading offset or a full
// rotation matrix. The eye is kept a set height above the ground the composite's height
// samplers report. Camera moves are reported as "cameraPositionChange", ends of "setPosition"
// animations as "animationFinished". Everything runs on the API thread.
#pragma once
#include "Animation/AnimationStatus.h"
#include "Foundation/SharedPtr.h"
#include "Foundation/Vector.h"
#include "Map/BaseMapInputLayer.h"

#include <json/value.h>

#include <cstdint>

namespace Pano {

class PanoInputLayer : public Map::BaseMapInputLayer {
public:
    using Vec3 = Foundation::Vector3<double>;
    static constexpr const char* kTypeName = "PanoInput";
    static Compositing::IBaseLayer* create(int32_t id);

    explicit PanoInputLayer(int32_t id);
    ~PanoInputLayer() override;

    bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                     Json::Value& results) override;
    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void releaseResources() override;
    bool handleInput(const Orvex::InputEvent& event) override;
    bool onAttached() override;
    void setProjection(Orvex::IProjection* projection) override;
    void takeOverCamera(const Platform::Camera& camera) override;

    // Commands.
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setPitch(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setYaw(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool startRotateAround(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getScreenCoordinateForPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getPositionForScreenCoordinate(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setUtmZone(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setRotationOffset(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setRotationMatrix(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // The state, for tests (angles in radians, zoom in degrees).
    double yaw() const { return m_yaw; }
    double pitch() const { return m_pitch; }
    double zoom() const { return m_zoom; }
    const Vec3& position() const { return m_position; }
    const Vec3& target() const { return m_target; }
    const Foundation::Vector2<double>& velocity() const { return m_velocity; }
    bool isInertiaActive() const { return m_inertiaActive; }
    double groundHeight() const { return m_groundHeight; }
    double heightAboveGround() const { return m_heightAboveGround; }
    int32_t rotationOffset() const { return m_rotationOffset; }
    uint32_t samplerMask() const { return m_samplerMask; }

private:
    // One frame: inertia, limits, orientation, ground, and the composite camera.
    void cameraStep(Platform::Camera* camera);
    void applyAnimated();
    void sendCameraPositionChange(const Platform::Camera& camera);
    void closePanWindow();
    void stopAnimations();
    // The geographic height of the ground the height samplers find under `at`; false without one.
    bool sampleGround(const Vec3& at, double& groundHeight) const;
    // Turn rate: radians per pixel of drag.
    double turnRate() const;
    void setDefaults();

    // Limits.
    double m_minPitch = 0.0;
    double m_maxPitch = 0.0;
    double m_minZoom = 0.0;
    double m_maxZoom = 0.0;
    double m_clipDistance = 0.0;

    // Live view.
    double m_yaw = 0.0;
    double m_pitch = 0.0;
    double m_zoom = 0.0;
    Vec3 m_position;
    Vec3 m_target;
    Vec3 m_up;

    // Drag and inertia.
    Foundation::Vector2<double> m_panSum;
    Foundation::Vector2<double> m_velocity;
    double m_friction = 5000.0;
    bool m_panActive = false;
    int64_t m_panStart = 0;
    bool m_inertiaActive = false;

    int32_t m_compositeId = -1;

    // Written by the running animations, copied to the live values by update.
    Vec3 m_animPosition;
    double m_animYaw = 0.0;
    double m_animPitch = 0.0;
    double m_animZoom = 0.0;

    int64_t m_lastUpdate = 0;
    int64_t m_frameDelta = 0;
    Foundation::SharedPtr<Animation::AnimationStatus> m_positionStatus;
    Foundation::SharedPtr<Animation::AnimationStatus> m_rotateStatus;

    double m_lastYaw = 0.0;
    double m_lastPitch = 0.0;
    double m_lastZoom = 0.0;
    Vec3 m_lastPosition;
    Json::Value m_callback;

    bool m_userTurned = false;
    bool m_callbacksEnabled = false;
    bool m_positionAnimating = false;
    int32_t m_rotationOffset = 0;
    double m_groundHeight = 0.0;
    double m_heightAboveGround = 0.0;
    bool m_rotationMatrixEnabled = false;
    uint32_t m_samplerMask = 1;

    Compositing::CommandTable m_ownCommands;
};

} // namespace Pano
