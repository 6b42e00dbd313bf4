// The OGC WMS tile service, layer type "OGCWMSServiceLayer": downloads a server's capabilities,
// makes every layer of the document a sub-layer with its own service id, CRS, style,
// visibility, transparency and priority, cuts each into 256-pixel tiles on a grid anchored at
// the lower-left corner of the CRS's box, and fetches every tile with one GetMap request.
#pragma once
#include "Compositing/CommandTable.h"
#include "Map2D/IMap2DTileService.h"
#include "OGC/WMSServerConfigParser.h"

#include <utility>
#include <vector>

namespace OGC {

class OGCWMSServiceLayer : public Map2D::IMap2DTileService {
public:
    // Service ids a bound service takes: sub-layer i answers serviceId + i.
    static constexpr int32_t kIdBlock = 200;

    explicit OGCWMSServiceLayer(int32_t id);
    ~OGCWMSServiceLayer() override;

    static Compositing::IBaseLayer* create(int32_t id);

    void registerCommands() override;
    // Takes over a capabilities document once the resource system has activated it.
    void update(Compositing::LayerFrameContext& context) override;
    void releaseResources() override;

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
    void setReloadRequest(int32_t request) override;
    int32_t getReloadRequest() override;
    int32_t assignServiceId(int32_t& next) override;
    int32_t getServiceId() override { return serviceId + currentLayerIndex; }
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
    // Takes "login" and "password" out of a URL's query, percent-decoded; the URL keeps the rest.
    static std::string takeCredentials(const std::string& url, std::string& login, std::string& password,
                                       bool& found);
    // Whether two http(s) URLs name the same scheme, host and port.
    static bool sameOrigin(const std::string& a, const std::string& b);
    // The URL with its scheme in lower case when it is http or https; empty for anything else.
    static std::string httpAddress(const std::string& url);
    // Moves a layer's entry of a draw order behind the others of its new priority.
    static void moveInOrder(std::vector<std::pair<int32_t, int32_t>>& order, int32_t layerIndex, int32_t priority);
    // Asks for a capabilities document with the service's credentials, stored in the cache and
    // never merged with another request.
    static void requestCapabilities(const Foundation::SharedPtr<Resource::Handler>& parser, int32_t ownerId,
                                    const std::string& url, const std::string& user, const std::string& password);
    // Once the document's load is settled (answers false before): whether it arrived.
    static bool capabilitiesSettled(Resource::Handler& parser, bool& arrived);
    // The host's callback for a settled document: {"action", "id", "success"}.
    static void sendCapabilitiesCallback(Compositing::Composite* composite, const char* action, int32_t id,
                                         bool success);

    Foundation::SharedPtr<WMSServerConfigParser> pendingServerConfig;
    Foundation::SharedPtr<WMSServerConfigParser> serverConfig;
    WMSServerConfigParser::Layer* currentLayer = nullptr;
    int32_t currentLayerIndex = 0;
    std::vector<std::pair<int32_t, int32_t>> layerOrder;

private:
    void describeLayer(const WMSServerConfigParser::Layer& layer, Json::Value& out) const;
    const WMSServerConfigParser::CrsInfo* currentCrs() const;
    // Makes the pending, active reader the server config and rebuilds the sub-layers.
    void takeOver();
    // Clamps to the geographic range when the current projection is geographic.
    void geographicClamp(double& x, double& y) const;

    // The prepared service URL "configure" was given, without credentials: of the active
    // capabilities, and of those still loading.
    std::string m_serviceUrl;
    std::string m_pendingServiceUrl;
    // Where GetMap requests go: the document's Get address when it is http(s), else m_serviceUrl.
    std::string m_getMapUrl;
    // Whether the GetMap address is the configured server, which alone receives the credentials.
    bool m_getMapHasCredentials = true;
};

} // namespace OGC
