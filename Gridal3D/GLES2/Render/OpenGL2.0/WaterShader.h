// Draws mesh parts of material "water", singly or instanced: a blue surface reflecting a sky
// cube map through a blend of two normal maps, weighted by Fresnel, and transparent away from
// the shore by an outline texture. The part's owner advances the blend to animate the waves.
//
// Part slots read: normal maps in `layerTextures[0]` and `[1]`, the cube map in
// `secondTexture`, the outline in `texture`, the wave blend in `layerOpacities[0]`.
#pragma once
#include "Platform/Matrix4.h"
#include "Render/IDevice.h"
#include "Render/IShader.h"
#include "Render/Material.h"

namespace Render {
namespace OGL20 {

class WaterShader final : public IShader {
public:
    explicit WaterShader(IDevice& device);
    ~WaterShader() override;
    WaterShader(const WaterShader&) = delete;
    WaterShader& operator=(const WaterShader&) = delete;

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

    ProgramId program() const { return m_program; }

private:
    // Buffers, layout, program, textures and the wave blend of a part.
    void bindPart(const MeshPart& part);
    void setPlacement(const Platform::Matrix4& viewProjection, const Platform::Matrix4& world);

    IDevice& m_device;
    ProgramId m_program = 0;
    int32_t m_layout = 0;
    int32_t m_horizonTrans = -1;
    int32_t m_lerpVal = -1;
    int32_t m_viewPosition = -1;
    int32_t m_viewProjMat = -1;
    int32_t m_worldMat = -1;

    // Between beginInstanced and the next beginInstanced.
    MeshPart* m_part = nullptr;
    Platform::Matrix4 m_instanceViewProjection;
};

} // namespace OGL20
} // namespace Render
