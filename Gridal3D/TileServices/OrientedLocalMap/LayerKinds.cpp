// Hands the oriented local map service's factory to the engine's layer type list.
#include "OrientedLocalMap/LayerKinds.h"

#include "OrientedLocalMap/OrientedLocalMapServiceLayer.h"

namespace OrientedLocalMap {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide("OrientedLocalMapService", &OrientedLocalMapServiceLayer::create);
}

} // namespace OrientedLocalMap
