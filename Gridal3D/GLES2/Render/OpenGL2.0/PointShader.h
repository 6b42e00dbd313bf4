// Draws mesh parts of material "point" (the point-cloud tiles): coloured vertices as GL points of
// the material's point size, singly or instanced.
#pragma once
#include "Platform/Matrix4.h"
#include "Render/IDevice.h"
#include "Render/IShader.h"
#include "Render/Material.h"

namespace Render {
namespace OGL20 {

class PointShader final : public IShader {
public:
    explicit PointShader(IDevice& device);
    ~PointShader() override;
    PointShader(const PointShader&) = delete;
    PointShader& operator=(const PointShader&) = delete;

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

    // Blending is on for every mode but 0; modes 6 and 7 warn and keep the function already set.
    void setMaterial(const Material& material, bool unused = false);

    ProgramId program() const { return m_program; }

private:
    // Buffers, layout, program, texture and point size of a part, with "viewProjMat".
    void bindPart(const MeshPart& part, const Platform::Matrix4& viewProjection);
    void drawPoints(const MeshPart& part);

    IDevice& m_device;
    ProgramId m_program = 0;
    int32_t m_layout = 0;
    int32_t m_viewProjMat = -1;
    int32_t m_worldMat = -1;
    int32_t m_pointSize = -1;

    // Between beginInstanced and the next beginInstanced.
    MeshPart* m_part = nullptr;
};

} // namespace OGL20
} // namespace Render
