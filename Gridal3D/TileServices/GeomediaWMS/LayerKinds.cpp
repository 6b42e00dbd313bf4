// Hands the tile service's factory to the engine's layer type list.
#include "GeomediaWMS/LayerKinds.h"

#include "GeomediaWMS/GeoMediaWMSServiceLayer.h"

namespace GeomediaWMS {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide("GeoMediaWMSService", &GeoMediaWMSServiceLayer::create);
}

} // namespace GeomediaWMS
