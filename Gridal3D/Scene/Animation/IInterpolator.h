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

    int ownerId;
};

} // namespace Animation
