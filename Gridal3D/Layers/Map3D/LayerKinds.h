// The 3D map family's layer kinds.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace Map3D {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace Map3D
