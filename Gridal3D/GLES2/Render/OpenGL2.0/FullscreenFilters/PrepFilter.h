// The filter the others share: the full-screen triangle, the scene target the scene is
// drawn into before post-processing, a half-resolution blurred copy, the depth pre-pass,
// a white texture, the blend-mode mapping and the full-screen GL state. It is also an
// ordinary member of the chain, enabled when an effect needs the scene in a texture.
#pragma once
#include "Render/Material.h"
#include "Render/OpenGL2.0/FullscreenFilters/IFullscreenFilter.h"

#include <string>

namespace Render {
namespace OGL20 {

class Renderer;

class PrepFilter final : public IFullscreenFilter {
public:
    PrepFilter(IDevice& device, Renderer& renderer);
    ~PrepFilter() override;
    PrepFilter(const PrepFilter&) = delete;
    PrepFilter& operator=(const PrepFilter&) = delete;

    bool isEnabled() override { return m_enabled; }
    RenderTargetId renderTarget() override { return m_sceneTarget; }
    void apply(TextureId colour, TextureId depth, RenderTargetId destination, uint32_t& flags) override;
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList& list,
                 const FrameParameters& parameters) override;
    void beginFrame() override { m_depthRendered = false; }

    void setBlendState(BlendModes::List mode);
    // Binds the target with a viewport and scissor over it (over the surface for 0).
    void bindTarget(RenderTargetId target);
    // No depth test, culling, stencil, scissor or blending; no depth writes.
    void setFullscreenState();
    // Blurs `source` through Q and P `count` times; 1 when Q holds the result, 0 when P does.
    int blurPasses(TextureId source, RenderTargetId targetP, RenderTargetId targetQ, TextureId textureP,
                   TextureId textureQ, int count);
    // Makes the full-screen triangle the device's current geometry.
    void bindTriangle();
    void drawTriangle();
    bool isDepthPacked() const { return m_depthPacked; }
    // The 4-tap vertex text of the blur passes ("vertPos", "texOffset", four coordinates).
    static const char* blurVertexSource();
    // The full-screen vertex text: "vertPos" to "vTexCoord" over the screen.
    static const char* fullscreenVertexSource();
    // GLSL of `float readDepth(sampler2D depth, vec2 at)`, the stored depth in -1 .. 1, unpacked
    // from colour when the pre-pass packs it; put before a fragment text that calls it.
    std::string depthReader() const;
    // The depth pre-pass texture: its colour texture when depth is packed into colour.
    TextureId depthTexture() const;
    // Renders the depth pre-pass once a frame and returns its texture.
    TextureId renderDepth(const Platform::Camera& camera, RenderList& list);

    bool blurWanted() const { return m_blurWanted; }
    TextureId blurTexture() const { return m_textureB; }
    TextureId whiteTexture() const { return m_whiteTexture; }
    TextureId sceneColourTexture() const { return m_sceneColour; }
    TextureId sceneDepthTexture() const { return m_sceneDepth; }
    // The blur passes' program, built at the first call; 0 when it failed to build.
    ProgramId blurProgram();
    BufferId triangleBuffer() const { return m_triangleBuffer; }
    int32_t triangleLayout() const { return m_triangleLayout; }
    RenderTargetId depthTarget() const { return m_depthTarget; }

private:
    void drawBlur(TextureId texture, float offset);

    IDevice& m_device;
    Renderer& m_renderer;
    BufferId m_triangleBuffer = 0;
    int32_t m_triangleLayout = 0;
    ProgramId m_blurProgram = 0;
    bool m_blurProgramTried = false;
    int32_t m_texOffset = -1;
    TextureId m_textureA = 0;
    TextureId m_textureB = 0;
    RenderTargetId m_targetA = 0;
    RenderTargetId m_targetB = 0;
    TextureId m_sceneColour = 0;
    TextureId m_sceneDepth = 0;
    RenderTargetId m_sceneTarget = 0;
    TextureId m_whiteTexture = 0;
    int32_t m_viewport[4] = {0, 0, 0, 0};
    bool m_intel = false;
    bool m_depthPacked = false;
    bool m_depthTargetCreated = false;
    bool m_depthRendered = false;
    bool m_enabled = false;
    bool m_blurWanted = false;
    TextureId m_depthColour = 0;
    TextureId m_depthDepth = 0;
    RenderTargetId m_depthTarget = 0;
};

} // namespace OGL20
} // namespace Render
