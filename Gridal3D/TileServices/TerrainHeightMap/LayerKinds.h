// The terrain height-map service's layer type names.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace TerrainHeightMap {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace TerrainHeightMap
