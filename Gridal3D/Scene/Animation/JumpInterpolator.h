// Sine-eased blend with an arc of `height` above the straight path at its middle.
#pragma once
#include "Animation/AnimationValue.h"
#include "Animation/IInterpolator.h"

#include <cmath>

namespace Animation {

// Blends two values with sine easing and adds a height term that vanishes at both ends; it keeps
// the base answer for the next visible change, so it asks for every frame.
template <class T>
class JumpInterpolator : public IInterpolator {
public:
    JumpInterpolator(int ownerId, const T& from, const T& to, const T& height, T* target)
        : IInterpolator(ownerId), from(from), to(to), height(height), target(target) {}

    void apply(double t) override
    {
        using V = AnimationValue<T>;
        // The arc follows the eased share, not time: t = 1/3 gives s = 0.5 and the full height, so
        // the peak comes a third of the way through.
        const double s = std::sin(t * M_PI / 2.0);
        *target = V::weighted(from, 1.0 - s);
        *target = V::sum(*target, V::weighted(to, s));
        *target = V::sum(*target, V::weighted(height, std::sin(M_PI * s)));
    }
    bool writesTo(const void* address) const override { return address == target; }

    T from;
    T to;
    T height;
    T* target;
};

} // namespace Animation
