// The OnYourMapService tile service's layer type name.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace OnYourMap {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace OnYourMap
