// The terrain's quadtree walk over tile source chains: tiles drawn by the last walk are reused
// when asked for again, new keys get a chain over the layer's sources, keys whose chains ran out
// are remembered, ready finer tiles of the last walk stand in for a parent still loading, the
// drawn tiles are kept nearest first and the providers of their sources reported. Between walks
// it draws them and answers height, ray and active-tile queries of other layers.
#pragma once
#include "Map3D/TerrainTile.h"
#include "Map3D/TileKeyTable.h"
#include "Map3D/TileTraverse.h"
#include "Threading/Mutex.h"

#include <atomic>
#include <map>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Render {
class RenderList;
}

namespace Map3D {

class TerrainTraverse : public TileTraverse {
public:
    TerrainTraverse(const Foundation::SharedPtr<TileSourceList>& sources, Compositing::IBaseLayer* owner);

    bool beginTraversal(Compositing::LayerFrameContext& frame) override;
    void endTraversal() override;
    bool isCulled(const Platform::TileKey& key) override;
    bool isTileReady(const Platform::TileKey& key) override;
    bool requestTile(const Platform::TileKey& key, bool visible) override;
    bool needsOwnTile(bool childrenTraversed, const Platform::TileKey& key, bool visible) override;
    bool shouldRefine(const Platform::TileKey& key, bool visible) override;
    void showLoadedDescendants(const Platform::TileKey& key, bool anyDepth) override;
    // Forgets every tile of the bookkeeping; with `deferListClear` the drawn set goes too, at the
    // next drawing.
    void clear(bool deferListClear) override;

    void collectRenderables(Compositing::LayerFrameContext& context, int32_t layerId) override;
    bool intersectRay(const double origin[3], const double direction[3], TerrainRayHit& hit) override;
    bool sampleHeight(const double position[3], TerrainHeightSample& result) override;
    void getActiveTiles(Services::TileKeySet& out, const Services::TileLevelMapping& mapping) override;
    int32_t currentLevel() override { return m_currentLevel; }
    bool providersChanged() override { return m_providersChanged; }
    std::string providersJson() override { return m_providersJson; }

    // For the layer and tests: the drawn set and the pole caps (read them between walks).
    const std::vector<Foundation::SharedPtr<TerrainTile>>& activeTiles() const { return m_activeTiles; }
    const std::vector<Foundation::SharedPtr<TerrainTile>>& poleTiles() const { return m_poleTiles; }
    // The deepest level the walk splits to: the sources' deepest, or deeper where the map
    // geometry's ground still changes (image tiles are then drawn over a finer ground).
    int32_t deepestLevel() const;
    // Once after the walks have come to draw nothing because every source of the tiles they
    // wanted failed: true, with the names of those sources (sorted). Armed again when a tile is
    // drawn or the sources change.
    bool takeFailureReport(std::vector<std::string>& sourceNames);
    // The last walk changed nothing against the walk before it (the same tiles drawn, no new
    // chain made) and every tile it draws, pole caps included, is ready: walking again for the
    // same camera and ground would draw the same picture.
    bool settled() const;
    // Whether the last walk drew other tiles than the walk before it.
    bool walkChanged() const { return m_walkChanged; }
    // The map geometry's ground level the last walk refined to.
    int32_t walkedGroundLevel() const { return m_groundLevel; }
    // How many chains were made since construction.
    uint64_t chainsMade() const { return m_chainsMade; }
    // The fade of a child source's layer for a camera: 1 looking straight down, 0 from `angle`
    // (radians) of tilt on.
    static float fadeOpacity(const double eye[3], const double target[3], const double up[3], float angle);

private:
    // A tile of the last walk by its key: the tile the level tests read (the last of a key) and
    // the slot of `m_previousTiles` a reuse takes (the first of a key), found without a search.
    struct PreviousTile {
        TerrainTile* tile = nullptr;
        size_t slot = 0;
    };
    struct KeyHash {
        size_t operator()(const Platform::TileKey& key) const
        {
            return std::hash<uint64_t>()(key.key ^ (static_cast<uint64_t>(static_cast<uint32_t>(key.serviceId)) << 1));
        }
    };
    struct KeyEqual {
        bool operator()(const Platform::TileKey& a, const Platform::TileKey& b) const
        {
            return a.key == b.key && a.serviceId == b.serviceId;
        }
    };

    // A chain with no data at its level but deeper (split, never drawn) and the walk that last
    // asked for it: kept while walks keep asking, so a steady view does not make it again.
    struct SplitTile {
        Foundation::SharedPtr<TerrainTile> tile;
        uint64_t walk = 0;
    };

