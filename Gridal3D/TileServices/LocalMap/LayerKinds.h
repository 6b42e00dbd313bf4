// The local map service family's layer type names.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace LocalMap {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace LocalMap
