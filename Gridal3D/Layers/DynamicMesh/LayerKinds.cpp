// Hands the dynamic mesh layer's factory to the engine's layer type list.
#include "DynamicMesh/LayerKinds.h"

#include "DynamicMesh/DynamicMeshLayer.h"

namespace DynamicMesh {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide(DynamicMeshLayer::kTypeName, &DynamicMeshLayer::create);
}

} // namespace DynamicMesh
