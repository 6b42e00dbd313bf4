// The OpenGL ES 2.0 renderer: owns the shader list and the chain of full-screen filters,
// runs the chain once a frame, draws render lists in passes for the filters, applies
// materials as GL state and saves the host's GL state around the engine's work.
#pragma once
#include "Render/RenderOptions.h"
#include "Platform/Matrix4.h"
#include "Render/IRenderer.h"
#include "Render/Material.h"
#include "Render/OpenGL2.0/FrameParameters.h"
#include "Render/OpenGL2.0/FullscreenFilters/IFullscreenFilter.h"

#include <deque>

namespace Render {

class IDevice;
class RenderGroup;

namespace OGL20 {

class Renderer final : public IRenderer {
public:
    using FilterList = std::vector<Foundation::SharedPtr<IFullscreenFilter>>;

    // Fixed places in the shader list and the filter chain.
    static constexpr int kShaderCount = 15;
    static constexpr int kFilterCount = 20;
    static constexpr int kDefaultShaderIndex = 0;
    static constexpr int kWaterShaderIndex = 1;
    static constexpr int kCubeMappedShaderIndex = 2;
    static constexpr int kDiffuseShaderIndex = 3;
    static constexpr int kMap2DShaderIndex = 4;
    static constexpr int kPointShaderIndex = 5;
    static constexpr int kSkyCubeShaderIndex = 6;
    static constexpr int kSkyShaderIndex = 7;
    static constexpr int kFeatureShaderIndex = 8;
    static constexpr int kFeatureLineShaderIndex = 9;
    static constexpr int kBillboardShaderIndex = 10;
    static constexpr int kConeShaderIndex = 11;
    static constexpr int kParametricMeshShaderIndex = 12;
    static constexpr int kParametricSelectedShaderIndex = 13;
    static constexpr int kLineCloudShaderIndex = 14;
    static constexpr int kScreenSpaceOverlayFilterIndex = 0;
    static constexpr int kOverlayFilterIndex = 1;
    static constexpr int kProfileFilterIndex = 2;
    static constexpr int kAntiAliasFilterIndex = 3;
    static constexpr int kEdgeDetectionFilterIndex = 4;
    static constexpr int kGodRayFilterIndex = 5;
    static constexpr int kBlurFilterIndex = 6;
    static constexpr int kBloomFilterIndex = 7;
    static constexpr int kDepthOfFieldFilterIndex = 8;
    static constexpr int kAmbientOcclusionFilterIndex = 9;
    static constexpr int kBlurSelectionIndex = 10;
    static constexpr int kViewShedFilterIndex = 11;
    static constexpr int kCloudFilterIndex = 12;
    // Right after the prep filter: the shadow filter rewrites every pixel from the scene, so
    // the filters that add to the picture (clouds, viewshed, selection halo) come after it.
    static constexpr int kShadowFilterIndex = 13;
    static constexpr int kPrepFilterIndex = 14;
    static constexpr int kLayeredDrawFilterIndex = 15;
    static constexpr int kMainDrawFilterIndex = 17;
    static constexpr int kDepthReadBackFilterIndex = 16;
    static constexpr int kSelectionFilterIndex = 18;
    static constexpr int kVideoFilterIndex = 19;

    // Pass values.
    static constexpr uint32_t kPassMain = 1;
    static constexpr uint32_t kPassDepth = 2;
    static constexpr uint32_t kPassShadow = 8;
    static constexpr uint32_t kPassOverlay = 16;
    static constexpr uint32_t kPassSelection = 32;
    static constexpr uint32_t kPassStereo = 64;
    static constexpr uint32_t kPassTransparent = 128;
    static constexpr uint32_t kPassSelectionBlur = 256;
    static constexpr uint32_t kPassScreenOverlay = 512;

    // Takes the calling thread's current device.
    Renderer();
    explicit Renderer(IDevice* device);
    ~Renderer() override;

    void setContextFlag(uint8_t flag) override { m_contextFlag = flag; }
    uint8_t contextFlag() const override { return m_contextFlag; }
    void initialize() override;
    void unbindRenderTarget() override;
    void resetMaterial() override;
    void setSurfaceSize(int32_t width, int32_t height) override;
    void setFrameParameters(uint32_t clearFlags, const float* clearColour, float clearDepth, int32_t x, int32_t y,
                            int32_t width, int32_t height) override;
    void setView(const Platform::Camera& camera, const Compositing::RenderOptions& options) override;
    void renderFrame(const Platform::Camera& camera, RenderList& list) override;
    void endFrame() override;
    void setFrameClip(const int32_t* rect) override;
    bool frameWasClipped() const override { return m_frameClipped; }
    bool frameWasPlain() const override { return m_framePlain; }
    void pushState() override;
    int popState() override;
    bool requestPick(int32_t compositeId, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t type, bool first,
                     bool second) override;
    bool requestGeometryPick(int32_t compositeId, const std::vector<float>& vertices,
                             const std::vector<int32_t>& indices, int32_t type, bool returnOccluded) override;
    void readPickColours(int32_t compositeId, int32_t type, std::vector<Foundation::Vector4<float>>& colours) override;
    bool pickResult(int32_t compositeId, int32_t type, std::vector<PickHit>& hits, bool& pending,
                    bool& returnDistance) override;
    bool hasDepthReadBack() override;
    bool requestDepth(int32_t compositeId, int32_t x, int32_t y, int32_t perLayer) override;
    bool depthResult(int32_t compositeId, int32_t& x, int32_t& y, std::vector<DepthHit>& hits) override;
    ShaderList& shaders() override { return m_shaders; }
    int32_t shaderForMaterial(MeshPart& part, uint32_t pass, const Platform::Camera& camera) override;
    int32_t shaderForKind(Renderable& renderable, uint32_t pass, const Platform::Camera& camera) override;
    int32_t surfaceWidth() override;
    int32_t surfaceHeight() override;

