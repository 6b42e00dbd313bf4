// The WMTS tile service family's layer type names.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace WMTS {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace WMTS
