// Map layer tiles on a real device, renderer and resource manager, for the test grid service of
// the 2D tile tests (its level-0 tile spans [0, 2] x [0, 2] and fills the window), and a map
// geometry whose tile meshes the test decides.
#pragma once
#include "Map2D/TileDataFixture.h"

#include "Map/Tile/MapTile.h"
#include "Map/Tile/RasterTileData.h"
#include "MapGeometry/IMapGeometryService.h"

#include <atomic>
#include <string>
#include <vector>

namespace maptiletest {

// Builds a flat quad over the tile, offset by `matrix`, or fails while `fail` is set; every
// annotation pass raises the first vertex by `annotationLift`.
class QuadGeometry : public MapGeometry::IMapGeometryService {
public:
    int32_t highestHeightLevel() const override { return 0; }
    bool sampleHeight(Orvex::IProjection*, int32_t, const Platform::Vector3&, Platform::Vector3&, int32_t&) override
    {
        return false;
    }
    bool sampleHeights(Orvex::IProjection*, double*, int32_t, int32_t) override { return false; }
    bool requestArea(Orvex::IProjection*, const double[6]) override { return true; }
    int32_t getTileBoundingBoxIn(Orvex::IProjection*, const Platform::TileKey&, double[6], double) override
    {
        return 0;
    }
    int32_t geometryVersion() const override { return version; }
    bool buildTileGeometry(const Platform::TileKey& key, Orvex::IProjection*, double,
                           MapGeometry::TileGeometry& out) override;
    bool applyAnnotations(MapGeometry::TileGeometry& geometry) override;

    std::atomic<bool> fail{false};
    std::atomic<int> builds{0};
    std::atomic<int> annotations{0};
    float annotationLift = 0.0f;
    int32_t version = 0;
};

class MapTileFixture : public map2dtest::TileDataFixture {
public:
    void TearDown() override;

    // A tile of the fixture's service made by the factory, kept until the test ends.
    Map::MapTile& tile(int32_t x, int32_t y, int32_t level, int64_t blendingTime = 0);
    static Map::RasterTileData& raster(Map::MapTile& tile);

    std::vector<Foundation::SharedPtr<Map::MapTile>> tiles;
};

} // namespace maptiletest
