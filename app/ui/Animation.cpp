// Animations stepped from the scheduler.
#include "ui/Animation.h"

#include "AppPlatform.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <map>
#include <memory>

namespace app::ui {

namespace {

// Milliseconds between steps, about 60 a second.
constexpr int kStepMs = 16;

// One animation under way. `start` is a reading of the scheduler's clock in milliseconds and
// `duration` is above 0, as shorter ones never get here. `completion` may be empty, `step` may
// not.
struct Running {
    std::int64_t start;
    int duration;
    Curve curve;
    std::function<void(double)> step;
    std::function<void(bool)> completion;
};

// The shared table, keyed by the id of the repeating call. Having an entry is what makes an
// animation count as running.
std::map<platform::Scheduler::TimerId, Running>& running()
{
    static std::map<platform::Scheduler::TimerId, Running> table;
    return table;
}

// Maps 0 to 0 and 1 to 1 on each curve. At t = 0.25 EaseIn gives 0.0625, EaseOut 0.4375 and
// EaseInOut 0.125; the two halves of EaseInOut meet at 0.5.
double eased(Curve curve, double t)
{
    switch (curve) {
    case Curve::Linear:
        return t;
    case Curve::EaseIn:
        return t * t;
    case Curve::EaseOut:
        return 1 - (1 - t) * (1 - t);
    case Curve::EaseInOut:
        return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
    }
    return t;
}

platform::Scheduler& scheduler()
{
    return AppPlatform::current().scheduler();
}

// Ends an animation once. Both the repeating call and the single call at the end time may come
// here; the later one finds no entry and does nothing.
void finish(platform::Scheduler::TimerId id, bool finished)
{
    auto found = running().find(id);
    if (found == running().end())
        return;
    // Moved out and erased before any callback runs, so a completion may start or cancel
    // animations without touching this entry.
    Running animation = std::move(found->second);
    running().erase(found);
    scheduler().cancel(id);
    // Only a full run jumps to the end value; a cancelled one stays where its last step left it.
    if (finished)
        animation.step(1.0);
    if (animation.completion)
        animation.completion(finished);
}

} // namespace

platform::Scheduler::TimerId animate(int durationMs, Curve curve, std::function<void(double)> step,
                                     std::function<void(bool)> completion)
{
    // Nothing is scheduled: the end value and the completion come before this returns, so a caller
    // has no id yet when its completion runs.
    if (durationMs <= 0) {
        step(1.0);
        if (completion)
            completion(true);
        return 0;
    }
    auto& clock = scheduler();
    const std::int64_t start = clock.elapsedMs();
    // The id is known only once scheduled; the call reads it back from a shared slot.
    auto self = std::make_shared<platform::Scheduler::TimerId>(0);
    const auto id = clock.callEvery(kStepMs, [self]() {
        auto found = running().find(*self);
        if (found == running().end())
            return;
        const std::int64_t elapsed = scheduler().elapsedMs() - found->second.start;
        if (elapsed >= found->second.duration) {
            finish(*self, true);
            return;
        }
        // Divides as doubles, since whole numbers would give 0 until the end: 50 of 200 ms is 0.25
        // before easing.
        found->second.step(eased(found->second.curve, double(elapsed) / found->second.duration));
    });
    *self = id;
    running()[id] = Running{start, durationMs, curve, std::move(step), std::move(completion)};
    // The last step lands on the end time itself, not on the next 16 ms beat.
    clock.callAfter(durationMs, [id]() { finish(id, true); });
    // Shows the start at once, without waiting for the first beat. `step` was moved into the table
    // and has to be called from there.
    running()[id].step(0.0);
    return id;
}

// The completion is called with false before this returns. False as the result means the animation
// had already ended or never ran.
bool cancelAnimation(platform::Scheduler::TimerId id)
{
    if (running().count(id) == 0)
        return false;
    finish(id, false);
    return true;
}

platform::Scheduler::TimerId animateFrame(QWidget* widget, const QRect& to, int durationMs, Curve curve,
                                          std::function<void(bool)> completion)
{
    const QRect from = widget->geometry();
    // Turns null when the widget is destroyed, so later steps do nothing; the animation still runs
    // out and calls its completion.
    QPointer<QWidget> guard(widget);
    return animate(durationMs, curve, [guard, from, to](double t) {
        if (!guard)
            return;
        // Rounds the distance covered, not the position: from 10 to 30 at 0.25 is 15, and at 1 it
        // lands exactly on the target.
        auto mix = [t](int a, int b) { return a + qRound((b - a) * t); };
        guard->setGeometry(mix(from.x(), to.x()), mix(from.y(), to.y()), mix(from.width(), to.width()),
                           mix(from.height(), to.height()));
    }, std::move(completion));
}

platform::Scheduler::TimerId animateAlpha(QWidget* widget, double to, int durationMs, Curve curve,
                                          std::function<void(bool)> completion)
{
    // Starts from the opacity the widget has now, so a fade begun after a cancelled one goes on
    // without a jump.
    const double from = alpha(widget);
    QPointer<QWidget> guard(widget);
    return animate(durationMs, curve, [guard, from, to](double t) {
        if (guard)
            setAlpha(guard, from + (to - from) * t);
    }, std::move(completion));
}

void setAlpha(QWidget* widget, double value)
{
    value = std::clamp(value, 0.0, 1.0);
    if (widget->isWindow()) {
        // Kept as a property too: not every platform (the offscreen one) has window opacity.
        widget->setProperty("alpha", value);
        if (QGuiApplication::platformName() != "offscreen")
            widget->setWindowOpacity(value);
        return;
    }
    // Null when the widget has no effect or one of another kind. A widget holds a single graphics
    // effect, so setting an opacity effect below replaces and deletes any other.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (value >= 1.0) {
        if (effect)
            widget->setGraphicsEffect(nullptr); // an opaque widget draws straight, without the effect
    } else {
        // A fade calls this for every step, so the effect is made once and then reused.
        if (!effect) {
            effect = new QGraphicsOpacityEffect(widget);
            widget->setGraphicsEffect(effect);
        }
        effect->setOpacity(value);
    }
    // Told to the widget too, so parts drawn beside it (a button's shadow) can follow.
    widget->setProperty("alpha", value);
}

// Reads back what setAlpha left: the kept property for a window, the effect for a child. A child
// without an opacity effect is opaque, which fits setAlpha removing it at 1.
double alpha(const QWidget* widget)
{
    if (widget->isWindow()) {
        const QVariant kept = widget->property("alpha");
        return kept.isValid() ? kept.toDouble() : widget->windowOpacity();
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

} // namespace app::ui
