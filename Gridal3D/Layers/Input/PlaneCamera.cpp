// The shared motion of the top-down map cameras and the helpers of their commands.
#include "Input/PlaneCamera.h"

#include "Animation/AnimationList.h"
#include "Animation/SinInterpolator.h"
#include "Animation/SplineInterpolator.h"
#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"
#include "Orvex/EngineServices.h"
#include "Orvex/InputEvent.h"
#include "Orvex/RedrawRequests.h"
#include "Platform/Camera.h"
#include "Services/ILODConvertionService.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Input {

namespace {

const double kLargest = std::numeric_limits<double>::max();

// Gesture values arrive as floats. They are checked before they reach the camera, because a NaN in
// the centre or zoom would persist through every later sum.
bool finite(float v)
{
    return std::isfinite(v);
}

// One axis of keepInside: answers whether the view spans the box on this axis after the shift.
bool bounce(double& centre, double& velocity, double half, double low, double high)
{
    // With centre 3, half 5 and low 0, the view's edge is at -2, so the centre moves to 5. The
    // velocity turns round and keeps 40 percent. If the far edge now passes the high side, the
    // view is wider than the box and the answer is true.
    if (centre - half < low) {
        centre += low - (centre - half);
        velocity *= -0.4;
        return centre + half > high;
    }
    if (centre + half > high) {
        centre -= (centre + half) - high;
        velocity *= -0.4;
        return centre - half < low;
    }
    return false;
}

} // namespace

// One status object per kind of motion is shared with the animation list, and stepMotions reads
// from it what was added, is running or has stopped. The step clock starts at the current frame
// time, so the first step doesn't measure from zero.
PlaneCamera::PlaneCamera(const PlaneCameraRules& rules)
    : m_rules(rules), m_minZoom(static_cast<double>(0.05f)), m_maxZoom(kLargest),
      m_moveStatus(new Animation::AnimationStatus()), m_pathStatus(new Animation::AnimationStatus()),
      m_doubleTapStatus(new Animation::AnimationStatus()), m_rotationStatus(new Animation::AnimationStatus()),
      m_lastStepTime(Orvex::engineServices().frameTimeMs())
{
    m_pan.deceleration = 2500.0;
}

PlaneCamera::~PlaneCamera()
{
    // The animation list must never write into a camera that is gone.
    Animation::AnimationList& list = Animation::AnimationList::instance();
    // Interpolators are given the addresses of these members, so a new animated member needs its
    // own line here.
    list.stopTarget(&m_pan.value);
    list.stopTarget(&m_zoomAxis.value);
    list.stopTarget(&m_animatedCentre);
    list.stopTarget(&m_animatedZoom);
    list.stopTarget(&m_animatedRotation);
}

// ---- Gestures ----

