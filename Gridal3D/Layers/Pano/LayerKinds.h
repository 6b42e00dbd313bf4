// The panorama viewer's entries in the engine's layer type list.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace Pano {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace Pano
