// The TileCache tile service, layer type "TileCacheMapService": a regular grid of 256-pixel
// tiles whose origin is the lower left corner of the configured extent, a resolution ladder
// built from a largest and a smallest resolution, and one file per tile under a path that
// splits the column and the row into groups of three digits.
#pragma once
#include "Compositing/CommandTable.h"
#include "Map2D/IMap2DTileService.h"

#include <string>
#include <vector>

namespace TileCache {

class TileCacheServiceLayer : public Map2D::IMap2DTileService {
public:
    explicit TileCacheServiceLayer(int32_t id);
    ~TileCacheServiceLayer() override;

    static Compositing::IBaseLayer* create(int32_t id);

    void registerCommands() override;
    int32_t getMinLod() const override { return 0; }
    // -1 while there is no resolution table.
    int32_t getMaxLod() const override { return static_cast<int32_t>(resolutions.size()) - 1; }
    double resolution(int32_t level) const override;
    void tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                            Platform::TileKey& key) const override;
    void tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min, Foundation::Vector2d& max) const override;
    void textureCoordinates(const Foundation::Vector2d& min, const Foundation::Vector2d& max,
                            Foundation::Vector2d& textureMin, Foundation::Vector2d& textureMax) const override;
    // Without a table or an extent there is no grid, so no tiles are listed.
    void tilesForView(int32_t level, const double area[4], Map2D::TileList& out, int32_t border, float innerPriority,
                      float borderPriority) override;
    bool tilesForArea(int32_t level, const double area[4], Map2D::TileList& out, int32_t border, uint32_t maximum,
                      Map2D::TileCursor& cursor, bool resume, float innerPriority, float borderPriority) override;
    // The server's URL, "/", the layer, "/", the level and the column and row in groups of three digits.
    void fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const override;

    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // A resolution table and a finite grid origin.
    bool hasGrid() const;
    // "png" for a format holding png, "jpeg" for jpeg or jpg, else the text after the first "/".
    static std::string extensionFor(const std::string& format);

    std::string extension;
    std::string format = "image/jpeg";
    double tileWidth = 256.0;
    double tileHeight = 256.0;
    int32_t zoomLevels = 0;
    double maxResolution = 0.0;
    double minResolution = 0.0;
    std::vector<double> resolutions;
    std::string layer;

private:
    // Rebuilds `resolutions` when the three values describe a table.
    void rebuildResolutions();

};

} // namespace TileCache
