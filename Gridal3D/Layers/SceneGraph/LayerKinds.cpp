// Hands the scene graph layer's factory to the engine's layer type list.
#include "SceneGraph/LayerKinds.h"

#include "SceneGraph/SceneGraphLayer.h"

namespace Scene {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide(SceneGraphLayer::kTypeName, &SceneGraphLayer::create);
}

} // namespace Scene
