// The live picture of a network video camera, full screen: "configure" names the camera
// server and the picture request, update fetches the same texture again once per refresh
// interval (one request at a time, each picture uploaded into the same device texture), and
// render draws it on a quad under an orthographic camera of its own. The camera commands are
// single GETs on the server's CGI paths.
#pragma once
#include "Compositing/IBaseLayer.h"
#include "Foundation/SharedPtr.h"
#include "Render/MeshResource.h"
#include "Render/RenderableMesh.h"
#include "Render/TextureResource.h"

#include <cstdint>
#include <string>

namespace Geutebrueck {

class GscStreamerLayer : public Compositing::IBaseLayer {
public:
    static constexpr const char* kTypeName = "GeutebrueckStream";
    static constexpr const char* kInvalidUrl = "GscStreamerLayer.configure : invalid URL";
    // No disk cache for the pictures (4), and 32 as the texture flags have it.
    static constexpr uint32_t kTextureFlags = 36;

    static Compositing::IBaseLayer* create(int32_t id);

    explicit GscStreamerLayer(int32_t id);
    ~GscStreamerLayer() override;

    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void render(Compositing::LayerFrameContext& context) override;
    void releaseResources() override {}

    // Read by the tests.
    const std::string& url() const { return m_url; }
    const std::string& imagePath() const { return m_imagePath; }
    int32_t refreshInterval() const { return m_refreshInterval; }
    float alpha() const { return m_alpha; }
    const Render::TextureResource* imageTexture() const { return m_imageTexture.get(); }
    const Render::RenderableMesh& quad() const { return m_quad; }
    bool quadBuilt() const { return m_quadBuilt; }

private:
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setCameraNumber(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool ptzPanTilt(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool ptzZoom(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool ptzFocus(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool ptzGoToHome(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool ptzSetHome(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool ptzGoToPreset(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool ptzSetPreset(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // Reads the mandatory integer `key` for `command` and sends `path` + its value.
    bool sendWithNumber(const char* command, const char* key, const char* path, const Json::Value& params,
                        Json::Value& answer);
    void send(const std::string& path);
    void buildQuad();
    void placeCamera(Platform::Camera& camera) const;
    int32_t ownerId() const;

    std::string m_url;
    std::string m_imagePath;
    std::string m_imageFolder = "jpg/";
    std::string m_imageFileName = "image.jpg";
    std::string m_imageParams;
    int32_t m_refreshInterval = 33;
    int32_t m_imageWidth = 256;
    int32_t m_imageHeight = 256;
    int32_t m_imageQuality = 70;
    float m_alpha = 1.0f;
    Foundation::SharedPtr<Render::TextureResource> m_imageTexture;
    Render::RenderableMesh m_quad;
    Foundation::SharedPtr<Render::MeshResource> m_quadResource;
    bool m_quadBuilt = false;
    // Engine time of the last update, which fetched a picture: the next one is due an interval later.
    int64_t m_lastUpdateMs = 0;
    // The HTTP status of the last failure logged; 0 once a picture arrived.
    int32_t m_loggedStatus = 0;
};

} // namespace Geutebrueck
