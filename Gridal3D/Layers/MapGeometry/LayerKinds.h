// The map geometry family's layer type names.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace MapGeometry {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace MapGeometry
