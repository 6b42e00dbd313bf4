// The OGC tile service family's layer type names.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace OGC {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace OGC
