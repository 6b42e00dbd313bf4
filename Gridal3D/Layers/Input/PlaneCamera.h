// What the top-down map cameras share: a centre, a zoom (plane units per pixel) and a rotation
// kept in inertia records, the touch gestures that drive them, the glides, eased zooms and
// animation results of each frame step, and the helpers of their commands. Each camera says
// where it differs through its rules and a few small hooks; everything runs on the API thread.
#pragma once
#include "Animation/AnimationStatus.h"
#include "Animation/IInterpolator.h"
#include "Foundation/SharedPtr.h"
#include "Foundation/Vector.h"
#include "Input/DecayInertia.h"
#include "Input/Inertia.h"

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Compositing {
class Composite;
class ParameterReader;
} // namespace Compositing
namespace Orvex {
struct InputEvent;
}
namespace Services {
class ILODConvertionService;
}

namespace Input {

// Where the cameras' shared behaviour parts.
struct PlaneCameraRules {
    // The answer to input events no gesture uses.
    bool answerUnusedInput = true;
    // The floor of the smooth-zoom rate, which divides the zoom by 1 + rate.
    double lowestZoomRate = -0.5;
    // Whether stopping the animations also ends a rotation drag and glide; where it does not,
    // a touch releases the rotation instead.
    bool haltRotationOnStop = false;
    // Whether "animationStarted" goes out before the frame's animation results are taken in.
    bool announceBeforeResults = false;
};

class PlaneCamera {
public:
    using Point = Foundation::Vector2<double>;

    double zoom() const { return m_zoomAxis.value; }
    double rotation() const { return m_rotation.value; }
    double minZoom() const { return m_minZoom; }
    double maxZoom() const { return m_maxZoom; }
    bool isAnimating() const { return m_animating; }

    // Stops the moves, the double tap, the path and, when asked, the turn.
    void stopAnimations(bool withRotation);
    // A pending path starts now; otherwise the host hears "animationFinished".
    void onAnimationEnded();
    void sendAnimationStarted();
    virtual void rotateTo(double degrees, uint64_t timeMs) = 0;
    // "setRotation": a turn to "value" degrees over "time" milliseconds.
    bool rotateCommand(const Json::Value& params, Json::Value& answer, const std::string& prototype);

protected:
    explicit PlaneCamera(const PlaneCameraRules& rules);
    virtual ~PlaneCamera();
    PlaneCamera(const PlaneCamera&) = delete;
    PlaneCamera& operator=(const PlaneCamera&) = delete;

    // The touch gestures; the answer is whether the event was used.
    bool handleGesture(const Orvex::InputEvent& event);
    // The frame step up to the zoom limits: animation results, ended animations, the pan glide,
    // the eased zooms and the rotation glide.
    void stepMotions(int64_t now);
    // The start of a move: other moves stop; one of no duration lands at once and ends like an
    // animation. Answers whether it landed.
    bool beginMove(const Point& destination, double zoom, uint64_t timeMs);
    // A spline path through the points over timeMs; from the current view it starts once the
    // camera has flown to its first point (turned along it when following its direction).
    void startPath(const std::vector<Point>& points, uint64_t timeMs, bool followDirection, bool fromCurrent,
                   double length);
    // The snap zooms: just below the resolution of each level the service has.
    void rebuildSnapStops(Services::ILODConvertionService* levels);
    // Shifts the centre back into the box (minimum x, y, maximum x, y) across an edge it
    // crossed, bouncing the pan glide; answers whether the view is wider or taller than the box.
    bool keepInside(Point& centre, double halfWidth, double halfHeight, const double box[4]);
    // Whether `m_zoomCallbackDelay` has passed since the last counted pinch (at the delay itself
    // too when `atDelay`). While it has not, a frame is asked for the moment it does: a host that
    // draws only when asked would otherwise never hear where the camera came to rest.
    bool pinchQuietOver(int64_t now, bool atDelay);

