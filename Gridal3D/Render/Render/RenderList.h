// What the layers queue for drawing in one frame of a composite.
#pragma once
#include <cstdint>
#include <vector>

namespace Render {

class Renderable;

// Kinds with a meaning to the renderer: 11 an instanced render group, 13 a render command.
// Flag bit 0 on a render command: it also runs in the shadow pass.
struct RenderItem {
    RenderItem() = default;
    // A constructor rather than an aggregate so that `emplace_back` writes an item in place.
    RenderItem(Renderable* renderable_, uint32_t kind_ = 0, float depth_ = 1.0f, uint32_t layerId_ = 0,
               uint32_t flags_ = 0)
        : renderable(renderable_), kind(kind_), depth(depth_), layerId(layerId_), flags(flags_)
    {
    }

    Renderable* renderable = nullptr;
    uint32_t kind = 0;
    // Sort key of depth sorting.
    float depth = 1.0f;
    uint32_t layerId = 0;
    uint32_t flags = 0;
};

class RenderList {
public:
    // Whoever adds an item ORs its flags and its renderable's pass mask in here.
    uint32_t itemFlags = 0;
    uint32_t passMask = 0;
    std::vector<RenderItem> items;

    void clear()
    {
        itemFlags = 0;
        passMask = 0;
        items.clear();
    }
    bool empty() const { return items.empty(); }
};

// Sorts the items by depth, nearest first; items of equal depth keep no particular order.
void sortRenderItemsByDepth(RenderList& list);

} // namespace Render
