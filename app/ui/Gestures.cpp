// Gesture recognisers and the host that feeds them a widget's touches.
#include "ui/Gestures.h"

#include "AppPlatform.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <optional>

namespace app::ui {

namespace {

double distance(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// Needs at least two touches. The angle is in radians from the first to the second; as y grows
// downwards, a growing angle is a clockwise turn on the screen.
double angleOf(const std::vector<Touch>& touches)
{
    const QPointF d = touches[1].location - touches[0].location;
    return std::atan2(d.y(), d.x());
}

// Final states last until all fingers are up; `resetFinished` then puts the recogniser back to
// Possible.
bool isFinal(GestureState state)
{
    return state == GestureState::Ended || state == GestureState::Cancelled || state == GestureState::Failed;
}

bool isActive(GestureState state)
{
    return state == GestureState::Began || state == GestureState::Changed;
}

} // namespace

const char* gestureStateName(GestureState state)
{
    switch (state) {
    case GestureState::Possible: return "possible";
    case GestureState::Began: return "began";
    case GestureState::Changed: return "changed";
    case GestureState::Ended: return "ended";
    case GestureState::Cancelled: return "cancelled";
    case GestureState::Failed: return "failed";
    }
    return "?";
}

// The widget's recognisers and the fingers on it: an event filter on the widget.
class GestureHost : public QObject {
public:
    // The widget is the parent and so owns the host, and the object name is what `hostOf` looks it
    // up by. Without the touch attribute Qt would not send the widget touch events.
    explicit GestureHost(QWidget* widget) : QObject(widget), m_widget(widget)
    {
        setObjectName(kName);
        widget->setAttribute(Qt::WA_AcceptTouchEvents);
        widget->installEventFilter(this);
        watchWindow();
    }

    ~GestureHost() override
    {
        // Pending timers of the recognisers must not outlive them.
        if (AppPlatform::exists())
            for (const auto& r : m_recognizers) {
                // Going through `reset` cancels the timers, whose callbacks hold a raw pointer to
                // the recogniser. It needs the scheduler, hence the check that the platform still
                // exists.
                r->m_waiting = false;
                r->reset();
            }
    }

    static constexpr const char* kName = "gestureHost";

    void add(std::unique_ptr<GestureRecognizer> recognizer)
    {
        recognizer->m_view = m_widget;
        recognizer->m_host = this;
        m_recognizers.push_back(std::move(recognizer));
    }

    // Returns a snapshot, so `feed` can walk it while an action adds another recogniser to the
    // host.
    std::vector<GestureRecognizer*> recognizers() const
    {
        std::vector<GestureRecognizer*> all;
        for (const auto& r : m_recognizers)
            all.push_back(r.get());
        return all;
    }

    bool fingersDown() const { return !m_touches.empty(); }
    bool feeding() const { return m_feeding; }
    const InputTime& inputTime() const { return m_inputTime; }

    // Whether `r` may start now: its delegate agrees and every running gesture may run with it.
    bool mayStart(GestureRecognizer* r)
    {
        if (!r->m_enabled || (r->m_delegate && !r->m_delegate->gestureRecognizerShouldBegin(r)))
            return false;
        for (const auto& other : m_recognizers)
            if (other.get() != r && isActive(other->m_state) && !simultaneous(r, other.get()))
                return false;
        return true;
    }

    // `r` has started: the gestures still deciding that cannot run with it fail.
    void started(GestureRecognizer* r)
    {
        // A recogniser waiting for others is still Possible, so it is failed here too when the
        // gesture it waits for starts.
        for (const auto& other : m_recognizers)
            if (other.get() != r && other->m_state == GestureState::Possible && !simultaneous(r, other.get()))
                other->m_state = GestureState::Failed;
    }

    // Gestures waiting for others to fail are reported once those have failed, and fail
    // themselves when one of those has started instead.
    void settleWaiting()
    {
        // An action run below may change another recogniser's state and come back here through
        // `resetFinished`; the flag keeps that call from starting a second pass.
        if (m_settling)
            return;
        m_settling = true;
        // Repeats until a pass changes nothing, since settling one gesture can decide another that
        // waits for it. For example, a single tap that requires a double tap to fail is reported
        // once the double tap's timeout has failed it.
        for (bool changed = true; changed;) {
            changed = false;
            for (const auto& r : m_recognizers) {
                if (!r->m_waiting)
                    continue;
                bool allFailed = true, oneStarted = false;
                for (GestureRecognizer* other : r->m_mustFail) {
                    if (!other->m_enabled)
                        continue; // a switched-off gesture never happens
                    allFailed = allFailed && other->m_state == GestureState::Failed;
                    oneStarted = oneStarted || isActive(other->m_state) || other->m_state == GestureState::Ended;
                }
                if (!oneStarted && !allFailed)
                    continue;
                r->m_waiting = false;
                changed = true;
                // It was allowed to start when it was recognised; it is only reported late.
                r->m_state = oneStarted ? GestureState::Failed : GestureState::Ended;
                if (!oneStarted && r->m_action)
                    r->m_action(*r);
            }
        }
        m_settling = false;
    }

