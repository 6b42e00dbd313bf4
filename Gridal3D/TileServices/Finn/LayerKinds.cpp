// Hands the tile service's factory to the engine's layer type list.
#include "Finn/LayerKinds.h"

#include "Finn/FinnMapServiceLayer.h"

namespace Finn {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide("FinnMapService", &FinnMapServiceLayer::create);
}

} // namespace Finn
