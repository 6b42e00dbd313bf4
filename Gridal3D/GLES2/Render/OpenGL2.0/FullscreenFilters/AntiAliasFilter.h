// Anti-aliasing by supersampling: while on, the device renders the frame at twice the surface
// size into this filter's target (every enabled filter after it in the chain draws there), and
// the filter draws that image down into its destination through linear filtering.
#pragma once
#include "Render/OpenGL2.0/FullscreenFilters/IFullscreenFilter.h"

namespace Render {
namespace OGL20 {

class PrepFilter;
class Renderer;

class AntiAliasFilter final : public IFullscreenFilter {
public:
    // `copyFragment` replaces the copy program's fragment text (null: the filter's own).
    AntiAliasFilter(IDevice& device, Renderer& renderer, PrepFilter& prep, const char* copyFragment = nullptr);
    ~AntiAliasFilter() override;
    AntiAliasFilter(const AntiAliasFilter&) = delete;
    AntiAliasFilter& operator=(const AntiAliasFilter&) = delete;

    // Off while its copy program is missing, so the frame goes to the screen unscaled.
    bool isEnabled() override { return m_enabled; }
    RenderTargetId renderTarget() override { return m_target; }
    const char* name() override { return "AntiAliasFilter"; }
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList& list,
                 const FrameParameters& parameters) override;
    void apply(TextureId colour, TextureId depth, RenderTargetId destination, uint32_t& flags) override;

    ProgramId program() const { return m_program; }

private:
    void setUp();

    IDevice& m_device;
    Renderer& m_renderer;
    PrepFilter& m_prep;
    const char* m_copyFragment;
    bool m_enabled = false;
    bool m_setUp = false;
    ProgramId m_program = 0;
    int32_t m_halfPixel = -1;
    TextureId m_colour = 0;
    RenderTargetId m_target = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
};

} // namespace OGL20
} // namespace Render
