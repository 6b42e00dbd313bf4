// Hands the OGC WMS and WMTS tile services' factories to the engine's layer type list.
#include "OGC/LayerKinds.h"

#include "OGC/OGCWMSServiceLayer.h"
#include "OGC/OGCWMTSServiceLayer.h"

namespace OGC {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide("OGCWMSServiceLayer", &OGCWMSServiceLayer::create);
    sink.provide("OGCWMTSServiceLayer", &OGCWMTSServiceLayer::create);
}

} // namespace OGC
