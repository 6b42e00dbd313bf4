// Draws the screen-space items last (pass 512, with the identity as pass matrix) after a
// clear of depth and stencil. On only in frames whose render list asks for that pass.
#pragma once
#include "Platform/Camera.h"
#include "Render/OpenGL2.0/FrameParameters.h"
#include "Render/OpenGL2.0/FullscreenFilters/IFullscreenFilter.h"

namespace Render {
namespace OGL20 {

class Renderer;

class ScreenSpaceOverlayDrawFilter final : public IFullscreenFilter {
public:
    ScreenSpaceOverlayDrawFilter(IDevice& device, Renderer& renderer);

    bool isEnabled() override { return m_enabled; }
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList& list,
                 const FrameParameters& parameters) override;
    void apply(TextureId colour, TextureId depth, RenderTargetId destination, uint32_t& flags) override;

private:
    IDevice& m_device;
    Renderer& m_renderer;
    Platform::Camera m_camera;
    RenderList* m_list = nullptr;
    FrameParameters m_parameters;
    int32_t m_viewport[4] = {0, 0, 0, 0};
    bool m_enabled = false;
};

} // namespace OGL20
} // namespace Render
