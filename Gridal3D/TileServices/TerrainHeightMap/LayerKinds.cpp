// Hands the terrain height-map layer's factory to the engine's layer type list, under both names.
#include "TerrainHeightMap/LayerKinds.h"

#include "TerrainHeightMap/TerrainHeightMapLayer.h"

namespace TerrainHeightMap {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    for (const char* name : {"TerrainHeightMapLayer", "TerrainHeightMap"})
        sink.provide(name, &MapGeometry::TerrainHeightMapLayer::create);
}

} // namespace TerrainHeightMap
