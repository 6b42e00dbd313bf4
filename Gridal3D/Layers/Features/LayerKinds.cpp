// The vector feature family at start-up: the "Features" layer kind, and the renderer's
// selection pass connected to the feature id table and to the layers' feature flags.
#include "Features/LayerKinds.h"

#include "Compositing/LayerKindSink.h"
#include "Features/FeatureIDMapping.h"
#include "Features/FeatureLayer.h"
#include "Render/FeatureSelectionHooks.h"

namespace Features {

void registerLayerKinds(Compositing::LayerKindSink& sink)
{
    sink.provide(FeatureLayer::kTypeName, &FeatureLayer::create);
    // The hooks are taken by reference, so the assignments below change the renderer's shared set,
    // not a copy. The lambdas capture nothing and look up the id table when they are called.
    Render::FeatureSelectionHooks& hooks = Render::featureSelectionHooks();
    hooks.findRecord = [](uint32_t id, int32_t& layerId, std::string& featureId) {
        return findSelectionRecord(FeatureIDMapping::getInstance(), id, layerId, featureId);
    };
    hooks.acquireId = [](int32_t layerId, const std::string& key) {
        return FeatureIDMapping::getInstance().acquireId(layerId, key);
    };
    hooks.releaseId = [](int32_t layerId, const std::string& key) {
        FeatureIDMapping::getInstance().releaseId(layerId, key);
    };
    hooks.applyState = [](int32_t compositeId, const std::map<int32_t, std::vector<std::string>>& features,
                          uint32_t setMask, uint32_t clearMask) {
        forEachFeatureLayer([&](FeatureLayer& layer) {
            // The composite is compared before the layer id is looked up, so a layer with the same
            // id in another composite is left alone.
            if (layer.compositeId() != compositeId)
                return;
            auto found = features.find(layer.getId());
            if (found == features.end())
                return;
            // Building a set drops keys that the list holds twice.
            const std::set<std::string> ids(found->second.begin(), found->second.end());
            // The casts keep the low 16 bits of the masks: 0x10001 arrives as 0x0001.
            layer.drawSelection(ids, static_cast<uint16_t>(setMask), static_cast<uint16_t>(clearMask), 0, 0);
        });
    };
}

} // namespace Features
