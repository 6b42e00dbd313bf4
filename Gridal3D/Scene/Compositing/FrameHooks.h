// Where a composite's frame and teardown meet the resource manager. Each hook is optional:
// unset, its step does nothing (no resource jobs). The manager installs itself when it starts.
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
    // Handlers of an owner activated so far: a count that grows as loads finish.
    uint64_t (*resourceActivations)(int32_t ownerId) = nullptr;
    // Cancels every job of an owner.
    void (*resourceCancelOwner)(int32_t ownerId) = nullptr;
    // Renders one composite's frame at once (the engine's render entry); false when it failed.
    bool (*renderComposite)(int32_t compositeId) = nullptr;
};

// The process-wide hooks; set on the API thread before composites run.
FrameHooks& frameHooks();

} // namespace Compositing
