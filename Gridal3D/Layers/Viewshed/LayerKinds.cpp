// Hands the viewshed layer's factory to the engine's layer type list.
#include "Viewshed/LayerKinds.h"

#include "Viewshed/ViewshedLayer.h"

namespace Viewshed {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide(ViewshedLayer::kTypeName, &ViewshedLayer::create);
}

} // namespace Viewshed
