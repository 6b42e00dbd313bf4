// The features of one style in one feature data: their style, the render settings their
// billboard-drawn parts point to, and their point icons. Batches are keyed by the full 32-bit
// style id: hosts may hand out any id, and -1 means unresolved.
#pragma once
#include "Features/FeatureIcon.h"
#include "Render/BillboardParameters.h"

#include <cstdint>
#include <map>

namespace Features {

class Style;

struct StyleBatch {
    StyleBatch();
    ~StyleBatch();
    StyleBatch(const StyleBatch&) = delete;
    StyleBatch& operator=(const StyleBatch&) = delete;

    // Empties the batch's geometry before a rebuild; flags, style and icon group stay.
    void clear();

    // Bit 0: the meshes must be rebuilt.
    uint8_t changeFlags = 0;
    // The layer's cached style, not owned.
    Style* style = nullptr;
    Render::BillboardParameters renderSettings;
    FeatureIconGroup iconGroup;
};

using StyleBatches = std::map<int32_t, StyleBatch>;

} // namespace Features
