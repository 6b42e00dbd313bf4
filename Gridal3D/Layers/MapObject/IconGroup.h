// A named set of point icons inside an icon layer: one sprite sheet, size and alignment rule,
// hit box, label font and clustering rule for all of them. Icons are filed into Web-Mercator
// cells at the group's split level; below that level cells merge into clusters drawn once,
// at or above it cells are culled against the view. A group with a "simulation" draws falling
// particles instead of icons.
#pragma once
#include "Animation/AnimationStatus.h"
#include "Foundation/Matrix4f.h"
#include "Platform/Matrix4.h"
#include "MapObject/Icon.h"
#include "MapObject/ObjectGroup.h"
#include "Platform/TileKey.h"
#include "Render/MeshResource.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Foundation {
class Font;
}

namespace Render {
class RenderList;
class TextureResource;
} // namespace Render

namespace MapObject {

struct IconKeyScan;

struct IconCell {
    // The icons in filing order; every icon is in the list of the cell its cellKey names. The
    // icon map's nodes keep their addresses, and an icon leaves its cell before it leaves the
    // map, so no entry outlives its icon.
    std::vector<Icon*> iconRefs;
    // Every position ever filed here.
    double box[6];
    // Sum and mean of the filed positions of the icons now in the cell.
    Platform::Vector3 sum;
    Platform::Vector3 centre;
    // The tile as it was first keyed (the packed key wraps past 2^28 columns or rows).
    int32_t x = 0;
    int32_t y = 0;
    int32_t level = 0;
    bool touched = false;
    // Its place in key order among the cells; kNoRank until the cells are next put in order.
    // The cell's shown and expanded flags are the group's, by this rank (isCellShown,
    // isCellExpanded): a cull writes one array rather than a node of the map a cell.
    static constexpr size_t kNoRank = std::numeric_limits<size_t>::max();
    size_t keyRank = kNoRank;

