// Draws cone renderables (kind 15): the tube swept between two ellipses, computed in the vertex
// program from the cone's six vectors over a parameter grid of the shader's own, lit by a fixed
// light in one flat colour.
#pragma once
#include "Platform/Matrix4.h"
#include "Render/IDevice.h"
#include "Render/IShader.h"

namespace Render {
namespace OGL20 {

class ConeShader final : public IShader {
public:
    // Segments around the cone (and grid cells a side).
    static constexpr int kGridSize = 32;

    explicit ConeShader(IDevice& device);
    ~ConeShader() override;
    ConeShader(const ConeShader&) = delete;
    ConeShader& operator=(const ConeShader&) = delete;

    void initialize() override;
    void draw(uint32_t, Renderable&, const Platform::Matrix4&, const Platform::Matrix4&, MeshPart&) override {}
    void drawBatch(uint32_t pass, Renderable& renderable, const Platform::Matrix4& world,
                   const Platform::Matrix4& viewProjection) override;
    void setFrameUniforms(uint32_t pass, const Platform::Camera& camera,
                          const Compositing::RenderOptions& options) override;
    bool acceptsMaterial(const Material&) override { return false; }
    bool acceptsKind(const Renderable& renderable) override;

    ProgramId program() const { return m_program; }

private:
    IDevice& m_device;
    ProgramId m_program = 0;
    int32_t m_layout = 0;
    BufferId m_vertices = 0;
    BufferId m_indices = 0;
    TextureId m_reflection = 0;
    int32_t m_ellipseData = -1;
    int32_t m_worldViewProjMat = -1;
    int32_t m_worldViewMat = -1;
    int32_t m_sizeParams = -1;
    int32_t m_colour = -1;

    // From setFrameUniforms.
    Platform::Matrix4 m_view;
    Platform::Matrix4 m_projection;
};

} // namespace OGL20
} // namespace Render
