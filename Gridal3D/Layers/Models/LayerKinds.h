// The model family's layer kinds: the model layer and its orbit camera, each under two names.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace Models {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace Models
