// Base of layers that place things on the ground and want to hear when a height source
// joins or leaves their composite.
#pragma once

namespace Compositing {

class HeightSamplingRegistry;
class IBaseLayer;

class HeightSamplingLayerListener {
public:
    HeightSamplingLayerListener() = default;
    virtual ~HeightSamplingLayerListener();
    HeightSamplingLayerListener(const HeightSamplingLayerListener&) = delete;
    HeightSamplingLayerListener& operator=(const HeightSamplingLayerListener&) = delete;

    // Called under the registry's write lock: must not call back into the registry.
    virtual void onHeightSamplerAdded(IBaseLayer*) {}
    virtual void onHeightSamplerRemoved(IBaseLayer*) {}

    // Moves this listener to another registry (or none); the same registry again changes nothing.
    void setRegistry(HeightSamplingRegistry* registry);
    HeightSamplingRegistry* getRegistry() const { return m_registry; }

private:
    HeightSamplingRegistry* m_registry = nullptr;
};

} // namespace Compositing
