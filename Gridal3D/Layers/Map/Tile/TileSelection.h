// Which Web-Mercator tiles a tiled layer requests and draws around an eye point, and which
// loaded tiles stand in for those still loading.
#pragma once
#include "Foundation/Vector.h"

#include <vector>

namespace Map {
namespace Tile {

class Cache;

// The deepest level the walk reaches, whatever `maxLevel` says: tile coordinates still fit
// an int there and the recursion stays shallow.
constexpr int kDeepestLevel = 28;

// Walks the quadtree from the root: a tile's four children are visited when one of them lies
// within `factor` times its own width of the eye in three dimensions. `visited` receives
// every visited tile from `minLevel` to `maxLevel` in depth-first pre-order, `leaves` the
// walk's leaves in that range (never overlapping). `eye`: x and y in Web-Mercator metres,
// z the height above the map plane in metres (below it counts as 0).
void collectTiles(const Foundation::Vector3<double>& eye, double factor, int minLevel, int maxLevel,
                  std::vector<Foundation::Vector3i>& visited, std::vector<Foundation::Vector3i>& leaves);

// For each wanted tile in order: itself or its loaded descendants down to `levelsDown`
// levels (all four children of a tile or none), else its nearest loaded ancestor up to
// `levelsUp` levels (not above `minLevel`), which then replaces every wanted and already
// output tile under it. Looking tiles up refreshes their recency in the cache.
void substituteLoadedTiles(const std::vector<Foundation::Vector3i>& wanted, Cache& cache, int levelsUp,
                           int levelsDown, int minLevel, int maxLevel, std::vector<Foundation::Vector3i>& out);

} // namespace Tile
} // namespace Map
