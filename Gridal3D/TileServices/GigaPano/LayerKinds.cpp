// Hands the GigaPano service's factory to the engine's layer type list.
#include "GigaPano/LayerKinds.h"

#include "GigaPano/GigaPanoServiceLayer.h"

namespace GigaPano {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide("GigaPanoService", &GigaPanoServiceLayer::create);
}

} // namespace GigaPano
