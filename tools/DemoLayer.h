// A layer kind of gridal-render only, "RenderToolDemo": until the engine has layer kinds of
// its own, it gives the example script something to draw through the real renderer. Its
// meshes are screen-space items (drawn with the identity as pass matrix, so they need no
// camera): a chart-like checker quad over the upper part of the view, textured through the
// default shader, and a vertex-coloured triangle below it. Its command "showBuoy" adds a
// small world scene for picking: a sea plate at z = 0 (depth-readable) under a buoy
// billboard (selectable), seen by the composite's camera; "pick" asks the renderer's
// selection pass for a rectangle and answers with the callback "demoPicked".
#pragma once
#include "Compositing/IBaseLayer.h"
#include "Render/BillboardParameters.h"
#include "Render/RenderableMesh.h"
#include "Render/Selectable.h"

#include <memory>

namespace tools {

class DemoLayer final : public Compositing::IBaseLayer {
public:
    static constexpr const char* kTypeName = "RenderToolDemo";
    // The factory registered under kTypeName.
    static Compositing::IBaseLayer* create(int32_t id);

    explicit DemoLayer(int32_t id);
    ~DemoLayer() override;

    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void render(Compositing::LayerFrameContext& context) override;
    void releaseResources() override;

private:
    class Buoy : public Render::RenderableMesh, public Render::Selectable {};

    // Makes the meshes on the drawing thread's device; false when there is none.
    bool build();
    bool buildBuoy();
    bool showBuoy(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool pick(const Json::Value& params, Json::Value& answer, Json::Value& results);

    std::unique_ptr<Render::RenderableMesh> m_chart;
    std::unique_ptr<Render::RenderableMesh> m_lights;
    std::unique_ptr<Render::RenderableMesh> m_sea;
    std::unique_ptr<Buoy> m_buoy;
    Render::BillboardParameters m_buoyParameters;
    bool m_buoyShown = false;
    int32_t m_buoyId = 0x2A0B0C;
    bool m_pickPending = false;
};

} // namespace tools
