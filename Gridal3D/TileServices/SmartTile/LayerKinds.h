// The SmartTile tile service's layer type name.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace SmartTile {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace SmartTile
