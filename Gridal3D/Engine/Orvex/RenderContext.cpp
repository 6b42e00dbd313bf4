// Render contexts (the thread-specific slots are in ThreadSlots.cpp). Contexts are never removed: composites keep
// the index of the context of their first frame for their whole life.
#include "Orvex/RenderContext.h"

#include "Foundation/Log.h"
#include "Render/IDevice.h"
#include "Render/IRenderer.h"
#include "Render/OpenGL2.0/Device.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "Threading/Mutex.h"

#include <vector>

namespace {

struct RenderContextRecord {
    Render::IDevice* device = nullptr;
    Render::IRenderer* renderer = nullptr;
};

// The real OpenGL ES 2.0 device and renderer.
Orvex::RenderSystemFactory defaultFactory()
{
    Orvex::RenderSystemFactory factory;
    factory.createDevice = []() -> Render::IDevice* { return new Render::OGL20::Device(); };
    factory.createRenderer = []() -> Render::IRenderer* { return new Render::OGL20::Renderer(); };
    return factory;
}

struct RenderContextList {
    Threading::Mutex mutex;
    std::vector<RenderContextRecord> contexts;
    int32_t currentIndex = 0;
    Orvex::RenderSystemFactory factory = defaultFactory();
};

// The list owns the devices and renderers until the process ends, so it is never destroyed.
RenderContextList& contextList()
{
    static RenderContextList* list = new RenderContextList();
    return *list;
}

} // namespace

void initRenderSystem()
{
    Orvex::setCurrentRenderSystem(nullptr, nullptr);

    RenderContextList& list = contextList();
    Orvex::RenderSystemFactory factory;
    {
        Threading::ScopedLock lock(list.mutex);
        factory = list.factory;
    }
    Render::IDevice* device = factory.createDevice ? factory.createDevice() : nullptr;
    if (!device || device->initialize() != 1 || !factory.createRenderer) {
        delete device;
        Foundation::logWarning("Cannot initialize rendering system.");
        return;
    }
    device->queryCapabilities();
    // The renderer takes its device from the thread's slot.
    Orvex::setCurrentRenderSystem(device, nullptr);
    Render::IRenderer* renderer = factory.createRenderer();
    if (!renderer) {
        Orvex::setCurrentRenderSystem(nullptr, nullptr);
        delete device;
        Foundation::logWarning("Cannot initialize rendering system.");
        return;
    }
    renderer->initialize();
    Foundation::logInfo("Using OpenGL shader renderer");
    renderer->setContextFlag(0);

    int32_t index = 0;
    {
        Threading::ScopedLock lock(list.mutex);
        list.contexts.push_back(RenderContextRecord{device, renderer});
        index = static_cast<int32_t>(list.contexts.size()) - 1;
        list.currentIndex = index;
    }
    Orvex::bindRenderContext(index);
}

namespace Orvex {

void setRenderSystemFactory(const RenderSystemFactory& factory)
{
    RenderContextList& list = contextList();
    Threading::ScopedLock lock(list.mutex);
    list.factory = factory;
}

int32_t getCurrentRenderContextIndex()
{
    RenderContextList& list = contextList();
    Threading::ScopedLock lock(list.mutex);
    return list.currentIndex;
}

void bindRenderContext(int32_t index)
{
    RenderContextList& list = contextList();
    Threading::ScopedLock lock(list.mutex);
    if (index >= 0 && static_cast<size_t>(index) < list.contexts.size())
        setCurrentRenderSystem(list.contexts[static_cast<size_t>(index)].device,
                               list.contexts[static_cast<size_t>(index)].renderer);
    else
        setCurrentRenderSystem(nullptr, nullptr);
}

} // namespace Orvex
