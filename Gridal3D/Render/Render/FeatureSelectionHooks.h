// How the renderer's selection pass reaches the vector features without depending on them:
// the feature family installs these at start-up. Unset, picked ids are reported but nothing
// hidden behind them is peeled.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Render {

struct FeatureSelectionHooks {
    // The feature registered under a 24-bit selection id: its owner layer and feature id.
    std::function<bool(uint32_t id, int32_t& layerId, std::string& featureId)> findRecord;
    // Sets, then clears, state bits of the listed features (by owner layer) in the feature
    // layers of a composite; bit 64 hides a feature from the selection pass.
    std::function<void(int32_t compositeId, const std::map<int32_t, std::vector<std::string>>& features,
                       uint32_t setMask, uint32_t clearMask)>
        applyState;
    // Other selectable things (icons) take their numbers from the same table, so a pick
    // never confuses them with features: a number for the key (0 when none is left), and its
    // release.
    std::function<uint32_t(int32_t layerId, const std::string& key)> acquireId;
    std::function<void(int32_t layerId, const std::string& key)> releaseId;
};

// The process-wide hooks; set on the API thread before composites run.
FeatureSelectionHooks& featureSelectionHooks();

} // namespace Render
