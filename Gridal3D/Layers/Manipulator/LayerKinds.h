// The manipulator layer's entry in the engine's layer type list.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace Manipulator {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace Manipulator
