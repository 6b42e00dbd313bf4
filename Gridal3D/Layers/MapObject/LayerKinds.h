// The layer kinds of the map-object family.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace MapObject {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace MapObject
