// Hands the manipulator layer's factory to the engine's layer type list.
#include "Manipulator/LayerKinds.h"

#include "Manipulator/ManipulatorLayer.h"

namespace Manipulator {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide(ManipulatorLayer::kTypeName, &ManipulatorLayer::create);
}

} // namespace Manipulator
