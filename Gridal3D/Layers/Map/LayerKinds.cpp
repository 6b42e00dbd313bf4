// Hands the generic map layer's and the 2D map camera's factories to the engine's layer type list.
#include "Map/LayerKinds.h"

#include "Map/MapLayer.h"
#include "Map/OrthoInputLayer.h"

namespace Map {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide(MapLayer::kTypeName, &MapLayer::create);
    sink.provide(OrthoInputLayer::kTypeName, &OrthoInputLayer::create);
}

} // namespace Map
