// Hands the model layer's and the model input layer's factories to the engine's layer type list.
#include "Models/LayerKinds.h"

#include "Models/ModelInputLayer.h"
#include "Models/ModelLayer.h"

namespace Models {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide(ModelLayer::kTypeName, &ModelLayer::create);
    sink.provide(ModelLayer::kOtherTypeName, &ModelLayer::create);
    sink.provide(ModelInputLayer::kTypeName, &ModelInputLayer::create);
    sink.provide(ModelInputLayer::kOtherTypeName, &ModelInputLayer::create);
}

} // namespace Models
