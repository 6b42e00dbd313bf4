// Depth sorting of render lists.
#include "Render/RenderList.h"

#include <algorithm>

namespace Render {

void sortRenderItemsByDepth(RenderList& list)
{
    std::sort(list.items.begin(), list.items.end(),
              [](const RenderItem& a, const RenderItem& b) { return a.depth < b.depth; });
}

} // namespace Render
