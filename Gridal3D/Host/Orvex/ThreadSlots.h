// Each thread's slots of the render context: its current device and renderer, the composite
// it works for and whether it is the engine (API) thread. Every floor above the host
// vocabulary may read them; only the engine's render contexts and hosts' own set-ups set them.
#pragma once

namespace Render {
class IDevice;
class IRenderer;
} // namespace Render

// The calling thread's current device and renderer; null on a thread that never bound one.
// On a thread whose render system is still to be built (setLateRenderSystem), the first read
// builds it.
Render::IDevice* currentDevice();
Render::IRenderer* currentRenderer();
// The renderer when the calling thread has one already: never waits for a late render system.
Render::IRenderer* builtRenderer();

namespace Orvex {

// Makes the given device and renderer the calling thread's current ones (not owned), without
// building a context; for hosts and tests that manage their own.
void setCurrentRenderSystem(Render::IDevice* device, Render::IRenderer* renderer);

// Marks the calling thread's render system as not built yet: the first currentDevice or
// currentRenderer on this thread runs `build` (once), which must leave the slots set (or null,
// when the render system cannot start). Null clears the mark.
void setLateRenderSystem(void (*build)());
bool isRenderSystemLate();

// The thread that ran the engine's start-up.
bool isEngineThread();
void markEngineThread();

void setCurrentCompositeId(int id);
int getCurrentCompositeId();

} // namespace Orvex
