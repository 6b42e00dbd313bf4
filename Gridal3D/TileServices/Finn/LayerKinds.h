// The FinnMapService tile service's layer type name.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace Finn {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace Finn
