// The camera of 3D map composites, layer type "Map3DInput": an orbit camera looking at a
// target on the ground from a distance with yaw, pitch and roll. Commands place it at once,
// eased, linearly, along a "jump" flight or a spline; touch gestures pan, zoom, turn and tilt
// it with a gliding pan; the composite's height samplers keep the target on the ground; every
// update writes the composite's perspective camera and reports moves ("cameraPositionChange"
// and started/finished pairs). Works in geocentric ("EPSG:4978") and projected composites.
// Everything runs on the API thread.
#pragma once
#include "Animation/AnimationStatus.h"
#include "Foundation/SharedPtr.h"
#include "Foundation/Vector.h"
#include "Map/BaseMapInputLayer.h"
#include "Map3D/ActivityNotifier.h"

#include <json/value.h>

#include <cstdint>

namespace Services {
// Holds one camera pose in two forms, as target, distance and angles and as eye and up vectors,
// next to the state that is waiting to change it. Gestures mostly add to the pending accumulators
// in handleInput, and update drains them once a frame. Animated values take a similar path: update
// reads the m_anim fields, m_jump or the spline vectors while the matching status is running. Both
// paths meet in applyToCamera, which puts the target on the ground before it writes the frame
// camera, so a gesture shows only after the next update.
class ICurrentLODService;
}

namespace Map3D {

class Map3DInputLayer : public Map::BaseMapInputLayer {
public:
    using Vec3 = Foundation::Vector3<double>;
    static constexpr const char* kTypeName = "Map3DInput";
    static Compositing::IBaseLayer* create(int32_t id);

    explicit Map3DInputLayer(int32_t id);
    ~Map3DInputLayer() override;

    bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                     Json::Value& results) override;
    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void releaseResources() override;
    // Returns false only while the layer is hidden; otherwise the event counts as handled, even
    // when it changes nothing.
    bool handleInput(const Orvex::InputEvent& event) override;
    void onLayerAdded(Compositing::IBaseLayer* layer) override;
    void onLayerRemoved(Compositing::IBaseLayer* layer) override;
    void setProjection(Orvex::IProjection* projection) override;
    void takeOverCamera(const Platform::Camera& camera) override;

