// The OGC WMS tile service, layer type "OGCWMSServiceLayer": downloads a server's capabilities,
// makes every layer of the document a sub-layer with its own service id, CRS, style,
// visibility, transparency and priority, cuts each into 256-pixel tiles on a grid anchored at
// the lower-left corner of the CRS's box, and fetches every tile with one GetMap request.
#pragma once
#include "Compositing/CommandTable.h"
#include "OGC/CapabilitiesService.h"
#include "OGC/WMSServerConfigParser.h"

namespace OGC {

class OGCWMSServiceLayer : public CapabilitiesService<WMSServerConfigParser> {
public:
    explicit OGCWMSServiceLayer(int32_t id);
    ~OGCWMSServiceLayer() override;

    static Compositing::IBaseLayer* create(int32_t id);

    void registerCommands() override;

    int getSubLayerCount() override;
    bool selectSubLayer(int index) override;
    int32_t getMaxLod() const override;
    double resolution(int32_t level) const override;
    void tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                            Platform::TileKey& key) const override;
    void tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min, Foundation::Vector2d& max) const override;
    void textureCorners(Foundation::Vector2d corners[4], Foundation::Vector2d texture[4]) const override;
    void textureCoordinates(const Foundation::Vector2d& min, const Foundation::Vector2d& max,
                            Foundation::Vector2d& textureMin, Foundation::Vector2d& textureMax) const override;
    void getMaxTileIndex(int32_t level, int32_t& x, int32_t& y) override;
    void getMinTileIndex(int32_t level, int32_t& x, int32_t& y) override;
    bool useParentTile() override;
    // The GetMap request; credentials go only to the server "url" named.
    void getTileRequest(const Platform::TileKey& key, Resource::QueryOptions& request) const override;
    void fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const override;

    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool describeLayers(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool describeRequest(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool updateLayers(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool updateLayersRec(const Json::Value& params, Json::Value& results, WMSServerConfigParser::Layers& list);

    // Values placed into the GetMap URL: percent-encoded, with "/" and ":" kept.
    static std::string encodeWmsValue(const std::string& value);

private:
    void describeLayer(const WMSServerConfigParser::Layer& layer, Json::Value& out) const;
    const WMSServerConfigParser::CrsInfo* currentCrs() const;
    void takeOver() override;
    // Clamps to the geographic range when the current projection is geographic.
    void geographicClamp(double& x, double& y) const;

    // Where GetMap requests go: the document's Get address when it is http(s), else m_serviceUrl.
    std::string m_getMapUrl;
    // Whether the GetMap address is the configured server, which alone receives the credentials.
    bool m_getMapHasCredentials = true;
};

} // namespace OGC
