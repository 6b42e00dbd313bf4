// The GenericMapService tile service's layer type name.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace GenericWMS {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace GenericWMS
