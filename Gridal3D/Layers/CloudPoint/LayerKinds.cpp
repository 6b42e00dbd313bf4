// Hands the point-cloud layer and its camera to the engine's layer type list.
#include "CloudPoint/LayerKinds.h"

#include "CloudPoint/CloudPointInputLayer.h"
#include "CloudPoint/CloudPointLayer.h"

namespace CloudPoint {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide(CloudPointLayer::kTypeName, &CloudPointLayer::create);
    sink.provide(CloudPointInputLayer::kTypeName, &CloudPointInputLayer::create);
}

} // namespace CloudPoint