bool PlaneCamera::handleGesture(const Orvex::InputEvent& event)
{
    const int64_t now = Orvex::engineServices().frameTimeMs();
    switch (event.type) {
    case Orvex::DoubleTap: {
        // A point that is not a number would leave the camera there for good.
        if (!finite(event.x) || !finite(event.y))
            return true;
        // A running zoom ease would go on changing the zoom in stepMotions against the animation
        // added below.
        m_zoomAxis.coasting = false;
        m_smoothZoomAxis.coasting = false;
        const Point focus = worldPointUnder(event.x, event.y);
        const int32_t owner = compositeId();
        Animation::AnimationList& list = Animation::AnimationList::instance();
        // Centre and zoom share one status and write straight into the live values, so stepMotions
        // has nothing to copy for a double tap. The zoom is plane units per pixel, so a factor of
        // 2 takes a zoom of 4 down to 2, which is closer in.
        list.add(m_doubleTapTime,
                 Foundation::SharedPtr<Animation::IInterpolator>(
                     new Animation::SinInterpolator<Point>(owner, m_pan.value, focus, &m_pan.value)),
                 m_doubleTapStatus);
        list.add(m_doubleTapTime,
                 Foundation::SharedPtr<Animation::IInterpolator>(new Animation::SinInterpolator<double>(
                     owner, zoom(), zoom() / m_doubleTapFactor, &m_zoomAxis.value)),
                 m_doubleTapStatus);
        m_animating = true;
        return true;
    }
    case Orvex::Pan: {
        if (!finite(event.x2) || !finite(event.y2))
            return true;
        m_smoothZoomAxis.coasting = false;
        const Point turned = turnedPan(event.x2, event.y2);
        // The axis gathers pixels, while the value moves in plane units: 10 pixels at zoom 2 shift
        // the centre by 20. The glide velocity thus stays in pixels per second and is scaled by
        // the zoom of the moment.
        m_pan.step(turned, now);
        m_pan.lastDelta = Point{turned.x * zoom(), turned.y * zoom()};
        m_pan.value.x += turned.x * zoom();
        m_pan.value.y += turned.y * zoom();
        return true;
    }
    case Orvex::Pinch:
        handlePinch(event, now);
        return true;
    case Orvex::Rotate:
        if (m_rotationEnabled && finite(event.value)) {
            m_rotation.step(event.value, now);
            m_rotation.lastDelta = event.value;
            m_rotation.value += event.value;
        }
        return true;
    case Orvex::TouchEnd:
        m_pan.release(now);
        if (m_snapToLod)
            m_zoomAxis.release(1, now);
        else if (m_smoothZoom)
            m_smoothZoomAxis.release(0, now);
        m_rotation.release(now);
        return true;
    case Orvex::TouchBegin:
        // A touch also ends a running turn, unlike a new move, which lets it finish. Where the
        // rules halt rotation on a stop, stopAnimations has already done so and no release is
        // needed.
        stopAnimations(true);
        if (!m_rules.haltRotationOnStop)
            m_rotation.release(now);
        m_pan.release(now);
        // A map that may not be turned goes back to north when touched.
        if (!m_rotationEnabled && rotation() != 0.0)
            rotateTo(0.0, 500);
        return true;
    default:
        return m_rules.answerUnusedInput;
    }
}

// Turns one scale step into a new zoom, keeps the focus point in place and feeds the axis that
// coasts after the release. A scale of 1.25 at zoom 10 gives zoom 8.
void PlaneCamera::handlePinch(const Orvex::InputEvent& event, int64_t now)
{
    // A scale that is not a positive number would make the zoom NaN, infinite or negative.
    if (!finite(event.value) || !(event.value > 0.0f) || !finite(event.x) || !finite(event.y))
        return;
    m_zoomAxis.coasting = false;
    m_smoothZoomAxis.coasting = false;
    m_focusPoint = worldPointUnder(event.x, event.y);
    // The double tap writes the same centre and zoom and would overwrite the pinch on the next
    // frame.
    Animation::AnimationList::instance().stop(m_doubleTapStatus);

    double s = event.value;
    double next = zoom() / s;
    // At a limit the scale counts as 1, which makes both k and r below zero: the centre stays put
    // and no smooth zoom builds up.
    if (next < m_minZoom) {
        next = m_minZoom;
        s = 1.0;
    } else if (next > m_maxZoom) {
        next = m_maxZoom;
        s = 1.0;
    }
    if (!m_snapToLod) {
        m_zoomAxis.value = next;
    } else {
        // With snapping, the change also goes through the axis so that the release has a velocity
        // to pick a stop with. Changes under 0.0001 are dropped.
        const double d = next - zoom();
        if (d != 0.0 && std::fabs(d) >= 0.0001) {
            m_zoomAxis.step(d, now);
            m_zoomAxis.lastDelta = d;
            m_zoomAxis.value += d;
        }
    }
    // The ground under the pinch stays under it: at 1/s of the zoom its distance from the
    // middle of the view shrinks by 1/s, so the centre closes 1 - 1/s of the way in on it.
    const double k = 1.0 - 1.0 / s;
    // With s = 2, k is 0.5: a centre at 0 and a focus at 10 bring the centre to 5, half as far
    // from the focus as before.
    m_pan.value.x += k * (m_focusPoint.x - m_pan.value.x);
    m_pan.value.y += k * (m_focusPoint.y - m_pan.value.y);
    if (!m_snapToLod && m_smoothZoom) {
        // A scale of 1.05 gives r = 0.2 and adds 0.02 to the zoom rate. stepMotions divides the
        // zoom by 1 + rate, so the lowest rate in the rules must stay above -1.
        const double r = (s - 1.0) * 4.0;
        if (r != 0.0 && std::fabs(r) >= 1e-5) {
            m_smoothZoomAxis.step(r, now);
            m_smoothZoomAxis.lastDelta = r * 0.1;
            m_smoothZoomAxis.value = std::max(m_rules.lowestZoomRate, m_smoothZoomAxis.value + r * 0.1);
        }
    } else {
        // pinchQuietOver counts its delay from this time.
        m_lastPinchTime = now;
    }
}

