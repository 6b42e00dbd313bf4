// The feature service map has no layer type of its own: it hands vector layers their active
// tile source.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace FeatureServiceMap {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace FeatureServiceMap
