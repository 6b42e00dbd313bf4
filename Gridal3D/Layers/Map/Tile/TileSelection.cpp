// The walk of the tile quadtree around the eye, and the substitution of loaded tiles.
#include "Map/Tile/TileSelection.h"

#include "Convertion/MercatorTile.h"
#include "Map/Tile/Cache.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>

namespace Map {
namespace Tile {

namespace {

// The largest sizes the two lists reached, so steady camera motion does not reallocate.
std::atomic<size_t> g_visitedHint{0};
std::atomic<size_t> g_leavesHint{0};

// The projection parameter is clamped to 0..1, so a point beyond an end is measured to that end
// point. A segment of zero length takes t = 0, which avoids the division and measures to its
// start.
double squaredDistanceToSegment(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax;
    const double dy = by - ay;
    const double lengthSquared = dx * dx + dy * dy;
    double t = lengthSquared > 0.0 ? ((px - ax) * dx + (py - ay) * dy) / lengthSquared : 0.0;
    t = std::min(std::max(t, 0.0), 1.0);
    const double nx = ax + t * dx - px;
    const double ny = ay + t * dy - py;
    return nx * nx + ny * ny;
}

struct Walk {
    double x, y, height, factor;
    int minLevel, maxLevel;
    std::vector<Foundation::Vector3i>& visited;
    std::vector<Foundation::Vector3i>& leaves;

    // The eye's range is a sphere of radius w = width * factor, cut by the map plane at the eye's
    // height. With a width of 1000, a factor of 2 and a height of 1200, reach is 4,000,000 -
    // 1,440,000 = 2,560,000, so the tile is near within 1600 metres on the plane.
    bool isNear(const Foundation::Vector3i& tile) const
    {
        double minX, minY, maxX, maxY;
        Convertion::MERCATORTILE2MMBOUNDS(tile, minX, minY, maxX, maxY);
        const double w = std::fabs(std::trunc(maxX - minX)) * factor;
        // This also keeps `reach` positive below; squaring alone would lose the sign of the
        // comparison.
        if (!(height < w))
            return false;
        // The edge tests alone would miss an eye deep inside a tile: at height 0 with width 1000
        // and factor 0.4, the centre is 500 from every edge but w is just 400.
        if (x >= minX && x <= maxX && y >= minY && y <= maxY)
            return true;
        const double reach = w * w - height * height;
        return squaredDistanceToSegment(x, y, minX, minY, maxX, minY) <= reach ||
               squaredDistanceToSegment(x, y, maxX, minY, maxX, maxY) <= reach ||
               squaredDistanceToSegment(x, y, maxX, maxY, minX, maxY) <= reach ||
               squaredDistanceToSegment(x, y, minX, maxY, minX, minY) <= reach;
    }