// ---- Animations ----

void PlaneCamera::stopAnimations(bool withRotation)
{
    Animation::AnimationList& list = Animation::AnimationList::instance();
    // Stopping by target ends whatever writes to the live values, under whichever status it was
    // added. The stops by status further down cover the animations that write to the separate
    // copies.
    list.stopTarget(&m_pan.value);
    list.stopTarget(&m_zoomAxis.value);
    if (m_rules.haltRotationOnStop)
        m_rotation.halt();
    if (withRotation)
        list.stop(m_rotationStatus);
    m_zoomAxis.coasting = false;
    m_smoothZoomAxis.coasting = false;
    list.stop(m_moveStatus);
    list.stop(m_doubleTapStatus);
    list.stop(m_pathStatus);
    // A path still waiting for its approach must go too, or the next onAnimationEnded would start
    // it after the stop.
    m_pendingPath.reset();
    m_followDirection = false;
    m_animating = false;
    // Cleared so that the next step doesn't report the end of a pan that was cut off here.
    m_panWasMoving = false;
    onMotionsStopped();
}

void PlaneCamera::onAnimationEnded()
{
    // The approach to a path's start has ended, so the path itself begins now. The finished action
    // waits until the path is over, and the host sees one animation instead of two.
    if (m_pendingPath) {
        Animation::AnimationList::instance().add(m_pathDuration, m_pendingPath, m_pathStatus);
        m_pendingPath.reset();
        return;
    }
    onMoveEnded();
    sendAction("animationFinished");
    m_animating = false;
}

void PlaneCamera::sendAnimationStarted()
{
    sendAction("animationStarted");
}

// Answers true when a zero time has already completed the whole move, false when the caller still
// has to add its own animation. The focus moves to the destination as well, so later zooming is
// about the new centre. A running turn is left alone.
bool PlaneCamera::beginMove(const Point& destination, double target, uint64_t timeMs)
{
    m_followDirection = false;
    stopAnimations(false);
    m_focusPoint = destination;
    if (timeMs != 0)
        return false;
    // The animated copies are set along with the live values, so the two agree when either is next
    // read. The end is reported at once, since no animation will run to report it.
    m_animatedCentre = destination;
    m_pan.value = destination;
    m_animatedZoom = target;
    m_zoomAxis.value = target;
    m_animating = true;
    onAnimationEnded();
    return true;
}