    // Applies a material as GL state; `unused` changes nothing.
    void setMaterial(const Material& material, bool unused = false);
    // Draws the list in one pass (0 is drawn as 1), for the filters.
    void drawPass(const Platform::Camera& camera, RenderList& list, uint32_t pass);
    // Whether drawing the list may read or write the depth or stencil buffer: true unless every
    // item is a mesh whose parts' shaders (already chosen) know their materials use neither.
    bool drawsWithDepthOrStencil(const RenderList& list) const;

    // Makes the next setView look at the host's bound framebuffer again (the look is cached
    // process-wide once it found the default framebuffer).
    static void forgetHostFramebuffer();

    // The chain, for the filters that find each other through it (and for tests).
    FilterList& filters() { return m_filters; }
    IDevice* device() const { return m_device; }
    const Compositing::RenderOptions& options() const { return m_options; }
    const FrameParameters& frameParameters() const { return m_frameParameters; }
    const Material& currentMaterial() const { return m_material; }
    RenderTargetId defaultTarget() const { return m_defaultTarget; }
    const Platform::Matrix4& passMatrix() const { return m_passMatrix; }
    uint32_t shaderReadyMask() const { return m_shaderReady; }

    // Filled by the sky-cube shader each frame.
    float skyTransform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // High-dynamic-range levels read by the map tile shader.
    float hdrScale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float hdrOffset[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float hdrGamma = 1.0f;

private:
    struct SavedState {
        uint8_t colourMask[4] = {1, 1, 1, 1};
        uint32_t stencilWriteMask = 0xFFFFFFFFu;
        uint8_t cullFace = 0;
        int32_t cullFaceMode = 0;
        uint8_t blend = 0;
        uint8_t stencilTest = 0;
        int32_t stencilFunction = 0;
        int32_t stencilReference = 0;
        uint32_t stencilValueMask = 0xFFFFFFFFu;
        int32_t stencilFail = 0;
        int32_t stencilDepthFail = 0;
        int32_t stencilPass = 0;
        int32_t depthFunction = 0;
        uint8_t depthWrite = 1;
        uint8_t depthTest = 0;
        uint8_t scissorTest = 0;
        int32_t viewport[4] = {0, 0, 0, 0};
        int32_t scissorBox[4] = {0, 0, 0, 0};
        // Source and destination factors, colour then alpha, and the two equations.
        int32_t blendFactors[4] = {0, 0, 0, 0};
        int32_t blendEquations[2] = {0, 0};
        float clearColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        float clearDepth = 1.0f;
        int32_t clearStencil = 0;
        int32_t unpackAlignment = 4;
        int32_t packAlignment = 4;
        int32_t activeTexture = 0;
        // What texture unit 0 holds, both targets.
        int32_t unit0Texture2D = 0;
        int32_t unit0TextureCube = 0;
    };

    int32_t chooseShader(int32_t index, uint32_t pass, const Platform::Camera& camera);
    void runClearCommand(const Platform::Camera& camera, const Renderable& command, uint32_t pass);
    void drawGroup(const Platform::Camera& camera, RenderGroup& group, uint32_t pass);
    IFullscreenFilter* filterAt(int32_t index) const;

    uint8_t m_contextFlag = 0;
    int32_t m_colourPickFilter = 0;
    int32_t m_selectionFilter = 0;
    int32_t m_depthReadBackFilter = -1;
    int32_t m_surfaceWidth = 0;
    int32_t m_surfaceHeight = 0;
    ShaderList m_shaders;
    uint32_t m_shaderReady = 0;
    std::vector<RenderTargetId> m_targets;
    FilterList m_filters;
    IDevice* m_device = nullptr;
    Compositing::RenderOptions m_options;
    Material m_material;
    FrameParameters m_frameParameters;
    // The clip asked for the next frame, and how the last frame was drawn.
    bool m_clipWanted = false;
    int32_t m_clip[4] = {0, 0, 0, 0};
    bool m_frameClipped = false;
    // Whether a renderable with world bounds draws nothing inside this frame's clip.
    bool outsideClip(const Platform::Camera& camera, const Renderable& renderable) const;
    bool m_framePlain = false;
    RenderTargetId m_defaultTarget = 0;
    Platform::Matrix4 m_passMatrix;
    uint8_t m_materialApplied = 0;
    int32_t m_pick[4] = {0, 0, 0, 0};
    std::deque<SavedState> m_states;
};

} // namespace OGL20
} // namespace Render
