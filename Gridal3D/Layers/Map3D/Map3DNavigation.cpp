// The moving half of the 3D map camera: touch gestures, the gliding pan, the per-frame update
// that applies animations and pending input, ground following with its collision test, the
// frame camera's perspective, the camera hand-over and projection changes.
#include "Map3D/Map3DInputLayer.h"

#include "Animation/AnimationList.h"
#include "Compositing/Composite.h"
#include "Compositing/HeightSamplingRegistry.h"
#include "Map3D/Map3DMath.h"
#include "Orvex/IProjection.h"
#include "Orvex/InputEvent.h"
#include "Orvex/RedrawRequests.h"
#include "Platform/Camera.h"

#include <algorithm>
#include <cmath>

namespace Map3D {

// Turns touch events and animation states into one consistent camera pose per frame. handleInput
// converts pixels to metres or radians and stores them with a flag: 1 for pan, 2 for zoom, 4 for
// turn. update first applies running animations, then calls applyPendingInput for the stored input
// and the glide, and last applyToCamera, which runs followGround before writing the matrices. The
// order matters, because followGround shifts target and eye together and the matrices need the
// final pair. takeOverCamera and setProjection bypass the accumulators and place the camera
// directly from another camera or world.
bool Map3DInputLayer::handleInput(const Orvex::InputEvent& event)
{
    if (!m_visible)
        return false;
    // A field that is not a finite number would put NaN into the camera for good.
    if (!std::isfinite(event.x) || !std::isfinite(event.y) || !std::isfinite(event.x2) ||
        !std::isfinite(event.y2) || !std::isfinite(event.value))
        return true;
    const int64_t now = engineNow();
    // The finger wins over a running flight. The timer is started only here, so for a pan it holds
    // the time of the first movement, not the latest.
    if (event.type >= 0 && event.type < 9 && !m_seen[event.type]) {
        m_seen[event.type] = true;
        m_eventTimers[event.type].restart(now);
        stopStatus(m_positionStatus);
        stopStatus(m_rotationStatus);
        m_positionAnimating = false;
        m_positionSet = false;
    }
    Compositing::Composite* composite = getComposite();
    switch (event.type) {
    case Orvex::DoubleTap: {
        if (!m_doubleTapZoom)
            break;
        Vec3 hit, normal;
        double rayDistance = 0.0;
        if (!castScreenRay(event.x - m_viewportX, event.y - m_viewportY, true, hit, normal, rayDistance))
            break;
        double geo[3];
        toLatLon(hit, geo);
        Json::Value params(Json::objectValue);
        params["latitude"] = geo[1];
        params["longitude"] = geo[0];
        // Zooms in by the factor but no closer than the limit: from 1000 m, a factor of 2 gives
        // 500 m.
        params["height"] = std::max(m_distance / m_doubleTapFactor, m_minHeight);
        params["use-jump-animation"] = false;
        params["time"] = m_doubleTapTime;
        Json::Value answer, results(Json::arrayValue);
        setPosition(params, answer, results);
        break;
    }
    case Orvex::Pan: {
        if (event.x2 == 0.0f && event.y2 == 0.0f)
            break;
        const double m = pixelSizeAtTarget();
        // Kept twice: m_pendingPan is emptied by the next update, while m_panSum runs on to the
        // end of the touch to give the glide its speed.
        m_pendingPan.x += m * event.x2;
        m_pendingPan.y += m * event.y2;
        m_panSum.x += m * event.x2;
        m_panSum.y += m * event.y2;
        m_pendingFlags |= 1;
        m_moved = true;
        break;
    }
    case Orvex::Pinch: {
        // A scale of 0 or less has no meaning and would divide the distance by 0.
        if (!(event.value > 0.0f))
            break;
        const double m = pixelSizeAtTarget();
        // A scale of 1.25 with fingers 100 pixels right of the centre and 2 m per pixel pans by 2
        // * 100 * 0.25 = 50 m. The cap makes any scale above 2 pan like 2.
        const double g = std::min(double(event.value) - 1.0, 1.0);
        const double w = composite ? composite->getViewportWidth() : 0.0;
        const double h = composite ? composite->getViewportHeight() : 0.0;
        // Has to come before the distance changes, since m was measured at the old one.
        pan(m * (event.x - w / 2.0) * g, m * (event.y - h / 2.0) * g);
        m_distance = std::max(m_distance / event.value, m_minHeight);
        m_pendingFlags |= 2;
        m_moved = true;
        break;
    }
    case Orvex::Rotate:
        // Taken as it comes, whereas the tilt values below are converted from degrees to radians.
        m_pendingTurn.x -= event.value * m_yawInputFactor;
        m_pendingFlags |= 4;
        break;
    case Orvex::Tilt: {
        const float pi = 3.1415927f;
        m_pendingTurn.x -= double(event.x2 * pi / 180.0f) * m_yawInputFactor;
        m_pendingTurn.y += double(event.y2 * pi / 180.0f) * m_pitchInputFactor;
        m_pendingFlags |= 4;
        break;
    }
    case Orvex::TouchEnd: {
        if (m_seen[Orvex::Pan]) {
            const double dt = double(now - m_eventTimers[Orvex::Pan].last) / 1000.0;
            // Only a short flick glides, at half its mean speed: 300 m in 0.15 s gives 300 * (0.5
            // / 0.15) = 1000 m/s. The lower bound keeps a tiny dt from producing a huge speed.
            if (dt > 0.01 && dt < 0.2)
                m_inertiaVelocity = {m_panSum.x * (0.5 / dt), m_panSum.y * (0.5 / dt)};
        }
        const double speed = std::hypot(m_inertiaVelocity.x, m_inertiaVelocity.y);
        // Without a glide the pan ends here; otherwise applyPendingInput ends it when the glide
        // has run out.
        if (speed == 0.0 || speed <= 0.01)
            endPan();
        m_moved = true;
        break;
    }
    case Orvex::TouchBegin:
        std::fill(std::begin(m_seen), std::end(m_seen), false);
        m_panSum = {};
        m_inertiaVelocity = {};
        // A touch that catches a glide continues the pan that is still open, so begin and end stay
        // paired.
        if (!m_inertiaActive)
            beginPan();
        m_inertiaActive = false;
        m_moved = true;
        break;
    default:
        break;
    }
    return true;
}

void Map3DInputLayer::update(Compositing::LayerFrameContext& context)
{
    // Read before the rotation animation sets its own flag below, so only input from outside the
    // animation counts as a change here.
    bool changed = m_pendingFlags != 0;
    if (m_positionStatus->addedCount != 0 && m_animationNotifier.begin())
        changed = true;
    if (m_rotationStatus->addedCount != 0 && m_animationNotifier.begin())
        changed = true;
    if (m_groundStatus->addedCount != 0 && m_groundNotifier.begin())
        changed = true;
    if (m_splineStatus->addedCount != 0 && m_splineNotifier.begin())
        changed = true;

    // The running and ended bits are tested separately: when both are set in one frame, the last
    // value is still applied before the end is handled.
    if (m_splineStatus->state & 1)
        applySplinePose();
    if (m_positionStatus->state & 1) {
        if (std::sqrt(m_jump.x * m_jump.x + m_jump.y * m_jump.y + m_jump.z * m_jump.z + m_jump.w * m_jump.w) > 0.0) {
            m_animYaw = m_jump.x;
            m_animPitch = m_jump.y;
            m_animDistance = m_jump.z;
            m_animRoll = m_jump.w;
        }
        placeCamera(m_animLongitude, m_animLatitude, m_animDistance, m_animYaw, m_animPitch, m_animRoll);
    }
    if (m_rotationStatus->state & 1) {
        m_pendingFlags |= 4;
        // rotateCamera takes differences, so the animated yaw becomes one: from 0.5 to 0.75 it
        // adds a turn of 0.25.
        m_pendingTurn.x += m_animYaw - m_yaw;
    }
    if ((m_rotationStatus->state & 2) && m_animationNotifier.end())
        changed = true;
    if (m_positionStatus->state & 2) {
        // With m_moved set and the animating flag cleared, followGround samples the ground at the
        // destination in this same update; it holds off during the flight.
        m_moved = true;
        m_positionAnimating = false;
        if (m_animationNotifier.end())
            changed = true;
    }
    if ((m_splineStatus->state & 2) && m_splineNotifier.end())
        changed = true;
    if (m_groundStatus->state & 2) {
        m_groundAnimating = false;
        if (m_groundNotifier.end())
            changed = true;
    }
    if (changed)
        sendCameraMessage();
    // Must follow all the tests above, or a start or end would be lost; left standing, it would be
    // handled again next frame.
    for (auto* status : {&m_positionStatus, &m_rotationStatus, &m_groundStatus, &m_splineStatus}) {
        (*status)->state = Animation::AnimationStatus::Idle;
        (*status)->addedCount = 0;
    }
    m_updateTimer.restart(engineNow());
    applyPendingInput();
    if (context.camera)
        applyToCamera(*context.camera);
}

void Map3DInputLayer::applyPendingInput()
{
    // A pinch changes only m_distance, so the eye is moved along its present direction before pan
    // and turn work on the pose.
    if (m_pendingFlags & 2)
        m_eye = m_target + safeNormalize(m_eye - m_target) * m_distance;
    if (m_pendingFlags & 1) {
        pan(m_pendingPan.x, m_pendingPan.y);
        m_pendingPan = {};
    }
    if (m_pendingFlags & 4) {
        rotateCamera(m_pendingTurn.x, m_pendingTurn.y, 0.0);
        m_pendingTurn = {};
    }
    const double s = std::hypot(m_inertiaVelocity.x, m_inertiaVelocity.y);
    if (s > 0.01) {
        // The cap also covers the first update, whose elapsed time is the whole clock value.
        const double dt = std::min(1.0, std::max(0.0001, double(m_updateTimer.elapsed) / 1000.0));
        m_inertiaActive = true;
        // Each frame moves 1.5 * v * dt and leaves v * (1 - 2.25 * dt). At 1000 m/s and 16 ms that
        // is a step of 24 m and a speed of 964 m/s.
        const Foundation::Vector2<double> step{m_inertiaVelocity.x * dt * 1.5, m_inertiaVelocity.y * dt * 1.5};
        m_inertiaVelocity.x -= 1.5 * step.x;
        m_inertiaVelocity.y -= 1.5 * step.y;
        const double after = std::hypot(m_inertiaVelocity.x, m_inertiaVelocity.y);
        // Above about 0.89 s the factor falls below -1 and the speed would grow backwards, so the
        // glide stops; it also stops below a quarter of a pixel per second.
        if (s < after || after < pixelSizeAtTarget() * 0.25)
            m_inertiaVelocity = {};
        pan(step.x, step.y);
        // Needed even when the speed has just become zero, because the pan is ended by the update
        // after that.
        Orvex::requestRedraw(ownerId());
    } else if (m_inertiaActive) {
        m_inertiaVelocity = {};
        endPan();
        m_inertiaActive = false;
    }
    m_pendingFlags = 0;
}

void Map3DInputLayer::applyToCamera(Platform::Camera& camera)
{
    followGround(m_target, m_eye);
    camera.eye = m_eye;
    camera.target = m_target;
    camera.up = m_cameraUp;
    Platform::Matrix4::lookAt(camera.viewMatrix, m_eye, m_target, m_cameraUp);

    double eyeGeo[3];
    toLatLon(m_eye, eyeGeo);
    double farPlane = m_distance * 16.0;
    const double nearPlane = m_distance * 0.125;
    // Above the ellipsoid the far plane is the distance to the horizon, the root of (h + R)² - R²:
    // an eye at 1000 m sees about 113 km. Otherwise it is 16 times the target distance.
    if (isGeocentric() && eyeGeo[2] > 0.0)
        farPlane = std::sqrt((eyeGeo[2] + 6378137.0) * (eyeGeo[2] + 6378137.0) - 40680631590769.0);

    // A viewport without a size keeps the camera's last aspect instead of dividing by zero.
    if (m_viewportWidth > 0 && m_viewportHeight > 0)
        camera.aspect = double(m_viewportWidth) / double(m_viewportHeight);
    camera.flags &= ~Platform::Camera::orthographic;
    camera.fieldOfView = m_fieldOfView;
    camera.nearPlane = nearPlane;
    camera.farPlane = farPlane;
    // Degrees times pi / 360 is half the angle in radians. With 90 degrees and an aspect of 2, t
    // is 1 and the horizontal angle about 127 degrees.
    const double t = std::tan(m_fieldOfView * kPi / 360.0);
    camera.horizontalFieldOfView = 2.0 * std::atan(t * camera.aspect) * 180.0 / kPi;
    Platform::Matrix4& p = camera.projectionMatrix;
    for (int i = 0; i < 16; ++i)
        p.m[i] = 0.0;
    p.m[0] = 1.0 / (camera.aspect * t);
    p.m[5] = 1.0 / t;
    // Maps the near plane to depth -1 and the far plane to 1 after the division by w, which the -1
    // in element 11 makes the distance in front of the eye.
    p.m[10] = -(farPlane + nearPlane) / (farPlane - nearPlane);
    p.m[11] = -1.0;
    p.m[14] = -2.0 * farPlane * nearPlane / (farPlane - nearPlane);
    camera.update();

    if (m_positionAnimating || m_groundAnimating || m_inertiaVelocity.x != 0.0 || m_inertiaVelocity.y != 0.0)
        return;
    // At a distance of 1000 m this takes a target shift of over 200 m, a zoom of over 100 m, or a
    // yaw or pitch change above 0.2 radians.
    if (Foundation::length(m_target - m_lastSentTarget) > m_distance / 5.0 ||
        std::fabs(m_lastSentDistance - m_distance) > m_distance / 10.0 || std::fabs(m_lastSentYaw - m_yaw) > 0.2 ||
        std::fabs(m_lastSentPitch - m_pitch) > 0.2)
        sendCameraMessage();
}

void Map3DInputLayer::followGround(Vec3& target, Vec3& eye)
{
    double geo[3];
    toLatLon(target, geo);
    // Taken before the target moves: rebuilding the eye from it at the end keeps angles and
    // distance.
    Vec3 offset = target - eye;
    Compositing::HeightSamplingRegistry* registry = getHeightSamplingRegistry();
    if ((m_moved || m_positionSet) && !m_groundAnimating && !m_positionAnimating && registry &&
        registry->serviceCount() != 0) {
        bool collided = false;
        if (!m_followGround && !m_positionSet) {
            Services::RayHit hit;
            // The dot product accepts only surfaces facing the eye, so ground seen from its back
            // is no collision.
            if (registry->intersectRay(eye, offset, hit, m_samplerMask, true) && hit.hit &&
                Foundation::dot(offset, Vec3(hit.normal)) < 0.0) {
                double hitGeo[3];
                toLatLon(hit.point, hitGeo);
                if (hitGeo[2] > m_heightOffset) {
                    collided = true;
                    target = hit.point;
                    geo[0] = hitGeo[0];
                    geo[1] = hitGeo[1];
                    geo[2] = hitGeo[2];
                    // The hit becomes the new target and its height applies at once, with a time
                    // of 0; easing would leave the target off the surface it was just put on.
                    m_targetGroundHeight = hitGeo[2] + m_heightOffset;
                    animateGroundHeight(m_targetGroundHeight, 0);
                    offset = target - eye;
                    m_distance = Foundation::length(offset);
                    if (m_distance < m_minHeight) {
                        // A longer offset pushes the eye back from the hit, because the eye is
                        // rebuilt as target minus offset.
                        offset = safeNormalize(offset) * m_minHeight;
                        m_distance = m_minHeight;
                    }
                }
            }
        }
        if (!collided) {
            const double ground[3] = {geo[0], geo[1], 0.0};
            const Vec3 p = fromLatLon(ground);
            Platform::Vector3 point = p, normal;
            Services::HeightSample sample;
            sample.point = &point;
            sample.normal = &normal;
            if (registry->sampleHeight(p, sample, m_samplerMask, true)) {
                // The sample is compared with the point at height 0 below the target; ground
                // nearer the world's origin than that point counts as height 0.
                double height = Foundation::length(p) <= Foundation::length(point) ? Foundation::length(point - p)
                                                                                   : 0.0;
                height = std::max(0.0, height) + m_heightOffset;
                m_targetGroundHeight = height;
                // 20 ms per metre up to half a second: a 10 m step takes 200 ms, and steps from 25
                // m on take 500.
                const int64_t time = std::min<int64_t>(500, int64_t(std::fabs(height - m_groundHeight) * 20.0));
                animateGroundHeight(height, time);
            }
        }
    }
    if (!isGeocentric())
        clampToBoundingBox(geo);
    // The height comes from the animated ground alone, so any height the target gained from a pan
    // is dropped.
    geo[2] = m_groundHeight;
    for (int i = 0; i < 3; ++i)
        m_geoTarget[i] = geo[i];
    target = fromLatLon(geo);
    eye = target - offset;
}

// Rebuilds the orbit pose from a foreign camera: angles from its view direction, the target from
// the ground it looks at, and the distance from its metres per pixel. The roll stays this layer's
// own.
void Map3DInputLayer::takeOverCamera(const Platform::Camera& camera)
{
    std::fill(std::begin(m_seen), std::end(m_seen), false);
    stopStatus(m_positionStatus);
    stopStatus(m_rotationStatus);
    m_positionAnimating = false;

    Vec3 d = safeNormalize(camera.target - camera.eye);
    const Vec3 n = upAt(camera.target);
    double yaw = 0.0, pitch = 0.0;
    anglesFromDirection(d, n, yaw, pitch);
    bool rebuild = false;
    if (pitch > m_maxPitch) {
        // The lower limit wins if the two are ever crossed.
        pitch = std::max(m_maxPitch, m_minPitch);
        rebuild = true;
    } else if (pitch < m_minPitch) {
        pitch = m_minPitch;
        rebuild = true;
    }
    // The ray below must follow the limited direction, or the target would not lie where the
    // placed camera looks.
    if (rebuild)
        orientationFromAngles(n, yaw, pitch, m_cameraUp, d);

    Vec3 g = camera.target;
    Services::RayHit hit;
    Compositing::HeightSamplingRegistry* registry = getHeightSamplingRegistry();
    const bool hitGround = registry && registry->intersectRay(camera.eye, d, hit, 3, true) && hit.hit;
    if (hitGround)
        g = hit.point;
    double geo[3];
    toLatLon(g, geo);
    // With no ground hit the target's own height is used, but only to raise the ground, never to
    // lower it.
    if (!hitGround && geo[2] > m_groundHeight)
        m_groundHeight = geo[2];

    double m = 0.0;
    if (camera.isOrthographic()) {
        const double viewport = std::hypot(double(camera.viewportWidth), double(camera.viewportHeight));
        // Metres per pixel, from the two diagonals here and from the distance to the target in the
        // perspective case.
        m = viewport > 0.0 ? std::hypot(camera.orthoSize[0], camera.orthoSize[1]) / viewport : 0.0;
    } else {
        m = Foundation::length(camera.eye - g) * camera.pixelSize;
    }
    // For 2 m per pixel and a diagonal of 1000 pixels this gives 2 / 1.2033 * 500, about 831 m.
    double distance = m / 1.2032834896492952 * std::hypot(double(camera.viewportWidth), double(camera.viewportHeight)) / 2.0;
    // A camera without a usable size cannot give a distance; keep a viewable one.
    if (!(distance > 0.0) || !std::isfinite(distance))
        distance = std::max(m_distance, m_minHeight);
    placeCamera(geo[0], geo[1], distance, yaw, pitch, m_roll);
}

void Map3DInputLayer::setProjection(Orvex::IProjection* projection)
{
    // The target must be converted to degrees with the old projection before that is replaced,
    // since its coordinates mean nothing in the new one.
    double p[3] = {m_target.x, m_target.y, m_target.z};
    if (m_projection)
        m_projection->toLonLat(p, 1, 1);
    m_projection = projection;
    // The camera keeps its angles exactly, also a pitch below the gesture limit (the first,
    // straight-down view).
    const double minPitch = m_minPitch;
    const double maxPitch = m_maxPitch;
    // Widened just enough to contain the current pitch, then restored below so that gestures meet
    // the configured limits again.
    m_minPitch = std::min(m_minPitch, m_pitch);
    m_maxPitch = std::max(m_maxPitch, m_pitch);
    placeCamera(p[0], p[1], m_distance, m_yaw, m_pitch, m_roll);
    m_minPitch = minPitch;
    m_maxPitch = maxPitch;
}

} // namespace Map3D