    void resetFinished()
    {
        // Must come before the reset: waiting gestures look for Failed or Ended in the others, and
        // the loop below wipes those states.
        settleWaiting();
        // While a finger remains, finished gestures stay finished, so a failed recogniser cannot
        // pick up the rest of the same touch sequence.
        if (fingersDown())
            return;
        for (const auto& r : m_recognizers) {
            if (isFinal(r->m_state)) {
                r->m_state = GestureState::Possible;
                r->reset();
            }
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The window's filter only notes the position for `exactPosition`; returning false lets
        // the event travel on to the widget.
        if (watched == m_window) {
            if (isPointerEvent(event->type())) {
                const auto* pointer = static_cast<QSinglePointEvent*>(event);
                m_exact = ExactPointer{event->type(), pointer->timestamp(), pointer->position()};
            }
            return false;
        }
        if (watched != m_widget)
            return false;
        if (event->isInputEvent()) {
            // A timestamp of 0 counts as no event time. The scheduler's time is kept beside it, so
            // `msBetween` has a second clock to fall back on.
            const quint64 stamp = static_cast<QInputEvent*>(event)->timestamp();
            m_inputTime = InputTime{static_cast<std::int64_t>(stamp), AppPlatform::current().scheduler().elapsedMs(),
                                    stamp != 0};
        }
        switch (event->type()) {
        // The native window may not exist before the widget is shown, and a new parent can bring a
        // different one, so the filter is moved at these moments.
        case QEvent::Show:
        case QEvent::ParentChange:
            watchWindow();
            return false;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
            return mouse(static_cast<QMouseEvent*>(event));
        case QEvent::Wheel:
            return wheel(static_cast<QWheelEvent*>(event));
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel: {
            auto* touchEvent = static_cast<QTouchEvent*>(event);
            std::vector<Touch> down, moved, up;
            for (const QEventPoint& point : touchEvent->points()) {
                // From the screen position: a point sent straight to the widget has no local one.
                const Touch touch{point.id(), m_widget->mapFromGlobal(point.globalPosition())};
                // A cancelled sequence lifts its points just as a release does, so they do not
                // linger in `m_touches`. Points that have not moved fall through all the branches
                // and keep their stored position.
                if (event->type() == QEvent::TouchCancel || point.state() == QEventPoint::Released)
                    up.push_back(touch);
                else if (point.state() == QEventPoint::Pressed)
                    down.push_back(touch);
                else if (point.state() == QEventPoint::Updated)
                    moved.push_back(touch);
            }
            feed(down, moved, up);
            // Qt goes on sending updates for a touch sequence whose beginning was accepted.
            event->accept();
            return true;
        }
        default:
            return false;
        }
    }

private:
    static bool isPointerEvent(QEvent::Type type)
    {
        return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove ||
               type == QEvent::MouseButtonRelease || type == QEvent::Wheel;
    }

    // Qt hands a widget the pointer's position rounded to whole points, while its window's own
    // event has it exact: on a screen of scale 2 a pointer on an odd pixel would be half a point
    // off, and every wheel notch would zoom about the pixel beside the pointer. The window's
    // position of the same event (its type and time) is taken instead.
    struct ExactPointer {
        QEvent::Type type;
        quint64 timestamp;
        QPointF inWindow;
    };

    void watchWindow()
    {
        // The handle is null until a native window has been created; the next Show event tries
        // again.
        QWindow* window = m_widget->window()->windowHandle();
        if (window == m_window)
            return;
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = window;
        // A position noted in the old window has no meaning in the new one.
        m_exact.reset();
        if (window)
            window->installEventFilter(this);
    }

    QPointF exactPosition(const QSinglePointEvent* event)
    {
        const QPointF rounded = event->position();
        const std::optional<ExactPointer> exact = m_exact;
        // Used once at most, so a later event cannot pick up an old position.
        m_exact.reset();
        if (!exact || exact->type != event->type() || exact->timestamp != event->timestamp())
            return rounded;
        // Brought from window into widget coordinates: 100.5 in the window with the widget at 20
        // gives 80.5. It is used only if it lies within a point of the rounded position on both
        // axes; otherwise the rounded one stands.
        const QPointF at = exact->inWindow - QPointF(m_widget->mapTo(m_widget->window(), QPoint(0, 0)));
        return std::abs(at.x() - rounded.x()) <= 1 && std::abs(at.y() - rounded.y()) <= 1 ? at : rounded;
    }

    // A mouse stands in for fingers: the left button is one finger (a hold, a long press),
    // Shift with the left button two fingers moving together, the right button two fingers
    // turning about where it was pressed by the angle the pointer sweeps about the view's
    // middle, which is where the map turns: the map goes round with the pointer.
    enum class MouseFingers { None, One, TwoTogether, TwoTurning };
    static constexpr int kFirst = -2, kSecond = -3; // ids of the mouse's made-up fingers

    std::vector<Touch> mouseFingers(const QPointF& at) const
    {
        switch (m_mouseFingers) {
        case MouseFingers::One:
            return {{-1, at}};
        case MouseFingers::TwoTogether:
            // The gap stays at 40 points, so a pinch sees no change while a two-finger pan follows
            // the pointer.
            return {{kFirst, at - QPointF(20, 0)}, {kSecond, at + QPointF(20, 0)}};
        case MouseFingers::TwoTurning: {
            // The fingers sit 50 points either side of the press, so the centroid and the gap of
            // 100 stay put and only the angle changes. It equals `m_turned`, which is what
            // `angleOf` reads back.
            const QPointF half(50 * std::cos(m_turned), 50 * std::sin(m_turned));
            return {{kFirst, m_mousePress - half}, {kSecond, m_mousePress + half}};
        }
        case MouseFingers::None:
            break;
        }
        return {};
    }

    // Compares ids and exact positions in order; used to leave out a move that would repeat the
    // last one.
    static bool sameTouches(const std::vector<Touch>& a, const std::vector<Touch>& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const Touch& x, const Touch& y) { return x.id == y.id && x.location == y.location; });
    }

