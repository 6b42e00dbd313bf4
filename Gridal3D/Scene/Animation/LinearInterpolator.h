// Straight blend from `from` to `to`.
#pragma once
#include "Animation/AnimationValue.h"
#include "Animation/IInterpolator.h"

namespace Animation {

// Blends at constant speed, which lets the next visible change be computed by a plain division.
template <class T>
class LinearInterpolator : public IInterpolator {
public:
    LinearInterpolator(int ownerId, const T& from, const T& to, T* target)
        : IInterpolator(ownerId), from(from), to(to), target(target) {}

    void apply(double t) override
    {
        using V = AnimationValue<T>;
        *target = V::weighted(from, 1.0 - t);
        *target = V::sum(*target, V::weighted(to, t));
    }
    bool writesTo(const void* address) const override { return address == target; }
    double progressAfterChange(double progress, double change) const override
    {
        const double span = AnimationValue<T>::distance(from, to);
        // Over a span of 50, a change of 5 adds 0.1 to the progress. Equal ends never change
        // visibly, so 2.0, beyond the end, is answered instead of dividing by zero.
        return span > 0 ? progress + change / span : 2.0;
    }

    T from;
    T to;
    T* target;
};

} // namespace Animation
