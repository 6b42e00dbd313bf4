// Draws icon and label quads of material "billboard": sized in screen units (converted to
// world units each draw, bounded by the part's parameter record), facing the camera or
// keeping their own orientation, mixed with select and highlight colours, hidden by flag
// bit 2, and drawn in their identifier colour in the selection pass. Its renderables must
// also be `Render::Selectable`.
#pragma once
#include "Platform/Camera.h"
#include "Platform/Matrix4.h"
#include "Render/IDevice.h"
#include "Render/IShader.h"

namespace Render {

struct BillboardParameters;

namespace OGL20 {

class BillboardShader final : public IShader {
public:
    explicit BillboardShader(IDevice& device);
    ~BillboardShader() override;
    BillboardShader(const BillboardShader&) = delete;
    BillboardShader& operator=(const BillboardShader&) = delete;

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
    void endInstanced() override {}

    // World units per screen unit at the world matrix's translation.
    double scaleFor(const Platform::Matrix4& world) const;

    ProgramId program(bool selection) const { return m_programs[selection ? 1 : 0]; }

private:
    struct Uniforms {
        int32_t viewMat = -1;
        int32_t viewProjMat = -1;
        int32_t worldMat = -1;
        int32_t texMat = -1;
        int32_t scale = -1;
        int32_t minScale = -1;
        int32_t maxScale = -1;
        int32_t billboard = -1;
        int32_t useTexture = -1;
        int32_t flags = -1;
        int32_t materialIsAlphaTexture = -1;
        int32_t materialColor = -1;
        int32_t selectColor = -1;
        int32_t selectBlendFactor = -1;
        int32_t highlightColor = -1;
        int32_t highlightBlendFactor = -1;
        int32_t featureID = -1;
    };

    // Buffers, layout and GL state of a part; false when it must not be drawn.
    bool bindPart(uint32_t pass, MeshPart& part, const BillboardParameters& parameters);
    // Program of the pass with the values common to single and instanced draws.
    int useProgramFor(uint32_t pass, const MeshPart& part, const BillboardParameters& parameters);
    void setFloat(int32_t location, float value);
    void setPlacement(const Uniforms& u, const Platform::Matrix4& world, const Platform::Matrix4& viewProjection);
    static void idColour(uint32_t id, float out[4]);

    IDevice& m_device;
    ProgramId m_programs[2] = {0, 0};
    Uniforms m_uniforms[2];
    int32_t m_layout = 0;
    float m_identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    // From setFrameUniforms.
    Platform::Matrix4 m_inverseView;
    Platform::Matrix4 m_viewProjection;
    Platform::Camera m_camera;

    // Between beginInstanced and the next beginInstanced.
    MeshPart* m_part = nullptr;
    uint32_t m_pass = 0;
    bool m_depth = false;
    int m_instanceProgram = -1;
};

} // namespace OGL20
} // namespace Render
