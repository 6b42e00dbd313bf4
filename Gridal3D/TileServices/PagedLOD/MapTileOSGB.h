// The map tile of paged scene-graph services: a binary scene-graph file as the tile's drawable,
// and the paged children the file names as the tile's children in the map layer's tree.
#pragma once
#include "Map/Tile/MapTile.h"
#include "OSGB/OSGBLoader.h"

#include <vector>

namespace OSGB {

class MapTileOSGB : public Map::MapTile {
public:
    // Children farther than this add nothing to the base priority.
    static constexpr double kPriorityRange = 10000.0;

    static Foundation::SharedPtr<Map::MapTile> create(int32_t ownerId, Map2D::IMap2DTileService* service,
                                                      const Map2D::TileEntry& key, const std::string& name);

    // Requests the file of a root tile (empty name) or of a child named by its parent's file.
    MapTileOSGB(int32_t ownerId, Map2D::IMap2DTileService* service, const Map2D::TileEntry& key,
                const std::string& name);
    ~MapTileOSGB() override;

    void reload(int32_t ownerId, Map2D::IMap2DTileService* service, const Map2D::TileEntry& key) override;
    // Once the file is active: takes its child records, without the names the service refuses.
    void update(Map2D::IMap2DTileService* service) override;
    bool getBounds(double bounds[6]) override { return renderableBounds(bounds); }
    bool hasExplicitChildren() override { return true; }
    bool getChildren(std::vector<ChildRecord>& out, const double eye[3], float basePriority) override;

    // base + (1 - d / 10000) for the distance d (at least 0.001) from the eye to the box; the base
    // alone beyond that range and for an empty box (minimum above maximum).
    static float childPriority(const ChildRecord& child, const double eye[3], float basePriority);

    OSGBLoader* loader = nullptr;
    float alpha = 1.0f;
    bool depthTest = false;
    bool childrenTaken = false;
    std::vector<ChildRecord> children;
};

} // namespace OSGB
