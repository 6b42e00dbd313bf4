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
// Replaces the factory. The default one makes the OpenGL ES 2.0 device and renderer; a factory
// without a device or renderer maker (or whose device fails) makes the render system fail.
void setRenderSystemFactory(const RenderSystemFactory& factory);

// Makes the given device and renderer the calling thread's current ones (not owned), without
// building a context; for hosts and tests that manage their own.
void setCurrentRenderSystem(Render::IDevice* device, Render::IRenderer* renderer);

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
