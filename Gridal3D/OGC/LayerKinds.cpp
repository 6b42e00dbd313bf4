// Hands the OGC WMS tile service's factory to the engine's layer type list.
#include "OGC/LayerKinds.h"

#include "OGC/OGCWMSServiceLayer.h"

namespace OGC {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide("OGCWMSServiceLayer", &OGCWMSServiceLayer::create);
}

} // namespace OGC
