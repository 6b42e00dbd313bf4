// Sine ease-out blend: fast at the start, gentle at the end.
#pragma once
#include "Animation/AnimationValue.h"
#include "Animation/IInterpolator.h"

#include <cmath>

namespace Animation {

// Blends along a quarter sine wave, and inverts that curve to tell when the value will have moved
// far enough for another frame.
template <class T>
class SinInterpolator : public IInterpolator {
public:
    SinInterpolator(int ownerId, const T& from, const T& to, T* target)
        : IInterpolator(ownerId), from(from), to(to), target(target) {}

    void apply(double t) override
    {
        using V = AnimationValue<T>;
        const double s = std::sin(t * M_PI / 2.0);
        *target = V::weighted(from, 1.0 - s);
        *target = V::sum(*target, V::weighted(to, s));
    }
    bool writesTo(const void* address) const override { return address == target; }
    double progressAfterChange(double progress, double change) const override
    {
        const double span = AnimationValue<T>::distance(from, to);
        if (!(span > 0))
            return 2.0;
        // Adds the wanted change to the eased share, then turns the sum back into progress: from 0
        // with half the span wanted, asin(0.5) gives 1/3. Shares of 1 or more are caught first,
        // since asin is undefined above 1.
        const double share = std::sin(progress * M_PI / 2.0) + change / span;
        return share >= 1.0 ? 2.0 : std::asin(share) * 2.0 / M_PI;
    }

    T from;
    T to;
    T* target;
};

} // namespace Animation
