// Release and coast of an eased inertia axis.
#include "Input/Inertia.h"
#include "Input/DecayInertia.h"
#include "Orvex/RedrawRequests.h"

#include <cmath>

namespace Input {

// Several events at the same engine time count as one, so the interval is never overwritten with
// zero.
void Inertia::touch(int64_t nowMs)
{
    if (nowMs != lastTime) {
        previousInterval = nowMs - lastTime;
        lastTime = nowMs;
    }
}

// Compares with the delta of the previous movement, so callers set lastDelta after this call, and
// they move the value themselves.
void Inertia::step(double delta, int64_t nowMs)
{
    if (!dragging) {
        touch(nowMs);
        dragging = true;
        accumulated = 0.0;
    } else if (delta * lastDelta < 0.0) {
        touch(nowMs);
        accumulated = 0.0;
    }
    accumulated += delta;
}

void Inertia::release(int mode, int64_t nowMs)
{
    velocity = 0.0;
    if (dragging) {
        const double seconds = static_cast<double>(nowMs - lastTime) / 1000.0;
        // A window too short to divide by falls back to the last single movement.
        velocity = seconds > kFlingWindowMin ? accumulated / seconds : lastDelta;
        if (mode == 1 && velocity < 0.0)
            velocity = -static_cast<double>(std::sqrt(static_cast<float>(std::fabs(velocity))));
        start = value;
        target = 0.0;
        // From 10 with velocity -2 in mode 1, the velocity becomes about -1.41 and the projection
        // 8.59. Of the stops 4 and 7, both ahead, 7 is nearer and becomes the target.
        double projected = start + velocity;
        if (start * projected < 0.0)
            projected = 0.0;
        double best = 3.4028234663852886e38;
        for (double stop : stops) {
            const double distance = std::fabs(stop - projected);
            if (distance < best && velocity * (stop - start) > 0.0) {
                target = stop;
                best = distance;
            }
        }
        elapsed = 0.0;
        coasting = true;
        Orvex::requestRedraw(ownerId);
        dragging = false;
    }
    accumulated = 0.0;
}

double Inertia::easeOut(double progress)
{
    const float p = static_cast<float>(progress - 1.0);
    // Fast at first, slow at the end: half of the time covers 0.875 of the way.
    return static_cast<double>(p * p * p) + 1.0;
}

void Inertia::coast(double dt)
{
    if (!coasting)
        return;
    elapsed += dt;
    // The last step lands exactly on the target, so a long frame can't overshoot it.
    coasting = elapsed < 1.0;
    if (coasting) {
        value = start + (target - start) * easeOut(elapsed);
        Orvex::requestRedraw(ownerId);
    } else {
        value = target;
    }
}

} // namespace Input
