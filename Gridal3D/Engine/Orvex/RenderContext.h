// Render contexts: the engine-wide list of {device, renderer} pairs built on the threads whose
// GL context is current. Each thread's slots (current device, renderer, composite id and
// engine-thread marker) are in ThreadSlots.h.
#pragma once
#include "Orvex/ThreadSlots.h"

#include <cstdint>
#include <functional>

// Builds a render context on the calling thread, whose GL context must be current.
void initRenderSystem();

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

// The index of the most recently built context; 0 before any is built.
int32_t getCurrentRenderContextIndex();
// Makes the context's device and renderer the calling thread's; an unknown index binds null.
void bindRenderContext(int32_t index);

} // namespace Orvex
