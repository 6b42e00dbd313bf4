// The effects family's layer kinds.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace Effects {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace Effects
