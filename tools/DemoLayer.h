// A layer kind of gridal-render only, "RenderToolDemo": until the engine has layer kinds of
// its own, it gives the example script something to draw through the real renderer. Its
// meshes are screen-space items (drawn with the identity as pass matrix, so they need no
// camera): a chart-like checker quad over the upper part of the view, textured through the
// default shader, and a vertex-coloured triangle below it.
#pragma once
#include "Compositing/IBaseLayer.h"
#include "Render/RenderableMesh.h"

#include <memory>

namespace tools {

class DemoLayer final : public Compositing::IBaseLayer {
public:
    static constexpr const char* kTypeName = "RenderToolDemo";
    // The factory registered under kTypeName.
    static Compositing::IBaseLayer* create(int32_t id);

    explicit DemoLayer(int32_t id);
    ~DemoLayer() override;

    void render(Compositing::LayerFrameContext& context) override;
    void releaseResources() override;

private:
    // Makes the meshes on the drawing thread's device; false when there is none.
    bool build();

    std::unique_ptr<Render::RenderableMesh> m_chart;
    std::unique_ptr<Render::RenderableMesh> m_lights;
};

} // namespace tools
