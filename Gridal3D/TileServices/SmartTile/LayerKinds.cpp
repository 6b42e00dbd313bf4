// Hands the tile service's factory to the engine's layer type list.
#include "SmartTile/LayerKinds.h"

#include "SmartTile/SmartTileServiceLayer.h"

namespace SmartTile {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide("SmartTileService", &SmartTileServiceLayer::create);
}

} // namespace SmartTile
