// Hands the icon, vector and object layers' factories to the engine's layer type list.
#include "MapObject/LayerKinds.h"

#include "MapObject/IconLayer.h"
#include "MapObject/ObjectBinaryBlob.h"
#include "MapObject/ObjectLayer.h"
#include "MapObject/VectorLayer.h"

namespace MapObject {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide("Icons", &IconLayer::create);
    sink.provide("Vector", &VectorLayer::create);
    sink.provide("Objects", &ObjectLayer::create);
    installObjectBlobRequester();
}

} // namespace MapObject
