// The oriented local map service's layer type name.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace OrientedLocalMap {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace OrientedLocalMap
