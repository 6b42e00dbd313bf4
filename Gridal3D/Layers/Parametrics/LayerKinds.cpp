// Hands the parametric model layer's factory to the engine's layer type list.
#include "Parametrics/LayerKinds.h"

#include "Parametrics/ParametricsLayer.h"

namespace Parametrics {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide(ParametricsLayer::kTypeName, &ParametricsLayer::create);
}

} // namespace Parametrics
