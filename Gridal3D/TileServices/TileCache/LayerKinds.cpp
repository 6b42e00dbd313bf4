// Hands the tile service's factory to the engine's layer type list.
#include "TileCache/LayerKinds.h"

#include "TileCache/TileCacheServiceLayer.h"

namespace TileCache {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide("TileCacheMapService", &TileCacheServiceLayer::create);
}

} // namespace TileCache
