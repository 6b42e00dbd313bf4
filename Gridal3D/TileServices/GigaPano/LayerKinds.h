// The GigaPano family's layer type names.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace GigaPano {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace GigaPano
