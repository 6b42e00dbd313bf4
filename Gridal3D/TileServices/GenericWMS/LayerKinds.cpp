// Hands the tile service's factory to the engine's layer type list.
#include "GenericWMS/LayerKinds.h"

#include "GenericWMS/GenericServiceLayer.h"

namespace GenericWMS {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide("GenericMapService", &GenericServiceLayer::create);
}

} // namespace GenericWMS
