// Hands the panorama viewers' and their camera's factories to the engine's layer type list.
#include "Pano/LayerKinds.h"

#include "Pano/Cyclomedia.h"
#include "Pano/PanoInputLayer.h"
#include "Pano/PanoLayer.h"
#include "Pano/TalvoPano.h"
#include "Pano/TruViewPano.h"

namespace Pano {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide(PanoLayer::kTypeName, &PanoLayer::create);
    sink.provide(PanoInputLayer::kTypeName, &PanoInputLayer::create);
    sink.provide(TalvoPano::kTypeName, &TalvoPano::create);
    sink.provide(TruViewPano::kTypeName, &TruViewPano::create);
    for (const char* name : Cyclomedia::kTypeNames)
        sink.provide(name, &Cyclomedia::create);
}

} // namespace Pano
