// The vector feature family's start-up call.
#pragma once

namespace Compositing {
class LayerKindSink;
}

namespace Features {

// Registers the family's layer kinds and connects the renderer's selection pass to the
// feature id table.
void registerLayerKinds(Compositing::LayerKindSink& sink);

} // namespace Features
