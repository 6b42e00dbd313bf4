// Draws a cube-map blend (renderable kind 12) on a cube around the camera at the far plane:
// a cross-fade of two cube-map skies or, in the reflection variant, one sky above the horizon
// and below it a water plane reflecting that sky through two animated normal maps.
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

class SkyCubeShader final : public IShader {
public:
    // One cycle through the water normal maps, in milliseconds.
    static constexpr int64_t kWaterCycleMs = 5000;

    // Which two normal maps a moment of the cycle blends, and how far it is from the first to
    // the second; false without normal maps.
    struct WaterFrame {
        size_t first = 0;
        size_t second = 0;
        float blend = 0.0f;
    };
    static bool waterFrameAt(int64_t timeMs, size_t mapCount, WaterFrame& frame);

    explicit SkyCubeShader(IDevice& device);
    ~SkyCubeShader() override;
    SkyCubeShader(const SkyCubeShader&) = delete;
    SkyCubeShader& operator=(const SkyCubeShader&) = delete;

    void initialize() override;
    void draw(uint32_t pass, Renderable& renderable, const Platform::Matrix4& world,
              const Platform::Matrix4& viewProjection, MeshPart& part) override;
    void setFrameUniforms(uint32_t pass, const Platform::Camera& camera,
                          const Compositing::RenderOptions& options) override;
    bool acceptsMaterial(const Material&) override { return false; }
    bool acceptsKind(const Renderable& renderable) override;

    void setMaterial(const Material& material, bool unused = false);

    ProgramId blendProgram() const { return m_blend; }
    ProgramId reflectionProgram() const { return m_reflection; }

private:
    struct Uniforms {
        int32_t lerpVal = -1;
        int32_t firstTrans = -1;
        int32_t secondTrans = -1;
        int32_t viewMat = -1;
        int32_t projMat = -1;
        int32_t waterDistance = -1;
        int32_t cameraPos = -1;
    };

    IDevice& m_device;
    Material m_material;
    ProgramId m_blend = 0;
    ProgramId m_reflection = 0;
    Uniforms m_blendUniforms;
    Uniforms m_reflectionUniforms;
    int32_t m_layout = 0;
    SkyCube m_cube;
    Platform::Matrix4 m_horizon;
    // Turns z-up scenes into the y-up cube maps: (x, y, z) to (x, z, -y).
    Platform::Matrix4 m_axisChange;
    // The horizon frame with up as z, as the reflection program reads its coordinates: its axis
    // change then samples what the blend program samples in the horizon frame itself.
    Platform::Matrix4 m_horizonUpAsZ;

    // From setFrameUniforms.
    Platform::Matrix4 m_view;
    Platform::Matrix4 m_projection;
    double m_cameraHeight = 0.0;
};

} // namespace OGL20
} // namespace Render
