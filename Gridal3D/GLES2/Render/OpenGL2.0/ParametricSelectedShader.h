// Draws mesh parts of material "parametric_mesh_selected": selected parametric models in a
// colour pulsing between the two selection colours with the engine clock, under two fixed
// lights and the clip planes of the parametric mesh shader.
#pragma once
#include "Platform/Matrix4.h"
#include "Render/IDevice.h"
#include "Render/IShader.h"
#include "Render/OpenGL2.0/ParametricShading.h"

#include <cstdint>

namespace Render {
namespace OGL20 {

class ParametricSelectedShader final : public IShader {
public:
    explicit ParametricSelectedShader(IDevice& device);
    ~ParametricSelectedShader() override;
    ParametricSelectedShader(const ParametricSelectedShader&) = delete;
    ParametricSelectedShader& operator=(const ParametricSelectedShader&) = delete;

    void initialize() override;
    void draw(uint32_t pass, Renderable& renderable, const Platform::Matrix4& world,
              const Platform::Matrix4& viewProjection, MeshPart& part) override;
    void setFrameUniforms(uint32_t pass, const Platform::Camera& camera,
                          const Compositing::RenderOptions& options) override;
    bool acceptsMaterial(const Material& material) override;
    void beginInstanced(uint32_t pass, uint32_t meshKind, MeshPart& part, const Platform::Matrix4& viewProjection,
                        const Platform::Matrix4& meshMatrix) override;
    void drawInstance(const Platform::Matrix4&, const float*, float, const RenderInstance&) override {}
    void endInstanced() override {}

    ProgramId program() const { return m_program; }

private:
    IDevice& m_device;
    ProgramId m_program = 0;
    int32_t m_layout = 0;
    int32_t m_selectionColor = -1;
    int32_t m_delta = -1;
    ParametricPlacement m_placement;

    // From setFrameUniforms.
    Platform::Matrix4 m_view;
    Platform::Matrix4 m_clip;
};

} // namespace OGL20
} // namespace Render
