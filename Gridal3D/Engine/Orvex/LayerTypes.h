// The layer type names that "createLayer" accepts, in the engine's registration order, each
// paired with the factory of its layer class.
#pragma once
#include "Compositing/LayerManager.h"

#include <cstddef>

namespace Orvex {

struct LayerType {
    const char* name;
    // Null while the layer class is not part of the engine yet: the name is then not offered.
    Compositing::LayerManager::Factory factory;
};

// Every name in registration order (the table in LayerTypes.cpp).
const LayerType* layerTypes(size_t& count);
// Registers every name whose layer class exists, in table order.
void registerLayerTypes(Compositing::LayerManager& manager);

} // namespace Orvex
