// The thread-specific slots behind ThreadSlots.h.
#include "Orvex/ThreadSlots.h"

namespace {

// Holds what each thread knows of its render context in thread-local slots, so threads never see
// each other's values and no locking is needed. Reading the device or renderer first runs a
// pending build.
thread_local Render::IDevice* t_device = nullptr;
thread_local Render::IRenderer* t_renderer = nullptr;
thread_local bool t_engineThread = false;
thread_local int t_compositeId = 0;
thread_local void (*t_lateBuild)() = nullptr;

// Cleared before the build runs: the renderer being built reads the device it was given.
void buildLateRenderSystem()
{
    void (*build)() = t_lateBuild;
    t_lateBuild = nullptr;
    build();
}

} // namespace

Render::IDevice* currentDevice()
{
    if (t_lateBuild)
        buildLateRenderSystem();
    return t_device;
}

Render::IRenderer* currentRenderer()
{
    if (t_lateBuild)
        buildLateRenderSystem();
    return t_renderer;
}

Render::IRenderer* builtRenderer()
{
    return t_renderer;
}

namespace Orvex {

// Leaves a pending build in place: the next currentDevice or currentRenderer would still run it,
// and setLateRenderSystem(nullptr) drops it.
void setCurrentRenderSystem(Render::IDevice* device, Render::IRenderer* renderer)
{
    t_device = device;
    t_renderer = renderer;
}

void setLateRenderSystem(void (*build)())
{
    t_lateBuild = build;
}

bool isRenderSystemLate()
{
    return t_lateBuild != nullptr;
}

bool isEngineThread()
{
    return t_engineThread;
}

void markEngineThread()
{
    t_engineThread = true;
}

void setCurrentCompositeId(int id)
{
    t_compositeId = id;
}

int getCurrentCompositeId()
{
    return t_compositeId;
}

} // namespace Orvex
