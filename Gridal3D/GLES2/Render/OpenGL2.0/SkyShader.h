// Draws the procedural sky (renderable kind 14) on a cube around the camera at the far plane:
// single scattering of sunlight in a thin spherical atmosphere while the camera is inside it,
// and only a faint sun glow once it is above.
#pragma once
#include "Platform/Matrix4.h"
#include "Render/IDevice.h"
#include "Render/IShader.h"
#include "Render/Material.h"
#include "Render/OpenGL2.0/SkyGeometry.h"

#include <cstdint>
#include <vector>

namespace Render {
namespace OGL20 {

class SkyShader final : public IShader {
public:
    // Camera heights (atmosphere units; the planet's radius is 10) from here on use the sun program.
    static constexpr float kSunProgramHeight = 10.2f;

    explicit SkyShader(IDevice& device);
    ~SkyShader() override;
    SkyShader(const SkyShader&) = delete;
    SkyShader& operator=(const SkyShader&) = delete;

    void initialize() override;
    void draw(uint32_t pass, Renderable& renderable, const Platform::Matrix4& world,
              const Platform::Matrix4& viewProjection, MeshPart& part) override;
    void setFrameUniforms(uint32_t pass, const Platform::Camera& camera,
                          const Compositing::RenderOptions& options) override;
    bool acceptsMaterial(const Material&) override { return false; }
    bool acceptsKind(const Renderable& renderable) override;

    void setMaterial(const Material& material, bool unused = false);

    // The texels of the two noise textures: the improved-noise permutation in red (256 x 1)
    // and its sixteen gradients as bytes around 128 (16 x 1), RGBA each.
    static std::vector<uint8_t> permutationTexels();
    static std::vector<uint8_t> gradientTexels();

    ProgramId atmosphereProgram() const { return m_atmosphere; }
    ProgramId sunProgram() const { return m_sun; }
    TextureId permutationTexture() const { return m_permutation; }
    TextureId gradientTexture() const { return m_gradient; }

private:
    struct Uniforms {
        int32_t sunDirection = -1;
        int32_t cameraPos = -1;
        int32_t timeFactor = -1;
        int32_t cloudCover = -1;
        int32_t viewMat = -1;
        int32_t horizonMat = -1;
        int32_t projMat = -1;
    };

    void lookUp(ProgramId program, Uniforms& uniforms);
    void setCommon(const Uniforms& uniforms);

    IDevice& m_device;
    Material m_material;
    ProgramId m_atmosphere = 0;
    ProgramId m_sun = 0;
    Uniforms m_atmosphereUniforms;
    Uniforms m_sunUniforms;
    TextureId m_permutation = 0;
    TextureId m_gradient = 0;
    int32_t m_layout = 0;
    SkyCube m_cube;

    // From setFrameUniforms.
    Platform::Matrix4 m_view;
    Platform::Matrix4 m_projection;
    float m_horizon[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float m_sunDirection[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    float m_timeFactor = 0.0f;
};

} // namespace OGL20
} // namespace Render
