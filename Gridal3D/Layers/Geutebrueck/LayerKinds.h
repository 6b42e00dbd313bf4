// The network camera family's layer kinds.
#pragma once
#include "Compositing/LayerKindSink.h"

namespace Geutebrueck {

void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace Geutebrueck