    // The pointer's direction seen from the view's middle; none right at the middle.
    std::optional<double> directionFromMiddle(const QPointF& at) const
    {
        const QPointF from = at - QRectF(m_widget->rect()).center();
        // Within a point of the middle a tiny motion would swing the angle wildly, so no direction
        // is given.
        if (std::hypot(from.x(), from.y()) < 1)
            return std::nullopt;
        return std::atan2(from.y(), from.x());
    }

    // Adds the angle swept since the last position, the short way round (one step never
    // sweeps half a turn), so a drag may go round the middle any number of times.
    void sweep(const QPointF& at)
    {
        const std::optional<double> now = directionFromMiddle(at);
        // The last direction is kept while the pointer crosses the middle, so the next step is
        // measured from before the crossing.
        if (!now)
            return;
        if (m_lastDirection) {
            // Going from 170 to -170 degrees gives a raw step of -340, which becomes +20. The
            // first position only sets the reference.
            double step = *now - *m_lastDirection;
            while (step > M_PI)
                step -= 2 * M_PI;
            while (step <= -M_PI)
                step += 2 * M_PI;
            m_turned += step;
        }
        m_lastDirection = now;
    }

    bool mouse(QMouseEvent* event)
    {
        if (event->source() != Qt::MouseEventNotSynthesized)
            return false; // Qt's copy of a touch already delivered as one
        const QPointF at = exactPosition(event);
        // Qt gives the second press of a double click as a double-click event instead.
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            // A second button pressed during a drag is ignored; the first one keeps its made-up
            // fingers until it is released.
            if (m_mouseFingers != MouseFingers::None)
                return false;
            if (event->button() == Qt::LeftButton)
                m_mouseFingers = event->modifiers() & Qt::ShiftModifier ? MouseFingers::TwoTogether : MouseFingers::One;
            else if (event->button() == Qt::RightButton)
                m_mouseFingers = MouseFingers::TwoTurning;
            else
                return false;
            // Only the release of this same button ends the gesture.
            m_mouseButton = event->button();
            m_mousePress = at;
            m_turned = 0;
            // The direction at the press is the starting point of the sweep, so pressing alone
            // turns nothing.
            m_lastDirection = directionFromMiddle(at);
            m_mouseLast = mouseFingers(at);
            feed(m_mouseLast, {}, {});
            return false;
        }
        if (m_mouseFingers == MouseFingers::None)
            return false;
        if (event->type() == QEvent::MouseMove) {
            if (m_mouseFingers == MouseFingers::TwoTurning)
                sweep(at);
            m_mouseLast = mouseFingers(at);
            feed({}, m_mouseLast, {});
        } else if (event->button() == m_mouseButton) {
            // Where the button is let go counts: on a busy machine the motion before it may have
            // been merged into the release.
            if (m_mouseFingers == MouseFingers::TwoTurning)
                sweep(at);
            // Worked out before the mode is cleared, as the mode None yields no fingers. If the
            // position is new it is fed as a move first, so recognisers see the final motion
            // before the lift.
            const std::vector<Touch> last = mouseFingers(at);
            if (!sameTouches(last, m_mouseLast))
                feed({}, last, {});
            m_mouseLast = last;
            m_mouseFingers = MouseFingers::None;
            feed({}, {}, m_mouseLast);
        }
        return false;
    }

