// The viewshed family's layer kind.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace Viewshed {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace Viewshed