    IconCell();
    // The ids of iconRefs, in filing order.
    std::vector<int32_t> iconIds() const;
    size_t size() const { return iconRefs.size(); }
};

// The draw records a cell last added to the drawn list, and the box of their positions, reused
// while `stamp` matches the group's `recordsStamp` (no icon changed since). The group keeps
// them by the cells' key rank, so a drawn list reads one array rather than the cells' nodes.
struct IconCellRecords {
    std::vector<Render::RenderInstance> ready;
    double box[6];
    uint64_t stamp = 0;
};

// A cell as the box tree sees it: its box and its key rank.
struct IconIndexedCell {
    double box[6];
    size_t rank = 0;
};

// A node of the cells' box tree: the box around its cells' boxes and its range of the indexed
// cells; a leaf has no children.
struct IconCellNode {
    double box[6];
    size_t begin = 0;
    size_t end = 0;
    int32_t children[2] = {-1, -1};
};

// What clustering reads of a cell, so a frame walks one array instead of the cells' nodes.
struct IconCellSummary {
    Platform::Vector3 centre;
    int32_t x = 0;
    int32_t y = 0;
    int32_t level = 0;
    int32_t iconCount = 0;
    int32_t firstIconId = 0;
};

struct IconCluster {
    Platform::Vector3 centre;
    int32_t firstIconId = 0;
    int32_t iconCount = 0;
};

// The icon or the cluster quad: its hit box in pixels and its mesh.
struct IconMeshItem {
    double box[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    // The box of the quad as drawn, which the hit box may be narrower or wider than.
    double drawBox[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    Foundation::SharedPtr<Render::MeshResource> mesh;
};

class IconGroup : public ObjectGroup {
public:
    using IconMap = std::map<int32_t, Icon>;
    // Cells by packed tile key: every cell has the group's split level, the service 0 and the
    // whole-world bounds, so the packed key alone orders and names it (cellKey rebuilds the rest).
    using CellMap = std::map<uint64_t, IconCell>;
    // The clusters of a frame in key order; remade every frame in place, so no frame allocates
    // once the group has seen its largest count.
    using ClusterList = std::vector<std::pair<Platform::TileKey, IconCluster>>;

    static constexpr double kNoClipDistance = std::numeric_limits<double>::max();
    // Cells are keyed at most at this level: the key holds 28 bits per axis.
    static constexpr int32_t kMaxSplitLevel = 28;
    // Bounds of what one group key may make the group allocate: sprite states and particles.
    static constexpr int32_t kMaxStateCount = 65536;
    static constexpr int32_t kMaxParticles = 100000;

    IconGroup(int32_t ownerId, int32_t groupId, Compositing::IBaseLayer* layer);
    ~IconGroup() override;
    // The cells point into this group's icon map.
    IconGroup(const IconGroup&) = delete;
    IconGroup& operator=(const IconGroup&) = delete;

    // Group keys; false only when "name" is missing or not text, or the parameters are no object.
    bool configure(const Json::Value& parameters, bool levelsAvailable);
    void setFont(const Foundation::SharedPtr<Foundation::Font>& font);

    bool createOrUpdateIconsFromJson(const Json::Value& parameters, Json::Value& results, bool updateOnly);
    bool addIcons(const Json::Value& parameters, Json::Value& results);
    bool updateIcons(const Json::Value& parameters, Json::Value& results);
    bool createOrUpdateIconFromJson(Icon& icon, bool existed, bool updateOnly, const Json::Value& parameters,
                                    Json::Value& results);

    bool findIconId(const std::string& iconName, int32_t& id) const;
    void copyIcons(IconMap& out) const;
    bool getIcon(int32_t id, Icon& out) const;
    bool getObject(int32_t id, Icon& out) const { return getIcon(id, out); }
    bool getIconPosition(int32_t id, double out[3]) const;
    void setAllIconsUpdated(bool updated);
    void removeNotUpdatedIcons();

    // Cells and clusters.
    Platform::TileKey cellKeyFor(const Icon& icon) const;
    void addIconToCell(Icon& icon, bool isNew);
    // Takes the icon's id and filed position out of its cell; an emptied cell is dropped.
    void takeIconFromCell(const Icon& icon);
    void fileNewIcon(Icon& icon);
    bool moveIconToCell(Icon& icon, int32_t time);
    void updateCells(const Platform::Camera& camera, int32_t viewLevel);
    bool mergeCellIntoCluster(int32_t level, const Platform::TileKey& key, const IconCell& cell);
    void updateSimulation(const Platform::Camera& camera);
    // The packed cell key of a tile at a level.
    static Platform::TileKey makeCellKey(int32_t x, int32_t y, int32_t level);
    // The full tile key of a cell.
    static Platform::TileKey cellKey(const IconCell& cell);
    // Whether the cell passed the last visibility test (false for a new cell), and whether its
    // icons are drawn one by one rather than in a cluster (true for a new cell).
    bool isCellShown(const IconCell& cell) const;
    bool isCellExpanded(const IconCell& cell) const;

    // Builds the icon and cluster quads, the sprite frames and the labels.
    void buildMeshes();
    // Places every drawn instance for the camera (matrix, hit bounds) and queues the icons'
    // labels. `viewRotation` is the inverse of the view's rotation (no translation);
    // `layerId` tags the queued label items.
    void prepareRender(const Platform::Camera& camera, Render::RenderList& list,
                       const Platform::Matrix4& viewRotation, uint32_t layerId);
    // Turn about the axis n that brings the quad to face the direction d: (yaw, pitch, 0).
    static void yawAboutAxis(const double d[3], const double n[3], double out[3]);
    void reloadResources();

    // Renderable and object group slots.
    void releaseDeviceObjects() override;
    bool isFlagged() override;
    Render::RenderableMesh* getRenderable(int level) override;
    bool isGroupedObject(int64_t id) override;
    bool getGroupedIds(int64_t id, std::vector<int64_t>& ids) override;
    bool update(const Platform::Camera& camera, int32_t level, int32_t minimumSampleLevel,
                const double* groundHeight) override;
    void removeAllObjects() override;
    void removeObject(int32_t id) override;
    bool getObjectParameters(int32_t id, Json::Value& out) override;
    void loadData(int32_t) override { reloadResources(); }
    void releaseLevel(int32_t) override {}
    void resetHeightSamples(bool) override { sampledIconIds.clear(); }
    bool hasObject(int32_t id) override { return icons.count(id) != 0; }
    bool copyObject(int32_t id, Render::RenderInstance& out) override;
    int32_t getType() override { return 2; }

    // Configuration.
    std::string simulation;
    bool simulationEnabled = false;
    bool fixedSize = true;
    std::string bitmapUrl;
    int32_t bitmapStateCount = 1;
    std::string clusterBitmapUrl;
    int32_t clusterBitmapStateCount = 1;
    int32_t maxIcons = 10000;
    uint32_t anchor = 0x11;
    double offset[2] = {0.0, 0.0};
    double minHitTestSize[2] = {-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
    double maxHitTestSize[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    bool clippingEnabled = false;
    int32_t splitLevel = 0;
    int32_t clusterOffset = 0;
    bool followCameraRotation = true;
    int32_t fadeInTime = 0;
    bool use2dProjection = false;
    bool depthTest = false;
    double scale[3] = {1.0, 1.0, 1.0};

    // Icons.
    IconMap icons;
    std::map<std::string, int32_t> iconIdsByName;
    bool iconsChanged = false;
    // Raised whenever the icons' draw records may have changed, which the cells' ready
    // records are checked against.
    uint64_t recordsStamp = 1;
    std::set<int32_t> sampledIconIds;
    int32_t maxZIndex = 0;
    // How many icons hold each z-index, so the highest is known without a scan of the icons.
    std::map<int32_t, int32_t> zIndexCounts;

    // Cells and clusters.
    CellMap cells;
    // A tree of boxes over the cells, so a cull opens only the parts of it that reach the view;
    // stale once a cell is added, grows or goes.
    static constexpr size_t kCellsPerLeaf = 8;
    std::vector<IconIndexedCell> indexedCells;
    // The cells in key order (a cell's key rank is its place here), and one bit a cell for the
    // cull and clustering to mark cells, read back in key order.
    std::vector<CellMap::value_type*> cellsInKeyOrder;
    std::vector<uint64_t> shownBits;
    std::vector<IconCellNode> cellNodes;
    bool cellIndexStale = true;
    // cellsInKeyOrder and the cells' keyRank miss a cell added or point at one gone.
    bool cellOrderStale = true;
    // The cells' draw records by key rank.
    std::vector<IconCellRecords> cellRecords;
    // The cells' summaries by key rank; stale once an icon is filed, moved or taken out.
    std::vector<IconCellSummary> cellSummaries;
    bool cellSummariesStale = true;
    // The key ranks of the cells that cull showed, ascending; valid while no other pass set the
    // cells' flags and the ranks stand.
    std::vector<size_t> shownCells;
    std::vector<size_t> shownScratch;
    bool shownCellsValid = false;
    // The key ranks of the cells clustering left expanded, ascending.
    std::vector<size_t> expandedCells;
    // The cells the next drawn list takes (shownCells or expandedCells); null when every cell
    // is drawn that is shown and expanded.
    const std::vector<size_t>* listedCells = nullptr;
    ClusterList clusters;
    bool clusteredMode = false;
    int32_t clusterLevel = 0;
    int32_t lastViewLevel = -1;
    Platform::Vector3 lastCameraPosition;
    // The world's width where the map goes on across the 180 degree meridian (0: it does not),
    // set by the layer each frame; icons are drawn in the repeat nearest the eye's x as it was
    // when the drawn list was last made.
    double wrapWidth = 0.0;
    double wrapEyeX = 0.0;

    // Drawing.
    Foundation::SharedPtr<Render::TextureResource> bitmapTexture;
    Foundation::SharedPtr<Render::TextureResource> clusterBitmapTexture;
    std::vector<IconMeshItem> meshItems;
    std::vector<Foundation::Matrix4f> spriteFrames;
    std::vector<Foundation::Matrix4f> clusterSpriteFrames;
    double iconBox[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    bool meshesBuilt = false;
    bool hasClusterMesh = false;
    Foundation::SharedPtr<Foundation::Font> font;
    bool hasFont = false;
    Foundation::SharedPtr<Animation::AnimationStatus> moveAnimation;
    Foundation::SharedPtr<Animation::AnimationStatus> fadeAnimation;
    Foundation::SharedPtr<Animation::AnimationStatus> stateAnimation;
    int64_t lastFrameTime = 0;
    int64_t frameDelta = 0;

private:
    // createOrUpdateIconFromJson with the parameters' keys already found.
    bool applyIconKeys(Icon& icon, bool existed, bool updateOnly, const Json::Value& parameters, Json::Value& results,
                       const IconKeyScan& scan, bool owned = false);
    void rebuildDrawLists(const Platform::Camera& camera, int32_t viewLevel, int32_t samplingLevel);
    // The widening of the cells for one view: `near` (cellMargin at distance 0) for every cell
    // unless it grows with the distance from the eye, worked out once a cull.
    struct CellMargins {
        double near;
        bool byDistance;
    };
    bool isCellVisible(const Platform::Camera& camera, const double* cellBox, const CellMargins& margins) const;
    // The camera's box test of a box, in the world's repeats beside it too where the map wraps.
    bool isBoxInAnyRepeat(const Platform::Camera& camera, const double box[6]) const;
    // How far a cell's box is widened for the icon's size and the camera's move threshold;
    // `distance` from the eye to the cell's centre counts in perspective views only.
    double cellMargin(const Platform::Camera& camera, double distance) const;
    // Whether some cell of the node could pass isCellVisible.
    bool isNodeVisible(const Platform::Camera& camera, const IconCellNode& node, const CellMargins& margins) const;
    // Makes the node over indexedCells[begin, end) and its subtree; answers its index.
    int32_t buildCellNode(size_t begin, size_t end);
    // The cull through the cells' box tree.
    void cullThroughIndex(const Platform::Camera& camera);
    // The cluster (of two or more icons, in clustered mode) whose first icon is `id`.
    const ClusterList::value_type* findCluster(int64_t id) const;
    // Brings cellsInKeyOrder and the cells' keyRank up to date with the cells.
    void refreshCellOrder();
    // Drops every list that points at cells or names them by rank; called before a cell is
    // erased.
    void forgetCellLists();
    // The clusters' slots by packed key for one frame's merge: a slot is in use when its stamp
    // is the frame's, so the table is emptied by a new stamp rather than a clear.
    struct ClusterSlot {
        uint64_t key = 0;
        uint32_t stamp = 0;
        int32_t index = -1;
    };
    std::vector<ClusterSlot> clusterSlots;
    // The cluster the last merged cell went to.
    size_t lastCluster = std::numeric_limits<size_t>::max();
    uint32_t clusterStamp = 0;
    // The key rank of the first cell merged into each cluster, index for index with clusters.
    std::vector<size_t> clusterFirstCells;
    // The cells' shown (1) and expanded (2) flags by key rank; a cell not yet ranked has
    // kNewCellFlags.
    static constexpr uint8_t kShownFlag = 1;
    static constexpr uint8_t kExpandedFlag = 2;
    static constexpr uint8_t kNewCellFlags = kExpandedFlag;
    std::vector<uint8_t> cellFlags;
    void setCellFlags(size_t rank, bool shown, bool expanded)
    {
        cellFlags[rank] = static_cast<uint8_t>((shown ? kShownFlag : 0) | (expanded ? kExpandedFlag : 0));
    }
    uint8_t flagsOf(const IconCell& cell) const
    {
        return cell.keyRank < cellFlags.size() ? cellFlags[cell.keyRank] : kNewCellFlags;
    }
    void resetClusterSlots(size_t expected);
    ClusterSlot& clusterSlot(uint64_t key);
    bool mergeIntoCluster(int32_t level, const IconCellSummary& summary, size_t rank);
    // The clusters' keys and places, sorted, and the list they are copied into in key order.
    std::vector<std::pair<uint64_t, size_t>> clusterOrder;
    ClusterList sortedClusters;
    void appendClusterMembers(const Platform::TileKey& clusterKey, std::vector<int32_t>& ids) const;
    // Whether `icon` is the group's own entry for its id (not a copy).
    bool ownsIcon(const Icon& icon) const;
    // addIconToCell and takeIconFromCell once the icon is known to be the group's own and its
    // key or its cell is found.
    void fileOwnedIcon(Icon& icon, const Platform::TileKey& key, bool isNew);
    void takeIconFromCell(CellMap::iterator cell, const Icon& icon);
    // The node of the last cell emptied by a refiling, kept to hold the next new cell: an update
    // that moves an icon between cells then allocates nothing.
    CellMap::node_type spareCell;
    // moveIconToCell for an icon known to be the group's own.
    bool moveOwnedIconToCell(Icon& icon);
    // Takes an icon out of every index but the cells; the caller erases it.
    void forgetIcon(Icon& icon);
    void rebuildLabel(Text& label);
    void recomputeMaxZIndex();
    void countZIndex(int32_t zIndex, int32_t change);
    void resetBounds();
    void growBounds(const Platform::Vector3& point);
};

} // namespace MapObject
