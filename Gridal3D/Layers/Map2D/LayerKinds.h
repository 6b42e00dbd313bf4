// The 2D map family's layer type names.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace Map2D {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace Map2D
