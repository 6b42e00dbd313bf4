// Draws the overlay items (pass 16) over the finished image: clears only depth, so they are
// depth-tested among themselves but never hidden by the scene. On only in frames whose
// render list carries an overlay item.
#pragma once
#include "Render/RenderOptions.h"
#include "Platform/Camera.h"
#include "Render/OpenGL2.0/FullscreenFilters/IFullscreenFilter.h"

namespace Render {
namespace OGL20 {

class Renderer;

class OverlayDrawFilter final : public IFullscreenFilter {
public:
    OverlayDrawFilter(IDevice& device, Renderer& renderer);

    bool isEnabled() override { return m_enabled; }
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList& list,
                 const FrameParameters& parameters) override;
    void apply(TextureId colour, TextureId depth, RenderTargetId destination, uint32_t& flags) override;

private:
    IDevice& m_device;
    Renderer& m_renderer;
    Platform::Camera m_camera;
    RenderList* m_list = nullptr;
    Compositing::RenderOptions m_options;
    int32_t m_viewport[4] = {0, 0, 0, 0};
    bool m_enabled = false;
};

} // namespace OGL20
} // namespace Render
