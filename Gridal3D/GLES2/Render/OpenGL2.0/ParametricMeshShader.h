// Draws mesh parts of material "parametric_mesh": parametric models lit by four directional
// lights and an ambient colour, each surface's material read from a material-matrix texture
// by the id its vertex colour (or the part's override) carries, clipped by up to four planes.
// Meshes of kind 19 carry 16-bit positions scaled into the part's box and are shaded by two
// fixed lights; in the selection pass the parts write the group ids of a second vertex stream.
#pragma once
#include "Platform/Matrix4.h"
#include "Render/IDevice.h"
#include "Render/IShader.h"
#include "Render/Material.h"
#include "Render/OpenGL2.0/ParametricShading.h"

#include <cstdint>

namespace Render {
namespace OGL20 {

class ParametricMeshShader final : public IShader {
public:
    explicit ParametricMeshShader(IDevice& device);
    ~ParametricMeshShader() override;
    ParametricMeshShader(const ParametricMeshShader&) = delete;
    ParametricMeshShader& operator=(const ParametricMeshShader&) = delete;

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

    void setMaterial(const Material& material, bool unused = false);

    ProgramId program() const { return m_main; }
    ProgramId compressedProgram() const { return m_compressed; }
    ProgramId selectionProgram() const { return m_selection; }
    const Platform::Matrix4& clipMatrix() const { return m_clip; }

private:
    void drawSelection(Renderable& renderable, const Platform::Matrix4& world,
                       const Platform::Matrix4& viewProjection, MeshPart& part);
    void drawCompressed(const Platform::Matrix4& world, const Platform::Matrix4& viewProjection,
                        const MeshPart& part);
    void setViewUniforms(ProgramId program, int32_t viewProjMat, int32_t viewMat);

    IDevice& m_device;
    ProgramId m_main = 0;
    ProgramId m_compressed = 0;
    ProgramId m_selection = 0;
    int32_t m_mainLayout = 0;
    int32_t m_compressedLayout = 0;
    int32_t m_selectionLayout = 0;
    // Main program.
    int32_t m_viewProjMat = -1;
    int32_t m_viewMat = -1;
    ParametricPlacement m_mainPlacement;
    int32_t m_lightColours[4] = {-1, -1, -1, -1};
    int32_t m_lightVectors[4] = {-1, -1, -1, -1};
    int32_t m_ambient = -1;
    int32_t m_materialOverride = -1;
    // Compressed program.
    int32_t m_compressedViewProjMat = -1;
    int32_t m_compressedViewMat = -1;
    ParametricPlacement m_compressedPlacement;
    int32_t m_decompOffset = -1;
    int32_t m_decompScale = -1;
    // Selection program.
    ParametricPlacement m_selectionPlacement;

    // From setFrameUniforms.
    bool m_xray = false;
    Platform::Matrix4 m_view;
    Platform::Matrix4 m_viewProjection;
    Platform::Matrix4 m_clip;
};

} // namespace OGL20
} // namespace Render
