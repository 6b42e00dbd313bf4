// The one list of layer-kind families the engine starts with: each family's register call,
// made once when the layer type table is first built.
#pragma once

namespace Compositing {
class LayerKindSink;
}

namespace Orvex {

void registerLayerFamilies(Compositing::LayerKindSink& sink);

} // namespace Orvex
