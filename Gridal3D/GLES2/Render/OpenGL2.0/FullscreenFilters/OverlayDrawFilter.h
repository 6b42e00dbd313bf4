// Draws an overlay pass over the finished image after a depth clear, so its items are
// depth-tested among themselves but never hidden by the scene. Two kinds share it: the overlay
// items (pass 16, on in frames whose items carry that pass) and the screen-space items (pass
// 512, on when the list's pass mask holds it; the stencil is cleared too).
#pragma once
#include "Platform/Camera.h"
#include "Render/OpenGL2.0/FullscreenFilters/IFullscreenFilter.h"

#include <cstdint>

namespace Render {
namespace OGL20 {

class Renderer;

class OverlayDrawFilter : public IFullscreenFilter {
public:
    OverlayDrawFilter(IDevice& device, Renderer& renderer);

    bool isEnabled() override { return m_enabled; }
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList& list,
                 const FrameParameters& parameters) override;
    void apply(TextureId colour, TextureId depth, RenderTargetId destination, uint32_t& flags) override;

protected:
    struct Pass {
        uint32_t bit;
        uint32_t clearMask;
        // Whether the list's pass mask (rather than its item flags) switches the filter on.
        bool fromPassMask;
    };
    OverlayDrawFilter(IDevice& device, Renderer& renderer, const Pass& pass);

private:
    IDevice& m_device;
    Renderer& m_renderer;
    Pass m_pass;
    Platform::Camera m_camera;
    RenderList* m_list = nullptr;
    int32_t m_viewport[4] = {0, 0, 0, 0};
    bool m_enabled = false;
};

class ScreenSpaceOverlayDrawFilter final : public OverlayDrawFilter {
public:
    ScreenSpaceOverlayDrawFilter(IDevice& device, Renderer& renderer);
};

} // namespace OGL20
} // namespace Render
