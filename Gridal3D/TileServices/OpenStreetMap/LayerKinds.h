// The XYZ tile service family's layer type names.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace OpenStreetMap {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace OpenStreetMap