    // A wheel step is a pinch about the pointer: a tenth larger per notch away from the user.
    bool wheel(QWheelEvent* event)
    {
        // The vertical delta is 120 per ordinary notch. Purely horizontal scrolling gives 0 and is
        // left to others, and a wheel turned while fingers or a button are down is not mixed into
        // that gesture.
        const int notches = event->angleDelta().y();
        if (notches == 0 || m_mouseFingers != MouseFingers::None || !m_touches.empty())
            return false;
        // One notch gives 1.1 and the opposite notch 1/1.1, so the two cancel out; finer deltas
        // take the matching fraction of the exponent.
        const double scale = std::pow(1.1, notches / 120.0);
        const QPointF at = exactPosition(event);
        auto fingers = [at](double gap) {
            return std::vector<Touch>{{kFirst, at - QPointF(gap / 2, 0)}, {kSecond, at + QPointF(gap / 2, 0)}};
        };
        // A whole pinch in three steps: fingers 100 points apart, moved to 110 for one notch, then
        // lifted. The change of 10 exceeds the pinch's threshold of 4, and the centroid stays on
        // the pointer.
        feed(fingers(100), {}, {});
        feed({}, fingers(100 * scale), {});
        feed({}, {}, fingers(100 * scale));
        event->accept();
        return true;
    }

    bool simultaneous(GestureRecognizer* a, GestureRecognizer* b) const
    {
        // Consent from either delegate is enough; without a consenting delegate two gestures
        // exclude each other.
        return (a->m_delegate && a->m_delegate->shouldRecognizeSimultaneouslyWith(a, b)) ||
               (b->m_delegate && b->m_delegate->shouldRecognizeSimultaneouslyWith(b, a));
    }

    // Recognisers still deciding whose delegate refuses a finger on the view under it fail.
    void refuseTouch(const Touch& touch)
    {
        // Finds the child under the finger; bare background counts as the widget itself. A refusal
        // lasts until all fingers are up, because Failed is not reset before that.
        QWidget* touched = m_widget->childAt(touch.location.toPoint());
        if (!touched)
            touched = m_widget;
        for (const auto& r : m_recognizers)
            if (r->m_state == GestureState::Possible && r->m_delegate && !r->m_delegate->shouldReceiveTouch(r.get(), touched))
                r->m_state = GestureState::Failed;
    }

    void update(const Touch& touch, bool remove)
    {
        // Touches are matched by id. One not yet known is added even when it arrives as a move,
        // and removing an unknown one does nothing. New touches go to the end, which keeps the
        // order of the pair used by pinch and rotation.
        auto found = std::find_if(m_touches.begin(), m_touches.end(), [&](const Touch& t) { return t.id == touch.id; });
        if (remove) {
            if (found != m_touches.end())
                m_touches.erase(found);
        } else if (found != m_touches.end()) {
            found->location = touch.location;
        } else {
            m_touches.push_back(touch);
        }
    }

