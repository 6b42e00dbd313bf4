// The filters that combine the scene with an image blurred through the prep filter's 4-tap
// passes: a glow of the bright parts (bloom), a fade of the whole image into a blur, a soft halo
// around selected objects and light shafts from the sun. None owns a target of the chain; each
// makes its work textures and programs on its first enabled frame.
#pragma once
#include "Platform/Camera.h"
#include "Render/Material.h"
#include "Render/OpenGL2.0/FullscreenFilters/IFullscreenFilter.h"

#include <vector>

namespace Render {
namespace OGL20 {

class PrepFilter;
class Renderer;

class BlurWorkFilter : public IFullscreenFilter {
public:
    ~BlurWorkFilter() override;
    BlurWorkFilter(const BlurWorkFilter&) = delete;
    BlurWorkFilter& operator=(const BlurWorkFilter&) = delete;

    // Off while a program is missing, so the walk hands the scene on untouched.
    bool isEnabled() override { return m_enabled && m_ready; }

    TextureId textureA() const { return m_textureA; }
    TextureId textureB() const { return m_textureB; }

protected:
    BlurWorkFilter(IDevice& device, PrepFilter& prep);

    // A program of the full-screen vertex text (null) or `vertex`, in prelude mode; a failure is
    // logged with `failureFormat` (null: not logged) and keeps the filter off.
    ProgramId program(const char* vertex, const char* fragment, const char* failureFormat);
    // The two work textures and their targets, with a depth-stencil renderbuffer if asked.
    void makeWork(int32_t size, bool depthStencil);
    void resizeWork(int32_t width, int32_t height);
    // Binds the destination for the last draw. With walk bit 0 set the destination is new: the
    // bit is cleared and `withScene` draws with blending off, the scene on unit 1; otherwise
    // `alone` is blended onto what the destination holds with `mode` (and `alone`'s scene unit,
    // when it has one, gets `aloneScene`). Answers whether the scene is added by the program.
    bool bindComposition(RenderTargetId destination, uint32_t& flags, ProgramId withScene, ProgramId alone,
                         BlendModes::List mode, TextureId effect, TextureId scene, TextureId aloneScene = 0);
    void sampler(ProgramId id, const char* name, int32_t unit);
    int32_t uniform(ProgramId id, const char* name);
    void bindUnit(int32_t unit, TextureId texture);

    IDevice& m_device;
    PrepFilter& m_prep;
    bool m_enabled = false;
    bool m_created = false;
    bool m_ready = false;
    TextureId m_textureA = 0;
    TextureId m_textureB = 0;
    RenderTargetId m_targetA = 0;
    RenderTargetId m_targetB = 0;

private:
    std::vector<ProgramId> m_programs;
    bool m_failed = false;
};

class BloomFilter final : public BlurWorkFilter {
public:
    BloomFilter(IDevice& device, Renderer& renderer, PrepFilter& prep);
    const char* name() override { return "BloomFilter"; }
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList& list,
                 const FrameParameters& parameters) override;
    void apply(TextureId colour, TextureId depth, RenderTargetId destination, uint32_t& flags) override;

    static constexpr int kPasses = 7;

private:
    void setUp();
    float m_strength = 1.0f;
    ProgramId m_composition = 0;
    ProgramId m_copy = 0;
    ProgramId m_bright = 0;
    int32_t m_sampleFactor = -1;
    int32_t m_texOffset = -1;
};

class BlurFilter final : public BlurWorkFilter {
public:
    BlurFilter(IDevice& device, Renderer& renderer, PrepFilter& prep);
    const char* name() override { return "BlurFilter"; }
    // On while the fade value is above 0, also while it fades out.
    bool isEnabled() override { return m_fade > 0.0f && m_ready; }
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList& list,
                 const FrameParameters& parameters) override;
    void apply(TextureId colour, TextureId depth, RenderTargetId destination, uint32_t& flags) override;

private:
    void setUp();
    Renderer& m_renderer;
    float m_fade = 0.0f;
    int32_t m_passes = 4;
    ProgramId m_mix = 0;
    ProgramId m_add = 0;
    int32_t m_mixBlend = -1;
    int32_t m_addBlend = -1;
};

class BlurSelection final : public BlurWorkFilter {
public:
    BlurSelection(IDevice& device, Renderer& renderer, PrepFilter& prep);
    ~BlurSelection() override;
    const char* name() override { return "BlurSelection"; }
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList& list,
                 const FrameParameters& parameters) override;
    void apply(TextureId colour, TextureId depth, RenderTargetId destination, uint32_t& flags) override;

private:
    void setUp();
    Renderer& m_renderer;
    Platform::Camera m_camera;
    RenderList* m_list = nullptr;
    ProgramId m_program = 0;
    TextureId m_black = 0;
};

class GodRayFilter final : public BlurWorkFilter {
public:
    GodRayFilter(IDevice& device, Renderer& renderer, PrepFilter& prep);
    const char* name() override { return "GodRayFilter"; }
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList& list,
                 const FrameParameters& parameters) override;
    void apply(TextureId colour, TextureId depth, RenderTargetId destination, uint32_t& flags) override;

private:
    void setUp();
    float m_strength = 0.75f;
    float m_attenuation = 0.9f;
    float m_offset[2] = {0.0f, 0.0f};
    ProgramId m_composition = 0;
    ProgramId m_add = 0;
    ProgramId m_radial = 0;
    ProgramId m_extraction = 0;
    int32_t m_compositionAttenuation = -1;
    int32_t m_addAttenuation = -1;
    int32_t m_displacement = -1;
    int32_t m_extractionStrength = -1;
};

} // namespace OGL20
} // namespace Render
