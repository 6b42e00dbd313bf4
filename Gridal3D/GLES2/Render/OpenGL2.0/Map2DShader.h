// The shader of raster map tiles ("map2d" and "highdynamicrange" materials). It has no fixed
// fragment program: each draw works out an option word from the part's material, textures and
// the tile service's parameter block, and the program for that word is assembled from text
// snippets and compiled the first time the word is seen, then kept for the shader's life.
#pragma once
#include "Platform/Matrix4.h"
#include "Render/IDevice.h"
#include "Render/IShader.h"
#include "Render/Material.h"

#include <map>
#include <string>

namespace Render {
namespace OGL20 {

class Map2DShader final : public IShader {
public:
    // Bits of the option word.
    enum Map2DOptions : uint32_t {
        Base = 0x2401,
        MaskMultiply = 0x4,
        MaskReplace = 0x8,
        ColourMatrix = 0x10, // the service's colour matrix is not the identity
        MaterialColour = 0x8000, // the material's colour is not opaque white
        ColorTable = 0x20,
        HighDynamicRange = 0x40,
        FalseColorNRG = 0x80,
        VegetationIndex = 0x100,
        AlphaFromMaterial = 0x200,
        SeamlineMarking = 0x800,
        KeepTextureAlpha = 0x1000,
        EpipolarProjection = 0x4000,
    };

    // One compiled program per option word; a failed build keeps program 0 and every location -1.
    struct Map2DProgram {
        int32_t vertexLayout = 0;
        ProgramId program = 0;
        int32_t tableUnit = -1;
        int32_t worldMat = -1;
        int32_t viewProjMat = -1;
        int32_t texMat = -1;
        int32_t colorMatrix = -1;
        int32_t materialColor = -1;
        int32_t hdrOffset = -1;
        int32_t hdrScale = -1;
        int32_t hdrGamma = -1;
        int32_t ctScale = -1;
        int32_t ctOffset = -1;
        int32_t right = -1;
        int32_t up = -1;
        int32_t epn = -1;
        int32_t epd = -1;
        int32_t relativePos = -1;
    };

    explicit Map2DShader(IDevice& device);
    ~Map2DShader() override;
    Map2DShader(const Map2DShader&) = delete;
    Map2DShader& operator=(const Map2DShader&) = delete;

    void initialize() override;
    void draw(uint32_t pass, Renderable& renderable, const Platform::Matrix4& world,
              const Platform::Matrix4& viewProjection, MeshPart& part) override;
    void setFrameUniforms(uint32_t pass, const Platform::Camera& camera,
                          const Compositing::RenderOptions& options) override;
    bool acceptsMaterial(const Material& material) override;
    void beginInstanced(uint32_t pass, uint32_t meshKind, MeshPart& part, const Platform::Matrix4& viewProjection,
                        const Platform::Matrix4& meshMatrix) override;
    void drawInstance(const Platform::Matrix4& world, const float textureMatrix[16], float opacity,
                      const RenderInstance& instance) override;
    void endInstanced() override;
    // Its depth and stencil state is the material's.
    bool usesDepthOrStencil(const Material& material) const override;

    // Applies a blend mode and records it; mode 7 warns and leaves blending as it is.
    void setBlendMode(BlendModes::List mode);
    // The option word for a part drawn in a pass, as the draw would choose it.
    uint32_t optionsFor(const MeshPart& part) const;
    // The cached program of a word, built first when it is new.
    const Map2DProgram& getProgram(uint32_t options);
    // The fragment program text of a word.
    static std::string fragmentSource(uint32_t options);

    size_t programCount() const { return m_programs.size(); }
    int32_t vertexLayout() const { return m_layout; }
    BlendModes::List cachedBlendMode() const { return m_blendMode; }

private:
    // The fixed-function state of the last draw, as given to GL; valid while the device names
    // this shader its state owner.
    struct RenderStateCache {
        int32_t cullMode = -1;
        uint8_t depthWrite = 0;
        uint8_t depthTest = 0;
        int32_t depthFunction = 0;
        uint8_t stencilTest = 0;
        uint8_t stencilWrite = 0;
        int32_t stencilFunction = 0;
        int32_t stencilReference = 0;
        int32_t stencilFail = 0;
        int32_t stencilDepthFail = 0;
        int32_t stencilPass = 0;
        uint8_t colourMask = 0; // bits 0-3: red, green, blue, alpha
        int32_t blendMode = -1;
    };

    Map2DProgram buildProgram(uint32_t options);
    uint32_t programOptions(const MeshPart& part) const;
    void setupDraw(uint32_t pass, MeshPart& part);
    void setMaterialUniforms(const Material& material);
    void setRenderState(const Material& material);
    // Whether a draw of the part with the option word writes alpha 1 in every pixel it covers.
    bool drawsAlphaOne(uint32_t options, const MeshPart& part) const;
    // The state a draw of the material in the pass needs, set only where GL differs.
    void applyDrawState(uint32_t pass, const Material& material, bool alphaOne);
    void drawRange(const MeshPart& part);

    IDevice& m_device;
    int32_t m_layout = 0;
    std::map<uint32_t, Map2DProgram> m_programs;
    const Map2DProgram* m_current = nullptr;
    MeshPart* m_part = nullptr;
    bool m_skip = false;
    bool m_instancing = false;
    bool m_seamlineMarking = false;
    bool m_forwardColorTransform = false;
    float m_epipolarNormal[3] = {0.0f, 0.0f, 1.0f};
    Platform::Matrix4 m_instancingViewProjection;
    BlendModes::List m_blendMode = BlendModes::None;
    RenderStateCache m_state;
};

} // namespace OGL20
} // namespace Render
