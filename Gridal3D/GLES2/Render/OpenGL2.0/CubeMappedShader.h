// Draws mesh parts of material "light+cubemap": lit meshes with normals reflecting a cube map,
// a Fresnel rim and, while the render options' "value" is positive, a pattern of coloured cells
// whose colours that value shifts.
#pragma once
#include "Platform/Matrix4.h"
#include "Render/IDevice.h"
#include "Render/IShader.h"
#include "Render/Material.h"
#include "Render/OpenGL2.0/LitMeshProgram.h"

namespace Render {
namespace OGL20 {

class CubeMappedShader final : public IShader {
public:
    explicit CubeMappedShader(IDevice& device);
    ~CubeMappedShader() override;
    CubeMappedShader(const CubeMappedShader&) = delete;
    CubeMappedShader& operator=(const CubeMappedShader&) = delete;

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

    ProgramId program() const { return m_program.program(); }
    TextureId colourRamp() const { return m_colourRamp; }

private:
    void bindTextures(const MeshPart& part);

    IDevice& m_device;
    LitMeshProgram m_program;
    TextureId m_colourRamp = 0;
};

} // namespace OGL20
} // namespace Render
