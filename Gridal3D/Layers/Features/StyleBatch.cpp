// Style batches.
#include "Features/StyleBatch.h"

#include "Features/Style.h"

namespace Features {

StyleBatch::StyleBatch()
{
    renderSettings.billboard = 1;
    renderSettings.minScale = Style::kLowest;
    renderSettings.maxScale = Style::kHighest;
    const float red[4] = {1, 0, 0, 1};
    for (int i = 0; i < 4; ++i)
        renderSettings.selectColor[i] = renderSettings.highlightColor[i] = red[i];
    renderSettings.selectBlendFactor = renderSettings.highlightBlendFactor = 0.0f;
}

StyleBatch::~StyleBatch()
{
    clear();
}

void StyleBatch::clear()
{
    // The batch holds no geometry of its own yet: its icons are instances of the style's quad.
    for (auto& list : iconGroup.instances)
        list.clear();
    iconGroup.hits.clear();
}

} // namespace Features
