// One entry of the 2D map layer's draw list as the layer's drawing sees it: the service id the
// tile belongs to, whether it can be drawn now and the renderable that draws it. The tile
// queries that the frame update puts into the draw list answer these questions.
#pragma once
#include <cstdint>

namespace Render {
class Renderable;
}

namespace Map2D {

class Map2DDrawTile {
public:
    virtual ~Map2DDrawTile() = default;

    // The service id (one per sub-layer of a service) whose tiles this one is drawn with.
    virtual int32_t drawServiceId() const = 0;
    // Brings the tile's drawing state in step with its service's render options.
    virtual void applyRenderOptions() = 0;
    // Active, or loading again while it keeps showing its present image (and not failed).
    virtual bool isDrawable() = 0;
    // The tile's mesh.
    virtual Render::Renderable* renderable() = 0;
    // The urgency of the tile's load; a tile that leaves the draw list loses it until wanted again.
    virtual void setLoadPriority(float) {}
};

} // namespace Map2D
