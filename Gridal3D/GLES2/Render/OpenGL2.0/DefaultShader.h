// The first shader of the renderer's list: it accepts every material, so it draws every
// mesh part no later shader claims: textured and coloured meshes (vertex kinds 0 and 1),
// lit cube-reflective meshes (kind 4), lit surfaces with their own colours (kind 3),
// vertex-coloured lines (kind 2) and the radial
// marker over tiles (material "tile_overlay"). It also re-draws a part once per texture
// layer and draws the instances of render groups. In the selection pass it draws only the
// textured instances that carry a selection number, in that number's colour.
#pragma once
#include "Platform/Matrix4.h"
#include "Render/IDevice.h"
#include "Render/IShader.h"
#include "Render/Material.h"

namespace Render {
namespace OGL20 {

class DefaultShader final : public IShader {
public:
    enum Program {
        Textured = 0,
        LitReflective = 1,
        Marker = 2,
        VertexColour = 3,
        LitSurface = 4,
        Selection = 5,
        // `Textured` built for a sampled texture, no other material option and no projective
        // coordinates: its fragments skip the option tests the software rasteriser would run
        // under masks for every one, and get two interpolated coordinates instead of four.
        TexturedOnly = 6,
        // `TexturedOnly` for a single draw in a white material colour: the texel as it is.
        TexturedAsIs = 7,
        ProgramCount = 8
    };
    // Programs with their own texts (TexturedOnly and TexturedAsIs are made from Textured's).
    static constexpr int kSourceCount = 6;

    // The GLSL texts of the programs, in the order of `Program`.
    struct Sources {
        const char* vertex[kSourceCount];
        const char* fragment[kSourceCount];
    };
    static const Sources& defaultSources();

    explicit DefaultShader(IDevice& device, const Sources& sources = defaultSources());
    ~DefaultShader() override;
    DefaultShader(const DefaultShader&) = delete;
    DefaultShader& operator=(const DefaultShader&) = delete;

    void initialize() override;
    void draw(uint32_t pass, Renderable& renderable, const Platform::Matrix4& world,
              const Platform::Matrix4& viewProjection, MeshPart& part) override;
    void setFrameUniforms(uint32_t pass, const Platform::Camera& camera,
                          const Compositing::RenderOptions& options) override;
    bool acceptsMaterial(const Material&) override { return true; }
    void beginInstanced(uint32_t pass, uint32_t meshKind, MeshPart& part, const Platform::Matrix4& viewProjection,
                        const Platform::Matrix4& meshMatrix) override;
    void drawInstance(const Platform::Matrix4& world, const float textureMatrix[16], float opacity,
                      const RenderInstance& instance) override;
    void endInstanced() override;
    // Its depth and stencil state is the material's (its overlay layers keep the part's tests).
    bool usesDepthOrStencil(const Material& material) const override;

    // Applies the material's culling, blending, stencil and depth state and remembers it.
    void setMaterial(const Material& material, bool unused = false);
    // Sets the depth function (a material's code) for a shader that draws without a material,
    // keeping the current renderer's default shader's record of it right.
    static void useDepthFunction(int32_t code);

    ProgramId program(Program which) const { return m_programs[which]; }
    TextureId colourRamp() const { return m_colourRamp; }
    const Material& cachedMaterial() const { return m_cached; }

private:
    // Uniform locations of one program (-1 where it has none).
    struct Uniforms {
        int32_t viewProjMat = -1;
        int32_t worldMat = -1;
        int32_t texMat = -1;
        int32_t materialColor = -1;
        int32_t materialGamma = -1;
        int32_t materialNRG = -1;
        int32_t materialNDVI = -1;
        int32_t materialEraseAlpha = -1;
        int32_t materialIsAlphaTexture = -1;
        int32_t materialSampleTexture = -1;
        int32_t materialAlphaTest = -1;
        int32_t projTex = -1;
        int32_t viewPosition = -1;
        int32_t markerPosition = -1;
        int32_t markerRadius = -1;
        int32_t markerColor = -1;
        int32_t ambientColor = -1;
        int32_t diffuseColor = -1;
        int32_t specularColor = -1;
        int32_t shininess = -1;
        int32_t lightDirection = -1;
        int32_t featureID = -1;
    };

    // Binds buffers, layout, program and textures for the part; the program in use, or -1
    // when this shader has none for the kind and material. `instanced`: each instance sets
    // its own opacity.
    int bindPart(uint32_t pass, uint32_t kind, MeshPart& part, bool instanced = false);
    void drawRange(const MeshPart& part);
    void setMaterialUniforms(int program, const Material& material);
    void lookUpTexturedUniforms(int program);
    static bool isTextured(int program)
    {
        return program == Textured || program == TexturedOnly || program == TexturedAsIs;
    }
    void setReflectanceUniforms(const MeshPart& part);
    static bool appliesMaterial(uint32_t pass) { return (pass & (2u | 8u)) == 0; }

    IDevice& m_device;
    Sources m_sources;
    ProgramId m_programs[ProgramCount] = {0, 0, 0, 0, 0, 0, 0, 0};
    Uniforms m_uniforms[ProgramCount];
    // Layouts of vertex kinds 0, 1, 2, 3 and 4.
    int32_t m_layoutKind0 = 0;
    int32_t m_layoutKind1 = 0;
    int32_t m_layoutKind2 = 0;
    int32_t m_layoutKind3 = 0;
    int32_t m_layoutKind4 = 0;
    TextureId m_colourRamp = 0;

    // Between beginInstanced and endInstanced.
    MeshPart* m_part = nullptr;
    uint32_t m_kind = 0;
    int m_instanceProgram = -1;
    Platform::Matrix4 m_viewProjection;
    Platform::Matrix4 m_meshMatrix;
    uint32_t m_pass = 0;
    float m_uploadedAlpha = -1.0f;

    // From setFrameUniforms.
    Platform::Matrix4 m_cameraViewProjection;
    double m_eye[3] = {0.0, 0.0, 0.0};
    Material m_cached;
    int64_t m_frameStamp = 0;
    int64_t m_frameDelta = 0;
};

} // namespace OGL20
} // namespace Render