// Runs a spline through the points, either at once or after an approach to the first point. The
// spline writes into the animated centre and not the live one, because stepMotions needs the
// difference between them to find the direction of travel.
void PlaneCamera::startPath(const std::vector<Point>& points, uint64_t timeMs, bool followDirection,
                            bool fromCurrent, double length)
{
    if (points.size() < 2)
        return;
    const int64_t duration = PlaneCameraCommands::durationOf(timeMs);
    Foundation::SharedPtr<Animation::IInterpolator> spline(
        new Animation::SplineInterpolator<Point>(compositeId(), points, &m_animatedCentre, 4, false));
    // A path of 5120 units in 2000 ms covers 2560 units a second, so it is approached at zoom 10.
    // The time must not be zero here; readPathCommand refuses such a path.
    if (fromCurrent) {
        // Approach the start at the zoom at which the path scrolls by 256 pixels a second.
        approach(points[0], length / (static_cast<double>(timeMs) / 1000.0) / 256.0);
        if (followDirection)
            rotateTo(pathHeadingDegrees(points[1].x - points[0].x, points[1].y - points[0].y), 500);
        // Stored after the approach has begun, because stopAnimations, which a move runs through
        // beginMove, drops any pending path.
        m_pendingPath = spline;
        m_pathDuration = duration;
    } else {
        Animation::AnimationList::instance().add(duration, spline, m_pathStatus);
        // The spline carries no zoom, yet stepMotions copies the animated zoom on each frame of a
        // path. Setting it to the current zoom keeps the zoom steady.
        m_animatedZoom = zoom();
    }
    // Set last for the same reason as the pending path: stopAnimations and beginMove clear it.
    m_followDirection = followDirection;
}

bool PlaneCamera::rotateCommand(const Json::Value& params, Json::Value& answer, const std::string& prototype)
{
    Compositing::ParameterReader reader(params, answer, prototype);
    double degrees = 0.0;
    // Without a value nothing turns. A missing time counts as 0.
    if (!reader.mandatory("value", degrees))
        return false;
    uint64_t time = 0;
    reader.optional("time", time, uint64_t(0));
    rotateTo(degrees, time);
    return true;
}

// ---- Frame step ----

