// Animations on the application's scheduler: a step function called with the eased progress
// about 60 times a second and once at exactly the end, then the completion. On the manual
// clock an animation ends at its manual time.
#pragma once
#include "platform/scheduler/Scheduler.h"

#include <QRect>

#include <functional>

class QWidget;

namespace app::ui {

enum class Curve { Linear, EaseInOut, EaseOut, EaseIn };

// Returns an id for `cancelAnimation`; 0 when it finished at once (duration 0 or less).
// The completion gets true when the animation ran to its end, false when cancelled.
platform::Scheduler::TimerId animate(int durationMs, Curve curve, std::function<void(double progress)> step,
                                     std::function<void(bool finished)> completion = {});
// Calls the completion with false; false when the animation had already ended.
bool cancelAnimation(platform::Scheduler::TimerId id);

// A widget's frame (in its parent's points) and alpha moved to new values.
platform::Scheduler::TimerId animateFrame(QWidget* widget, const QRect& to, int durationMs, Curve curve,
                                          std::function<void(bool)> completion = {});
platform::Scheduler::TimerId animateAlpha(QWidget* widget, double to, int durationMs, Curve curve,
                                          std::function<void(bool)> completion = {});

// A widget's opacity (1 opaque .. 0 invisible): an opacity effect inside a window, the
// window's opacity for a window.
void setAlpha(QWidget* widget, double alpha);
double alpha(const QWidget* widget);

} // namespace app::ui
