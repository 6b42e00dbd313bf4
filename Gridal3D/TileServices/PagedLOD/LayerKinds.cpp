// Hands the paged scene-graph tile service's factory to the engine's layer type list, and its
// tile kind to the map layer's tile factory.
#include "PagedLOD/LayerKinds.h"

#include "PagedLOD/MapTileOSGB.h"
#include "PagedLOD/OSGBServiceLayer.h"

namespace OSGB {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide(OSGBServiceLayer::kTypeName, &OSGBServiceLayer::create);
    Map::MapTile::registerKind(OSGBServiceLayer::kTypeName, &MapTileOSGB::create);
}

} // namespace OSGB
