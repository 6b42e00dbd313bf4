// Finding the level service an object layer follows, shared by the icon and vector layers.
#pragma once
#include "Compositing/IBaseLayer.h"
#include "Services/ICurrentLODService.h"

#include <cstddef>
#include <vector>

namespace MapObject {

// The nearest layer offering the current level, looking from `self` back to the layers made
// before it; null (and `serviceLayer` null) when there is none.
inline Services::ICurrentLODService* findCurrentLodService(const std::vector<Compositing::IBaseLayer*>& layers,
                                                           const Compositing::IBaseLayer* self,
                                                           Compositing::IBaseLayer*& serviceLayer)
{
    serviceLayer = nullptr;
    // This layer first, then the layers made before it.
    size_t start = layers.size();
    for (size_t i = 0; i < layers.size(); ++i) {
        if (layers[i] == self)
            start = i + 1;
    }
    for (size_t i = start; i-- > 0;) {
        if (auto* service = dynamic_cast<Services::ICurrentLODService*>(layers[i])) {
            serviceLayer = layers[i];
            return service;
        }
    }
    return nullptr;
}

} // namespace MapObject
