// The dynamic mesh family's layer kinds.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace DynamicMesh {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace DynamicMesh
