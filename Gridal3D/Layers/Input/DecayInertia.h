// Drag inertia that decays linearly: the pan and the rotation of the map cameras. A drag fills
// a short window of movement; a quick release turns that window into a velocity that the
// camera then spends, losing `deceleration` per second, until it comes to rest.
#pragma once
#include "Foundation/Vector.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace Input {

namespace detail {

inline double magnitude(double v) { return std::fabs(v); }
inline double magnitude(const Foundation::Vector2<double>& v) { return std::sqrt(v.x * v.x + v.y * v.y); }
inline double scaled(double v, double s) { return v * s; }
inline Foundation::Vector2<double> scaled(const Foundation::Vector2<double>& v, double s) { return {v.x * s, v.y * s}; }
inline double added(double a, double b) { return a + b; }
inline Foundation::Vector2<double> added(const Foundation::Vector2<double>& a, const Foundation::Vector2<double>& b)
{
    return {a.x + b.x, a.y + b.y};
}

} // namespace detail

// The window bounds of a fling, held in single precision as the release rules state them.
constexpr double kFlingWindowMin = 0.009999999776482582;
constexpr double kFlingWindowMax = 0.20000000298023224;

template <class T>
struct DecayInertia {
    T lastDelta{};
    T value{};
    T accumulated{};
    T velocity{};
    double deceleration = 0.0;
    bool dragging = false;
    int64_t lastTime = 0;
    int64_t previousInterval = 0;
    bool coasting = false;
    int32_t ownerId = -1;
    double maximumSpeed = std::numeric_limits<double>::max();

    // A new window starts when the time moved since the last one.
    void touch(int64_t nowMs)
    {
        if (nowMs != lastTime) {
            previousInterval = nowMs - lastTime;
            lastTime = nowMs;
        }
    }

    // One movement of a drag: opens a window when none is open, then adds to it.
    void step(const T& delta, int64_t nowMs)
    {
        if (!dragging) {
            touch(nowMs);
            dragging = true;
            accumulated = T{};
        }
        accumulated = detail::added(accumulated, delta);
    }

    // The end of a drag: only a window that lasted between the fling bounds leaves a velocity.
    void release(int64_t nowMs)
    {
        velocity = T{};
        if (dragging) {
            const double seconds = static_cast<double>(nowMs - lastTime) / 1000.0;
            if (seconds > kFlingWindowMin && seconds < kFlingWindowMax) {
                velocity = detail::scaled(accumulated, 1.0 / seconds);
                const double speed = detail::magnitude(velocity);
                if (speed > maximumSpeed)
                    velocity = detail::scaled(velocity, maximumSpeed / speed);
                coasting = true;
            }
            dragging = false;
        }
        accumulated = T{};
    }

    // Spends dt seconds of deceleration along the velocity. A step that would reach or pass
    // zero stops the glide instead of sending it back the other way.
    void decay(double dt)
    {
        const double speed = detail::magnitude(velocity);
        const double loss = dt * deceleration;
        if (speed <= 0.0 || loss >= speed)
            velocity = T{};
        else
            velocity = detail::scaled(velocity, (speed - loss) / speed);
    }

    // Clears the drag, the glide and their movement.
    void halt()
    {
        dragging = false;
        coasting = false;
        accumulated = T{};
        velocity = T{};
    }
};

} // namespace Input
