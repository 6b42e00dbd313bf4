// Draws a camera video frame behind the scene: the host hands over a luma and a chroma plane
// as GL textures of this context, sampled in place through two plane textures of the device
// (never copied, never deleted) and converted to RGB.
#pragma once
#include "Render/OpenGL2.0/FullscreenFilters/IFullscreenFilter.h"

#include <utility>

namespace Render {
namespace OGL20 {

class PrepFilter;
class Renderer;

class VideoFilter final : public IFullscreenFilter {
public:
    // `fragment` replaces the conversion program's fragment text (null: the filter's own).
    VideoFilter(IDevice& device, Renderer& renderer, PrepFilter& prep, const char* fragment = nullptr);
    ~VideoFilter() override;
    VideoFilter(const VideoFilter&) = delete;
    VideoFilter& operator=(const VideoFilter&) = delete;

    bool isEnabled() override { return m_enabled; }
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList& list,
                 const FrameParameters& parameters) override;
    void apply(TextureId colour, TextureId depth, RenderTargetId destination, uint32_t& flags) override;

    ProgramId program() const { return m_program; }

private:
    void setUp();

    IDevice& m_device;
    PrepFilter& m_prep;
    const char* m_fragment;
    bool m_setUp = false;
    bool m_enabled = false;
    ProgramId m_program = 0;
    TextureId m_planes[2] = {0, 0};
    uint32_t m_ownNames[2] = {0, 0};
    uint32_t m_luma = 0;
    uint32_t m_chroma = 0;
    // The host names the plane textures last sampled with their own settings.
    uint32_t m_sampled[2] = {0, 0};
    // The names last refused, so a bad pair is reported once rather than every frame.
    std::pair<int32_t, int32_t> m_refused{0, 0};
};

} // namespace OGL20
} // namespace Render
