// The OGC WMTS tile service, layer type "OGCWMTSServiceLayer": downloads a server's WMTS
// capabilities, makes every layer of the document a sub-layer with its own service id, style,
// format, tile matrix set, visibility and priority, takes each level's tile matrix from the
// set's scale ladder, and fetches tiles with the document's GetTile operation in REST or KVP form.
#pragma once
#include "Compositing/CommandTable.h"
#include "OGC/CapabilitiesService.h"
#include "OGC/WMTSServerConfigParser.h"

#include <string>

namespace OGC {

class OGCWMTSServiceLayer : public CapabilitiesService<WMTSServerConfigParser> {
public:
    explicit OGCWMTSServiceLayer(int32_t id);
    ~OGCWMTSServiceLayer() override;

    static Compositing::IBaseLayer* create(int32_t id);

    void registerCommands() override;

    int getSubLayerCount() override;
    bool selectSubLayer(int index) override;
    int32_t getMinLod() const override { return 0; }
    int32_t getMaxLod() const override;
    double resolution(int32_t level) const override;
    void tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                            Platform::TileKey& key) const override;
    void tileCorners(const Platform::TileKey& key, Foundation::Vector2d corners[4]) const override;
    void tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min, Foundation::Vector2d& max) const override;
    void textureCorners(Foundation::Vector2d corners[4], Foundation::Vector2d texture[4]) const override;
    void textureCoordinates(const Foundation::Vector2d& min, const Foundation::Vector2d& max,
                            Foundation::Vector2d& textureMin, Foundation::Vector2d& textureMax) const override;
    // Both outputs are always written; a level without a usable matrix gives an empty range.
    void getMaxTileIndex(int32_t level, int32_t& x, int32_t& y) override;
    void getMinTileIndex(int32_t level, int32_t& x, int32_t& y) override;
    // The GetTile request; credentials go only to the server "url" named.
    void getTileRequest(const Platform::TileKey& key, Resource::QueryOptions& request) const override;
    void fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const override;

    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool describeLayers(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool updateLayers(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // The tile matrix of a level of the current set, through the set's level cache; none when
    // the level has no usable grid (no matrix, no resolution, no tile size or no finite corner).
    const WMTSServerConfigParser::TileMatrix* usableMatrix(int32_t level) const;

    std::string wmtsVersion = "1.0.0";
    WMTSServerConfigParser::TileMatrixSet* currentTileMatrixSet = nullptr;

private:
    void takeOver() override;
    void clampGeographic(Foundation::Vector2d& p) const;
    void clampToSet(Foundation::Vector2d& p) const;
    const WMTSServerConfigParser::TileMatrixLimits* currentLimits(const WMTSServerConfigParser::TileMatrix& matrix) const;

    // The document's GetTile address when it is http(s); empty otherwise (no tile URLs).
    std::string m_getTileUrl;
    // Whether the GetTile address is the configured server, which alone receives the credentials.
    bool m_getTileHasCredentials = true;
};

} // namespace OGC
