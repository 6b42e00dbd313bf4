// Hands the 3D map camera's factory to the engine's layer type list.
#include "Map3D/LayerKinds.h"

#include "Map3D/Map3DInputLayer.h"

namespace Map3D {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide(Map3DInputLayer::kTypeName, &Map3DInputLayer::create);
}

} // namespace Map3D
