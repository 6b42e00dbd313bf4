// Draws mesh parts of material "light+texture": textured meshes with normals lit by one spot
// light whose direction sways slowly with the engine clock.
#pragma once
#include "Platform/Matrix4.h"
#include "Render/IDevice.h"
#include "Render/IShader.h"
#include "Render/Material.h"
#include "Render/OpenGL2.0/LitMeshProgram.h"

#include <cstdint>

namespace Render {
namespace OGL20 {

class DiffuseShader final : public IShader {
public:
    explicit DiffuseShader(IDevice& device);
    ~DiffuseShader() override = default;
    DiffuseShader(const DiffuseShader&) = delete;
    DiffuseShader& operator=(const DiffuseShader&) = delete;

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

    void setMaterial(const Material& material, bool unused = false);

    // The light's direction `seconds` after the sway began: it leans towards +x by up to
    // about 0.19, with a period of 2 pi seconds.
    static void lightDirection(double seconds, float out[4]);

    ProgramId program() const { return m_program.program(); }

private:
    IDevice& m_device;
    LitMeshProgram m_program;
    int32_t m_texMat = -1;
    int32_t m_sampleTexture = -1;
    int32_t m_diffuseColor = -1;
    // The part's texture, or white without one, times its diffuse colour.
    void setSurface(const MeshPart& part);
    // When the sway began: construction, then initialize.
    int64_t m_stamp = 0;
};

} // namespace OGL20
} // namespace Render
