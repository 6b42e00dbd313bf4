// The camera of the 2D map: a top-down orthographic view over the composite's projected plane
// (a centre, a zoom in projected units per pixel and a rotation). The 2D map layer that owns it
// forwards its camera commands, input events and frame steps here; the camera fills the
// composite's camera each frame, runs animated moves through the animation list and reports
// changes to the host as "animationStarted", "animationFinished" and "cameraPositionChange".
// It is not a layer of its own: everything runs on the API thread, without locks.
#pragma once
#include "Animation/AnimationStatus.h"
#include "Animation/IInterpolator.h"
#include "Foundation/SharedPtr.h"
#include "Foundation/Vector.h"
#include "Input/DecayInertia.h"
#include "Input/Inertia.h"

#include <json/value.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace Compositing {
class Composite;
class IBaseLayer;
struct LayerFrameContext;
} // namespace Compositing
namespace Orvex {
struct InputEvent;
}
namespace Platform {
class Camera;
}

namespace Map2D {

class Map2DGenericInputLayer {
public:
    using Point = Foundation::Vector2<double>;

    // The owner gives the composite and the viewport; when it also offers
    // Services::ILODConvertionService, the level conversions (else every level answer is 0).
    explicit Map2DGenericInputLayer(Compositing::IBaseLayer* owner);
    ~Map2DGenericInputLayer();
    Map2DGenericInputLayer(const Map2DGenericInputLayer&) = delete;
    Map2DGenericInputLayer& operator=(const Map2DGenericInputLayer&) = delete;

    // Redraw requests of the motions go to the owner's composite from now on.
    void bindComposite();
    int32_t currentLod();
    // Stops every animation, the rotation too; the owner calls it before deleting the camera.
    void stopAll();

    // Commands: (parameters, answer, results) -> success; messages go to the answer.
    bool configureSub(const Json::Value& params, Json::Value& answer, Json::Value& results,
                      std::set<std::string>& keys);
    bool setPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setDisplayBoundingBox(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getDisplayBoundingBox(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setRotation(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getRotation(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setAnimation(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getScreenCoordinateForPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getPositionForScreenCoordinate(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // Camera moves.
    void moveTo(const Point& target, double zoom, uint64_t timeMs, bool jump, bool linear);
    void rotateTo(double degrees, uint64_t timeMs);
    void followPath(const std::vector<Point>& points, uint64_t timeMs, bool follow, bool fromCurrent, double length);

    // Camera output.
    void applyToCamera(Platform::Camera& camera);
    void fillCameraMessage();

    // Gestures and the per-frame camera step.
    bool handleInput(const Orvex::InputEvent& event);
    void update(Compositing::LayerFrameContext& context);
    void stopAnimations(bool withRotation);
    void onAnimationDone();
    void sendAnimationStarted();

    // The camera state, for the owner and for tests.
    const Point& centre() const { return m_pan.value; }
    double zoom() const { return m_zoomAxis.value; }
    double rotation() const { return m_rotation.value; }
    double minZoom() const { return m_minZoom; }
    double maxZoom() const { return m_maxZoom; }
    const Input::DecayInertia<Point>& panMotion() const { return m_pan; }
    const Input::DecayInertia<double>& rotationMotion() const { return m_rotation; }
    const Input::Inertia& zoomAxis() const { return m_zoomAxis; }
    const Input::Inertia& smoothZoomAxis() const { return m_smoothZoomAxis; }
    bool isAnimating() const { return m_animating; }
    const Json::Value& cameraMessage() const { return m_cameraMessage; }

private:
    Compositing::Composite* composite() const;
    int32_t compositeId() const;
    double resolutionOfLevel(int32_t level) const;
    int32_t levelOfResolution(double resolution) const;
    void requestRedraw() const;
    void sendAction(const char* action);
    // The plane point under a window position of the owner's viewport.
    Point worldPointUnder(double x, double y) const;
    // The rotation in degrees with the fraction of whole turns removed, sign kept.
    double reducedDegrees() const;

    void handlePinch(const Orvex::InputEvent& event, int64_t now);

    double m_minZoom;
    double m_maxZoom;
    double m_minX;
    double m_minY;
    double m_maxX;
    double m_maxY;
    int32_t m_doubleTapTime = 500;
    double m_doubleTapFactor = 5.0;
    uint32_t m_callbackFlags = 1; // bit 0: report only level changes
    bool m_flipY = true;
    Compositing::IBaseLayer* m_owner;

    // The pan; its value is the centre.
    Input::DecayInertia<Point> m_pan;
    bool m_panning = false;
    Point m_lastReportedCentre;
    Point m_animatedCentre;
    Point m_destination;
    // The smooth-zoom rate, and the zoom itself with the snap zooms as its stops.
    Input::Inertia m_smoothZoomAxis;
    Input::Inertia m_zoomAxis;
    double m_animatedZoom = 0.0;
    // The rotation in radians; its value is the rotation.
    Input::DecayInertia<double> m_rotation;
    double m_animatedRotation = 0.0;
    double m_lastReportedRotation = 0.0;
    double m_lastReportedZoom = 0.0;
    int32_t m_lastReportedLevel = -1;
    int64_t m_lastStepTime;
    int64_t m_stepLength = 0;
    int64_t m_pathDuration = 0;

    Foundation::SharedPtr<Animation::AnimationStatus> m_moveStatus;
    Foundation::SharedPtr<Animation::AnimationStatus> m_pathStatus;
    Foundation::SharedPtr<Animation::AnimationStatus> m_doubleTapStatus;
    Foundation::SharedPtr<Animation::AnimationStatus> m_rotationStatus;
    Foundation::SharedPtr<Animation::IInterpolator> m_pendingPath;

    int64_t m_lastPinchTime;
    int64_t m_zoomCallbackDelay = 500;
    Json::Value m_cameraMessage;
    bool m_animating = false;
    bool m_snapToLod = false;
    bool m_smoothZoom = false;
    bool m_rotationEnable = false;
    bool m_followDirection = false;
    // A "setPosition" move is under way: its end chooses the level afresh.
    bool m_levelAfreshAtEnd = false;
};

} // namespace Map2D
