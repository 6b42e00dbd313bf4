// The paged scene-graph tile service's layer type name and its map tile kind.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace OSGB {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace OSGB