void PlaneCamera::stepMotions(int64_t now)
{
    using Animation::AnimationStatus;
    // Step length: a second step within one frame repeats the previous one.
    if (now != m_lastStepTime) {
        m_stepLength = now - m_lastStepTime;
        m_lastStepTime = now;
    }
    // Bounded to between 0.1 ms and one second: a 16 ms frame gives 0.016, and a 5 second pause
    // gives 1.0, so a glide doesn't leap after a stall.
    const double dt = std::max(0.0001, std::min(1.0, static_cast<double>(m_stepLength) / 1000.0));

    // Animation results of this frame.
    const bool started = m_doubleTapStatus->addedCount != 0 || m_moveStatus->addedCount != 0;
    // Added moves and double taps count as a start; added turns and paths don't. The rules choose
    // whether the host hears of it before or after this frame's results reach the camera.
    if (started && m_rules.announceBeforeResults)
        sendAnimationStarted();
    // Copied only while running; otherwise an old animated centre would undo the gestures made
    // since.
    if (m_moveStatus->state & AnimationStatus::Running) {
        m_pan.value = m_animatedCentre;
        m_zoomAxis.value = m_animatedZoom;
        m_animating = true;
    }
    if (m_rotationStatus->state & AnimationStatus::Running) {
        m_rotation.value = m_animatedRotation;
        m_animating = true;
    }
    if (m_pathStatus->state & AnimationStatus::Running) {
        // Taken before the live centre is overwritten below, as the heading comes from the step
        // between the two. A frame without movement keeps the last heading.
        const double dx = m_animatedCentre.x - m_pan.value.x;
        const double dy = m_animatedCentre.y - m_pan.value.y;
        // The direction of travel points up.
        if (m_followDirection && (dx != 0.0 || dy != 0.0))
            m_rotation.value = travelHeading(dx, dy);
        m_pan.value = m_animatedCentre;
        m_zoomAxis.value = m_animatedZoom;
        m_animating = true;
    }
    if (started && !m_rules.announceBeforeResults)
        sendAnimationStarted();
    const Foundation::SharedPtr<AnimationStatus>* statuses[4] = {&m_moveStatus, &m_rotationStatus,
                                                                 &m_doubleTapStatus, &m_pathStatus};
    // Gathered over all four statuses first, so that several animations ending in one frame give a
    // single call.
    bool ended = false;
    for (const auto* status : statuses)
        ended = ended || ((*status)->state & AnimationStatus::Stopped) != 0;
    if (ended)
        onAnimationEnded();
    // Reset after they have been read, so the same start or end isn't handled again on the next
    // frame.
    for (const auto* status : statuses) {
        (*status)->state = AnimationStatus::Idle;
        (*status)->addedCount = 0;
    }

    // Pan glide, in pixels per second turned into plane units by the zoom.
    const double panSpeed = std::hypot(m_pan.velocity.x, m_pan.velocity.y);
    // The threshold shrinks with the zoom, so a closer view lets slower glides run on.
    m_pan.coasting = panSpeed > zoom() / 10000.0;
    if (m_pan.coasting) {
        const Point glide = panGlide(dt);
        m_pan.value.x += glide.x;
        m_pan.value.y += glide.y;
        m_pan.decay(dt);
        glideRedraw(m_pan.ownerId);
    } else if (static_cast<double>(now - m_pan.lastTime) / 1000.0 > 0.2) {
        m_pan.dragging = false;
    }
    // Sent on the change from moving to still, hence once per pan and not on each idle frame.
    if (m_panWasMoving && !m_pan.coasting && !m_pan.dragging)
        sendAction("animationFinished");
    m_panWasMoving = m_pan.coasting || m_pan.dragging;

    // Eased zooms.
    if (!m_snapToLod) {
        if (m_smoothZoom && m_smoothZoomAxis.coasting) {
            m_smoothZoomAxis.coast(dt);
            // A rate of 0.25 takes zoom 10 to 8 and moves the centre a quarter of the way to the
            // focus. Capping the share at 1 keeps the centre from passing the focus at high rates.
            const double q = std::max(m_rules.lowestZoomRate, m_smoothZoomAxis.value);
            m_zoomAxis.value = zoom() / (1.0 + q);
            const double k = std::min(q, 1.0);
            m_pan.value.x += k * (m_focusPoint.x - m_pan.value.x);
            m_pan.value.y += k * (m_focusPoint.y - m_pan.value.y);
        }
    } else if (m_zoomAxis.coasting) {
        m_zoomAxis.coast(dt);
    }

    // Rotation glide.
    m_rotation.coasting = std::fabs(m_rotation.velocity) > 0.0001;
    if (m_rotation.coasting) {
        m_rotation.value += dt * m_rotation.velocity;
        m_rotation.decay(dt);
        glideRedraw(m_rotation.ownerId);
    } else if (static_cast<double>(now - m_rotation.lastTime) / 1000.0 > 0.2) {
        m_rotation.dragging = false;
    }

    // Limits.
    if (zoom() < m_minZoom) {
        m_zoomAxis.value = m_minZoom;
        m_smoothZoomAxis.coasting = false;
    } else if (zoom() > m_maxZoom) {
        m_zoomAxis.value = m_maxZoom;
        m_smoothZoomAxis.coasting = false;
    }
}

// ---- Configuration and limits ----

void PlaneCamera::rebuildSnapStops(Services::ILODConvertionService* levels)
{
    // Rebuilt each time, so a repeated configure does not add the levels again.
    m_zoomAxis.stops.clear();
    // Without snapping or without a level service the list stays empty.
    if (!m_snapToLod || !levels)
        return;
    const int32_t last = levels->getMaxLevel();
    for (int32_t level = levels->getMinLevel(); level <= last; ++level) {
        // A level with resolution 100 gives a stop at 99.999.
        m_zoomAxis.stops.push_back(levels->getResolution(level) - 0.001);
        // The loop includes the last level, so at the largest int the increment would overflow; it
        // leaves before that.
        if (level == std::numeric_limits<int32_t>::max())
            break;
    }
}

// The box is min x, min y, max x, max y. True means that the view overhangs the box on both sides
// of an axis, where no shift can bring it inside. If that is so from the start, neither centre nor
// velocity changes. The y axis is skipped once x has answered true.
bool PlaneCamera::keepInside(Point& centre, double halfWidth, double halfHeight, const double box[4])
{
    bool fit = (centre.x - halfWidth < box[0] && centre.x + halfWidth > box[2]) ||
               (centre.y - halfHeight < box[1] && centre.y + halfHeight > box[3]);
    if (!fit)
        fit = bounce(centre.x, m_pan.velocity.x, halfWidth, box[0], box[2]);
    if (!fit)
        fit = bounce(centre.y, m_pan.velocity.y, halfHeight, box[1], box[3]);
    return fit;
}

