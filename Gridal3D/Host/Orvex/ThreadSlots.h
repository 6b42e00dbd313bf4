// Each thread's slots of the render context: its current device and renderer, the composite
// it works for and whether it is the engine (API) thread. Every floor above the host
// vocabulary may read them; only the engine's render contexts and hosts' own set-ups set them.
#pragma once

namespace Render {
class IDevice;
class IRenderer;
} // namespace Render

// The calling thread's current device and renderer; null on a thread that never bound one.
Render::IDevice* currentDevice();
Render::IRenderer* currentRenderer();

namespace Orvex {

// Makes the given device and renderer the calling thread's current ones (not owned), without
// building a context; for hosts and tests that manage their own.
void setCurrentRenderSystem(Render::IDevice* device, Render::IRenderer* renderer);

// The thread that ran the engine's start-up.
bool isEngineThread();
void markEngineThread();

void setCurrentCompositeId(int id);
int getCurrentCompositeId();

} // namespace Orvex
