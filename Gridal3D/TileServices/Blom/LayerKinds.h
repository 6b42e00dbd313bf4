// The oblique photograph family's layer type names.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace Blom {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace Blom
