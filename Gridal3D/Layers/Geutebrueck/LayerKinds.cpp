// Hands the camera stream layer's factory to the engine's layer type list.
#include "Geutebrueck/LayerKinds.h"

#include "Geutebrueck/GscStreamerLayer.h"

namespace Geutebrueck {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide(GscStreamerLayer::kTypeName, &GscStreamerLayer::create);
}

} // namespace Geutebrueck