    // The last answers of `previousTile` and of the box cache, for the next question about the
    // same key (valid within one walk).
    struct PreviousMemo {
        uint64_t key = 0;
        int32_t serviceId = 0;
        const PreviousTile* entry = nullptr;
        bool valid = false;
    };
    struct BoundsMemo {
        uint64_t key = 0;
        int32_t serviceId = 0;
        const TerrainTile* tile = nullptr;
        Foundation::SharedPtr<TileBounds> bounds;
    };

    const PreviousTile* previousEntry(const Platform::TileKey& key);
    TerrainTile* previousTile(const Platform::TileKey& key);
    // The box stays valid until the next call.
    const Foundation::SharedPtr<TileBounds>& boundsOf(TerrainTile* tile, const Platform::TileKey& key);
    // Whether the ground of the tile's mesh, sagging under the curved earth, is off by more than
    // a pixel; always true in a flat world.
    bool groundErrorVisible(const Platform::TileKey& key);
    void upVector(const double position[3], double out[3]) const;
    void drawTile(Render::RenderList& list, Render::RenderableMesh& drawable, int32_t layerId, int32_t priority,
                  const TileSource* source, const double fade[3][3]);

    Foundation::SharedPtr<TileSourceList> m_sources;
    std::vector<Foundation::SharedPtr<TerrainTile>> m_poleTiles;
    std::vector<Foundation::SharedPtr<TerrainTile>> m_activeTiles;
    // The last walk's tiles not taken up again yet: a reused tile leaves an empty slot, so the
    // others keep their order.
    std::vector<Foundation::SharedPtr<TerrainTile>> m_previousTiles;
    // The tiles asked for in this walk; each is held by the drawn list, the split chains or the
    // dropped ones while the walk lasts.
    TileKeyTable<TerrainTile*> m_requestedTiles;
    // Reused chains with no source left, held until the walk ends.
    std::vector<Foundation::SharedPtr<TerrainTile>> m_droppedTiles;
    std::unordered_map<Platform::TileKey, SplitTile, KeyHash, KeyEqual> m_splitTiles;
    uint64_t m_walk = 0;
    // The drawn tiles' order by distance, reused between walks.
    std::vector<std::pair<double, size_t>> m_byDistance;
    std::vector<Foundation::SharedPtr<TerrainTile>> m_sorted;
    TileKeyTable<PreviousTile> m_previousByKey;
    PreviousMemo m_previousMemo;
    BoundsMemo m_boundsMemo;
    // The last walk's tiles in quadtree order (service, then the tile's corner interleaved bit
    // by bit at the deepest level), so a tile's descendants are one range; empty when a tile
    // lies outside the levels and columns that order can hold.
    struct QuadtreeEntry {
        int32_t serviceId;
        uint64_t code;
        size_t slot;
        bool operator<(const QuadtreeEntry& other) const
        {
            return serviceId != other.serviceId ? serviceId < other.serviceId : code < other.code;
        }
    };
    std::vector<QuadtreeEntry> m_quadtreeOrder;
    bool m_quadtreeOrderUsable = false;
    // The key of each slot the order was made for.
    std::vector<std::pair<uint64_t, int32_t>> m_orderKeys;
    // The chain of each slot `m_previousByKey` was made for, and whether it still holds them.
    std::vector<const TerrainTile*> m_orderTiles;
    bool m_previousByKeyKept = false;
    std::vector<size_t> m_descendantSlots;
    // Where the last search for descendants began in `m_quadtreeOrder`.
    size_t m_descendantCursor = 0;
    // Whether a tile of the last walk not taken up yet was ready when this walk first looked.
    enum class ReadyPrevious { Unknown, None, Some };
    ReadyPrevious m_readyPrevious = ReadyPrevious::Unknown;
    bool m_poleTilesMade = false;
    bool m_providersChanged = false;
    std::string m_providersJson;
    Compositing::LayerFrameContext* m_frame = nullptr;
    Threading::RWLock m_lock;
    std::atomic<bool> m_deferredListClear{false};
    int32_t m_currentLevel = 0;
    uint64_t m_chainsMade = 0;
    // The map geometry's ground level, read at the start of every walk.
    int32_t m_groundLevel = 0;
    // The walk's map geometry answered: its ground level bounds the walk, not the height windows.
    bool m_haveGeometry = false;
    // Sources whose files failed since something was last drawn, and whether the failure of all
    // of them is to be told (or was told).
    std::set<std::string> m_failedSourceNames;
    bool m_failureDue = false;
    bool m_failureTold = false;
    // The drawn keys of the last walk, sorted, and whether it changed anything against the one
    // before (see settled()).
    std::vector<std::pair<int32_t, uint64_t>> m_walkedKeys;
    uint64_t m_chainsAtWalkStart = 0;
    bool m_walkChanged = true;
};

} // namespace Map3D
