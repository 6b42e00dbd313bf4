// A "Parametrics" layer attached to a bare composite as the composite's "createLayer" leaves it:
// typed, in both layer lists (the composite owns it), its commands registered.
#pragma once
#include "Compositing/Composite.h"
#include "Parametrics/ParametricsLayer.h"

namespace testsupport {

inline Parametrics::ParametricsLayer* attachParametricsLayer(Compositing::Composite& composite, int32_t id)
{
    auto* layer = new Parametrics::ParametricsLayer(id);
    layer->setTypeName("Parametrics");
    layer->setComposite(&composite);
    composite.getAttachedLayers().push_back(layer);
    composite.getLayers().push_back(layer);
    layer->registerCommands();
    return layer;
}

} // namespace testsupport
