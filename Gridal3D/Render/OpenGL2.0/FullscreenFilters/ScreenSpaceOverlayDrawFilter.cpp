// The screen-space overlay draw filter: a depth and stencil clear, then pass 512.
#include "Render/OpenGL2.0/FullscreenFilters/ScreenSpaceOverlayDrawFilter.h"

#include "Render/RenderList.h"
#include "Render/OpenGL2.0/FullscreenFilters/DrawViewport.h"
#include "Render/OpenGL2.0/Renderer.h"

#include <GLES2/gl2.h>

namespace Render {
namespace OGL20 {

// Draws one pass on top of the finished image, in two steps per frame. prepare decides from the
// list's pass mask whether the filter is on and records the camera, viewport and list; apply then
// binds the destination, clears and draws. The list is kept by pointer, so it must live until
// apply has run, and apply is meant for frames where isEnabled returns true.
ScreenSpaceOverlayDrawFilter::ScreenSpaceOverlayDrawFilter(IDevice& device, Renderer& renderer)
    : m_device(device), m_renderer(renderer)
{
}

void ScreenSpaceOverlayDrawFilter::prepare(const Platform::Camera& camera, const Compositing::RenderOptions&,
                                           RenderList& list, const FrameParameters& parameters)
{
    m_enabled = (list.passMask & Renderer::kPassScreenOverlay) != 0;
    if (!m_enabled)
        return;
    m_camera = camera;
    m_list = &list;
    m_parameters = parameters;
    m_viewport[0] = camera.viewportX;
    m_viewport[1] = camera.viewportY;
    m_viewport[2] = camera.viewportWidth;
    m_viewport[3] = camera.viewportHeight;
}

void ScreenSpaceOverlayDrawFilter::apply(TextureId, TextureId, RenderTargetId destination, uint32_t&)
{
    if (!m_list)
        return;
    m_device.bindRenderTarget(destination);
    int32_t rectangle[4];
    DrawViewport::apply(m_device, destination, m_viewport, true, rectangle);
    // glClear obeys the depth mask, so with depth writes still off from an earlier draw the clear
    // below would leave the old depths.
    glDepthMask(GL_TRUE);
    m_device.clear(kClearDepth | kClearStencil, nullptr, 1.0f, 0, 0, 0, 0, 0);
    m_renderer.drawPass(m_camera, *m_list, Renderer::kPassScreenOverlay);
}

} // namespace OGL20
} // namespace Render
