// Hands the tile service's factory to the engine's layer type list.
#include "OnYourMap/LayerKinds.h"

#include "OnYourMap/OnYourMapServiceLayer.h"

namespace OnYourMap {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide("OnYourMapService", &OnYourMapServiceLayer::create);
}

} // namespace OnYourMap
