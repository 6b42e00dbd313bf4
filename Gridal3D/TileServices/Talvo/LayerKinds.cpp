// Hands the maker's map service factory to the engine's layer type list.
#include "Talvo/LayerKinds.h"

#include "Talvo/TalvoMapServiceLayer.h"

namespace Talvo {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide("TalvoMapService", &TalvoMapServiceLayer::create);
}

} // namespace Talvo
