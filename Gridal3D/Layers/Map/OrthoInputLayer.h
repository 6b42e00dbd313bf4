// The camera of the 2D map, layer type "OrthoInput": a straight-down orthographic view of the
// composite's world plane, described by a centre, a zoom (world units per pixel) and a
// rotation. Camera commands move it at once, eased, with a zoom "jump" or along a spline path;
// touch gestures pan, zoom and turn it with inertia; every update writes the composite's
// camera and tells the host about moves ("animationStarted", "animationFinished" and, once the
// camera is at rest, "cameraPositionChange"). Levels of detail come from the nearest earlier
// layer that converts them. Everything runs on the API thread, without locks.
#pragma once
#include "Animation/AnimationStatus.h"
#include "Animation/IInterpolator.h"
#include "Foundation/SharedPtr.h"
#include "Foundation/Vector.h"
#include "Input/DecayInertia.h"
#include "Input/Inertia.h"
#include "Map/BaseMapInputLayer.h"

#include <json/value.h>

#include <cstdint>
#include <vector>

namespace Services {
class ILODConvertionService;
}

namespace Map {

class OrthoInputLayer : public BaseMapInputLayer {
public:
    using Point = Foundation::Vector2<double>;
    static constexpr const char* kTypeName = "OrthoInput";
    static Compositing::IBaseLayer* create(int32_t id);

    explicit OrthoInputLayer(int32_t id);
    ~OrthoInputLayer() override;

    bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                     Json::Value& results) override;
    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void releaseResources() override;
    bool handleInput(const Orvex::InputEvent& event) override;
    bool onAttached() override;
    void onLayerAdded(Compositing::IBaseLayer* layer) override;
    void onLayerRemoved(Compositing::IBaseLayer* layer) override;
    void setProjection(Orvex::IProjection* projection) override;
    void takeOverCamera(const Platform::Camera& camera) override;

    // Commands.
    bool setPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setAnimation(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setRotation(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getRotation(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getPositionForScreenCoordinate(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getDisplayBoundingBox(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setDisplayBoundingBox(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // Camera moves.
    void moveTo(const Point& destination, double zoom, uint64_t timeMs, bool jump);
    void rotateTo(double degrees, uint64_t timeMs);
    void startPath(const std::vector<Point>& points, uint64_t timeMs, bool followDirection, bool fromCurrent,
                   double length);
    void stopAnimations(bool withRotation);
    void onAnimationEnded();

    // Camera output.
    void applyCamera(Platform::Camera& camera);
    void buildCameraCallback();
    void sendAnimationStarted();

    // The state, for tests.
    const Point& position() const { return m_pan.value; }
    double zoom() const { return m_zoomInertia.value; }
    double rotation() const { return m_rotation.value; }
    double minZoom() const { return m_minZoom; }
    double maxZoom() const { return m_maxZoom; }
    const double* displayBox() const { return m_displayBox; }
    double doubleTapFactor() const { return m_doubleTapFactor; }
    const Input::DecayInertia<Point>& panInertia() const { return m_pan; }
    const Input::DecayInertia<double>& rotationInertia() const { return m_rotation; }
    const Input::Inertia& zoomInertia() const { return m_zoomInertia; }
    const Input::Inertia& smoothZoomInertia() const { return m_smoothZoomInertia; }
    const Foundation::SharedPtr<Animation::AnimationStatus>& tapStatus() const { return m_tapStatus; }
    bool isAnimating() const { return m_animating; }
    Services::ILODConvertionService* lodService() const { return m_lodService; }

private:
    int32_t compositeId() const;
    void sendAction(const char* action);
    int32_t levelFor(double zoom) const;
    // The world point under a screen point of the layer's viewport.
    Point worldPointUnder(double x, double y) const;
    double reducedDegrees() const;
    void findLodService();
    void handlePinch(const Orvex::InputEvent& event, int64_t now);

    // The camera lives in the inertia records: the pan's value is the position, the rotation
    // inertia's value the rotation and the snapping zoom's value the zoom.
    Input::DecayInertia<Point> m_pan;
    Input::DecayInertia<double> m_rotation;
    Input::Inertia m_zoomInertia;
    Input::Inertia m_smoothZoomInertia;
    Point m_animatedPosition;
    double m_animatedZoom = 0.0;
    double m_animatedRotation = 0.0;
    Point m_focusPoint;

    double m_minZoom;
    double m_maxZoom;
    double m_displayBox[4];
    int32_t m_doubleTapTime = 500;
    double m_doubleTapFactor = 5.0;
    int64_t m_zoomCallbackDelay = 500;
    bool m_snapToLod = false;
    bool m_smoothZoom = false;
    bool m_rotationEnabled = false;
    bool m_followDirection = false;
    bool m_animating = false;
    Services::ILODConvertionService* m_lodService = nullptr;
    Compositing::IBaseLayer* m_lodLayer = nullptr;

    Foundation::SharedPtr<Animation::AnimationStatus> m_moveStatus;
    Foundation::SharedPtr<Animation::AnimationStatus> m_pathStatus;
    Foundation::SharedPtr<Animation::AnimationStatus> m_tapStatus;
    Foundation::SharedPtr<Animation::AnimationStatus> m_rotateStatus;
    Foundation::SharedPtr<Animation::IInterpolator> m_pendingPath;
    int64_t m_pendingPathDurationMs = 0;

    Point m_lastSentPosition;
    int32_t m_lastSentLod = -1;
    double m_lastSentRotation = 0.0;
    int64_t m_lastPinchTime = 0;
    int64_t m_lastUpdateTime;
    int64_t m_updateInterval = 0;
    Json::Value m_cameraCallback;
    bool m_panWasMoving = false;

    Compositing::CommandTable m_orthoCommands;
};

} // namespace Map
