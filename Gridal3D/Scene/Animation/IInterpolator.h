// Base of every time-based value blender the animation list advances.
#pragma once

namespace Animation {

class IInterpolator {
public:
    // Stores the owner (a composite id) and asks for a frame of it, so that a frame
    // follows the creation of every animation.
    explicit IInterpolator(int ownerId);
    virtual ~IInterpolator() = default;

    // Writes the value for a progress in [0, 1] to the target.
    virtual void apply(double progress) = 0;
    // True exactly when the target is the given address.
    virtual bool writesTo(const void* address) const = 0;
    // The progress, from `progress` on, at which the value will have moved by `change` from its
    // value at `progress` (above 1 when it never does). A blender that cannot tell answers
    // `progress`: it is given every frame.
    virtual double progressAfterChange(double progress, double change) const
    {
        (void)change;
        return progress;
    }

    int ownerId;
};

} // namespace Animation
