// The composite registry. Teardown runs under the registry's mutex, so a walk by another
// caller waits for it.
#include "Orvex/CompositeRegistry.h"

#include "Compositing/Composite.h"
#include "Foundation/Log.h"

namespace Orvex {

namespace {

Threading::Mutex& g_registryPointerMutex = *new Threading::Mutex();
// The engine is never shut down: the registry outlives static destruction, so composites a host
// left alive are not torn down at exit against a resource manager that is already gone.
Foundation::SharedPtr<CompositeRegistry>& g_registry = *new Foundation::SharedPtr<CompositeRegistry>();

} // namespace

CompositeRegistry::~CompositeRegistry()
{
    destroyAll();
}

int32_t CompositeRegistry::create(int32_t x, int32_t y, int32_t width, int32_t height)
{
    Threading::ScopedLock lock(m_mutex);
    const int32_t id = m_nextId++;
    Compositing::Composite* composite = new Compositing::Composite(id, 1);
    composite->setViewport(x, y, width, height);
    m_composites[id] = composite;
    m_count.store(static_cast<int32_t>(m_composites.size()));
    return id;
}

Compositing::Composite* CompositeRegistry::find(int32_t id)
{
    Threading::ScopedLock lock(m_mutex);
    auto it = m_composites.find(id);
    return it == m_composites.end() ? nullptr : it->second;
}

bool CompositeRegistry::destroy(int32_t id)
{
    Threading::ScopedLock lock(m_mutex);
    auto it = m_composites.find(id);
    if (it == m_composites.end()) {
        Foundation::logWarning("Cannot find Composite with id %d", id);
        return false;
    }
    Compositing::Composite* composite = it->second;
    composite->shutdown();
    delete composite;
    m_composites.erase(id);
    m_count.store(static_cast<int32_t>(m_composites.size()));
    return true;
}

void CompositeRegistry::destroyAll()
{
    Threading::ScopedLock lock(m_mutex);
    for (auto& entry : m_composites) {
        entry.second->shutdown();
        delete entry.second;
    }
    m_composites.clear();
    m_count.store(0);
}

std::vector<int32_t> CompositeRegistry::ids()
{
    Threading::ScopedLock lock(m_mutex);
    std::vector<int32_t> result;
    result.reserve(m_composites.size());
    for (const auto& entry : m_composites)
        result.push_back(entry.first);
    return result;
}

Foundation::SharedPtr<CompositeRegistry> getCompositeRegistry()
{
    Threading::ScopedLock lock(g_registryPointerMutex);
    return g_registry;
}

void createCompositeRegistry()
{
    Threading::ScopedLock lock(g_registryPointerMutex);
    if (!g_registry)
        g_registry.reset(new CompositeRegistry());
}

} // namespace Orvex
