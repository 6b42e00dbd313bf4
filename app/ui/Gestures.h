// Gesture recognisers fed from a widget's mouse and touch events: tap (any number of taps),
// long press, pan, pinch and rotation. A continuous gesture reports began, changed and ended
// to its action; a discrete one reports once, ended. A delegate may veto a gesture's start
// and allow two to run at once; otherwise the first to start makes the others fail.
#pragma once
#include "platform/scheduler/Scheduler.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace app::ui {

enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed };
const char* gestureStateName(GestureState state);

class GestureRecognizer;

class GestureRecognizerDelegate {
public:
    virtual ~GestureRecognizerDelegate() = default;
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer*) { return true; }
    virtual bool shouldRecognizeSimultaneouslyWith(GestureRecognizer*, GestureRecognizer*) { return false; }
    // Whether the recogniser hears a finger put down on `touchedView` (the recogniser's own
    // view or the child under the finger); one that is refused sits out the whole touch.
    virtual bool shouldReceiveTouch(GestureRecognizer*, QWidget* /*touchedView*/) { return true; }
};

// When an input event happened: by the event's own time where it carries one (the window
// system's clock), else by the scheduler's when it was handled. The event's own time is what
// counts: a main thread held up handles two quick clicks far apart.
struct InputTime {
    std::int64_t eventMs = 0;
    std::int64_t handledMs = 0;
    bool fromEvent = false;
};
// Milliseconds from `earlier` to `later`, on the event's clock where both have one.
std::int64_t msBetween(const InputTime& earlier, const InputTime& later);

// One finger on the view, in the view's points.
struct Touch {
    int id;
    QPointF location;
};

class GestureRecognizer {
public:
    using Action = std::function<void(GestureRecognizer&)>;
    explicit GestureRecognizer(Action action);
    virtual ~GestureRecognizer();

    GestureState state() const { return m_state; }
    QWidget* view() const { return m_view; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    GestureRecognizerDelegate* delegate() const { return m_delegate; }
    void setDelegate(GestureRecognizerDelegate* delegate) { m_delegate = delegate; }
    // A discrete gesture recognised while `other` may still happen is reported only once
    // `other` has failed, and fails when `other` starts instead: a single tap waits so for a
    // double tap, so that both can be recognised on one view.
    void requireGestureRecognizerToFail(GestureRecognizer* other);
    // The centroid of the touches (or of the last ones), in the view's points.
    QPointF locationInView() const { return m_location; }
    int numberOfTouches() const { return static_cast<int>(m_touches.size()); }

protected:
    friend class GestureHost;
    virtual void touchesBegan() {}
    virtual void touchesMoved() {}
    virtual void touchesEnded() {}
    // Back to the start, once the gesture is over.
    virtual void reset() {}
    // Asks to move to a state; starting (began, or ended from possible) goes past the
    // delegate and the other running gestures first.
    void setState(GestureState state);
    const std::vector<Touch>& touches() const { return m_touches; }
    QPointF centroid() const;
    platform::Scheduler& scheduler() const;
    // When the event being handled happened.
    InputTime inputTime() const;
    // Calls `call` after `delayMs`, its timer in `slot`. A timer that comes late (the main
    // thread was held up) may have input waiting behind it that came in time, a release that
    // ends a press or the next tap: the call then lets the waiting input be handled first,
    // a short while at a time, for at most `kLongestHoldUpMs`.
    void callAfterWaitingInput(platform::Scheduler::TimerId& slot, int delayMs, std::function<void()> call);
    static constexpr int kOnTimeMs = 50;
    static constexpr int kLongestHoldUpMs = 1000;

private:
    Action m_action;
    GestureState m_state = GestureState::Possible;
    QWidget* m_view = nullptr;
    class GestureHost* m_host = nullptr;
    GestureRecognizerDelegate* m_delegate = nullptr;
    bool m_enabled = true;
    std::vector<GestureRecognizer*> m_mustFail;
    // Recognised, waiting for the gestures in `m_mustFail` to fail before it is reported.
    bool m_waiting = false;
    std::vector<Touch> m_touches;
    QPointF m_location;

    void armAfterWaitingInput(platform::Scheduler::TimerId& slot, std::int64_t due, std::int64_t giveUp,
                              std::function<void()> call);
};

class TapGestureRecognizer : public GestureRecognizer {
public:
    explicit TapGestureRecognizer(Action action, int taps = 1);
    int numberOfTapsRequired() const { return m_required; }
    static constexpr double kMovement = 10;     // points a finger may move and still tap
    static constexpr int kBetweenTapsMs = 350;  // the longest pause between taps
    static constexpr int kLongestPressMs = 500; // a finger held longer is a long press, not a tap

protected:
    void touchesBegan() override;
    void touchesMoved() override;
    void touchesEnded() override;
    void reset() override;

private:
    int m_required;
    int m_count = 0;
    QPointF m_start;
    InputTime m_lastUp;
    InputTime m_down;
    platform::Scheduler::TimerId m_timeout = 0;
};

class LongPressGestureRecognizer : public GestureRecognizer {
public:
    explicit LongPressGestureRecognizer(Action action, int minimumPressDurationMs = 500);
    static constexpr double kMovement = 10;

protected:
    void touchesBegan() override;
    void touchesMoved() override;
    void touchesEnded() override;
    void reset() override;

private:
    int m_duration;
    QPointF m_start;
    platform::Scheduler::TimerId m_timer = 0;
};

class PanGestureRecognizer : public GestureRecognizer {
public:
    explicit PanGestureRecognizer(Action action, int minimumTouches = 1, int maximumTouches = 10);
    // From where the fingers went down (or from the last `setTranslation`).
    QPointF translationInView() const { return m_translation; }
    void setTranslation(const QPointF& translation);
    static constexpr double kHysteresis = 10;

protected:
    void touchesBegan() override;
    void touchesMoved() override;
    void touchesEnded() override;
    void reset() override;

private:
    int m_minimum, m_maximum;
    QPointF m_origin;
    QPointF m_translation;
};

class PinchGestureRecognizer : public GestureRecognizer {
public:
    explicit PinchGestureRecognizer(Action action) : GestureRecognizer(std::move(action)) {}
    double scale() const { return m_scale; }
    void setScale(double scale);

protected:
    void touchesBegan() override;
    void touchesMoved() override;
    void touchesEnded() override;
    void reset() override;

private:
    double m_startDistance = 0;
    double m_scale = 1;
    double m_base = 1;
};

class RotationGestureRecognizer : public GestureRecognizer {
public:
    explicit RotationGestureRecognizer(Action action) : GestureRecognizer(std::move(action)) {}
    // Radians, clockwise on screen.
    double rotation() const { return m_rotation; }
    void setRotation(double rotation);
    static constexpr double kThreshold = 0.05;

protected:
    void touchesBegan() override;
    void touchesMoved() override;
    void touchesEnded() override;
    void reset() override;

private:
    double m_startAngle = 0;
    double m_rotation = 0;
    double m_base = 0;
};

// Adds the recogniser to the widget, which owns it from then on; the widget's touch events
// feed it, and its mouse stands in for fingers on a desktop: the left button one finger,
// Shift with it two fingers moving together, the right button two fingers turning about the
// press point (a degree per point sideways), each wheel step a pinch about the pointer (1.1
// per notch).
GestureRecognizer* addGestureRecognizer(QWidget* widget, std::unique_ptr<GestureRecognizer> recognizer);
std::vector<GestureRecognizer*> gestureRecognizers(QWidget* widget);

} // namespace app::ui
