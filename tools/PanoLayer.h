// A layer kind of gridal-render only, "RenderToolPano": until the engine has a panorama layer,
// it shows one spherical panorama around the composite camera's origin, so that a script can
// draw the panorama machinery through the real renderer. Its command "openPanorama" {"url": the
// folder or web address holding the description, tiles and depth image (ending in "/"), "zml":
// true for "config.zml" instead of "config.xml", "fade": the tiles' fade-in in milliseconds}
// starts loading it; "getPanorama" answers whether it is loaded and ready, and the depth seen at
// {"yaw", "pitch"} in degrees.
#pragma once
#include "Compositing/IBaseLayer.h"

#include <memory>

namespace Pano {
class Pano;
class SphericalTileService;
} // namespace Pano

namespace tools {

class PanoLayer final : public Compositing::IBaseLayer {
public:
    static constexpr const char* kTypeName = "RenderToolPano";
    static Compositing::IBaseLayer* create(int32_t id);

    explicit PanoLayer(int32_t id);
    ~PanoLayer() override;

    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void render(Compositing::LayerFrameContext& context) override;
    void releaseResources() override;

private:
    bool openPanorama(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getPanorama(const Json::Value& params, Json::Value& answer, Json::Value& results);
    int32_t ownerId() const;

    std::shared_ptr<Pano::SphericalTileService> m_service;
    std::unique_ptr<Pano::Pano> m_pano;
    int64_t m_fade = 0;
};

} // namespace tools
