// Height sources of one composite, and the listeners that hear them join and leave.
#include "Compositing/HeightSamplingRegistry.h"
#include "Compositing/HeightSamplingLayerListener.h"
#include "Compositing/IBaseLayer.h"

#include <algorithm>

namespace Compositing {

// Keeps the height sources and listeners of a composite. Joining and leaving hold the lock for
// writing while the list changes and the listeners are told, so a query, which holds it for
// reading, sees the list either before or after a change. Both queries walk the services in the
// order they were added and let asks() pick which ones take part.
bool HeightSamplingRegistry::addService(IBaseLayer* layer)
{
    if (!layer)
        return false;
    auto* service = dynamic_cast<Services::IHeightSamplingService*>(layer);
    if (!service)
        return false;
    Threading::ScopedWriteLock lock(m_lock);
    m_services.push_back(service);
    for (HeightSamplingLayerListener* listener : m_listeners)
        listener->onHeightSamplerAdded(layer);
    return true;
}

// A null layer, or one without the sampling interface, casts to null and ends as a success without
// telling the listeners. A layer added twice is listed twice, and one call takes out one entry.
bool HeightSamplingRegistry::removeService(IBaseLayer* layer)
{
    auto* service = dynamic_cast<Services::IHeightSamplingService*>(layer);
    Threading::ScopedWriteLock lock(m_lock);
    auto it = std::find(m_services.begin(), m_services.end(), service);
    if (!service || it == m_services.end())
        return true;
    m_services.erase(it);
    for (HeightSamplingLayerListener* listener : m_listeners)
        listener->onHeightSamplerRemoved(layer);
    return true;
}

// One shared bit is enough: category mask 6 with mask 3 share bit 2, so the service is asked. A
// mask of 0 asks no service. A service that is not a layer counts as visible.
bool HeightSamplingRegistry::asks(Services::IHeightSamplingService* service, uint32_t mask, bool visibleOnly) const
{
    if (visibleOnly) {
        auto* layer = dynamic_cast<IBaseLayer*>(service);
        if (layer && !layer->isVisible())
            return false;
    }
    return (service->categoryMask & mask) != 0;
}

bool HeightSamplingRegistry::sampleHeight(const Platform::Vector3& query, Services::HeightSample& sample,
                                          uint32_t mask, bool visibleOnly)
{
    Threading::ScopedReadLock lock(m_lock);
    bool found = false;
    uint32_t bestLevel = 0;
    Platform::Vector3 bestPoint{};
    Platform::Vector3 bestNormal{};
    for (Services::IHeightSamplingService* service : m_services) {
        if (!asks(service, mask, visibleOnly))
            continue;
        // Each service writes into its own point and normal, so a failed or coarser answer cannot
        // overwrite the best one so far.
        Platform::Vector3 point = query;
        Platform::Vector3 normal{};
        Services::HeightSample answer;
        answer.point = &point;
        answer.normal = &normal;
        if (!service->sampleHeight(query, answer))
            continue;
        // The strict comparison keeps the earlier service on a tie: levels 3, 5, 5 give the second
        // service. Testing `found` first lets an answer of level 0 win, since bestLevel also
        // starts at 0.
        if (!found || answer.level > bestLevel) {
            found = true;
            bestLevel = answer.level;
            bestPoint = point;
            bestNormal = normal;
        }
    }
    sample.level = bestLevel;
    if (sample.point)
        *sample.point = bestPoint;
    if (sample.normal)
        *sample.normal = bestNormal;
    return found;
}

bool HeightSamplingRegistry::intersectRay(const Platform::Vector3& origin, const Platform::Vector3& direction,
                                          Services::RayHit& hit, uint32_t mask, bool visibleOnly)
{
    Threading::ScopedReadLock lock(m_lock);
    bool any = false;
    for (Services::IHeightSamplingService* service : m_services) {
        // All services asked share the same hit record, and no distances are compared here: which
        // hit remains depends on how each service's intersectRay treats the record it is given.
        if (asks(service, mask, visibleOnly) && service->intersectRay(origin, direction, hit))
            any = true;
    }
    return any;
}

size_t HeightSamplingRegistry::serviceCount()
{
    Threading::ScopedReadLock lock(m_lock);
    return m_services.size();
}

} // namespace Compositing
