// Render contexts and the thread-specific slots. Contexts are never removed: composites keep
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

// Keeps the pairs of device and renderer that initRenderSystem() creates and settles which pair
// each thread sees as current. A successful start appends its pair to a shared list guarded by a
// mutex, notes the index as the latest and binds the pair to the calling thread; another thread
// can take the same pair with bindRenderContext(). currentDevice() and currentRenderer() read only
// thread-local pointers, so they need no lock and return null on a thread that has bound nothing.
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

thread_local Render::IDevice* t_device = nullptr;
thread_local Render::IRenderer* t_renderer = nullptr;
thread_local bool t_engineThread = false;
thread_local int t_compositeId = 0;

} // namespace

void initRenderSystem()
{
    // Cleared first, so a failed start leaves this thread with no pair instead of an earlier one.
    t_device = nullptr;
    t_renderer = nullptr;

    RenderContextList& list = contextList();
    Orvex::RenderSystemFactory factory;
    {
        // The factory is copied under the lock and called after its release, so creating a device
        // does not block other threads using the list.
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
    // Set before the renderer exists, so currentDevice() already works while the renderer is
    // created and initialized.
    t_device = device;
    Render::IRenderer* renderer = factory.createRenderer();
    if (!renderer) {
        t_device = nullptr;
        delete device;
        Foundation::logWarning("Cannot initialize rendering system.");
        return;
    }
    renderer->initialize();
    Foundation::logInfo("Using OpenGL shader renderer");
    renderer->setContextFlag(0);

    int32_t index = 0;
    {
        // The lock ends with this block because bindRenderContext() takes the same mutex.
        Threading::ScopedLock lock(list.mutex);
        list.contexts.push_back(RenderContextRecord{device, renderer});
        index = static_cast<int32_t>(list.contexts.size()) - 1;
        list.currentIndex = index;
    }
    Orvex::bindRenderContext(index);
}

Render::IDevice* currentDevice()
{
    return t_device;
}

Render::IRenderer* currentRenderer()
{
    return t_renderer;
}

namespace Orvex {

void setRenderSystemFactory(const RenderSystemFactory& factory)
{
    RenderContextList& list = contextList();
    Threading::ScopedLock lock(list.mutex);
    list.factory = factory;
}

// Sets the pair for the calling thread only; it is not added to the list and has no index.
void setCurrentRenderSystem(Render::IDevice* device, Render::IRenderer* renderer)
{
    t_device = device;
    t_renderer = renderer;
}

int32_t getCurrentRenderContextIndex()
{
    RenderContextList& list = contextList();
    Threading::ScopedLock lock(list.mutex);
    // The index of the context created last, not of the one this thread has bound; 0 before there
    // is any.
    return list.currentIndex;
}

void bindRenderContext(int32_t index)
{
    RenderContextList& list = contextList();
    Threading::ScopedLock lock(list.mutex);
    // An index outside the list, such as -1, unbinds the thread instead of keeping its old pair.
    if (index >= 0 && static_cast<size_t>(index) < list.contexts.size()) {
        t_device = list.contexts[static_cast<size_t>(index)].device;
        t_renderer = list.contexts[static_cast<size_t>(index)].renderer;
    } else {
        t_device = nullptr;
        t_renderer = nullptr;
    }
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
