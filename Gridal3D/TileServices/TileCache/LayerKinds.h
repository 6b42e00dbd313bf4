// The TileCacheMapService tile service's layer type name.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace TileCache {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace TileCache
