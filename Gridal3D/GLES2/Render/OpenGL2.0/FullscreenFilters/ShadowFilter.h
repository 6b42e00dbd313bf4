// Lights the finished scene with a directional sun and darkens what the sun cannot see, with
// four nested shadow maps (cascades) drawn from the sun each frame. The normal of every pixel is
// rebuilt from the prep filter's depth pre-pass. Owns no target of the chain.
#pragma once
#include "Platform/Camera.h"
#include "Platform/Matrix4.h"
#include "Render/OpenGL2.0/FullscreenFilters/IFullscreenFilter.h"

namespace Render {
namespace OGL20 {

class PrepFilter;
class Renderer;

// The header the depth-reading full-screen programs start with (pragma mode): extensions,
// "sampler2DShadow" without shadow samplers, USE_DDAS with derivatives, and
// `float readDepthValue(sampler2D, vec2)` (the stored depth in 0 .. 1, unpacked when packed).
const char* depthSamplingPrelude();
// GLSL after the prelude: uniforms "mainDepth", "invCameraProjection", "screenPixelSize";
// `vec3 eyeAt(vec2 uv)` (the pixel's eye position), `eyeAt(uv, clip depth)` and
// `vec3 eyeNormal(vec3 eye, vec2 uv)` (from derivatives or two neighbours, facing the viewer).
const char* eyeFromDepthSource();
// Binds a depth view target for drawing depth into and clears it to the far plane.
void beginDepthView(IDevice& device, PrepFilter& prep, RenderTargetId target);

class ShadowFilter final : public IFullscreenFilter {
public:
    static constexpr int kCascades = 4;
    static constexpr int32_t kShadowMapSize = 2048;
    static constexpr int32_t kIdleSize = 64;

    ShadowFilter(IDevice& device, Renderer& renderer, PrepFilter& prep);
    ~ShadowFilter() override;
    ShadowFilter(const ShadowFilter&) = delete;
    ShadowFilter& operator=(const ShadowFilter&) = delete;

    bool isEnabled() override { return m_enabled; }
    const char* name() override { return "ShadowFilter"; }
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList& list,
                 const FrameParameters& parameters) override;
    void apply(TextureId colour, TextureId depth, RenderTargetId destination, uint32_t& flags) override;

    // The light's view for the slice of the camera's view between eye depths `nearDistance` and
    // `farDistance`, looking against `direction`, and the slice's width and height across it.
    // A zero direction is the default sun (0, 0, 1).
    static void fitLightView(const double direction[3], const Platform::Matrix4& projection,
                             const Platform::Matrix4& view, double nearDistance, double farDistance,
                             Platform::Matrix4& lightView, double& width, double& height);

    RenderTargetId cascadeTarget(int i) const { return m_cascades[i].target; }
    // The eye distance cascade i reaches this frame (0: skipped).
    float cascadeDistance(int i) const { return m_cascadeDistance[i]; }
    const float* shadowProjection(int i) const { return m_shadowProjection[i]; }

private:
    struct Cascade {
        TextureId colour = 0;
        TextureId depth = 0;
        RenderTargetId target = 0;
        TextureId sampled = 0;
    };
    struct Program {
        ProgramId id = 0;
        int32_t invCameraProjection = -1;
        int32_t invCameraViewProjection = -1;
        int32_t screenPixelSize = -1;
        int32_t lightDirection = -1;
        int32_t ambientFactor = -1;
        int32_t sunDirection = -1;
        int32_t earthShadowFactor = -1;
        int32_t depthOffset = -1;
        int32_t shadowProjection[kCascades] = {-1, -1, -1, -1};
        int32_t lodSelectDistance[kCascades] = {-1, -1, -1, -1};
    };

    void createResources();
    void compile(Program& program, const char* fragment, bool shadows, const char* failure);
    void resizeCascades(int32_t size);
    void beginCascade(RenderTargetId target);
    void drawCascade(int i, const Platform::Camera& camera, const Platform::Matrix4& inverseViewProjection,
                     const Compositing::RenderOptions& options, RenderList& list);

    IDevice& m_device;
    Renderer& m_renderer;
    PrepFilter& m_prep;
    Cascade m_cascades[kCascades];
    int32_t m_samplerState = 0;
    Program m_lit;
    Program m_lighting;
    Program m_shadowOnly;
    bool m_shadows = false;
    bool m_deferredLight = false;
    bool m_created = false;
    bool m_enabled = false;

    float m_earthShadowFactor = 1.0f;
    float m_ambientFactor = 0.5f;
    float m_depthOffset = 0.0f;
    float m_sunDirection[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    float m_lightDirection[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    float m_screenPixelSize[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float m_invCameraProjection[16] = {};
    float m_invCameraViewProjection[16] = {};
    float m_shadowProjection[kCascades][16] = {};
    float m_cascadeDistance[kCascades] = {};
};

} // namespace OGL20
} // namespace Render
