// Hands the icon and vector layers' factories to the engine's layer type list.
#include "MapObject/LayerKinds.h"

#include "MapObject/IconLayer.h"
#include "MapObject/ObjectBinaryBlob.h"
#include "MapObject/VectorLayer.h"

namespace MapObject {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide("Icons", &IconLayer::create);
    sink.provide("Vector", &VectorLayer::create);
    installObjectBlobRequester();
}

} // namespace MapObject
