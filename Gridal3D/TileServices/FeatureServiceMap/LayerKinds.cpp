// Plugs the feature service map into every new vector layer.
#include "FeatureServiceMap/LayerKinds.h"

#include "FeatureServiceMap/FeatureServiceMapLayer.h"
#include "MapObject/ActiveTileSource.h"

namespace FeatureServiceMap {

void registerLayerKinds(Compositing::LayerKindSink&)
{
    MapObject::setActiveTileSourceFactory(&FeatureServiceMapLayer::makeTileSource);
}

} // namespace FeatureServiceMap
