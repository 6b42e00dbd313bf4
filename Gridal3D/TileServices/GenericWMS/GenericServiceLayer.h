// The generic map service, layer type "GenericMapService": a power-of-two tile pyramid with a
// configurable origin, level-0 resolution and tile size, addressed through a URL template
// whose "$@" slots are filled in order with the tile values that "params" names (column,
// row, level, quadtree-style codes, corners in degrees or projection units).
#pragma once
#include "Compositing/CommandTable.h"
#include "Map2D/IMap2DTileService.h"

#include <string>
#include <vector>

namespace GenericWMS {

class GenericServiceLayer : public Map2D::IMap2DTileService {
public:
    // The parameter codes, in the order of their names in `kParameterNames`.
    enum Parameter : int32_t {
        ParamX,
        ParamY,
        ParamZ,
        ParamQx,
        ParamQy,
        ParamScale,
        ParamTmsY,
        ParamLeft,
        ParamBottom,
        ParamRight,
        ParamTop,
        ParamMercatorLeft,
        ParamMercatorBottom,
        ParamMercatorRight,
        ParamMercatorTop,
        ParameterCount
    };
    static const char* const kParameterNames[ParameterCount];

    explicit GenericServiceLayer(int32_t id);
    ~GenericServiceLayer() override;

    static Compositing::IBaseLayer* create(int32_t id);

    // Restores the start values and registers "configure".
    void registerCommands() override;
    int32_t getMinLod() const override { return zoomMin; }
    int32_t getMaxLod() const override { return zoomMax; }
    // Lists the tiles of level + "over-lod", kept within the level span.
    void tilesForView(int32_t level, const double area[4], Map2D::TileList& out, int32_t border, float innerPriority,
                      float borderPriority) override;
    // One level finer than the base's rule, shifted by "over-lod".
    int32_t lodForResolution(double resolution) override;
    double resolution(int32_t level) const override;
    void tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                            Platform::TileKey& key) const override;
    void tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min, Foundation::Vector2d& max) const override;
    void textureCoordinates(const Foundation::Vector2d& min, const Foundation::Vector2d& max,
                            Foundation::Vector2d& textureMin, Foundation::Vector2d& textureMax) const override;
    // Fills each slot %n% with the value of the n-th parameter; "%%" becomes "%".
    void fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const override;

    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // "$@" becomes the numbered slot %n%, "%" becomes "%%".
    static std::string convertTemplate(const std::string& text);
    // The text a parameter writes into its slot for a tile.
    std::string parameterValue(int32_t code, const Platform::TileKey& key) const;
    // The $qx / $qy code of a distance from the grid's left or bottom edge at a level.
    uint32_t quadCode(double distance, int32_t level) const;

    double textureSize = 256.0;
    int32_t zoomMin = 0;
    int32_t zoomMax = 18;
    double originEast = 20037508.342789244;
    double originNorth = 20037508.342789244;
    double baseResolution = 156543.03392804062;
    std::vector<int32_t> params;
    int32_t overLod = 0;
    int32_t bitShifts = 0;
    int32_t basePixelPlanLevel = 0;

};

} // namespace GenericWMS
