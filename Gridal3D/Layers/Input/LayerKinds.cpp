// Hands the first-person cameras' factories to the engine's layer type list.
#include "Input/LayerKinds.h"

#include "Input/FPP3DInputLayer.h"
#include "Input/FPSInputLayer.h"

namespace Input {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide(FPSInputLayer::kTypeName, &FPSInputLayer::create);
    sink.provide(FPP3DInputLayer::kTypeName, &FPP3DInputLayer::create);
}

} // namespace Input
