// The GeoMediaWMSService tile service's layer type name.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace GeomediaWMS {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace GeomediaWMS
