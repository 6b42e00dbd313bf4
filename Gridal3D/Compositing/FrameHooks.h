// Where a composite's frame and teardown meet the resource manager and the running-animation
// list. Each hook is optional: unset, its step does nothing (no resource jobs, no animations).
// The resource manager and the animation list install themselves here when they start.
#pragma once
#include <cstdint>

namespace Compositing {

struct FrameHooks {
    // One per-frame step of the resource manager for an owner (composite id).
    void (*resourceUpdate)(int32_t ownerId, bool cameraStill) = nullptr;
    // Whether jobs of an owner are pending (-1 = any owner).
    bool (*resourceHasJobs)(int32_t ownerId) = nullptr;
    // Jobs of an owner still known to the manager.
    uint32_t (*resourceJobCount)(int32_t ownerId) = nullptr;
    // Cancels every job of an owner.
    void (*resourceCancelOwner)(int32_t ownerId) = nullptr;
    // Advances the animations of an owner to a time in milliseconds.
    void (*animationUpdate)(int32_t ownerId, int64_t nowMs) = nullptr;
    // Stops the composite's animations: its own status handle, the blur fade and its owner id.
    void (*animationStopComposite)(int32_t ownerId, const void* blurTarget) = nullptr;
};

// The process-wide hooks; set on the API thread before composites run.
FrameHooks& frameHooks();

} // namespace Compositing
