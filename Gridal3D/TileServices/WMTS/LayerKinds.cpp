// Hands the JSON-configured WMTS tile service's factory to the engine's layer type list.
#include "WMTS/LayerKinds.h"

#include "WMTS/WMTSServiceLayer.h"

namespace WMTS {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide("WMTSMapService", &WMTSServiceLayer::create);
}

} // namespace WMTS
