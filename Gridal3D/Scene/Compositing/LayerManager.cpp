// The layer-type registry, filled once at start-up and only read afterwards.
#include "Compositing/LayerManager.h"

#include "Foundation/Log.h"

namespace Compositing {

namespace {

// Maps type names to factory functions and builds layers from them through a single instance made
// on first use. Neither the creation nor add() takes a lock, so both have to be finished before
// other threads look types up.
LayerManager* g_instance = nullptr;

} // namespace

LayerManager& LayerManager::getInstance()
{
    createInstance();
    return *g_instance;
}

void LayerManager::createInstance()
{
    if (!g_instance)
        g_instance = new LayerManager();
}

void LayerManager::add(const std::string& typeName, Factory factory)
{
    m_factories.emplace(typeName, factory);
}

IBaseLayer* LayerManager::createLayer(const std::string& typeName, int32_t id)
{
    auto it = m_factories.find(typeName);
    // A name registered with a null factory is treated like an unknown one, which keeps the call
    // below from going through a null pointer.
    if (it == m_factories.end() || !it->second) {
        Foundation::logLine(Foundation::LogLevel::Error,
                            "Compositing::IBaseLayer *Compositing::LayerManager::createLayer(const std::string &, int)",
                            "Layer type not found : " + typeName);
        return nullptr;
    }
    return it->second(id);
}

} // namespace Compositing