    // The tile itself is not tested here; the decision to split rests on its children. A tile
    // above `minLevel` that does not split adds nothing to either list.
    void visit(const Foundation::Vector3i& tile)
    {
        if (tile.z >= minLevel)
            visited.push_back(tile);
        if (tile.z < maxLevel) {
            const Foundation::Vector3i children[4] = {{2 * tile.x, 2 * tile.y, tile.z + 1},
                                                      {2 * tile.x + 1, 2 * tile.y, tile.z + 1},
                                                      {2 * tile.x, 2 * tile.y + 1, tile.z + 1},
                                                      {2 * tile.x + 1, 2 * tile.y + 1, tile.z + 1}};
            for (const Foundation::Vector3i& child : children) {
                if (isNear(child)) {
                    // One near child brings in all four, so the leaves cover the parent without
                    // gaps; the return keeps the split parent out of `leaves`.
                    for (const Foundation::Vector3i& each : children)
                        visit(each);
                    return;
                }
            }
        }
        if (tile.z >= minLevel)
            leaves.push_back(tile);
    }
};

void raise(std::atomic<size_t>& hint, size_t size)
{
    size_t seen = hint.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once this size is stored or another
    // thread has stored one at least as large.
    while (size > seen && !hint.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

int halve(int value, int64_t times)
{
    // Shifting an int by its full width or more is undefined, so large counts return what repeated
    // halving settles at.
    if (times >= 31)
        return value < 0 ? -1 : 0;
    return value >> times;
}

bool isLoaded(Cache& cache, const Foundation::Vector3i& tile)
{
    const CacheableItem::Ptr item = cache.get(tile);
    return item && item->isLoaded();
}

// The loaded tiles covering `tile` down to level `limit`: itself, or the covers of all four
// children; false when some part of the ground has none.
bool coverFromBelow(Cache& cache, const Foundation::Vector3i& tile, int64_t limit,
                    std::vector<Foundation::Vector3i>& cover)
{
    if (tile.z > limit)
        return false;
    // The descent stops at a loaded tile, so a cover never holds both a tile and its descendant.
    if (isLoaded(cache, tile)) {
        cover.push_back(tile);
        return true;
    }
    const Foundation::Vector3i children[4] = {{2 * tile.x, 2 * tile.y, tile.z + 1},
                                              {2 * tile.x + 1, 2 * tile.y, tile.z + 1},
                                              {2 * tile.x, 2 * tile.y + 1, tile.z + 1},
                                              {2 * tile.x + 1, 2 * tile.y + 1, tile.z + 1}};
    for (const Foundation::Vector3i& child : children) {
        // Covers of earlier children stay in `cover` on failure; the caller must discard them.
        if (!coverFromBelow(cache, child, limit, cover))
            return false;
    }
    return true;
}

// Tile (5, 6) at level 4 lies under (1, 1) at level 2, since both coordinates shifted by 2 give 1.
// A tile is not its own descendant.
bool isStrictDescendant(const Foundation::Vector3i& tile, const Foundation::Vector3i& ancestor)
{
    if (tile.z <= ancestor.z)
        return false;
    const int64_t levels = int64_t(tile.z) - ancestor.z;
    return halve(tile.x, levels) == ancestor.x && halve(tile.y, levels) == ancestor.y;
}

} // namespace

void collectTiles(const Foundation::Vector3<double>& eye, double factor, int minLevel, int maxLevel,
                  std::vector<Foundation::Vector3i>& visited, std::vector<Foundation::Vector3i>& leaves)
{
    visited.clear();
    leaves.clear();
    visited.reserve(g_visitedHint.load(std::memory_order_relaxed));
    leaves.reserve(g_leavesHint.load(std::memory_order_relaxed));
    // Below the map plane every tile would be near at any depth.
    const double height = eye.z > 0.0 ? eye.z : 0.0;
    Walk walk{eye.x, eye.y, height, factor, minLevel, std::min(maxLevel, kDeepestLevel), visited, leaves};
    walk.visit({0, 0, 0});
    raise(g_visitedHint, visited.size());
    raise(g_leavesHint, leaves.size());
}

void substituteLoadedTiles(const std::vector<Foundation::Vector3i>& wanted, Cache& cache, int levelsUp,
                           int levelsDown, int minLevel, int maxLevel, std::vector<Foundation::Vector3i>& out)
{
    out.clear();
    std::deque<Foundation::Vector3i> pending(wanted.begin(), wanted.end());
    std::vector<Foundation::Vector3i> cover;
    while (!pending.empty()) {
        const Foundation::Vector3i key = pending.front();
        pending.pop_front();

        cover.clear();
        // The sum is made in 64 bits so a large `levelsDown` cannot overflow. A key deeper than
        // `maxLevel` fails even when loaded and goes on to the ancestor search.
        const int64_t limit = std::min<int64_t>(int64_t(key.z) + levelsDown, maxLevel);
        if (coverFromBelow(cache, key, limit, cover)) {
            out.insert(out.end(), cover.begin(), cover.end());
            continue;
        }

        const int64_t top = std::max<int64_t>(int64_t(key.z) - levelsUp, minLevel);
        Foundation::Vector3i ancestor = key;
        bool found = false;
        for (int64_t level = int64_t(key.z) - 1; level >= top; --level) {
            ancestor = {halve(ancestor.x, 1), halve(ancestor.y, 1), ancestor.z - 1};
            if (isLoaded(cache, ancestor)) {
                found = true;
                break;
            }
        }
        // With neither cover nor ancestor loaded, the key adds nothing to the output.
        if (!found)
            continue;
        out.push_back(ancestor);
        const auto under = [&ancestor](const Foundation::Vector3i& tile) { return isStrictDescendant(tile, ancestor); };
        // Otherwise a pending sibling could add the same ancestor again or lie over it.
        pending.erase(std::remove_if(pending.begin(), pending.end(), under), pending.end());
        // Covers output earlier may lie under the new ancestor; the strict test keeps the ancestor
        // just added.
        out.erase(std::remove_if(out.begin(), out.end(), under), out.end());
    }
}

} // namespace Tile
} // namespace Map
