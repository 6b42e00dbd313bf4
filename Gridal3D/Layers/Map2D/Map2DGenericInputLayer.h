// The camera of the 2D map: a top-down orthographic view over the composite's projected plane
// (a centre, a zoom in projected units per pixel and a rotation). The 2D map layer that owns it
// forwards its camera commands, input events and frame steps here; the camera fills the
// composite's camera each frame, runs animated moves through the animation list and reports
// changes to the host as "animationStarted", "animationFinished" and "cameraPositionChange".
// It is not a layer of its own: everything runs on the API thread, without locks.
#pragma once
#include "Foundation/Vector.h"
#include "Input/PlaneCamera.h"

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

class Map2DGenericInputLayer : public Input::PlaneCamera {
public:
    using Point = Foundation::Vector2<double>;

    // The owner gives the composite and the viewport; when it also offers
    // Services::ILODConvertionService, the level conversions (else every level answer is 0).
    explicit Map2DGenericInputLayer(Compositing::IBaseLayer* owner);
    ~Map2DGenericInputLayer() override;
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
    void rotateTo(double degrees, uint64_t timeMs) override;

    // Camera output.
    void applyToCamera(Platform::Camera& camera);
    // On a map round the world, moves the centre so that the view of these half extents (turned
    // by the rotation) stays within the world's top and bottom edges, or, taller than the world,
    // holds all of it.
    void holdInsideTheWorld(Point& centre, double halfWidth, double halfHeight);
    void fillCameraMessage();

    // Gestures and the per-frame camera step.
    bool handleInput(const Orvex::InputEvent& event);
    void update(Compositing::LayerFrameContext& context);

    // The camera state, for the owner and for tests.
    const Point& centre() const { return m_pan.value; }
    const Input::DecayInertia<Point>& panMotion() const { return m_pan; }
    const Input::DecayInertia<double>& rotationMotion() const { return m_rotation; }
    const Input::Inertia& zoomAxis() const { return m_zoomAxis; }
    const Input::Inertia& smoothZoomAxis() const { return m_smoothZoomAxis; }
    const Json::Value& cameraMessage() const { return m_cameraMessage; }

private:
    Compositing::Composite* composite() const;
    double resolutionOfLevel(int32_t level) const;
    int32_t levelOfResolution(double resolution) const;
    void requestRedraw() const;
    // The rotation in degrees with the fraction of whole turns removed, sign kept.
    double reducedDegrees() const;

    // The camera's own rules within the shared motion.
    int32_t compositeId() const override;
    Point worldPointUnder(double x, double y) const override;
    void sendAction(const char* action) override;
    Point turnedPan(double x, double y) const override;
    Point panGlide(double dt) const override;
    double travelHeading(double dx, double dy) const override;
    double pathHeadingDegrees(double dx, double dy) const override;
    void approach(const Point& start, double zoom) override { moveTo(start, zoom, 500, true, false); }
    void glideRedraw(int32_t) override { requestRedraw(); }
    void onMoveEnded() override;
    void onMotionsStopped() override { m_levelAfreshAtEnd = false; }

    double m_minX;
    double m_minY;
    double m_maxX;
    double m_maxY;
    uint32_t m_callbackFlags = 1; // bit 0: report only level changes
    bool m_flipY = true;
    Compositing::IBaseLayer* m_owner;

    Point m_lastReportedCentre;
    double m_lastReportedRotation = 0.0;
    double m_lastReportedZoom = 0.0;
    int32_t m_lastReportedLevel = -1;
    Json::Value m_cameraMessage;
    // A "setPosition" move is under way: its end chooses the level afresh.
    bool m_levelAfreshAtEnd = false;
};

} // namespace Map2D
