// The maker's map service family's layer type names.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace Talvo {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace Talvo
