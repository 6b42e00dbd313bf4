// The map camera layers' entry in the engine's layer type list.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace Map {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace Map