    // Updates the shared touches, then hands each recogniser its own copy and calls its step, in
    // the order down, moved, up. While `m_feeding` is set, `setState` leaves the resetting to the
    // end of this method.
    void feed(const std::vector<Touch>& down, const std::vector<Touch>& moved, const std::vector<Touch>& up)
    {
        // Gestures that end or fail during this event start afresh only after it, so none
        // hears the rest of the event that finished it.
        m_feeding = true;
        auto each = [this](void (GestureRecognizer::*step)(), bool keepLocation) {
            for (const auto& r : recognizers()) {
                if (r->m_waiting)
                    continue; // already recognised: it keeps where it happened
                r->m_touches = m_touches;
                // After the last finger has lifted, the location recorded just before the lift is
                // kept for the ending action.
                if (!keepLocation || !m_touches.empty())
                    r->m_location = r->centroid();
                if (r->m_enabled && (r->m_state == GestureState::Possible || isActive(r->m_state)))
                    (r->*step)();
            }
        };
        if (!down.empty()) {
            for (const Touch& t : down) {
                // The finger is recorded and offered to the delegates before any recogniser hears
                // of it, so one whose delegate refused gets no `touchesBegan`.
                update(t, false);
                refuseTouch(t);
            }
            each(&GestureRecognizer::touchesBegan, false);
        }
        if (!moved.empty()) {
            for (const Touch& t : moved)
                update(t, false);
            each(&GestureRecognizer::touchesMoved, false);
        }
        if (!up.empty()) {
            for (const Touch& t : up)
                update(t, false); // the last position counts
            // Where the lifted fingers were is where the gesture ends.
            for (const auto& r : recognizers()) {
                if (r->m_waiting)
                    continue;
                r->m_touches = m_touches;
                r->m_location = r->centroid();
            }
            // Removed only after the locations were taken above; recognisers then see just the
            // fingers that remain.
            for (const Touch& t : up)
                update(t, true);
            each(&GestureRecognizer::touchesEnded, true);
        }
        // Cleared first, so an action run while waiting gestures are settled is treated as coming
        // from outside a feed.
        m_feeding = false;
        resetFinished();
    }

    QWidget* m_widget;
    QPointer<QWindow> m_window;
    std::optional<ExactPointer> m_exact;
    InputTime m_inputTime;
    std::vector<std::unique_ptr<GestureRecognizer>> m_recognizers;
    // The fingers now down, real or made up by the mouse or wheel. Empty means finished gestures
    // may start afresh.
    std::vector<Touch> m_touches;
    bool m_feeding = false;
    bool m_settling = false;
    MouseFingers m_mouseFingers = MouseFingers::None;
    Qt::MouseButton m_mouseButton = Qt::NoButton;
    QPointF m_mousePress;
    double m_turned = 0; // radians swept by a right-button drag so far
    std::optional<double> m_lastDirection;
    std::vector<Touch> m_mouseLast;
};

GestureRecognizer::GestureRecognizer(Action action) : m_action(std::move(action)) {}
GestureRecognizer::~GestureRecognizer() = default;

QPointF GestureRecognizer::centroid() const
{
    // With no fingers left, the last known location is returned instead of dividing by zero.
    if (m_touches.empty())
        return m_location;
    QPointF sum;
    for (const Touch& t : m_touches)
        sum += t.location;
    return sum / static_cast<double>(m_touches.size());
}

void GestureRecognizer::requireGestureRecognizerToFail(GestureRecognizer* other)
{
    // A gesture waiting for itself could never be settled. The pointer is kept without ownership
    // and read on each start, so `other` has to live as long as this recogniser is in use.
    if (other && other != this)
        m_mustFail.push_back(other);
}

platform::Scheduler& GestureRecognizer::scheduler() const
{
    return AppPlatform::current().scheduler();
}

// Event times are used only when both ends have them; otherwise both handling times are. The two
// clocks are not mixed, as their difference would mean nothing. Event times also leave out delays
// of a busy main loop.
std::int64_t msBetween(const InputTime& earlier, const InputTime& later)
{
    return earlier.fromEvent && later.fromEvent ? later.eventMs - earlier.eventMs : later.handledMs - earlier.handledMs;
}

InputTime GestureRecognizer::inputTime() const
{
    // Without a host there has been no event, so the scheduler's present time stands in and is
    // marked as not from an event.
    return m_host ? m_host->inputTime() : InputTime{0, scheduler().elapsedMs(), false};
}

void GestureRecognizer::callAfterWaitingInput(platform::Scheduler::TimerId& slot, int delayMs, std::function<void()> call)
{
    // Sets two points in time: when the call is due, and the latest time up to which it may still
    // be put off for held-up input.
    const std::int64_t due = scheduler().elapsedMs() + delayMs;
    armAfterWaitingInput(slot, due, due + kLongestHoldUpMs, std::move(call));
}

