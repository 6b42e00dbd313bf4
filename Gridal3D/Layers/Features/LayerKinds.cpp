// The vector feature family at start-up. The feature layer kind itself is not built yet, so
// only the selection pass's id look-up is connected here.
#include "Features/LayerKinds.h"

#include "Compositing/LayerKindSink.h"
#include "Features/FeatureIDMapping.h"
#include "Render/FeatureSelectionHooks.h"

namespace Features {

void registerLayerKinds(Compositing::LayerKindSink&)
{
    Render::featureSelectionHooks().findRecord = [](uint32_t id, int32_t& layerId, std::string& featureId) {
        return findSelectionRecord(FeatureIDMapping::getInstance(), id, layerId, featureId);
    };
}

} // namespace Features
