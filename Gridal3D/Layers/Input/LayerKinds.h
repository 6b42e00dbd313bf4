// The first-person cameras' entries in the engine's layer type list.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace Input {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace Input
