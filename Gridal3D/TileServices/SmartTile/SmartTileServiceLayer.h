// The SmartTile service, layer type "SmartTileService": XYZ Web Mercator tiles stored as one
// file per tile under L/x/map_L_x_y.orvex, optionally two extra tiles for the polar caps with
// URLs of their own, and height grids that span their tile from edge to edge.
#pragma once
#include "OpenStreetMap/OpenStreetMapServiceLayer.h"

#include <string>

namespace SmartTile {

class SmartTileServiceLayer : public OpenStreetMap::OpenStreetMapServiceLayer {
public:
    // The cap tiles' levels; column and row are 0 and the bounds the whole Mercator square.
    static constexpr int32_t kNorthPoleLevel = -1;
    static constexpr int32_t kSouthPoleLevel = -2;
    static constexpr float kPolePriority = 1000.0f;

    explicit SmartTileServiceLayer(int32_t id);
    ~SmartTileServiceLayer() override;

    static Compositing::IBaseLayer* create(int32_t id);

    // The service's own table first, then the XYZ service's.
    bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                     Json::Value& results) override;
    // The base enumeration; at level 0 the two cap tiles follow when "have-poles" is on.
    void tilesForView(int32_t level, const double area[4], Map2D::TileList& out, int32_t border,
                      float innerPriority, float borderPriority) override;
    // Edge-to-edge sampling, row 0 at the tile's min y; false outside the tile or for grids
    // smaller than 2 x 2.
    bool sampleHeight(const Platform::TileKey& tile, const Map2D::HeightGrid& grid,
                      const Map2D::IHeightTileTable& loaded, Platform::Vector3& position) override;
    // Caps take their own URLs; other tiles template + L/x/map_L_x_y.orvex.
    void fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const override;

    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // A cap tile entry: level -1 (north) or -2 (south).
    Map2D::TileEntry poleEntry(int32_t level) const;

    bool havePoles = false;
    std::string northPole;
    std::string southPole;
    bool flipIndexY = true;

private:
    Compositing::CommandTable m_localCommands;
};

} // namespace SmartTile
