// Hands the XYZ tile service's factory to the engine's layer type list.
#include "OpenStreetMap/LayerKinds.h"

#include "OpenStreetMap/OpenStreetMapServiceLayer.h"

namespace OpenStreetMap {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide("OpenStreetMapService", &OpenStreetMapServiceLayer::create);
}

} // namespace OpenStreetMap