// `slot` is captured by reference and rewritten on each re-arming, so it must be a member that
// outlives the timer. Cancelling through it in `reset` stops whichever round is pending.
void GestureRecognizer::armAfterWaitingInput(platform::Scheduler::TimerId& slot, std::int64_t due, std::int64_t giveUp,
                                             std::function<void()> call)
{
    slot = scheduler().callAfter(due - scheduler().elapsedMs(), [this, &slot, due, giveUp, call]() {
        // This timer has fired, so its id is dropped before anything else can try to cancel it.
        slot = 0;
        const std::int64_t now = scheduler().elapsedMs();
        // Firing well past the due time means the main loop was held up and input may still be
        // queued. A short further wait lets that input be handled first; `giveUp` keeps the
        // waiting from going on without end.
        if (now - due > kOnTimeMs && now < giveUp)
            armAfterWaitingInput(slot, now + kOnTimeMs, giveUp, call);
        else
            call();
    });
}

void GestureRecognizer::setState(GestureState state)
{
    // A gesture starts either by beginning or, like a tap, by going straight from Possible to
    // Ended. Only then are the delegate, the running gestures and the requirements asked.
    const bool starting = state == GestureState::Began || (state == GestureState::Ended && m_state == GestureState::Possible);
    if (starting && m_host) {
        if (!m_host->mayStart(this)) {
            m_state = GestureState::Failed;
            // Timers change states outside a feed, where nobody else would reset finished
            // gestures; inside one, `feed` does it at the end.
            if (!m_host->feeding())
                m_host->resetFinished();
            return;
        }
        bool waits = false;
        for (GestureRecognizer* other : m_mustFail) {
            if (!other->m_enabled)
                continue;
            // A required gesture that has already started or ended settles the matter: this one
            // fails without an action.
            if (isActive(other->m_state) || other->m_state == GestureState::Ended) {
                m_state = GestureState::Failed;
                if (!m_host->feeding())
                    m_host->resetFinished();
                return;
            }
            waits = waits || other->m_state != GestureState::Failed;
        }
        // Only a gesture that ends at once is held back. Its state stays Possible with `m_waiting`
        // set, and `settleWaiting` later reports or fails it. One that begins goes ahead even if
        // others are undecided.
        if (waits && state == GestureState::Ended) {
            m_waiting = true;
            return;
        }
        // Fails the competitors before the action runs, so the action already sees them out of the
        // way.
        m_host->started(this);
    }
    m_state = state;
    // Failing is silent: the action hears Began, Changed, Ended and Cancelled.
    if (state != GestureState::Failed && state != GestureState::Possible && m_action)
        m_action(*this);
    if (m_host && !m_host->feeding())
        m_host->resetFinished();
}

// A count of zero or less is treated as a single tap.
TapGestureRecognizer::TapGestureRecognizer(Action action, int taps)
    : GestureRecognizer(std::move(action)), m_required(std::max(1, taps))
{
}

void TapGestureRecognizer::touchesBegan()
{
    // A second finger makes it no tap; the failure holds until all fingers are up.
    if (touches().size() > 1) {
        setState(GestureState::Failed);
        return;
    }
    // The next tap has come, so the timeout must not fail the gesture while this finger is down.
    scheduler().cancel(m_timeout);
    m_timeout = 0;
    m_down = inputTime();
    // The pause is also checked by input times, since the timeout may run late. After too long a
    // pause this press counts as the first tap again.
    if (m_count > 0 && msBetween(m_lastUp, m_down) > kBetweenTapsMs)
        m_count = 0;
    m_start = touches().front().location;
}

void TapGestureRecognizer::touchesMoved()
{
    if (!touches().empty() && distance(touches().front().location, m_start) > kMovement)
        setState(GestureState::Failed);
}

void TapGestureRecognizer::touchesEnded()
{
    if (!touches().empty())
        return;
    m_lastUp = inputTime();
    // A press of exactly the limit already counts as too long.
    if (msBetween(m_down, m_lastUp) >= kLongestPressMs) {
        setState(GestureState::Failed);
        return;
    }
    // For a double tap the first lift gives 1, below 2, and starts the timeout; the second gives 2
    // and ends the gesture. In between the state stays Possible, so `resetFinished` does not clear
    // the count.
    if (++m_count >= m_required) {
        setState(GestureState::Ended);
        return;
    }
    // Waits for the next tap; without one in time the gesture fails.
    callAfterWaitingInput(m_timeout, kBetweenTapsMs, [this]() {
        // Something else may have failed the gesture meanwhile, and only an undecided one is
        // failed here.
        if (state() == GestureState::Possible)
            setState(GestureState::Failed);
    });
}