    // Hooks.
    virtual int32_t compositeId() const = 0;
    // The plane point under a window position of the camera's viewport.
    virtual Point worldPointUnder(double x, double y) const = 0;
    // Tells the host {"action": action}.
    virtual void sendAction(const char* action) = 0;
    // A pan of (x, y) pixels in plane axes of the turned view.
    virtual Point turnedPan(double x, double y) const = 0;
    // The pan glide's move over dt seconds.
    virtual Point panGlide(double dt) const = 0;
    // The rotation that puts a path's direction of travel up.
    virtual double travelHeading(double dx, double dy) const = 0;
    // The same in degrees, for the turn at the start of a path.
    virtual double pathHeadingDegrees(double dx, double dy) const = 0;
    // The flight to a path's first point.
    virtual void approach(const Point& start, double zoom) = 0;
    virtual void glideRedraw(int32_t inertiaOwner) = 0;
    // A move or path has come to its end, before "animationFinished" is sent.
    virtual void onMoveEnded() {}
    // Every motion was stopped.
    virtual void onMotionsStopped() {}

    const PlaneCameraRules m_rules;
    // The camera lives in the inertia records: the pan's value is the centre, the rotation's
    // the rotation (radians) and the zoom axis's, with the snap zooms as its stops, the zoom.
    Input::DecayInertia<Point> m_pan;
    Input::DecayInertia<double> m_rotation;
    Input::Inertia m_zoomAxis;
    Input::Inertia m_smoothZoomAxis;
    Point m_animatedCentre;
    double m_animatedZoom = 0.0;
    double m_animatedRotation = 0.0;
    // Where a pinch or a move is headed.
    Point m_focusPoint;

    double m_minZoom;
    double m_maxZoom;
    int32_t m_doubleTapTime = 500;
    double m_doubleTapFactor = 5.0;
    int64_t m_zoomCallbackDelay = 500;
    bool m_snapToLod = false;
    bool m_smoothZoom = false;
    bool m_rotationEnabled = false;
    bool m_followDirection = false;
    bool m_animating = false;
    bool m_panWasMoving = false;

    Foundation::SharedPtr<Animation::AnimationStatus> m_moveStatus;
    Foundation::SharedPtr<Animation::AnimationStatus> m_pathStatus;
    Foundation::SharedPtr<Animation::AnimationStatus> m_doubleTapStatus;
    Foundation::SharedPtr<Animation::AnimationStatus> m_rotationStatus;
    Foundation::SharedPtr<Animation::IInterpolator> m_pendingPath;
    int64_t m_pathDuration = 0;

    int64_t m_lastPinchTime = 0;
    int64_t m_lastStepTime;
    int64_t m_stepLength = 0;

private:
    void handlePinch(const Orvex::InputEvent& event, int64_t now);
};

// Helpers of the cameras' commands.
namespace PlaneCameraCommands {

constexpr double kPi = 3.141592653589793;

// A member that is a number and not a boolean.
bool isNumber(const Json::Value& params, const char* key);
// Degrees into [0, 360] by whole turns. fmod keeps a huge heading to one step; the results
// are those of subtracting or adding 360 (a positive multiple of 360 above 360 stays 360).
double degreesInTurn(double degrees);
// A duration in milliseconds as the animation list takes it.
int64_t durationOf(uint64_t ms);
// The turn from `currentRadians` to `degrees` the short way: both ends in degrees.
void shortestTurn(double currentRadians, double degrees, double& from, double& to);
// Grows a box (minimum x, y, maximum x, y) by a point.
void growBox(double box[4], double x, double y);
// The extents of a width by height box's outline in the axes of a view turned by `radians`.
void turnedExtents(double radians, double& width, double& height);

// "time", "use-jump-animation" and, for a camera with linear moves, "use-linear-animation".
struct MoveOptions {
    uint64_t time = 0;
    bool jump = true;
    bool linear = false;
};
MoveOptions readMoveOptions(Compositing::ParameterReader& reader, bool withLinear);

// The path of "setAnimation": its checks, options and points (converted from longitude and
// latitude into the composite's plane unless "internal-coords"), and its length.
struct PathCommand {
    std::vector<Foundation::Vector2<double>> points;
    uint64_t time = 500;
    bool followDirection = true;
    bool fromCurrent = true;
    double length = 0.0;
};
bool readPathCommand(const Json::Value& params, Json::Value& answer, const std::string& prototype,
                     const Compositing::Composite* composite, PathCommand& path);

// The options of "cameraPositionChange" common to the cameras: the eye's longitude and latitude,
// the level, zoom and rotation in degrees, and the geographic box of the view; `planeBox`
// receives the view's box in the plane.
Json::Value cameraOptions(Compositing::Composite& composite, int32_t level, double zoom, double degrees,
                          double planeBox[4]);

} // namespace PlaneCameraCommands

} // namespace Input
