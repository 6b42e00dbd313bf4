// Hands the panorama viewer's and its camera's factories to the engine's layer type list.
#include "Pano/LayerKinds.h"

#include "Pano/PanoInputLayer.h"
#include "Pano/PanoLayer.h"

namespace Pano {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide(PanoLayer::kTypeName, &PanoLayer::create);
    sink.provide(PanoInputLayer::kTypeName, &PanoInputLayer::create);
}

} // namespace Pano
