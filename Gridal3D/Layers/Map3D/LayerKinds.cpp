// Hands the 3D map camera's and the 3D terrain's factories to the engine's layer type list.
#include "Map3D/LayerKinds.h"

#include "Map3D/Map3DInputLayer.h"
#include "Map3D/Map3DTerrainLayer.h"

namespace Map3D {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide(Map3DInputLayer::kTypeName, &Map3DInputLayer::create);
    for (const char* name : {Map3DTerrainLayer::kTypeName, Map3DTerrainLayer::kShortTypeName})
        sink.provide(name, &Map3DTerrainLayer::create);
}

} // namespace Map3D
