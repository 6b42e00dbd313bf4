// Per-composite registry of the layers that offer heights, asked for the best height at a
// point or for ray hits from the API thread and from layers' worker threads.
#pragma once
#include "Platform/Vector3.h"
#include "Services/IHeightSamplingService.h"
#include "Threading/Mutex.h"

#include <cstdint>
#include <vector>

namespace Compositing {

class HeightSamplingLayerListener;
class IBaseLayer;

class HeightSamplingRegistry {
public:
    // False for a null layer or one that offers no height sampling.
    bool addService(IBaseLayer* layer);
    // True also when the layer was not registered (then no listener hears anything).
    bool removeService(IBaseLayer* layer);
    // The finest answer (earlier services win ties); false with a zero answer when none answered.
    bool sampleHeight(const Platform::Vector3& query, Services::HeightSample& sample, uint32_t mask,
                      bool visibleOnly);
    bool intersectRay(const Platform::Vector3& origin, const Platform::Vector3& direction, Services::RayHit& hit,
                      uint32_t mask, bool visibleOnly);

    size_t serviceCount();
    size_t listenerCount() const { return m_listeners.size(); }

private:
    friend class HeightSamplingLayerListener;
    bool asks(Services::IHeightSamplingService* service, uint32_t mask, bool visibleOnly) const;

    std::vector<Services::IHeightSamplingService*> m_services;
    Threading::RWLock m_lock;
    std::vector<HeightSamplingLayerListener*> m_listeners;
};

} // namespace Compositing
