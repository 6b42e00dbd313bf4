// Render contexts: the engine-wide list of {device, renderer} pairs built on the threads whose
// GL context is current, and each thread's current device, renderer, composite id and
// engine-thread marker.
#pragma once
#include <cstdint>
#include <functional>

namespace Render {
class IDevice;
class IRenderer;
} // namespace Render

// Builds a render context on the calling thread, whose GL context must be current.
void initRenderSystem();
// The calling thread's current device and renderer; null on a thread that never bound one.
Render::IDevice* currentDevice();
Render::IRenderer* currentRenderer();

namespace Orvex {

// How initRenderSystem makes the device and the renderer. The renderer is made after the
// device has been stored as the thread's current device, from which it takes it.
struct RenderSystemFactory {
    std::function<Render::IDevice*()> createDevice;
    std::function<Render::IRenderer*()> createRenderer;
};
// Replaces the factory; without one (or when it makes no device) the render system fails.
void setRenderSystemFactory(const RenderSystemFactory& factory);

// The index of the most recently built context; 0 before any is built.
int32_t getCurrentRenderContextIndex();
// Makes the context's device and renderer the calling thread's; an unknown index binds null.
void bindRenderContext(int32_t index);

// The thread that ran the engine's start-up.
bool isEngineThread();
void markEngineThread();

void setCurrentCompositeId(int id);
int getCurrentCompositeId();

} // namespace Orvex
