// The process-wide registry from layer type name to factory, used by "createLayer".
#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace Compositing {

class IBaseLayer;

class LayerManager {
public:
    using Factory = IBaseLayer* (*)(int32_t id);

    // Made on first use and never freed.
    static LayerManager& getInstance();
    static void createInstance();

    // A name already present keeps its first factory.
    void add(const std::string& typeName, Factory factory);
    // The factory's new layer (which may be null), or null with an error line for an unknown type.
    IBaseLayer* createLayer(const std::string& typeName, int32_t id);
    bool contains(const std::string& typeName) const { return m_factories.count(typeName) != 0; }

private:
    LayerManager() = default;

    std::map<std::string, Factory> m_factories;
};

} // namespace Compositing
