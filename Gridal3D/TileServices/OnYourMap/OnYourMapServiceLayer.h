// The OnYourMap service, layer type "OnYourMapService": the XYZ grid of 256-pixel Web
// Mercator tiles over levels 0 to 18, addressed by a zoom counted down from the finest level
// and by column and row counted from the centre of the square.
#pragma once
#include "Compositing/CommandTable.h"
#include "Map2D/IMap2DTileService.h"

namespace OnYourMap {

class OnYourMapServiceLayer : public Map2D::IMap2DTileService {
public:
    static constexpr double kWorldHalf = 20037508.342789244;
    static constexpr double kLevelZeroResolution = 156543.03392804097;

    explicit OnYourMapServiceLayer(int32_t id);
    ~OnYourMapServiceLayer() override;

    static Compositing::IBaseLayer* create(int32_t id);

    void registerCommands() override;
    int32_t getMinLod() const override { return 0; }
    int32_t getMaxLod() const override { return 18; }
    double resolution(int32_t level) const override;
    void tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                            Platform::TileKey& key) const override;
    void tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min, Foundation::Vector2d& max) const override;
    void textureCoordinates(const Foundation::Vector2d& min, const Foundation::Vector2d& max,
                            Foundation::Vector2d& textureMin, Foundation::Vector2d& textureMax) const override;
    // "%l" the zoom counted down (18 - level), "%x" and "%y" counted from the centre.
    void fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const override;

    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);

};

} // namespace OnYourMap
