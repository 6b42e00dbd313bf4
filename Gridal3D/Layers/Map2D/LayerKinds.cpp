// Hands the 2D map layer's factory to the engine's layer type list.
#include "Map2D/LayerKinds.h"

#include "Map2D/Map2DLayer.h"

namespace Map2D {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide(Map2DLayer::kTypeName, &Map2DLayer::create);
}

} // namespace Map2D
