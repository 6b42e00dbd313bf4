// Sine ease-out blend: fast at the start, gentle at the end.
#pragma once
#include "Animation/AnimationValue.h"
#include "Animation/IInterpolator.h"

#include <cmath>

namespace Animation {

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

    T from;
    T to;
    T* target;
};

} // namespace Animation
