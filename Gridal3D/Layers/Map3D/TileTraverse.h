// The walk over the terrain quadtree: from the one level-0 tile down, a subclass is asked at
// every tile whether it lies outside the view, whether to split it and whether it can be drawn;
// each tile reports to its parent how much of its area is drawn (0 ... 1), and where the
// children fall short the parent draws itself. Tiles whose loading failed are remembered and
// skipped until cleared.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Map3D/GeometryServiceLink.h"
#include "Map3D/TileLodContext.h"
#include "Platform/TileKey.h"
#include "Services/IGetActiveTilesServices.h"

#include <cstdint>
#include <map>
#include <string>

namespace Compositing {
class IBaseLayer;
struct LayerFrameContext;
} // namespace Compositing

namespace MapGeometry {
class IMapGeometryService;
}

namespace Map3D {

// The answer of a height query: the level of the answering tile and the surface point.
struct TerrainHeightSample {
    int32_t level = 0;
    double point[3] = {0.0, 0.0, 0.0};
};

// The nearest hit of a ray: the level of the tile hit, the point and the surface normal.
struct TerrainRayHit {
    int32_t level = 0;
    double point[3] = {0.0, 0.0, 0.0};
    double normal[3] = {0.0, 0.0, 0.0};
};

class TileTraverse {
public:
    explicit TileTraverse(Compositing::IBaseLayer* owner);
    // Loaders still at work after the walk is gone no longer reach the map geometry service.
    virtual ~TileTraverse();
    TileTraverse(const TileTraverse&) = delete;
    TileTraverse& operator=(const TileTraverse&) = delete;

    virtual void clearFailedTiles() { m_failedTiles.clear(); }
    virtual void clear(bool deferListClear) { (void)deferListClear; }
    virtual bool beginTraversal(Compositing::LayerFrameContext& frame) = 0;
    virtual void endTraversal() = 0;
    virtual bool isCulled(const Platform::TileKey& key) = 0;
    virtual bool isTileReady(const Platform::TileKey& key) = 0;
    virtual bool requestTile(const Platform::TileKey& key, bool visible) = 0;
    virtual bool needsOwnTile(bool childrenTraversed, const Platform::TileKey& key, bool visible) = 0;
    virtual bool shouldRefine(const Platform::TileKey& key, bool visible) = 0;
    virtual void showLoadedDescendants(const Platform::TileKey& key, bool anyDepth) = 0;
    virtual void collectRenderables(Compositing::LayerFrameContext& context, int32_t layerId)
    {
        (void)context, (void)layerId;
    }
    virtual bool intersectRay(const double origin[3], const double direction[3], TerrainRayHit& hit) = 0;
    virtual bool sampleHeight(const double position[3], TerrainHeightSample& result) = 0;
    virtual int32_t currentLevel() = 0;
    virtual bool providersChanged() = 0;
    virtual std::string providersJson() = 0;
    virtual void getActiveTiles(Services::TileKeySet& out, const Services::TileLevelMapping& mapping) = 0;

    // One walk for the frame (the composite's update context).
    void traverse(Compositing::LayerFrameContext& frame);
    // The recursive step: the coverage of the tile; `missing` counts failed tiles met.
    double traverseTile(const Platform::TileKey& key, bool refineAllowed, int32_t& missing);
    void setLodFactor(double value) { m_lodContext->lodFactor = value; }
    // A new service (or none) cuts the link the loaders made so far hold: they finish without
    // the old one. The lod context takes the service as given, none included.
    void setGeometryService(MapGeometry::IMapGeometryService* service);
    // What the walk hands its tile loaders; none without a service.
    const GeometryServiceLinkPtr& geometryLink() const { return m_geometryLink; }
    // Tiles outside the view count as covered from now on; the bookkeeping is dropped.
    void reset();

    // A tile of the walk: packed key and service id 0, bounds in Web Mercator metres.
    static Platform::TileKey makeKey(int32_t x, int32_t y, int32_t level, const double bounds[4]);
    static Platform::TileKey rootKey();
    // Child 0 north-west, 1 north-east, 2 south-west, 3 south-east.
    static Platform::TileKey childKey(const Platform::TileKey& parent, int index);

    const Foundation::SharedPtr<TileLodContext>& lodContext() const { return m_lodContext; }
    bool isFailed(const Platform::TileKey& key) const { return m_failedTiles.count(key) != 0; }
    bool requestsCulledTiles() const { return m_requestCulledTiles; }

protected:
    Foundation::SharedPtr<TileLodContext> m_lodContext;
    std::map<Platform::TileKey, bool, Platform::TileKeyLess> m_failedTiles;
    bool m_requestCulledTiles = true;
    GeometryServiceLinkPtr m_geometryLink;
    Compositing::IBaseLayer* m_owner;
};

} // namespace Map3D
