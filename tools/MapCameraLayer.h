// A layer kind of gridal-render only, "RenderToolMap2DCamera": until the engine's own 2D map
// layer exists, it holds the 2D map camera as that layer will (camera commands forwarded,
// input events handed over, one camera step per update and per render) so scripts can pan,
// pinch and double-tap a 2D map and print its callbacks. Its levels are those of the usual
// Web-Mercator tiles, 256 pixels, levels 0 to 20. It draws nothing.
#pragma once
#include "Compositing/IBaseLayer.h"
#include "Map2D/Map2DGenericInputLayer.h"
#include "Services/ILODConvertionService.h"

#include <memory>

namespace tools {

class MapCameraLayer final : public Compositing::IBaseLayer, public Services::ILODConvertionService {
public:
    static constexpr const char* kTypeName = "RenderToolMap2DCamera";
    static Compositing::IBaseLayer* create(int32_t id);

    explicit MapCameraLayer(int32_t id);
    ~MapCameraLayer() override;

    bool onAttached() override;
    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void render(Compositing::LayerFrameContext& context) override;
    bool handleInput(const Orvex::InputEvent& event) override;
    void releaseResources() override;

    int32_t getMaxLevel() override { return 20; }
    double getResolution(int32_t level) override;
    int32_t getLevelForResolution(double resolution) override;

private:
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);

    std::unique_ptr<Map2D::Map2DGenericInputLayer> m_camera;
};

} // namespace tools
