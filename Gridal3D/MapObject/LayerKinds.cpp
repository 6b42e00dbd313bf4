// Hands the vector layer's factory to the engine's layer type list.
#include "MapObject/LayerKinds.h"

#include "MapObject/VectorLayer.h"

namespace MapObject {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide("Vector", &VectorLayer::create);
}

} // namespace MapObject
