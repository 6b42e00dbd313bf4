// Hands the sky box layer's factory to the engine's layer type list.
#include "Effects/LayerKinds.h"

#include "Effects/SkyBoxLayer.h"

namespace Effects {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide(SkyBoxLayer::kTypeName, &SkyBoxLayer::create);
}

} // namespace Effects
