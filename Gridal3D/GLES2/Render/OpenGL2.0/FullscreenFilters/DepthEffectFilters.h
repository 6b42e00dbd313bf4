// Filters that change the scene by what the prep filter's depth pre-pass tells about the
// geometry: darkened creases (ambient occlusion), a blur away from a focus distance (depth of
// field) and black outlines where the surface bends (edge detection). None owns a target of the
// chain; each makes its programs on its first enabled frame.
#pragma once
#include "Platform/Matrix4.h"
#include "Render/OpenGL2.0/FullscreenFilters/IFullscreenFilter.h"

#include <array>
#include <vector>

namespace Render {
namespace OGL20 {

class PrepFilter;
class Renderer;

class DepthEffectFilter : public IFullscreenFilter {
public:
    ~DepthEffectFilter() override;
    DepthEffectFilter(const DepthEffectFilter&) = delete;
    DepthEffectFilter& operator=(const DepthEffectFilter&) = delete;
    bool isEnabled() override { return m_enabled; }

protected:
    DepthEffectFilter(IDevice& device, Renderer& renderer, PrepFilter& prep);
    // A program of the full-screen vertex text and `fragment` after the depth-sampling prelude;
    // a failure is logged with `failure` and leaves 0.
    ProgramId program(const char* fragment, const char* failure, bool error = false);
    void sampler(ProgramId id, const char* name, int32_t unit);
    int32_t uniform(ProgramId id, const char* name) const;
    void bindUnit(int32_t unit, TextureId texture, int32_t samplerOverride = -1);

    IDevice& m_device;
    Renderer& m_renderer;
    PrepFilter& m_prep;
    bool m_enabled = false;
    bool m_created = false;

private:
    std::array<ProgramId, 2> m_programs = {0, 0};
    size_t m_programCount = 0;
};

class AmbientOcclusionFilter final : public DepthEffectFilter {
public:
    static constexpr int kSamples = 16;
    static constexpr int32_t kRandomSize = 64;

    AmbientOcclusionFilter(IDevice& device, Renderer& renderer, PrepFilter& prep);
    ~AmbientOcclusionFilter() override;
    const char* name() override { return "AmbientOcclusionFilter"; }
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList& list,
                 const FrameParameters& parameters) override;
    void apply(TextureId colour, TextureId depth, RenderTargetId destination, uint32_t& flags) override;

    // The sample vectors (x, y, z, 0) and the random texture's bytes, from a generator of the
    // filter's own with a fixed seed, so they repeat and no other user's sequence moves.
    static std::array<float, kSamples * 4> sampleVectors();
    static std::vector<uint8_t> randomTexels();

    TextureId occlusionTexture() const { return m_textureA; }

private:
    void setUp();

    TextureId m_textureA = 0;
    TextureId m_textureB = 0;
    RenderTargetId m_targetA = 0;
    RenderTargetId m_targetB = 0;
    TextureId m_random = 0;
    ProgramId m_occlusion = 0;
    ProgramId m_composition = 0;
    int32_t m_invCameraProjection = -1;
    int32_t m_clipParameters = -1;
    int32_t m_camProjection = -1;
    int32_t m_aoSize = -1;
    int32_t m_screenPixelSize = -1;
};

class DepthOfFieldFilter final : public DepthEffectFilter {
public:
    DepthOfFieldFilter(IDevice& device, Renderer& renderer, PrepFilter& prep);
    const char* name() override { return "DepthOfFieldFilter"; }
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList& list,
                 const FrameParameters& parameters) override;
    void apply(TextureId colour, TextureId depth, RenderTargetId destination, uint32_t& flags) override;

    // The factor on the distance from the focus: 1 / width for positive widths; any other width
    // keeps only the focus distance itself sharp.
    static float inverseFocusWidth(float width);

private:
    void setUp();
    void setUniforms(ProgramId id, int32_t invProj, int32_t settings);

    float m_focus = 100.0f;
    float m_inverseWidth = 0.01f;
    Platform::Matrix4 m_projection;
    ProgramId m_mix = 0;
    ProgramId m_blend = 0;
    int32_t m_mixInvProj = -1;
    int32_t m_mixSettings = -1;
    int32_t m_blendInvProj = -1;
    int32_t m_blendSettings = -1;
};

class EdgeDetectionFilter final : public DepthEffectFilter {
public:
    EdgeDetectionFilter(IDevice& device, Renderer& renderer, PrepFilter& prep);
    const char* name() override { return "EdgeDetectionFilter"; }
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList& list,
                 const FrameParameters& parameters) override;
    void apply(TextureId colour, TextureId depth, RenderTargetId destination, uint32_t& flags) override;

private:
    float m_threshold = 0.95f;
    float m_invCameraProjection[16] = {};
    ProgramId m_program = 0;
    int32_t m_invProjection = -1;
    int32_t m_edgeSize = -1;
};

} // namespace OGL20
} // namespace Render
