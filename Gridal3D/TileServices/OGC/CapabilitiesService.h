// What the OGC tile services share around their capabilities document: reading the server URL
// and its credentials, downloading the document, taking it over once it settled (with the host's
// callback), the sub-layers in their draw order with a block of service ids, and the reload
// request of the current sub-layer.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Map2D/IMap2DTileService.h"
#include "Resource/ResourceManager.h"

#include <json/value.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Compositing {
class Composite;
class ParameterReader;
} // namespace Compositing

namespace OGC {

class CapabilitiesServiceBase : public Map2D::IMap2DTileService {
public:
    // Service ids a bound service takes: sub-layer i answers serviceId + i.
    static constexpr int32_t kIdBlock = 200;

    int32_t assignServiceId(int32_t& next) override;
    int32_t getServiceId() const override { return serviceId + currentLayerIndex; }
    bool ownsServiceId(int32_t id) const override { return id >= serviceId && id - serviceId < kIdBlock; }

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

    // A layer's styles for the host: [{"title", "id", "legend-url"}].
    template <class Styles>
    static Json::Value describeStyles(const Styles& styles)
    {
        Json::Value out(Json::arrayValue);
        for (const auto& entry : styles) {
            Json::Value style(Json::objectValue);
            style["title"] = entry.second.title;
            style["id"] = entry.first;
            style["legend-url"] = entry.second.legendUrl;
            out.append(style);
        }
        return out;
    }
    // The sub-layer id under `key` of an "updateLayers" entry; false when there is none (or -1).
    static bool readLayerId(const Json::Value& params, Compositing::ParameterReader& reader, const char* key,
                            int32_t& id);
    // A new choice under `key` replaces `current`; answers whether it did.
    static bool readChoice(Compositing::ParameterReader& reader, const char* key, std::string& current);

    int32_t currentLayerIndex = 0;
    std::vector<std::pair<int32_t, int32_t>> layerOrder;

protected:
    // `kind` names the service in messages ("WMS"), `action` is its callback's ("wms-getcapabilities").
    CapabilitiesServiceBase(int32_t id, const char* kind, const char* action);

    // The mandatory, non-empty "url" without its credentials, which become the service's.
    bool readServerUrl(Compositing::ParameterReader& reader, std::string& plainUrl);
    void requestDocument(const Foundation::SharedPtr<Resource::Handler>& parser, const std::string& url);
    // The URL of the settled document becomes the served one, its first layers (up to the block
    // of ids) the sub-layers in document order; `listed` counts every layer the document names,
    // `present` those the reader kept.
    void adoptSubLayers(size_t listed, size_t present);
    void sendSettled(bool success);
    // A new "priority" of a sub-layer moves it in the draw order.
    void readPriority(Compositing::ParameterReader& reader, int32_t& priority, int32_t layerIndex);

    // The prepared service URL "configure" was given, without credentials: of the active
    // capabilities, and of those still loading.
    std::string m_serviceUrl;
    std::string m_pendingServiceUrl;

private:
    const char* m_kind;
    const char* m_action;
};

template <class Parser>
class CapabilitiesService : public CapabilitiesServiceBase {
public:
    using Layer = typename Parser::Layer;

    // Takes over a capabilities document once the resource system has activated it.
    void update(Compositing::LayerFrameContext&) override
    {
        if (!pendingServerConfig)
            return;
        bool success = false;
        if (!capabilitiesSettled(*pendingServerConfig, success))
            return;
        if (success)
            takeOver();
        pendingServerConfig.reset();
        // The map may be at rest: it must see the new layers on the next frame.
        notifyMapLayers();
        sendSettled(success);
    }

    void releaseResources() override
    {
        Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
        if (!manager)
            return;
        if (pendingServerConfig)
            manager->cancel(pendingServerConfig);
        if (serverConfig)
            manager->cancel(serverConfig);
    }

    void setReloadRequest(int32_t request) override
    {
        if (currentLayer)
            currentLayer->reloadRequest = request;
    }
    int32_t getReloadRequest() override { return currentLayer ? currentLayer->reloadRequest : 0; }

    Foundation::SharedPtr<Parser> pendingServerConfig;
    Foundation::SharedPtr<Parser> serverConfig;
    Layer* currentLayer = nullptr;

protected:
    CapabilitiesService(int32_t id, const char* kind, const char* action) : CapabilitiesServiceBase(id, kind, action) {}

    // Makes the pending, active reader the server config and rebuilds the sub-layers.
    virtual void takeOver() = 0;

    // A new reader for the service URL's document, in place of one still loading.
    Foundation::SharedPtr<Parser> startCapabilities(const std::string& serviceUrl)
    {
        urlTemplates[0] = {serviceUrl};
        Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
        if (pendingServerConfig && manager)
            manager->cancel(pendingServerConfig);
        Foundation::SharedPtr<Parser> parser(new Parser());
        // Layers past the block of ids are never served, so the reader does not keep them.
        parser->maxLayers = kIdBlock;
        pendingServerConfig = parser;
        m_pendingServiceUrl = serviceUrl;
        return parser;
    }

    // The pending document becomes the served one, naming `listed` layers of which the reader
    // kept `present`.
    void takeOverDocument(size_t listed, size_t present)
    {
        serverConfig = pendingServerConfig;
        currentLayer = nullptr;
        adoptSubLayers(listed, present);
    }
};

} // namespace OGC
