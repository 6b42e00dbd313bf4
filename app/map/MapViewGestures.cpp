// The map view's touches and gestures as the engine's input events: positions in engine
// pixels (device pixels from the bottom-left), one event per step carrying only the movement
// since the last. Route points are dragged here in route editing; in tracking mode pans are
// held off during and shortly after pinches and rotations.
#include "map/MapViewController.h"

#include "AppPlatform.h"
#include "map/EngineEntryPoints.h"

#include <QMouseEvent>
#include <QTouchEvent>

namespace app {

namespace {

// Pans resume this long after the last pinch or rotation step in tracking mode.
constexpr int kPanLockMs = 500;

bool isTap(const ui::GestureRecognizer* gesture)
{
    return dynamic_cast<const ui::TapGestureRecognizer*>(gesture) != nullptr;
}

} // namespace

void MapViewController::setupGestures()
{
    using namespace ui;
    addGestureRecognizer(this, std::make_unique<PanGestureRecognizer>(
                                   [this](GestureRecognizer& g) { onPanGesture(static_cast<PanGestureRecognizer&>(g)); }, 1, 2));
    m_rotationGesture = static_cast<RotationGestureRecognizer*>(
        addGestureRecognizer(this, std::make_unique<RotationGestureRecognizer>([this](GestureRecognizer& g) {
                                 onRotationGesture(static_cast<RotationGestureRecognizer&>(g));
                             })));
    m_rotationGesture->setDelegate(this);
    addGestureRecognizer(this, std::make_unique<PinchGestureRecognizer>([this](GestureRecognizer& g) {
                             onPinchGesture(static_cast<PinchGestureRecognizer&>(g));
                         }))->setDelegate(this);
    GestureRecognizer* doubleTap =
        addGestureRecognizer(this, std::make_unique<TapGestureRecognizer>([this](GestureRecognizer& g) { doubletapPiece(g); }, 2));
    doubleTap->setDelegate(this);
    // Taps never run together, so a single tap that did not wait would always fail the double tap.
    GestureRecognizer* tap =
        addGestureRecognizer(this, std::make_unique<TapGestureRecognizer>([this](GestureRecognizer& g) { tapPiece(g); }, 1));
    tap->setDelegate(this);
    tap->requireGestureRecognizerToFail(doubleTap);
    addGestureRecognizer(this, std::make_unique<LongPressGestureRecognizer>([this](GestureRecognizer& g) { longHold(g); }))
        ->setDelegate(this);
    // Installed after the recognisers' host, so the raw touches are seen before it takes them.
    installEventFilter(this);
}

bool MapViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != this)
        return QWidget::eventFilter(watched, event);
    // Only touches on the map itself: views over it keep theirs.
    auto onMap = [this](const QPointF& at) { return childAt(at.toPoint()) == nullptr; };
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->source() != Qt::MouseEventNotSynthesized)
            break; // a touch, already handled as one
        // The second press of a double click comes as a double-click event alone.
        const bool press = event->type() != QEvent::MouseButtonRelease;
        if (press && !m_mouseTouching && onMap(mouse->position())) {
            m_mouseTouching = true;
            touchesBegan(mouse->position());
        } else if (!press && m_mouseTouching && mouse->buttons() == Qt::NoButton) {
            m_mouseTouching = false;
            touchesEnded();
        }
        break;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        std::optional<QPointF> lastDown;
        bool lifted = false;
        for (const QEventPoint& point : static_cast<QTouchEvent*>(event)->points()) {
            const QPointF at = mapFromGlobal(point.globalPosition());
            if (point.state() == QEventPoint::Pressed && onMap(at))
                lastDown = at;
            else if (point.state() == QEventPoint::Released)
                lifted = true;
        }
        if (lastDown)
            touchesBegan(*lastDown);
        if (lifted)
            touchesEnded();
        break;
    }
    default:
        break;
    }
    return false;
}

void MapViewController::sendInput(int type, const QPointF& first, const QPointF& second, float value)
{
    engine().inputEvent(m_compositeID, static_cast<Orvex::InputEventType>(type), static_cast<float>(first.x()),
                        static_cast<float>(first.y()), static_cast<float>(second.x()), static_cast<float>(second.y()),
                        value);
}

QPointF MapViewController::getWindowLocationFromGesture(const ui::GestureRecognizer* gesture) const
{
    return getWindowLocationFromPoint(gesture ? gesture->locationInView() : QPointF(0, 0));
}

QPointF MapViewController::getWindowTranslationFromGesture(const ui::PanGestureRecognizer* gesture) const
{
    return gesture ? gesture->translationInView() * contentScaleFactor() : QPointF(0, 0);
}

void MapViewController::touchesBegan(const QPointF& lastTouch)
{
    m_panned = false;
    sendInput(8, {}, {}, 0);
    if (m_mapMode == 1 || m_mapMode == 2) {
        // The icon under the finger is picked by the next frame, before any drag starts.
        m_lastTapPoint = QPointF(-1, -1);
        const QPointF at = getWindowLocationFromPoint(lastTouch);
        sendInput(1, at, at, 0);
    }
}

