// The Finn map service, layer type "FinnMapService": the provider's fixed tiling in
// EPSG:32633, 256-pixel tiles from the origin (-3150000, 3440000) with rows counted
// northward, over a table of 22 resolutions.
#pragma once
#include "Compositing/CommandTable.h"
#include "Map2D/IMap2DTileService.h"

namespace Finn {

class FinnMapServiceLayer : public Map2D::IMap2DTileService {
public:
    static constexpr double kOriginX = -3150000.0;
    static constexpr double kOriginY = 3440000.0;
    static constexpr int32_t kLevelCount = 22;
    static const double kResolutions[kLevelCount];

    explicit FinnMapServiceLayer(int32_t id);
    ~FinnMapServiceLayer() override;

    static Compositing::IBaseLayer* create(int32_t id);

    void registerCommands() override;
    int32_t getMaxLod() const override { return kLevelCount - 1; }
    double resolution(int32_t level) const override;
    void tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                            Platform::TileKey& key) const override;
    void tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min, Foundation::Vector2d& max) const override;
    void textureCoordinates(const Foundation::Vector2d& min, const Foundation::Vector2d& max,
                            Foundation::Vector2d& textureMin, Foundation::Vector2d& textureMax) const override;
    // "%l" the level, "%y" the column and "%x" the row (the provider's names are swapped).
    void fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const override;

    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);

};

} // namespace Finn
