// Hands the oblique photograph service's factory to the engine's layer type list.
#include "Blom/LayerKinds.h"

#include "Blom/BlomObliqueServiceLayer.h"

namespace Blom {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide("BlomObliqueService", &BlomObliqueServiceLayer::create);
}

} // namespace Blom
