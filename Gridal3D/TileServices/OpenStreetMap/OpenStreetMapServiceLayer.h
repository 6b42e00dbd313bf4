// The XYZ tile service, layer type "OpenStreetMapService": square tiles of the spherical Web
// Mercator world addressed by level, column and row (rows counted from the south edge inside
// the engine, from the north in URLs), with quadkey addressing for servers that want it.
// Several kinds build on its tiling and override only what they name.
#pragma once
#include "Compositing/CommandTable.h"
#include "Map2D/IMap2DTileService.h"

namespace OpenStreetMap {

class OpenStreetMapServiceLayer : public Map2D::IMap2DTileService {
public:
    static constexpr double kWorldWidth = 40075016.6855784;
    static constexpr double kWorldHalf = 20037508.342789244;
    static constexpr double kLatitudeLimit = 85.05112878;

    explicit OpenStreetMapServiceLayer(int32_t id);
    ~OpenStreetMapServiceLayer() override;

    static Compositing::IBaseLayer* create(int32_t id);

    // Restores the level range and registers "configure".
    void registerCommands() override;
    int32_t getMinLod() const override { return minLod; }
    int32_t getMaxLod() const override { return maxLod; }
    double resolution(int32_t level) const override;
    void tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                            Platform::TileKey& key) const override;
    void tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min, Foundation::Vector2d& max) const override;
    // The extent's range within the level's pyramid, 0 .. 2^level - 1: there are no tiles
    // outside the world, not even for the border ring.
    void getMaxTileIndex(int32_t level, int32_t& x, int32_t& y) override;
    void getMinTileIndex(int32_t level, int32_t& x, int32_t& y) override;
    bool worldExtent(Map2D::ExtentBox& box) const override;
    // Image rows run from north to south.
    void textureCoordinates(const Foundation::Vector2d& min, const Foundation::Vector2d& max,
                            Foundation::Vector2d& textureMin, Foundation::Vector2d& textureMax) const override;
    // "%l", "%x", "%y" (row counted from the north) and "%q" (quadkey).
    void fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const override;
    virtual void mercatorToLonLat(const Platform::Vector3& in, Platform::Vector3& out) const;
    virtual void lonLatToMercator(const Platform::Vector3& in, Platform::Vector3& out) const;

    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    // The base keys, then "texture-size", "max-lod", "min-lod" and "min-display-lod".
    bool configure_check(const Json::Value& params, Json::Value& answer, Json::Value& results,
                         std::set<std::string>& consumedKeys);

    // `width` - `level` zeros, then one digit per level from the highest bit down:
    // "0" + column bit + 2 * row bit.
    static std::string quadKey(int32_t level, int32_t column, int32_t row, int32_t width);

    double tileSize = 256.0;
    int32_t maxLod = 19;
    int32_t minLod = 0;

};

} // namespace OpenStreetMap
