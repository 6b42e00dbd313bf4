// The parametrics family's layer kind: the parametric model layer.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace Parametrics {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace Parametrics