    // Commands.
    bool setPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getDisplayBoundingBox(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool startRotateAround(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getPositionForScreenCoordinate(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setDisplayBoundingBox(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setGroundHeight(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getScreenCoordinateForPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setAnimation(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // Camera primitives (degrees for longitude/latitude, radians for angles, metres).
    void placeCamera(double longitude, double latitude, double distance, double yaw, double pitch, double roll);
    void rotateCamera(double dYaw, double dPitch, double dRoll);
    void pan(double dx, double dy);
    void updateOrientation();
    void clampToBoundingBox(double geo[3]);
    // Metres that one pixel covers at the target; handleInput multiplies finger movement by it,
    // and the glide uses it to decide when it is too slow to see.
    double pixelSizeAtTarget() const;
    bool castScreenRay(double x, double y, bool visibleOnly, Vec3& hit, Vec3& normal, double& distance);
    void buildCameraPositionChange();
    // A pan stays open through its glide, so endPan may come many frames after the finger lifts; a
    // touch that catches the glide must not begin a second one.
    void beginPan();
    void endPan();
    void animateGroundHeight(double height, int64_t timeMs);
    void applySplinePose();

    // Per-frame steps.
    void applyPendingInput();
    void applyToCamera(Platform::Camera& camera);
    // Moves both points by the same rule, and applyToCamera passes m_target and m_eye themselves,
    // so the result persists into the next frame.
    void followGround(Vec3& target, Vec3& eye);

    // The state, for tests.
    const Vec3& target() const { return m_target; }
    const Vec3& eye() const { return m_eye; }
    const Vec3& cameraUp() const { return m_cameraUp; }
    const double* geoTarget() const { return m_geoTarget; }
    double distance() const { return m_distance; }
    double yaw() const { return m_yaw; }
    double pitch() const { return m_pitch; }
    double roll() const { return m_roll; }
    double groundHeight() const { return m_groundHeight; }
    double minHeight() const { return m_minHeight; }
    double fieldOfView() const { return m_fieldOfView; }
    double doubleTapFactor() const { return m_doubleTapFactor; }
    const double* boundingBox() const { return m_box; }
    uint32_t samplerMask() const { return m_samplerMask; }
    const Foundation::Vector2<double>& inertiaVelocity() const { return m_inertiaVelocity; }
    bool isInertiaActive() const { return m_inertiaActive; }
    const Foundation::Vector4<double>& jumpVector() const { return m_jump; }
    const Json::Value& cameraMessage() const { return m_cameraMessage; }
    const ActivityNotifier& panNotifier() const { return m_panNotifier; }

private:
    // Milliseconds between two different times. A repeated time leaves elapsed as it was, and the
    // first restart gives the whole clock value, so readers have to clamp it.
    struct Timer {
        int64_t last = 0;
        int64_t elapsed = 0;
        void restart(int64_t t)
        {
            if (t != last) {
                elapsed = t - last;
                last = t;
            }
        }
    };

    int32_t ownerId() const;
    bool isGeocentric() const;
    // Heading of the frame camera's up vector: the pan's screen directions in a projected world.
    double frameHeading() const;
    void startJump(const double current[3], double longitude, double latitude, double yaw, double pitch,
                   double height, double roll, bool followDirection, int64_t time);
    void stopStatus(const Foundation::SharedPtr<Animation::AnimationStatus>& status);
    void sendCameraMessage();
    void recordCameraMessage();
    void visibleArea(Json::Value& options);
    void setDefaults();

    // Settings.
    double m_minPitch;
    double m_maxPitch;
    // Despite the name, the least distance between eye and target: zoom, double tap and collision
    // all clamp m_distance to it.
    double m_minHeight;
    double m_minRoll;
    double m_maxRoll;
    double m_box[4]; // minimum longitude, latitude, maximum longitude, latitude
    // Vertical opening angle in degrees.
    double m_fieldOfView;
    double m_doubleTapFactor;
    double m_yawInputFactor;
    double m_pitchInputFactor;
    int32_t m_doubleTapTime;
    // Metres added to the sampled ground height; a collision hit counts only when it lies higher
    // than this.
    double m_heightOffset;
    bool m_doubleTapZoom;
    // When set, followGround skips the collision ray from the eye; heights below the target are
    // sampled either way.
    bool m_followGround;
    uint32_t m_samplerMask;

    // Camera.
    double m_geoTarget[3] = {0.0, 0.0, 0.0};
    // Must equal the length from m_eye to m_target. Code that changes only this value has to set
    // pending flag 2, as the pinch does, so that the eye is moved to match.
    double m_distance = 0.0;
    Vec3 m_target;
    Vec3 m_eye;
    Vec3 m_cameraUp{0.0, 1.0, 0.0};
    Vec3 m_side{-1.0, 0.0, 0.0};
    Vec3 m_referenceNorth{0.0, 1.0, 0.0};
    Vec3 m_referenceSide{-1.0, 0.0, 0.0};
    double m_yaw = 0.0, m_pitch = 0.0, m_roll = 0.0;
    // The pose that applyToCamera measures against, so slow movements add up until they pass a
    // threshold.
    Vec3 m_lastSentTarget;
    double m_lastSentDistance = 0.0, m_lastSentYaw = 0.0, m_lastSentPitch = 0.0, m_lastSentRoll = 0.0;
    double m_animLongitude = 0.0, m_animLatitude = 0.0, m_animDistance = 0.0;
    double m_animYaw = 0.0, m_animPitch = 0.0, m_animRoll = 0.0;
    // Yaw, pitch, distance and roll, in that order; a zero vector means that no jump is running
    // and the m_anim values count.
    Foundation::Vector4<double> m_jump;
    Vec3 m_splinePosition;
    Vec3 m_splineOrientation;
    double m_groundHeight = 0.0;
    // Where the ground animation is heading, while m_groundHeight is the height used for the
    // current frame.
    double m_targetGroundHeight = 0.0;
    bool m_groundAnimating = false;
    bool m_positionAnimating = false;
    // Makes followGround sample the ground without its collision test; the first event of a
    // gesture clears it.
    bool m_positionSet = false;

    // Input accumulators.
    int32_t m_pendingFlags = 0;
    Foundation::Vector2<double> m_pendingPan;
    Foundation::Vector2<double> m_pendingTurn; // yaw, pitch
    Timer m_eventTimers[9];
    // Indexed by event type and cleared at each touch begin, so only the first event of a type in
    // a touch stops the animations and starts its timer.
    bool m_seen[9] = {};
    Timer m_updateTimer;
    Foundation::Vector2<double> m_panSum;
    // Metres per second.
    Foundation::Vector2<double> m_inertiaVelocity;
    bool m_inertiaActive = false;

    // In each status, bit 1 of the state means there is a value to apply and bit 2 that the
    // animation has ended; update resets them after reading.
    Foundation::SharedPtr<Animation::AnimationStatus> m_positionStatus;
    Foundation::SharedPtr<Animation::AnimationStatus> m_rotationStatus;
    Foundation::SharedPtr<Animation::AnimationStatus> m_groundStatus;
    Foundation::SharedPtr<Animation::AnimationStatus> m_splineStatus;

    Services::ICurrentLODService* m_lodService = nullptr;
    Compositing::IBaseLayer* m_lodLayer = nullptr;
    Json::Value m_cameraMessage;
    ActivityNotifier m_animationNotifier;
    ActivityNotifier m_panNotifier;
    ActivityNotifier m_groundNotifier;
    ActivityNotifier m_splineNotifier;
    Compositing::CommandTable m_ownCommands;
};

} // namespace Map3D
