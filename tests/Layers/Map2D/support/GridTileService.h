// A test-only tile service kind, "grid": square tiles on a plain grid with its origin at (0, 0),
// level-0 tiles `levelZeroSize` world units wide, each level halving them, rows counted upward.
// It does no projection work, so layer tests can bind a tile service without a real kind.
#pragma once
#include "Map2D/IMap2DTileService.h"

namespace testsupport {

class GridTileService : public Map2D::IMap2DTileService {
public:
    static constexpr const char* kTypeName = "grid";

    explicit GridTileService(int32_t id) : IMap2DTileService(id) {}

    static Compositing::IBaseLayer* create(int32_t id) { return new GridTileService(id); }
    // Adds the "grid" type to the layer-type registry (once).
    static void registerKind();

    int32_t getMaxLod() const override { return maxLod; }
    // 256 pixels per tile.
    double resolution(int32_t level) const override;
    void tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                            Platform::TileKey& key) const override;
    void tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min, Foundation::Vector2d& max) const override;
    void textureCoordinates(const Foundation::Vector2d& min, const Foundation::Vector2d& max,
                            Foundation::Vector2d& textureMin, Foundation::Vector2d& textureMax) const override;
    // "%l", "%x" and "%y" (row counted upward) in decimal.
    void fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const override;

    int32_t maxLod = 10;
    double levelZeroSize = 256.0;

private:
    double tileSize(int32_t level) const;
};

} // namespace testsupport
