// Hands the local map service's factory to the engine's layer type list, under both its names.
#include "LocalMap/LayerKinds.h"

#include "LocalMap/LocalMapServiceLayer.h"

namespace LocalMap {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide("LeicaMapService", &LocalMapServiceLayer::create);
    sink.provide("LocalMapService", &LocalMapServiceLayer::create);
}

} // namespace LocalMap
