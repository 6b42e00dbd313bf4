// The point-cloud family's layer kinds.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace CloudPoint {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace CloudPoint
