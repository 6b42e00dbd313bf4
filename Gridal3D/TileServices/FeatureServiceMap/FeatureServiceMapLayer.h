// The feature service map: an XYZ tile service that is never drawn and never fetches. Vector
// and feature layers keep one privately and ask it, once per update, which tiles of their data
// levels the camera wants: a quadtree refined from the camera's distance and tilt, answered
// as non-overlapping tiles with their rectangles in degrees.
#pragma once
#include "MapObject/ActiveTileSource.h"
#include "OpenStreetMap/OpenStreetMapServiceLayer.h"
#include "Services/IGetActiveTilesServices.h"

#include <memory>
#include <set>
#include <tuple>
#include <vector>

namespace MapGeometry {
class IMapGeometryService;
}

namespace FeatureServiceMap {

// The levels an owner has data at; entry i of `dataLevels` is the highest of them not above
// minLevel + i.
struct LevelTable {
    int32_t minLevel = 0;
    int32_t maxLevel = 0;
    std::vector<int32_t> dataLevels;
};

// A node of the tile tree; the root has no tile. Children are made once and kept while the
// camera wants the node split.
struct TileNode {
    bool hasTile = false;
    Platform::TileKey tile;
    std::vector<TileNode> children;
    TileNode* parent = nullptr;
    // The tile's entry as its parent's enumeration recorded it (bounds in degrees).
    Map2D::TileEntry record;
};

class FeatureServiceMapLayer : public OpenStreetMap::OpenStreetMapServiceLayer,
                               public Services::IGetActiveTilesServices {
public:
    FeatureServiceMapLayer();
    ~FeatureServiceMapLayer() override;

    // A "configure" (new tiling, levels or extent) also drops the tree and records made for the
    // old configuration.
    bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                     Json::Value& results) override;
    void beginFrame() override { activeTiles.clear(); }
    // The base enumeration, each entry also recorded in `activeTiles` with degree bounds.
    void tilesForView(int32_t level, const double area[4], Map2D::TileList& out, int32_t border,
                      float innerPriority, float borderPriority) override;
    bool isExtentVisible(const Platform::Camera&) override { return true; }

    // A null projection changes nothing.
    void setCameraProjection(Orvex::IProjection* projection);
    // An empty set, or one whose largest level is below 0, leaves no table.
    void setLevels(const std::set<int32_t>& levels);
    // Refines the tree for the camera and appends the active tiles; nothing without a table.
    void updateActiveTiles(const Platform::Camera& camera, Map2D::TileList& out);
    // Appends the non-overlapping tiles covering the recorded entries within the table's
    // levels, in packed-key order; nothing without a table.
    void getActiveTiles(Map2D::TileList& out, const std::shared_ptr<LevelTable>& levels) const;
    // The same through the shared service interface: packed keys.
    using Services::IGetActiveTilesServices::getActiveTiles;
    void getActiveTiles(std::set<uint64_t>& tiles, int32_t minLevel, int32_t maxLevel) override;

    // The level the camera wants for a node's tile.
    int32_t wantedLevel(const Platform::Camera& camera, const Platform::Vector3& eye, const TileNode& node);
    // `lodForResolution` without its memory (which `wantedLevel` clears), through a table of
    // the resolutions by level made again when the levels or the tile size change.
    int32_t levelForResolution(double r);

    // Longitude/latitude rectangle of an XYZ key (rows from the south): min lon, min lat, max lon, max lat.
    static void degreeBounds(int32_t x, int32_t y, int32_t level, double bounds[4]);

    // The vector layer's tile source over a table of [minLevel, maxLevel].
    static std::unique_ptr<MapObject::IActiveTileSource> makeTileSource(int32_t minLevel, int32_t maxLevel);

    Map2D::TileList activeTiles;
    TileNode rootNode;
    MapGeometry::IMapGeometryService* mapGeometryService = nullptr;
    std::shared_ptr<LevelTable> levelTable;
    Orvex::IProjection* cameraProjection = nullptr;

private:
    // Refines the node's subtree and adds the answer's tiles of it within `levels` to
    // `m_results` (as `getActiveTiles` finds them from the records); true when the node's
    // children were recorded.
    bool refineNode(const Platform::Camera& camera, const Platform::Vector3& eye, TileNode& node,
                    const LevelTable& levels);

    // Enumerates the node's tiles of `level` (recorded in `activeTiles`) and, for a node
    // without children, makes them.
    void enumerateChildren(TileNode& node, int32_t level);
    // Adds to the enumeration and the records the four children of `tile` at `level` (its
    // shrunk rectangle `area`) when the enumeration would give exactly them; false otherwise.
    bool fourChildren(const Platform::TileKey& tile, int32_t level, const double area[4]);

    using Triple = std::tuple<int32_t, int32_t, int32_t>;
    Map2D::TileList m_scratch;
    mutable std::vector<Triple> m_present;
    mutable std::vector<Platform::TileKey> m_results;
    double m_resolutions[kDeepestLevel + 1] = {};
    // The levels and tile size the table was made for (none yet), and the levels it searches.
    int32_t m_tableMinLod = -1, m_tableMaxLod = -1;
    double m_tableTileSize = -1.0;
    int32_t m_tableMinL = 0, m_tableMaxL = 0;
    // The service's levels for the walk under way.
    int32_t m_walkMinLod = 0, m_walkMaxLod = 0;
};

} // namespace FeatureServiceMap
