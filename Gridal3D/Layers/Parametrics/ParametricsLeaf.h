// The layer's slot for one leaf of its model: the handler drawn now and the handler of another
// level of detail loading to replace it once active, so the leaf never vanishes while it loads.
// API thread only.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Parametrics/ParametricsHandler.h"
#include "Resource/QueryOptions.h"

#include <cstdint>

namespace Parametrics {

struct ModelState;

struct ParametricsLeaf {
    ParametricsLeaf() = default;
    // Cancels both requests.
    ~ParametricsLeaf();
    ParametricsLeaf(const ParametricsLeaf&) = delete;
    ParametricsLeaf& operator=(const ParametricsLeaf&) = delete;

    Foundation::SharedPtr<ParametricsHandler> current;
    Foundation::SharedPtr<ParametricsHandler> pending;
    int32_t lodIndex = 0;
};

// A slot whose current handler loads the query's leaf at once.
Foundation::SharedPtr<ParametricsLeaf> createLeaf(int32_t ownerId, float minArea, int32_t subdivisions,
                                                  const Resource::QueryOptions& query,
                                                  const Foundation::SharedPtr<const ModelState>& model);
// Loads the leaf at another level into the pending place; an empty URL only cancels.
void reloadLeaf(ParametricsLeaf& leaf, int32_t ownerId, float minArea, int32_t subdivisions,
                const Resource::QueryOptions& query,
                const Foundation::SharedPtr<const ModelState>& model);
// Per frame: an active pending handler replaces the current one, a failed one is dropped; then
// the current handler rebuilds its draw ranges.
void updateLeaf(ParametricsLeaf& leaf);
// Cancels (so deactivates) and drops both handlers.
void releaseLeaf(ParametricsLeaf& leaf);

} // namespace Parametrics