void TapGestureRecognizer::reset()
{
    scheduler().cancel(m_timeout);
    m_timeout = 0;
    m_count = 0;
}

LongPressGestureRecognizer::LongPressGestureRecognizer(Action action, int minimumPressDurationMs)
    : GestureRecognizer(std::move(action)), m_duration(minimumPressDurationMs)
{
}

void LongPressGestureRecognizer::touchesBegan()
{
    // Once the press has begun, further fingers neither restart the timer nor fail it.
    if (state() != GestureState::Possible)
        return;
    if (touches().size() > 1) {
        setState(GestureState::Failed);
        return;
    }
    m_start = touches().front().location;
    scheduler().cancel(m_timer);
    // The press begins from the timer, with no touch event needed. If the main loop was held up, a
    // lift or move waiting in the queue is handled first and can still fail it.
    callAfterWaitingInput(m_timer, m_duration, [this]() {
        // A finger that moved too far leaves the timer running until the reset, so the state is
        // checked again.
        if (state() == GestureState::Possible)
            setState(GestureState::Began);
    });
}

void LongPressGestureRecognizer::touchesMoved()
{
    // Movement matters only before the press is recognised; afterwards each move is reported as a
    // change, however far it goes.
    if (state() == GestureState::Possible) {
        if (!touches().empty() && distance(touches().front().location, m_start) > kMovement)
            setState(GestureState::Failed);
    } else {
        setState(GestureState::Changed);
    }
}

void LongPressGestureRecognizer::touchesEnded()
{
    if (!touches().empty())
        return;
    // Lifted before the timer fired, it was no long press and fails; otherwise it ends.
    setState(state() == GestureState::Possible ? GestureState::Failed : GestureState::Ended);
}

void LongPressGestureRecognizer::reset()
{
    scheduler().cancel(m_timer);
    m_timer = 0;
}

PanGestureRecognizer::PanGestureRecognizer(Action action, int minimumTouches, int maximumTouches)
    : GestureRecognizer(std::move(action)), m_minimum(minimumTouches), m_maximum(maximumTouches)
{
}

void PanGestureRecognizer::setTranslation(const QPointF& translation)
{
    m_translation = translation;
    // Moves the origin so that the next translation continues from the given value. An action that
    // sets zero each time receives the movement since its last call.
    m_origin = centroid() - translation;
}

void PanGestureRecognizer::touchesBegan()
{
    // A finger more or less moves the centroid: the translation carries on from where it was.
    m_origin = centroid() - m_translation;
}

void PanGestureRecognizer::touchesMoved()
{
    const int count = numberOfTouches();
    const QPointF moved = centroid() - m_origin;
    if (state() == GestureState::Possible) {
        // The number of fingers is checked only for starting; a running pan goes on when it
        // changes. Movement up to the hysteresis is not a pan yet.
        if (count < m_minimum || count > m_maximum || std::hypot(moved.x(), moved.y()) <= kHysteresis)
            return;
        // The movement that passed the threshold is included, so the first report is not zero.
        m_translation = moved;
        setState(GestureState::Began);
        return;
    }
    m_translation = moved;
    setState(GestureState::Changed);
}

void PanGestureRecognizer::touchesEnded()
{
    if (!touches().empty()) {
        // Lifting one of several fingers moves the centroid, which must not look like a pan. With
        // fingers at 100 and 200 and a translation of 10, the origin is 140; after the second
        // lifts, the centroid is 100 and the origin becomes 90, leaving 10.
        m_origin = centroid() - m_translation;
        return;
    }
    setState(state() == GestureState::Possible ? GestureState::Failed : GestureState::Ended);
}

void PanGestureRecognizer::reset()
{
    m_translation = QPointF();
}

void PinchGestureRecognizer::setScale(double scale)
{
    // The present gap becomes the new reference, so further scaling multiplies the given value
    // instead of jumping back to the old one.
    m_scale = m_base = scale;
    if (touches().size() >= 2)
        m_startDistance = distance(touches()[0].location, touches()[1].location);
}

