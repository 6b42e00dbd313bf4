// The terrain quadtree walk and its coverage rule.
#include "Map3D/TileTraverse.h"

#include "Map3D/TileGeodesy.h"

#include <algorithm>

namespace Map3D {

// Walks the terrain quadtree depth first and settles at each tile whether the tile itself, its
// children or both are requested. traverse brackets the walk with the subclass's beginTraversal
// and endTraversal; traverseTile asks it about culling, refining and readiness, recurses through
// childKey and returns the covered share, which the parent averages. The geometry service reaches
// loaders through a link that is cut when the service changes or the walk is destroyed.
TileTraverse::TileTraverse(Compositing::IBaseLayer* owner) : m_lodContext(new TileLodContext()), m_owner(owner) {}

TileTraverse::~TileTraverse()
{
    if (m_geometryLink)
        m_geometryLink->cut();
}

void TileTraverse::setGeometryService(MapGeometry::IMapGeometryService* service)
{
    m_lodContext->geometryService = service;
    // The same service again keeps its link, so loaders already holding it carry on.
    if (m_geometryLink && m_geometryLink->holds(service))
        return;
    if (m_geometryLink)
        m_geometryLink->cut();
    m_geometryLink = GeometryServiceLink::make(service);
}

void TileTraverse::reset()
{
    m_requestCulledTiles = false;
    clear(false);
}

Platform::TileKey TileTraverse::makeKey(int32_t x, int32_t y, int32_t level, const double bounds[4])
{
    Platform::TileKey key;
    key.set(x, y, level, 0);
    std::copy(bounds, bounds + 4, key.bounds);
    return key;
}

Platform::TileKey TileTraverse::rootKey()
{
    const double half = Geodesy::kMercatorHalf;
    const double bounds[4] = {-half, -half, half, half};
    return makeKey(0, 0, 0, bounds);
}

Platform::TileKey TileTraverse::childKey(const Platform::TileKey& parent, int index)
{
    const double* b = parent.bounds;
    const double midX = (b[0] + b[2]) / 2, midY = (b[1] + b[3]) / 2;
    // Bit 0 of the index is east and bit 1 south; y counts southwards while the metres grow
    // northwards. Child 2 of the root is x 0, y 1 with bounds (-half, -half, 0, 0).
    const int east = index & 1, south = index >> 1;
    const double bounds[4] = {east ? midX : b[0], south ? b[1] : midY, east ? b[2] : midX, south ? midY : b[3]};
    return makeKey(parent.x * 2 + east, parent.y * 2 + south, parent.level + 1, bounds);
}

void TileTraverse::traverse(Compositing::LayerFrameContext& frame)
{
    if (!beginTraversal(frame))
        return;
    int32_t missing = 0;
    traverseTile(rootKey(), true, missing);
    endTraversal();
}

double TileTraverse::traverseTile(const Platform::TileKey& key, bool refineAllowed, int32_t& missing)
{
    // Reporting no coverage and one missing tile lets the parent draw itself in this place.
    if (m_failedTiles.count(key)) {
        ++missing;
        return 0.0;
    }
    bool refined = false;
    bool visible = false;
    double coverage = 0.0;
    if (refineAllowed) {
        if (isCulled(key)) {
            if (!m_requestCulledTiles)
                return 1.0;
            // Far above the deepest drawn level, tiles outside the view are not worth loading.
            const int32_t current = currentLevel();
            // With a current level of 18, a culled tile of level 12 is dropped, while one of level
            // 13 can still be requested as not visible.
            if (current > 15 && current - key.level > 5)
                return 1.0;
        } else {
            visible = true;
            if (shouldRefine(key, true)) {
                // Counts failed direct children; a failure deeper down shows here just as lower
                // coverage.
                int32_t childMissing = 0;
                double covered[4];
                for (int i = 0; i < 4; ++i)
                    covered[i] = traverseTile(childKey(key, i), true, childMissing);
                coverage = 0.25 * covered[0] + 0.25 * covered[1] + 0.25 * covered[2] + 0.25 * covered[3];
                // The order matters: requestTile runs only if the children leave a gap and either
                // one of them failed or this tile is ready.
                if (coverage < 1.0 && (childMissing > 0 || isTileReady(key)) && requestTile(key, true))
                    coverage = 1.0;
                refined = true;
            }
        }
    }
    if (needsOwnTile(refined, key, visible)) {
        if (requestTile(key, visible))
            coverage += 1.0;
        else if (visible)
            showLoadedDescendants(key, true);
    }
    return std::min(coverage, 1.0);
}

} // namespace Map3D
