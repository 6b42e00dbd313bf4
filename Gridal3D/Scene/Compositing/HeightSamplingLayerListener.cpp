// Listener registration: the list changes run on the API thread and take no lock.
#include "Compositing/HeightSamplingLayerListener.h"
#include "Compositing/HeightSamplingRegistry.h"

#include <algorithm>

namespace Compositing {

HeightSamplingLayerListener::~HeightSamplingLayerListener() { setRegistry(nullptr); }

void HeightSamplingLayerListener::setRegistry(HeightSamplingRegistry* registry)
{
    if (registry == m_registry)
        return;
    if (m_registry) {
        auto& list = m_registry->m_listeners;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    m_registry = registry;
    if (m_registry)
        m_registry->m_listeners.push_back(this);
}

} // namespace Compositing