// When the delay isn't over, this books the redraw in which it will be, since an idle map might
// draw no frame by itself. With a delay of 300 ms and 100 gone, that is 200 ms ahead with atDelay
// and 201 without, because the strict comparison needs one more.
bool PlaneCamera::pinchQuietOver(int64_t now, bool atDelay)
{
    const int64_t since = now - m_lastPinchTime;
    if (atDelay ? since >= m_zoomCallbackDelay : since > m_zoomCallbackDelay)
        return true;
    Orvex::requestRedrawAfter(compositeId(), m_zoomCallbackDelay - since + (atDelay ? 0 : 1));
    return false;
}

// ---- Command helpers ----

namespace PlaneCameraCommands {

bool isNumber(const Json::Value& params, const char* key)
{
    // JsonCpp's find accepts just objects and null, so other values must be turned away first.
    if (!params.isObject())
        return false;
    const Json::Value* member = params.find(key, key + std::char_traits<char>::length(key));
    return member && member->isNumeric() && !member->isBool();
}

// Brings an angle into 0 to 360 with both ends allowed: 725 gives 5, 720 gives 360, -90 gives 270.
// An angle already in range is returned as it is.
double degreesInTurn(double a)
{
    if (a > 360.0) {
        a = std::fmod(a, 360.0);
        if (a == 0.0)
            a = 360.0;
    } else if (a < 0.0) {
        a = std::fmod(a, 360.0);
        if (a < 0.0)
            a += 360.0;
    }
    return a;
}

// Times beyond the signed range become the longest duration rather than a negative one.
int64_t durationOf(uint64_t ms)
{
    return ms > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                           : static_cast<int64_t>(ms);
}

// Moves the start rather than the target, so the turn ends on an angle within 0 to 360. From 350
// to 10 it runs from -10 to 10, and from 10 to 350 it runs from 370 to 350. A difference of
// exactly 180 is left as it is.
void shortestTurn(double currentRadians, double degrees, double& from, double& to)
{
    to = degreesInTurn(degrees);
    from = degreesInTurn(currentRadians * 180.0 / kPi);
    if (from - to > 180.0)
        from -= 360.0;
    else if (from - to < -180.0)
        from += 360.0;
}

// An empty box must start inverted, with its minimum above its maximum, as in cameraOptions;
// starting from zeros would always include the origin.
void growBox(double box[4], double x, double y)
{
    box[0] = std::min(box[0], x);
    box[1] = std::min(box[1], y);
    box[2] = std::max(box[2], x);
    box[3] = std::max(box[3], y);
}

void turnedExtents(double radians, double& width, double& height)
{
    if (radians == 0.0)
        return;
    // The size of the upright box around a turned rectangle: 100 by 50 turned by 90 degrees gives
    // 50 by 100. Both results need the old width and height, hence the temporaries.
    const double c = std::fabs(std::cos(radians));
    const double s = std::fabs(std::sin(radians));
    const double turnedWidth = width * c + height * s;
    const double turnedHeight = width * s + height * c;
    width = turnedWidth;
    height = turnedHeight;
}

MoveOptions readMoveOptions(Compositing::ParameterReader& reader, bool withLinear)
{
    MoveOptions options;
    reader.optional("time", options.time, uint64_t(0));
    reader.optional("use-jump-animation", options.jump, true);
    // Without withLinear the option isn't read and keeps the default of MoveOptions.
    if (withLinear)
        reader.optional("use-linear-animation", options.linear, false);
    return options;
}

// Fills the path in plane units for startPath. On false the path must not be used: a zero time is
// refused after some of its options have already been written.
bool readPathCommand(const Json::Value& params, Json::Value& answer, const std::string& prototype,
                     const Compositing::Composite* composite, PathCommand& path)
{
    const Json::Value* points = params.isObject() ? params.find("points", "points" + 6) : nullptr;
    if (!points || !points->isArray()) {
        Foundation::logLine(Foundation::LogLevel::Error, prototype, "'points' must be an array.");
        return false;
    }
    if (points->size() < 2) {
        Foundation::logLine(Foundation::LogLevel::Warning, prototype,
                            "setAnimation with less than 2 points is disabled. Skipping...");
        return false;
    }
    Compositing::ParameterReader reader(params, answer, prototype);
    bool internal = false;
    reader.optional("internal-coords", internal, false);
    reader.optional("from-current", path.fromCurrent, true);
    reader.optional("follow-direction", path.followDirection, true);
    reader.optional("time", path.time, uint64_t(500));
    if (path.time == 0) {
        Foundation::logLine(Foundation::LogLevel::Warning, prototype, "animation lasting less than one millisecond");
        return false;
    }
    path.points.clear();
    path.points.reserve(points->size());
    for (const Json::Value& point : *points) {
        // A coordinate that is missing or not a number counts as 0, and the point stays in the
        // path.
        double p[3] = {0.0, 0.0, 0.0};
        static const char* const names[3] = {"x", "y", "z"};
        for (int i = 0; i < 3; ++i) {
            if (isNumber(point, names[i]))
                p[i] = point[names[i]].asDouble();
        }
        if (!internal && composite) {
            // The input is copied because p is also the output, and the conversion might read a
            // coordinate after writing another.
            const double geo[3] = {p[0], p[1], p[2]};
            composite->convertFromLatLon(geo, p);
        }
        path.points.push_back(Foundation::Vector2<double>{p[0], p[1]});
    }
    // Measured along straight lines between the points: (0, 0), (3, 4), (3, 10) give 5 + 6 = 11.
    // startPath derives the approach zoom from it.
    path.length = 0.0;
    for (size_t i = 1; i < path.points.size(); ++i)
        path.length += std::hypot(path.points[i].x - path.points[i - 1].x, path.points[i].y - path.points[i - 1].y);
    return true;
}

// Besides the JSON answer, the caller gets the view's bounds in plane units through planeBox.
Json::Value cameraOptions(Compositing::Composite& composite, int32_t level, double zoom, double degrees,
                          double planeBox[4])
{
    const Platform::Camera& camera = composite.getCamera();
    Json::Value options(Json::objectValue);
    const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
    double geo[3];
    composite.convertToLatLon(eye, geo);
    options["longitude"] = geo[0];
    options["latitude"] = geo[1];
    options["z"] = level;
    options["zoom"] = zoom;
    options["rotation"] = degrees;
    double* box = planeBox;
    box[0] = kLargest;
    box[1] = kLargest;
    box[2] = -kLargest;
    box[3] = -kLargest;
    // The two low bits of i choose the signs, so 0 is the corner (-1, -1) and 3 is (1, 1). On a
    // turned map the upright box around the four corners is larger than the view itself.
    for (int i = 0; i < 4; ++i) {
        const double corner[4] = {(i & 1) ? 1.0 : -1.0, (i & 2) ? 1.0 : -1.0, 0.0, 1.0};
        double world[4];
        Platform::Matrix4::transform(world, camera.inverseViewProjectionMatrix, corner);
        growBox(box, world[0], world[1]);
    }
    const double low[3] = {box[0], box[1], 0.0};
    const double high[3] = {box[2], box[3], 0.0};
    double lowGeo[3];
    double highGeo[3];
    composite.convertToLatLon(low, lowGeo);
    composite.convertToLatLon(high, highGeo);
    options["aabb-min-longitude"] = lowGeo[0];
    options["aabb-min-latitude"] = lowGeo[1];
    options["aabb-max-longitude"] = highGeo[0];
    options["aabb-max-latitude"] = highGeo[1];
    return options;
}

} // namespace PlaneCameraCommands

} // namespace Input
