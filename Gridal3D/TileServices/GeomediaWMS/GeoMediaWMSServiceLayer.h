// The GeoMedia WMS service, layer type "GeoMediaWMSService": tiles on the Web Mercator grid,
// whatever the service's own projection, asked for by bounding-box URL and body templates
// with fourteen placeholders for the tile's corners and pixel size.
#pragma once
#include "Compositing/CommandTable.h"
#include "Map2D/IMap2DTileService.h"

#include <string>

namespace GeomediaWMS {

class GeoMediaWMSServiceLayer : public Map2D::IMap2DTileService {
public:
    static constexpr double kWorldHalf = 20037508.342789244;

    explicit GeoMediaWMSServiceLayer(int32_t id);
    ~GeoMediaWMSServiceLayer() override;

    static Compositing::IBaseLayer* create(int32_t id);

    // Looks the grid's projection up, restores the start values and registers "configure".
    void registerCommands() override;
    int32_t getMinLod() const override { return minLod; }
    int32_t getMaxLod() const override { return maxLod; }
    double resolution(int32_t level) const override;
    void tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                            Platform::TileKey& key) const override;
    void tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min, Foundation::Vector2d& max) const override;
    void textureCoordinates(const Foundation::Vector2d& min, const Foundation::Vector2d& max,
                            Foundation::Vector2d& textureMin, Foundation::Vector2d& textureMax) const override;
    // The base's request, with a non-empty body filled like the URL.
    void getTileRequest(const Platform::TileKey& key, Resource::QueryOptions& request) const override;
    void fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const override;

    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // Replaces the box and size placeholders of a URL or body text for a tile.
    std::string fillTemplate(const Platform::TileKey& key, const std::string& text) const;

    Orvex::IProjection* mercatorProjection = nullptr;
    int32_t maxLod = 18;
    int32_t minLod = 0;
    bool keepAspect = false;
    double textureSize = 256.0;

private:
    // True when the service's projection differs from the grid's, so positions are converted.
    bool converts() const;

};

} // namespace GeomediaWMS
