// The WMTS tile service configured by JSON, layer type "WMTSMapService": tile matrices and the
// GetTile parameters come from "configure" (no capabilities document), the levels from a
// resolution ladder, each level takes the tile matrix of the closest scale, tiles are counted
// from the matrix's top-left corner with rows running down, and tiles are fetched with GetTile
// in the resource-oriented (REST) or key-value (KVP) form.
#pragma once
#include "Compositing/CommandTable.h"
#include "Map2D/IMap2DTileService.h"

#include <cfloat>
#include <string>
#include <vector>

namespace WMTS {

struct TileMatrix {
    std::string identifier;
    double scaleDenominator = 0.0; // 0: none given
    double tileWidth = DBL_MAX;    // DBL_MAX: none given
    double tileHeight = DBL_MAX;
    double topLeftCorner[2] = {DBL_MAX, DBL_MAX};
};

class WMTSServiceLayer : public Map2D::IMap2DTileService {
public:
    // The standardised rendering pixel, in metres.
    static constexpr double kPixelSize = 0.00028;
    // Levels of a ladder: tile keys hold the level modulo 256.
    static constexpr int32_t kMaxZoomLevels = 256;

    explicit WMTSServiceLayer(int32_t id);
    ~WMTSServiceLayer() override;

    static Compositing::IBaseLayer* create(int32_t id);

    // Metres per unit of the projection unit table's entry; 0 outside the table.
    static double metresPerUnit(int unit);
    // "png", "jpg" or the text after the format's first "/".
    static std::string extensionOf(const std::string& format);

    // Registers "configure" and sets every default.
    void registerCommands() override;
    int32_t getMinLod() const override { return 0; }
    int32_t getMaxLod() const override { return static_cast<int32_t>(ladder.size()) - 1; }
    double resolution(int32_t level) const override;
    void tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                            Platform::TileKey& key) const override;
    void tileCorners(const Platform::TileKey& key, Foundation::Vector2d corners[4]) const override;
    void tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min, Foundation::Vector2d& max) const override;
    void textureCoordinates(const Foundation::Vector2d& min, const Foundation::Vector2d& max,
                            Foundation::Vector2d& textureMin, Foundation::Vector2d& textureMax) const override;
    // A level without a usable grid has no tiles: the range is empty.
    void getMaxTileIndex(int32_t level, int32_t& x, int32_t& y) override;
    void getMinTileIndex(int32_t level, int32_t& x, int32_t& y) override;
    void getConfiguration(Json::Value& out) override;
    // The GetTile URL; empty when the level has no usable grid.
    void fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const override;

    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // Chooses the current matrix of a level (the level cache's first step).
    void selectMatrix(int32_t level) const;
    // Whether the level has a positive resolution, tile size and a finite origin.
    bool levelUsable(int32_t level) const;

    std::vector<TileMatrix> matrices;
    std::string layer;
    std::string style;
    std::string matrixSet;
    std::string format;
    std::string extension;
    std::string wmtsVersion;
    bool kvp = false;
    int unit = 1;
    int32_t zoomLevels = 0;
    double maxResolution = 0.0;
    double minResolution = 0.0;
    std::vector<double> ladder;

private:
    void resetLevelCache() const;
    void updateLevelCache(int32_t level) const;
    void buildLadder();
    void corners(const Platform::TileKey& key, double& left, double& bottom, double& right, double& top) const;

    // The level cache: queries run const but follow the last level asked for.
    mutable int32_t m_level = -1;
    mutable int32_t m_matrix = -1;
    mutable double m_tileWidth = 256.0;
    mutable double m_tileHeight = 256.0;
    mutable double m_originX = DBL_MAX;
    mutable double m_originY = DBL_MAX;
};

} // namespace WMTS