void MapViewController::touchesEnded()
{
    sendInput(7, {}, {}, 0);
}

void MapViewController::onPanGesture(ui::PanGestureRecognizer& gesture)
{
    if (m_mapMode == 1 && m_currentNavPoint && m_editingRoute) {
        dragNavPoint(gesture);
        return;
    }
    abortSearch();
    forgetViewBeforeRoute();
    if (m_trackingModeOn && (gesture.numberOfTouches() > 1 || m_panLock))
        return;
    if (m_responder)
        m_responder->setLocationMode(1);
    const ui::GestureState state = gesture.state();
    if (state == ui::GestureState::Ended) {
        sendInput(7, {}, {}, 0);
    } else if (state == ui::GestureState::Began || state == ui::GestureState::Changed) {
        if (!m_rotationGesture || m_rotationGesture->state() != ui::GestureState::Changed) {
            const QPointF moved = getWindowTranslationFromGesture(&gesture);
            sendInput(3, getWindowLocationFromGesture(&gesture), QPointF(-moved.x(), moved.y()), 0);
        }
        gesture.setTranslation(QPointF(0, 0));
    }
}

void MapViewController::holdPansOff()
{
    m_panLock = true;
    auto& scheduler = AppPlatform::current().scheduler();
    scheduler.cancel(m_panLockReset);
    m_panLockReset = scheduler.callAfter(kPanLockMs, [this] {
        m_panLockReset = 0;
        resetPanLock();
    });
}

void MapViewController::onPinchGesture(ui::PinchGestureRecognizer& gesture)
{
    if (m_responder)
        m_responder->mapViewControllerWillChangeZoom(this);
    abortSearch();
    forgetViewBeforeRoute();
    if (m_trackingModeOn)
        holdPansOff();
    const ui::GestureState state = gesture.state();
    if (state == ui::GestureState::Ended) {
        sendInput(7, {}, {}, 0);
        return;
    }
    if (state != ui::GestureState::Began && state != ui::GestureState::Changed)
        return;
    const double s = contentScaleFactor();
    const QPointF centre = m_trackingModeOn ? QPointF(width() / 2.0 * s, height() / 2.0 * s)
                                            : getWindowLocationFromGesture(&gesture);
    sendInput(4, centre, centre, static_cast<float>(gesture.scale()));
    gesture.setScale(1);
}

void MapViewController::onRotationGesture(ui::RotationGestureRecognizer& gesture)
{
    if (m_mapMode == 2)
        return;
    abortSearch();
    forgetViewBeforeRoute();
    if (m_trackingModeOn)
        holdPansOff();
    if (m_responder)
        m_responder->setLocationMode(1);
    if (gesture.state() == ui::GestureState::Ended) {
        sendInput(7, {}, {}, 0);
    } else if (gesture.state() == ui::GestureState::Began || gesture.state() == ui::GestureState::Changed) {
        // The turn that made the gesture begin is sent too: a turn that begins and ends in one
        // step (merged motion on a busy machine) turns the map all the same.
        const QPointF at = getWindowLocationFromGesture(&gesture);
        sendInput(5, at, at, static_cast<float>(gesture.rotation()));
        gesture.setRotation(0);
    }
}

void MapViewController::tapPiece(ui::GestureRecognizer& gesture)
{
    const QPointF at = getWindowLocationFromGesture(&gesture);
    sendInput(1, at, at, 0);
    if (m_responder)
        m_responder->onTap(m_compositeID, at);
    m_lastTapPoint = at;
}

void MapViewController::doubletapPiece(ui::GestureRecognizer& gesture)
{
    abortSearch();
    forgetViewBeforeRoute();
    const QPointF at = getWindowLocationFromGesture(&gesture);
    sendInput(2, at, at, 0);
}

void MapViewController::tiltPiece(ui::PanGestureRecognizer& gesture)
{
    if (gesture.state() == ui::GestureState::Ended)
        sendInput(7, {}, {}, 0);
    else if (gesture.state() == ui::GestureState::Changed)
        sendInput(6, {}, QPointF(0, -getWindowTranslationFromGesture(&gesture).y()), -1);
    gesture.setTranslation(QPointF(0, 0));
}

bool MapViewController::shouldReceiveTouch(ui::GestureRecognizer*, QWidget* touchedView)
{
    return touchedView == this;
}

bool MapViewController::shouldRecognizeSimultaneouslyWith(ui::GestureRecognizer* first, ui::GestureRecognizer* second)
{
    if (first->view() != this || second->view() != this)
        return false;
    if (isTap(first) && isTap(second))
        return false;
    if (first == m_rotationGesture && dynamic_cast<ui::PanGestureRecognizer*>(second))
        return false;
    if (dynamic_cast<ui::LongPressGestureRecognizer*>(first) && m_mapMode != 1)
        return false;
    return true;
}

} // namespace app
