// The thread-specific slots behind ThreadSlots.h.
#include "Orvex/ThreadSlots.h"

namespace {

thread_local Render::IDevice* t_device = nullptr;
thread_local Render::IRenderer* t_renderer = nullptr;
thread_local bool t_engineThread = false;
thread_local int t_compositeId = 0;

} // namespace

Render::IDevice* currentDevice()
{
    return t_device;
}

Render::IRenderer* currentRenderer()
{
    return t_renderer;
}

namespace Orvex {

void setCurrentRenderSystem(Render::IDevice* device, Render::IRenderer* renderer)
{
    t_device = device;
    t_renderer = renderer;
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
