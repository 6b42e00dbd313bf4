// Where the vector layer learns which terrain tiles are active for the camera, so that it can
// sample heights again under newly active tiles. The tiles are XYZ Web-Mercator keys (rows
// counted from the south); the layer derives each tile's rectangle from its key, whatever
// units a source fills into the bounds.
#pragma once
#include "Platform/TileKey.h"

#include <memory>
#include <vector>

namespace Platform {
class Camera;
}

namespace MapObject {

class IActiveTileSource {
public:
    virtual ~IActiveTileSource() = default;
    // Replaces nothing: appends the tiles active for the camera within the source's levels.
    virtual void updateActiveTiles(const Platform::Camera& camera, std::vector<Platform::TileKey>& out) = 0;
};

// Makes the tile source of each new vector layer; none (the default) leaves the layer
// without refinement by active tiles.
using ActiveTileSourceFactory = std::unique_ptr<IActiveTileSource> (*)(int32_t minLevel, int32_t maxLevel);
void setActiveTileSourceFactory(ActiveTileSourceFactory factory);
ActiveTileSourceFactory activeTileSourceFactory();

} // namespace MapObject
