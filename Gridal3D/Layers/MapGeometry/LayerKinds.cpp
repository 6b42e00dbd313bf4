// Hands the map geometry layer's factory to the engine's layer type list, under its three names.
#include "MapGeometry/LayerKinds.h"

#include "MapGeometry/MapGeometryLayer.h"

namespace MapGeometry {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    for (const char* name : {"MapGeometry", "GenericMapGeometryLayer", "GenericMapGeometry"})
        sink.provide(name, &MapGeometryLayer::create);
}

} // namespace MapGeometry
