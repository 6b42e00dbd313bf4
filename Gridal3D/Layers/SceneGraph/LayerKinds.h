// The scene graph family's layer kind.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace Scene {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace Scene
