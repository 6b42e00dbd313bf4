// Hands the 2D map camera's factory to the engine's layer type list.
#include "Map/LayerKinds.h"

#include "Map/OrthoInputLayer.h"

namespace Map {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide(OrthoInputLayer::kTypeName, &OrthoInputLayer::create);
}

} // namespace Map
