// The terrain height-map layer, layer types "TerrainHeightMapLayer" and "TerrainHeightMap": an XYZ
// tile service whose tiles are height maps instead of pictures. It is born a height map, so the map
// layer loads its tiles as elevation tiles and the map geometry takes it as a height source; it
// adds only its defaults and a few configuration names.
#pragma once
#include "OpenStreetMap/OpenStreetMapServiceLayer.h"

namespace MapGeometry {

class TerrainHeightMapLayer : public OpenStreetMap::OpenStreetMapServiceLayer {
public:
    explicit TerrainHeightMapLayer(int32_t id);
    ~TerrainHeightMapLayer() override;
    static Compositing::IBaseLayer* create(int32_t id);

    bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                     Json::Value& results) override;

    // The XYZ service's keys, then "source-max-level", "min-level", "source-min-level",
    // "bitmap-width" and "bitmap-height".
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);

private:
    Compositing::CommandTable m_ownCommands;
};

} // namespace MapGeometry
