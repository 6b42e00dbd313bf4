// The moving half of the 2D map camera layer: touch gestures, the glides and eased zooms after
// them, the per-frame step that merges animations, inertia and limits, the write-back into the
// composite's camera and the callbacks about animations and the camera at rest.
#include "Map/OrthoInputLayer.h"

#include "Animation/AnimationList.h"
#include "Animation/SinInterpolator.h"
#include "Compositing/Composite.h"
#include "Foundation/Geometry.h"
#include "Orvex/EngineServices.h"
#include "Orvex/InputEvent.h"
#include "Orvex/RedrawRequests.h"
#include "Platform/Camera.h"
#include "Services/ILODConvertionService.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Map {

namespace {

const double kPi = 3.141592653589793;
// The smooth-zoom rate divides the zoom by 1 + rate: it must stay well above -1.
const double kLowestZoomRate = -0.5;

bool finite(float v)
{
    return std::isfinite(v);
}

} // namespace

bool OrthoInputLayer::handleInput(const Orvex::InputEvent& event)
{
    if (!isVisible())
        return false;
    const int64_t now = Orvex::engineServices().frameTimeMs();
    switch (event.type) {
    case Orvex::DoubleTap: {
        // A point that is not a number would leave the camera there for good.
        if (!finite(event.x) || !finite(event.y))
            return true;
        m_zoomInertia.coasting = false;
        m_smoothZoomInertia.coasting = false;
        const Point focus = worldPointUnder(event.x, event.y);
        const int32_t owner = compositeId();
        Animation::AnimationList& list = Animation::AnimationList::instance();
        list.add(m_doubleTapTime,
                 Foundation::SharedPtr<Animation::IInterpolator>(
                     new Animation::SinInterpolator<Point>(owner, position(), focus, &m_pan.value)),
                 m_tapStatus);
        list.add(m_doubleTapTime,
                 Foundation::SharedPtr<Animation::IInterpolator>(new Animation::SinInterpolator<double>(
                     owner, zoom(), zoom() / m_doubleTapFactor, &m_zoomInertia.value)),
                 m_tapStatus);
        m_animating = true;
        return true;
    }
    case Orvex::Pan: {
        if (!finite(event.x2) || !finite(event.y2))
            return true;
        m_smoothZoomInertia.coasting = false;
        const double r = rotation();
        const Point turned{event.x2 * std::cos(r) - event.y2 * std::sin(r),
                           event.x2 * std::sin(r) + event.y2 * std::cos(r)};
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
            m_zoomInertia.release(1, now);
        else if (m_smoothZoom)
            m_smoothZoomInertia.release(0, now);
        m_rotation.release(now);
        return true;
    case Orvex::TouchBegin:
        stopAnimations(true);
        m_rotation.release(now);
        m_zoomInertia.coasting = false;
        m_pan.release(now);
        // A map that may not be turned goes back to north when touched.
        if (!m_rotationEnabled && rotation() != 0.0)
            rotateTo(0.0, 500);
        return true;
    default:
        return true;
    }
}

void OrthoInputLayer::handlePinch(const Orvex::InputEvent& event, int64_t now)
{
    // A scale that is not a positive number would make the zoom NaN, infinite or negative.
    if (!finite(event.value) || !(event.value > 0.0f) || !finite(event.x) || !finite(event.y))
        return;
    m_zoomInertia.coasting = false;
    m_smoothZoomInertia.coasting = false;
    m_focusPoint = worldPointUnder(event.x, event.y);
    Animation::AnimationList::instance().stop(m_tapStatus);

    double s = event.value;
    double next = zoom() / s;
    if (next < m_minZoom) {
        next = m_minZoom;
        s = 1.0;
    } else if (next > m_maxZoom) {
        next = m_maxZoom;
        s = 1.0;
    }
    if (!m_snapToLod) {
        m_zoomInertia.value = next;
    } else {
        const double d = next - zoom();
        if (d != 0.0 && std::fabs(d) >= 0.0001) {
            m_zoomInertia.step(d, now);
            m_zoomInertia.lastDelta = d;
            m_zoomInertia.value += d;
        }
    }
    const double k = std::min(s - 1.0, 1.0);
    m_pan.value.x += k * (m_focusPoint.x - m_pan.value.x);
    m_pan.value.y += k * (m_focusPoint.y - m_pan.value.y);
    if (!m_snapToLod && m_smoothZoom) {
        const double r = (s - 1.0) * 4.0;
        if (r != 0.0 && std::fabs(r) >= 1e-5) {
            m_smoothZoomInertia.step(r, now);
            m_smoothZoomInertia.lastDelta = r * 0.1;
            m_smoothZoomInertia.value = std::max(kLowestZoomRate, m_smoothZoomInertia.value + r * 0.1);
        }
    } else {
        m_lastPinchTime = now;
    }
}

void OrthoInputLayer::sendAnimationStarted()
{
    sendAction("animationStarted");
}

void OrthoInputLayer::update(Compositing::LayerFrameContext& context)
{
    using Animation::AnimationStatus;
    const int64_t now = Orvex::engineServices().frameTimeMs();
    if (now != m_lastUpdateTime) {
        m_updateInterval = now - m_lastUpdateTime;
        m_lastUpdateTime = now;
    }
    const double dt = std::max(0.0001, std::min(1.0, static_cast<double>(m_updateInterval) / 1000.0));

    // Animation results of this frame.
    if (m_moveStatus->state & AnimationStatus::Running) {
        m_pan.value = m_animatedPosition;
        m_zoomInertia.value = m_animatedZoom;
        m_animating = true;
    }
    if (m_rotateStatus->state & AnimationStatus::Running) {
        m_rotation.value = m_animatedRotation;
        m_animating = true;
    }
    if (m_pathStatus->state & AnimationStatus::Running) {
        const double travel[3] = {m_animatedPosition.x - m_pan.value.x, m_animatedPosition.y - m_pan.value.y, 0.0};
        // The direction of travel points up.
        if (m_followDirection && (travel[0] != 0.0 || travel[1] != 0.0)) {
            double angles[3];
            Foundation::directionToYawPitch(travel, angles);
            m_rotation.value = 2.0 * kPi - angles[0];
        }
        m_pan.value = m_animatedPosition;
        m_zoomInertia.value = m_animatedZoom;
        m_animating = true;
    }
    if (m_tapStatus->addedCount != 0 || m_moveStatus->addedCount != 0)
        sendAnimationStarted();
    const Foundation::SharedPtr<AnimationStatus>* statuses[4] = {&m_moveStatus, &m_rotateStatus, &m_tapStatus,
                                                                 &m_pathStatus};
    bool ended = false;
    for (const auto* status : statuses)
        ended = ended || ((*status)->state & AnimationStatus::Stopped) != 0;
    if (ended)
        onAnimationEnded();
    for (const auto* status : statuses) {
        (*status)->state = AnimationStatus::Idle;
        (*status)->addedCount = 0;
    }

    // Pan glide, in pixels per second turned into world units by the zoom.
    const double panSpeed = std::hypot(m_pan.velocity.x, m_pan.velocity.y);
    m_pan.coasting = panSpeed > zoom() / 10000.0;
    if (m_pan.coasting) {
        m_pan.value.x += dt * zoom() * m_pan.velocity.x;
        m_pan.value.y += dt * zoom() * m_pan.velocity.y;
        m_pan.decay(dt);
        Orvex::requestRedraw(m_pan.ownerId);
    } else if (static_cast<double>(now - m_pan.lastTime) / 1000.0 > 0.2) {
        m_pan.dragging = false;
    }
    if (m_panWasMoving && !m_pan.coasting && !m_pan.dragging)
        sendAction("animationFinished");
    m_panWasMoving = m_pan.coasting || m_pan.dragging;

    // Zoom settling.
    if (!m_snapToLod) {
        if (m_smoothZoom && m_smoothZoomInertia.coasting) {
            m_smoothZoomInertia.coast(dt);
            const double q = std::max(kLowestZoomRate, m_smoothZoomInertia.value);
            m_zoomInertia.value = zoom() / (1.0 + q);
            const double k = std::min(q, 1.0);
            m_pan.value.x += k * (m_focusPoint.x - m_pan.value.x);
            m_pan.value.y += k * (m_focusPoint.y - m_pan.value.y);
        }
    } else if (m_zoomInertia.coasting) {
        m_zoomInertia.coast(dt);
    }

    // Rotation glide.
    m_rotation.coasting = std::fabs(m_rotation.velocity) > 0.0001;
    if (m_rotation.coasting) {
        m_rotation.value += dt * m_rotation.velocity;
        m_rotation.decay(dt);
        Orvex::requestRedraw(m_rotation.ownerId);
    } else if (static_cast<double>(now - m_rotation.lastTime) / 1000.0 > 0.2) {
        m_rotation.dragging = false;
    }

    // Limits.
    if (zoom() < m_minZoom) {
        m_zoomInertia.value = m_minZoom;
        m_smoothZoomInertia.coasting = false;
    } else if (zoom() > m_maxZoom) {
        m_zoomInertia.value = m_maxZoom;
        m_smoothZoomInertia.coasting = false;
    }

    if (context.camera)
        applyCamera(*context.camera);

    const int32_t lod = levelFor(zoom());
    const bool changed = position().x != m_lastSentPosition.x || position().y != m_lastSentPosition.y ||
                         lod != m_lastSentLod || rotation() != m_lastSentRotation;
    const bool moving = m_pan.coasting || m_pan.dragging || m_zoomInertia.coasting || m_rotation.coasting ||
                        m_rotation.dragging || m_smoothZoomInertia.coasting || m_smoothZoomInertia.dragging;
    if (changed && !moving && now - m_lastPinchTime > m_zoomCallbackDelay && !m_animating) {
        buildCameraCallback();
        m_lastSentPosition = position();
        m_lastSentRotation = rotation();
        m_lastSentLod = lod;
        if (Compositing::Composite* composite = getComposite())
            composite->sendCallback(m_cameraCallback);
    }
}

void OrthoInputLayer::applyCamera(Platform::Camera& camera)
{
    const int32_t width = m_viewportWidth;
    const int32_t height = m_viewportHeight;
    // Without a sized view or a positive zoom there is no projection to build: 1 / half size
    // would put infinities into the camera.
    if (width < 1 || height < 1 || !(zoom() > 0.0) || !std::isfinite(zoom()))
        return;

    // Keep the view inside the display box: shift it back across an edge (a glide bounces off
    // it), or fit the box when the view is wider or taller than it.
    Point& p = m_pan.value;
    double hw = width * zoom() / 2.0;
    double hh = height * zoom() / 2.0;
    const double* box = m_displayBox;
    bool fit = (p.x - hw < box[0] && p.x + hw > box[2]) || (p.y - hh < box[1] && p.y + hh > box[3]);
    if (!fit) {
        if (p.x - hw < box[0]) {
            p.x += box[0] - (p.x - hw);
            m_pan.velocity.x *= -0.4;
            fit = p.x + hw > box[2];
        } else if (p.x + hw > box[2]) {
            p.x -= (p.x + hw) - box[2];
            m_pan.velocity.x *= -0.4;
            fit = p.x - hw < box[0];
        }
        if (p.y - hh < box[1]) {
            p.y += box[1] - (p.y - hh);
            m_pan.velocity.y *= -0.4;
            fit = fit || p.y + hh > box[3];
        } else if (p.y + hh > box[3]) {
            p.y -= (p.y + hh) - box[3];
            m_pan.velocity.y *= -0.4;
            fit = fit || p.y - hh < box[1];
        }
    }
    if (fit) {
        const double fitted = std::min((box[2] - box[0]) / width, (box[3] - box[1]) / height);
        // A box without width or height would give zoom 0: keep the zoom there is.
        if (fitted > 0.0 && std::isfinite(fitted))
            m_zoomInertia.value = fitted;
        m_pan.velocity = Point{};
        p = Point{(box[0] + box[2]) * 0.5, (box[1] + box[3]) * 0.5};
        hw = width * zoom() / 2.0;
        hh = height * zoom() / 2.0;
    }

    camera.aspect = static_cast<double>(width) / static_cast<double>(height);
    camera.viewportWidth = width;
    camera.viewportHeight = height;
    camera.viewportX = m_viewportX;
    camera.viewportY = m_viewportY;
    camera.horizontalFieldOfView =
        2.0 * std::atan(camera.aspect * std::tan(camera.fieldOfView * kPi / 180.0 / 2.0)) * 180.0 / kPi;

    const double diagonal = std::sqrt(static_cast<double>(width) * width + static_cast<double>(height) * height);
    const double farPlane = 1.1 * diagonal * zoom();
    camera.flags |= Platform::Camera::orthographic;
    camera.nearPlane = -1.0;
    camera.farPlane = farPlane;
    camera.orthoSize[0] = 2.0 * hw;
    camera.orthoSize[1] = 2.0 * hh;
    Platform::Matrix4 projection;
    projection[0] = 1.0 / hw;
    projection[5] = 1.0 / hh;
    projection[10] = -2.0 / (farPlane + 1.0);
    projection[14] = -(farPlane - 1.0) / (farPlane + 1.0);
    projection[15] = 1.0;
    camera.projectionMatrix = projection;
    camera.eye = Platform::Vector3{p.x, p.y, diagonal * zoom()};
    camera.target = Platform::Vector3{p.x, p.y, 0.0};
    camera.up = Platform::Vector3{std::cos(rotation() + kPi / 2.0), std::sin(rotation() + kPi / 2.0), 0.0};
    Platform::Matrix4::lookAt(camera.viewMatrix, camera.eye, camera.target, camera.up);
    camera.update();
}

void OrthoInputLayer::buildCameraCallback()
{
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return;
    const Platform::Camera& camera = composite->getCamera();
    Json::Value options(Json::objectValue);
    const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
    double geo[3];
    composite->convertToLatLon(eye, geo);
    options["longitude"] = geo[0];
    options["latitude"] = geo[1];
    options["z"] = levelFor(zoom());
    options["zoom"] = zoom();
    options["rotation"] = reducedDegrees();
    const double largest = std::numeric_limits<double>::max();
    double box[4] = {largest, largest, -largest, -largest};
    for (int i = 0; i < 4; ++i) {
        const double corner[4] = {(i & 1) ? 1.0 : -1.0, (i & 2) ? 1.0 : -1.0, 0.0, 1.0};
        double world[4];
        Platform::Matrix4::transform(world, camera.inverseViewProjectionMatrix, corner);
        box[0] = std::min(box[0], world[0]);
        box[1] = std::min(box[1], world[1]);
        box[2] = std::max(box[2], world[0]);
        box[3] = std::max(box[3], world[1]);
    }
    const double low[3] = {box[0], box[1], 0.0};
    const double high[3] = {box[2], box[3], 0.0};
    double lowGeo[3];
    double highGeo[3];
    composite->convertToLatLon(low, lowGeo);
    composite->convertToLatLon(high, highGeo);
    options["aabb-min-longitude"] = lowGeo[0];
    options["aabb-min-latitude"] = lowGeo[1];
    options["aabb-max-longitude"] = highGeo[0];
    options["aabb-max-latitude"] = highGeo[1];
    m_cameraCallback = Json::Value(Json::objectValue);
    m_cameraCallback["action"] = "cameraPositionChange";
    m_cameraCallback["options"] = options;
}

} // namespace Map
