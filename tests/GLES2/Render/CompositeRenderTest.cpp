// A composite's frame goes through the real renderer: its layers' items reach the passes
// drawn by the chain's draw filter.
#include "RendererFixture.h"

#include "Compositing/Composite.h"
#include "Compositing/IBaseLayer.h"
#include "Compositing/LayerFrameContext.h"
#include "Orvex/RenderContext.h"
#include "Render/RenderList.h"
#include "Render/OpenGL2.0/Device.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "support/StdoutCapture.h"

namespace {

// Stands in for the main draw filter: draws the list in pass 1 into its destination.
class PassOneFilter : public Render::OGL20::IFullscreenFilter {
public:
    explicit PassOneFilter(Render::OGL20::Renderer& renderer) : m_renderer(renderer) {}
    bool isEnabled() override { return true; }
    // Keeps a copy of the camera but only the address of the list, so prepare must come before
    // apply in each frame and the list must live until apply has drawn it.
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions&, Render::RenderList& list,
                 const Render::OGL20::FrameParameters&) override
    {
        m_camera = camera;
        m_list = &list;
    }
    void apply(Render::TextureId, Render::TextureId, Render::RenderTargetId destination, uint32_t&) override
    {
        destinations.push_back(destination);
        m_renderer.drawPass(m_camera, *m_list, 1);
    }
    std::vector<Render::RenderTargetId> destinations;

private:
    Render::OGL20::Renderer& m_renderer;
    Platform::Camera m_camera;
    Render::RenderList* m_list = nullptr;
};

class ItemLayer : public Compositing::IBaseLayer {
public:
    ItemLayer(int32_t id, Render::Renderable& item) : IBaseLayer(id), m_item(item) {}
    void render(Compositing::LayerFrameContext& context) override
    {
        // The list receives the item's address, not a copy, so the item must outlive the frame.
        context.renderList->items.push_back(Render::RenderItem{&m_item, 0, 1.0f, static_cast<uint32_t>(getId()), 0});
        // Merged with |= so that the passes asked for by other layers in the same list are kept.
        context.renderList->passMask |= m_item.passMask;
    }

private:
    Render::Renderable& m_item;
};

using CompositeRender = rendertest::RendererFixture;

TEST_F(CompositeRender, LayerItemsAreDrawnThroughTheRenderersChain)
{
    auto* filter = new PassOneFilter(renderer());
    // The slot takes ownership of the filter; the raw pointer stays only to read the recorded
    // destinations.
    renderer().filters()[Render::OGL20::Renderer::kFilterCount - 3].reset(filter); // the main draw slot

    // Declared before the composite, so it is destroyed after the composite whose layer refers to
    // it.
    rendertest::RecordingRenderable item(1);
    Compositing::Composite composite(91, 1);
    composite.setViewport(0, 0, 64, 64);
    auto* layer = new ItemLayer(3, item);
    layer->setComposite(&composite);
    composite.getAttachedLayers().push_back(layer);
    composite.getLayers().push_back(layer);
    // The layer was put into the lists by hand, so the composite has to be told that its order is
    // stale.
    composite.setResortNeeded();

    composite.render();
    composite.render();

    // One call per frame: two renders, one item, drawn in pass 1 alone.
    ASSERT_EQ(2u, item.calls.size());
    EXPECT_EQ(1u, item.calls[0].pass);
    EXPECT_EQ((std::vector<Render::RenderTargetId>{0, 0}), filter->destinations)
        << "with every effect off the scene goes straight to the host's framebuffer";
    composite.shutdown();
}

TEST_F(CompositeRender, DefaultRenderSystemIsTheRealDeviceAndRenderer)
{
    // Has to exist before the render system is made, or the line it prints would be missed.
    testsupport::StdoutCapture quiet;
    initRenderSystem();
    EXPECT_NE(nullptr, dynamic_cast<Render::OGL20::Device*>(currentDevice()));
    EXPECT_NE(nullptr, dynamic_cast<Render::OGL20::Renderer*>(currentRenderer()));
    EXPECT_TRUE(quiet.contains("Using OpenGL shader renderer"));
}

} // namespace