void PinchGestureRecognizer::touchesBegan()
{
    if (touches().size() >= 2) {
        // A new finger restarts the measurement at the present gap, with the scale reached so far
        // as the base.
        m_base = m_scale;
        m_startDistance = distance(touches()[0].location, touches()[1].location);
    }
}

void PinchGestureRecognizer::touchesMoved()
{
    // A reference gap of zero, from two fingers on one point, would be a division by zero.
    if (touches().size() < 2 || m_startDistance <= 0)
        return;
    const double now = distance(touches()[0].location, touches()[1].location);
    // With a base of 1, a gap going from 100 to 150 gives 1.5. Working from the reference gap
    // rather than step by step keeps rounding errors from adding up.
    const double scale = m_base * now / m_startDistance;
    if (state() == GestureState::Possible) {
        if (std::abs(now - m_startDistance) <= 4) // fingers that wobble do not pinch
            return;
        m_scale = scale;
        setState(GestureState::Began);
        return;
    }
    m_scale = scale;
    setState(GestureState::Changed);
}

void PinchGestureRecognizer::touchesEnded()
{
    // A pinch ends as soon as fewer than two fingers remain. One that has not begun survives a
    // single lift, so a finger can be put back, and fails only when all are up.
    if (isActive(state()) && touches().size() < 2)
        setState(GestureState::Ended);
    else if (state() == GestureState::Possible && touches().empty())
        setState(GestureState::Failed);
}

void PinchGestureRecognizer::reset()
{
    m_scale = m_base = 1;
    m_startDistance = 0;
}

void RotationGestureRecognizer::setRotation(double rotation)
{
    // The present angle becomes the reference, so later turning is added to the given value.
    m_rotation = m_base = rotation;
    if (touches().size() >= 2)
        m_startAngle = angleOf(touches());
}

void RotationGestureRecognizer::touchesBegan()
{
    if (touches().size() >= 2) {
        // As with the pinch, a new finger measures afresh from the rotation reached so far.
        m_base = m_rotation;
        m_startAngle = angleOf(touches());
    }
}

void RotationGestureRecognizer::touchesMoved()
{
    if (touches().size() < 2)
        return;
    // The difference is brought into the range above -pi up to pi, because `atan2` jumps at half a
    // turn: from 170 to -175 degrees is -345, which becomes +15.
    double turned = angleOf(touches()) - m_startAngle;
    while (turned > M_PI)
        turned -= 2 * M_PI;
    while (turned <= -M_PI)
        turned += 2 * M_PI;
    if (state() == GestureState::Possible) {
        // Small twists are common while panning or pinching, so nothing is reported up to the
        // threshold. The whole turn, threshold included, then goes into the first report.
        if (std::abs(turned) <= kThreshold)
            return;
        m_rotation = m_base + turned;
        setState(GestureState::Began);
        return;
    }
    m_rotation = m_base + turned;
    setState(GestureState::Changed);
}

void RotationGestureRecognizer::touchesEnded()
{
    // The same rule as for the pinch: two fingers are needed to go on, and an undecided turn fails
    // only when no finger is left.
    if (isActive(state()) && touches().size() < 2)
        setState(GestureState::Ended);
    else if (state() == GestureState::Possible && touches().empty())
        setState(GestureState::Failed);
}

void RotationGestureRecognizer::reset()
{
    m_rotation = m_base = 0;
}

namespace {

GestureHost* hostOf(QWidget* widget, bool create)
{
    // Only direct children are searched, so the host of a nested widget is not mistaken for this
    // one's. The result may be null when `create` is false.
    auto* host = dynamic_cast<GestureHost*>(widget->findChild<QObject*>(GestureHost::kName, Qt::FindDirectChildrenOnly));
    if (!host && create)
        host = new GestureHost(widget);
    return host;
}

} // namespace

GestureRecognizer* addGestureRecognizer(QWidget* widget, std::unique_ptr<GestureRecognizer> recognizer)
{
    // The pointer is taken before ownership moves to the host. It stays good as long as the host,
    // which is deleted with the widget.
    GestureRecognizer* added = recognizer.get();
    hostOf(widget, true)->add(std::move(recognizer));
    return added;
}

std::vector<GestureRecognizer*> gestureRecognizers(QWidget* widget)
{
    // Asking does not create a host, so a widget without gestures gets no event filter from this
    // call.
    GestureHost* host = hostOf(widget, false);
    return host ? host->recognizers() : std::vector<GestureRecognizer*>{};
}

} // namespace app::ui
