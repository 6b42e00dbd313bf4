// The moving half of the 2D map camera: touch gestures, the glides and eased zooms after them,
// the per-frame camera step that takes in animation results, and the callbacks that tell the
// host when animations start and end and when the camera has come to rest somewhere new.
#include "Map2D/Map2DGenericInputLayer.h"

#include "Animation/AnimationList.h"
#include "Animation/SinInterpolator.h"
#include "Compositing/Composite.h"
#include "Compositing/IBaseLayer.h"
#include "Compositing/LayerFrameContext.h"
#include "Map2D/Map2DLayer.h"
#include "Orvex/EngineServices.h"
#include "Orvex/InputEvent.h"

#include <algorithm>
#include <cmath>

namespace Map2D {

namespace {

const double kPi = 3.141592653589793;

bool finite(float v) { return std::isfinite(v); }

} // namespace

bool Map2DGenericInputLayer::handleInput(const Orvex::InputEvent& event)
{
    const int64_t now = Orvex::engineServices().frameTimeMs();
    switch (event.type) {
    case Orvex::DoubleTap: {
        // A point that is not a number would leave the camera there for good.
        if (!finite(event.x) || !finite(event.y))
            return true;
        m_zoomAxis.coasting = false;
        m_smoothZoomAxis.coasting = false;
        const Point focus = worldPointUnder(event.x, event.y);
        const int32_t owner = compositeId();
        Animation::AnimationList& list = Animation::AnimationList::instance();
        Foundation::SharedPtr<Animation::IInterpolator> glide(
            new Animation::SinInterpolator<Point>(owner, centre(), focus, &m_pan.value));
        Foundation::SharedPtr<Animation::IInterpolator> magnify(
            new Animation::SinInterpolator<double>(owner, zoom(), zoom() / m_doubleTapFactor, &m_zoomAxis.value));
        list.add(m_doubleTapTime, glide, m_doubleTapStatus);
        list.add(m_doubleTapTime, magnify, m_doubleTapStatus);
        m_animating = true;
        return true;
    }
    case Orvex::Pan: {
        if (!finite(event.x2) || !finite(event.y2))
            return true;
        m_smoothZoomAxis.coasting = false;
        const double r = rotation();
        const Point step{event.x2 * std::cos(r) + event.y2 * std::cos(r + kPi / 2.0),
                         event.x2 * std::sin(r) + event.y2 * std::sin(r + kPi / 2.0)};
        m_pan.step(step, now);
        m_pan.lastDelta = Point{step.x * zoom(), step.y * zoom()};
        m_pan.value.x += step.x * zoom();
        m_pan.value.y += step.y * zoom();
        return true;
    }
    case Orvex::Pinch:
        handlePinch(event, now);
        return true;
    case Orvex::Rotate:
        if (m_rotationEnable && finite(event.value)) {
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
        stopAnimations(true);
        m_pan.release(now);
        // A map that may not be turned goes back to north at every touch.
        if (!m_rotationEnable && rotation() != 0.0)
            rotateTo(0.0, 500);
        return true;
    default:
        return false;
    }
}

void Map2DGenericInputLayer::handlePinch(const Orvex::InputEvent& event, int64_t now)
{
    // A scale that is not a positive number would make the zoom NaN or negative for good.
    if (!finite(event.value) || !(event.value > 0.0f) || !finite(event.x) || !finite(event.y))
        return;
    m_zoomAxis.coasting = false;
    m_smoothZoomAxis.coasting = false;
    m_destination = worldPointUnder(event.x, event.y);
    Animation::AnimationList::instance().stop(m_doubleTapStatus);

    double k = event.value;
    double next = zoom() / k;
    if (next < m_minZoom) {
        next = m_minZoom;
        k = 1.0;
    } else if (next > m_maxZoom) {
        next = m_maxZoom;
        k = 1.0;
    }
    if (!m_snapToLod) {
        m_zoomAxis.value = next;
    } else {
        const double d = next - zoom();
        if (d != 0.0 && std::fabs(d) >= 0.0001) {
            m_zoomAxis.step(d, now);
            m_zoomAxis.lastDelta = d;
            m_zoomAxis.value += d;
        }
    }
    const double t = std::min(k - 1.0, 1.0);
    m_pan.value.x += t * (m_destination.x - m_pan.value.x);
    m_pan.value.y += t * (m_destination.y - m_pan.value.y);
    if (m_smoothZoom && !m_snapToLod) {
        const double q = (k - 1.0) * 4.0;
        if (std::fabs(q) >= 0.00001) {
            m_smoothZoomAxis.step(q, now);
            m_smoothZoomAxis.lastDelta = q * 0.1;
            m_smoothZoomAxis.value += q * 0.1;
        }
    } else {
        m_lastPinchTime = now;
    }
}

void Map2DGenericInputLayer::stopAnimations(bool withRotation)
{
    Animation::AnimationList& list = Animation::AnimationList::instance();
    list.stopTarget(&m_pan.value);
    list.stopTarget(&m_zoomAxis.value);
    m_rotation.halt();
    if (withRotation)
        list.stop(m_rotationStatus);
    m_zoomAxis.coasting = false;
    m_smoothZoomAxis.coasting = false;
    list.stop(m_moveStatus);
    list.stop(m_doubleTapStatus);
    list.stop(m_pathStatus);
    m_pendingPath.reset();
    m_followDirection = false;
    m_levelAfreshAtEnd = false;
    m_animating = false;
    m_panning = false;
}

void Map2DGenericInputLayer::onAnimationDone()
{
    if (m_pendingPath) {
        Animation::AnimationList::instance().add(m_pathDuration, m_pendingPath, m_pathStatus);
        m_pendingPath.reset();
        return;
    }
    // The first frames of the move used the reset of the level choice up at the old zoom; the
    // target zoom lies just inside the level asked for, within the dead zone of the one below.
    if (m_levelAfreshAtEnd) {
        m_levelAfreshAtEnd = false;
        if (auto* map = dynamic_cast<Map2DLayer*>(m_owner))
            map->resetLevelChoice();
    }
    sendAction("animationFinished");
    m_animating = false;
}

void Map2DGenericInputLayer::sendAnimationStarted()
{
    sendAction("animationStarted");
}

void Map2DGenericInputLayer::update(Compositing::LayerFrameContext& context)
{
    const int64_t now = Orvex::engineServices().frameTimeMs();
    using Animation::AnimationStatus;

    // Animation results of this frame.
    if (m_moveStatus->addedCount != 0 || m_doubleTapStatus->addedCount != 0)
        sendAnimationStarted();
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
        const double mx = m_animatedCentre.x - m_pan.value.x;
        const double my = m_animatedCentre.y - m_pan.value.y;
        // Screen up along the direction of travel.
        if (m_followDirection && (mx != 0.0 || my != 0.0))
            m_rotation.value = std::atan2(my, mx) + 3.0 * kPi / 2.0;
        m_pan.value = m_animatedCentre;
        m_zoomAxis.value = m_animatedZoom;
        m_animating = true;
    }
    const Foundation::SharedPtr<AnimationStatus>* statuses[4] = {&m_moveStatus, &m_pathStatus, &m_doubleTapStatus,
                                                                 &m_rotationStatus};
    bool ended = false;
    for (const auto* status : statuses)
        ended = ended || ((*status)->state & AnimationStatus::Stopped) != 0;
    if (ended)
        onAnimationDone();
    for (const auto* status : statuses) {
        (*status)->state = AnimationStatus::Idle;
        (*status)->addedCount = 0;
    }

    // Step length: a second step within one frame repeats the previous one.
    if (now != m_lastStepTime) {
        m_stepLength = now - m_lastStepTime;
        m_lastStepTime = now;
    }
    const double dt = std::max(0.0001, std::min(1.0, static_cast<double>(m_stepLength) / 1000.0));

    // Pan glide.
    const double panSpeed = std::hypot(m_pan.velocity.x, m_pan.velocity.y);
    if (panSpeed > zoom() / 10000.0) {
        m_pan.value.x += m_pan.velocity.x * zoom() * dt;
        m_pan.value.y += m_pan.velocity.y * zoom() * dt;
        m_pan.decay(dt);
        m_pan.coasting = true;
        requestRedraw();
    } else {
        m_pan.coasting = false;
        if (static_cast<double>(now - m_pan.lastTime) / 1000.0 > 0.2)
            m_pan.dragging = false;
    }
    if (m_panning && !m_pan.coasting && !m_pan.dragging)
        sendAction("animationFinished");
    m_panning = m_pan.coasting || m_pan.dragging;

    // Eased zooms.
    if (m_snapToLod) {
        m_zoomAxis.coast(dt);
    } else if (m_smoothZoom && m_smoothZoomAxis.coasting) {
        m_smoothZoomAxis.coast(dt);
        const double u = m_smoothZoomAxis.value;
        m_zoomAxis.value = zoom() / (u + 1.0);
        const double t = std::min(u, 1.0);
        m_pan.value.x += t * (m_destination.x - m_pan.value.x);
        m_pan.value.y += t * (m_destination.y - m_pan.value.y);
    }

    // Rotation glide.
    const double w = m_rotation.velocity;
    if (w != 0.0 && std::fabs(w) > 0.0001) {
        m_rotation.value += w * dt;
        m_rotation.decay(dt);
        m_rotation.coasting = true;
        requestRedraw();
    } else {
        m_rotation.coasting = false;
        if (static_cast<double>(now - m_rotation.lastTime) / 1000.0 > 0.2)
            m_rotation.dragging = false;
    }

    if (zoom() < m_minZoom) {
        m_zoomAxis.value = m_minZoom;
        m_smoothZoomAxis.coasting = false;
    } else if (zoom() > m_maxZoom) {
        m_zoomAxis.value = m_maxZoom;
        m_smoothZoomAxis.coasting = false;
    }

    if (context.camera)
        applyToCamera(*context.camera);

    const int32_t level = currentLod();
    const bool changed = (m_callbackFlags & 1u) != 0 ? level != m_lastReportedLevel
                                                     : std::fabs(m_lastReportedZoom - zoom()) >= 1.1920928955078125e-07;
    const bool moving = m_rotation.coasting || m_rotation.dragging || m_zoomAxis.coasting ||
                        m_smoothZoomAxis.coasting || m_pan.coasting || m_pan.dragging;
    if (moving || m_animating)
        requestRedraw();
    const bool moved = centre().x != m_lastReportedCentre.x || centre().y != m_lastReportedCentre.y ||
                       rotation() != m_lastReportedRotation || changed;
    if (!moving && moved && !m_smoothZoomAxis.dragging && now - m_lastPinchTime >= m_zoomCallbackDelay &&
        !m_animating) {
        fillCameraMessage();
        m_lastReportedCentre = centre();
        m_lastReportedRotation = rotation();
        m_lastReportedLevel = level;
        m_lastReportedZoom = zoom();
        if (Compositing::Composite* c = composite())
            c->sendCallback(m_cameraMessage);
    }
}

} // namespace Map2D
