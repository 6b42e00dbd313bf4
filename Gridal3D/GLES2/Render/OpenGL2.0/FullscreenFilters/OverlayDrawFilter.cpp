// The overlay draw filters: a depth (and for screen-space items stencil) clear, then the pass.
#include "Render/OpenGL2.0/FullscreenFilters/OverlayDrawFilter.h"

#include "Render/RenderList.h"
#include "Render/OpenGL2.0/FullscreenFilters/DrawViewport.h"
#include "Render/OpenGL2.0/Renderer.h"

#include <GLES2/gl2.h>

namespace Render {
namespace OGL20 {

// Draws one pass over what the destination already holds. The Pass value given by the constructor
// says which pass to draw, what to clear first and which of the list's masks turns the filter on;
// the screen-space class differs only in that value. prepare tests the mask and stores the camera,
// list and viewport, and apply clears and draws with them.
OverlayDrawFilter::OverlayDrawFilter(IDevice& device, Renderer& renderer)
    : OverlayDrawFilter(device, renderer, Pass{Renderer::kPassOverlay, kClearDepth, false})
{
}

OverlayDrawFilter::OverlayDrawFilter(IDevice& device, Renderer& renderer, const Pass& pass)
    : m_device(device), m_renderer(renderer), m_pass(pass)
{
}

ScreenSpaceOverlayDrawFilter::ScreenSpaceOverlayDrawFilter(IDevice& device, Renderer& renderer)
    : OverlayDrawFilter(device, renderer, Pass{Renderer::kPassScreenOverlay, kClearDepth | kClearStencil, true})
{
}

void OverlayDrawFilter::prepare(const Platform::Camera& camera, const Compositing::RenderOptions&, RenderList& list,
                                const FrameParameters&)
{
    m_enabled = ((m_pass.fromPassMask ? list.passMask : list.itemFlags) & m_pass.bit) != 0;
    // Nothing is refreshed when the filter is off, so apply should only follow a prepare that left
    // it enabled.
    if (!m_enabled)
        return;
    m_camera = camera;
    m_list = &list;
    m_viewport[0] = camera.viewportX;
    m_viewport[1] = camera.viewportY;
    m_viewport[2] = camera.viewportWidth;
    m_viewport[3] = camera.viewportHeight;
}

void OverlayDrawFilter::apply(TextureId, TextureId, RenderTargetId destination, uint32_t&)
{
    if (!m_list)
        return;
    m_device.bindRenderTarget(destination);
    int32_t rectangle[4];
    DrawViewport::apply(m_device, destination, m_viewport, true, rectangle);
    // A GL depth clear does nothing while depth writes are off.
    glDepthMask(GL_TRUE);
    m_device.clear(m_pass.clearMask, nullptr, 1.0f, 0, 0, 0, 0, 0);
    m_renderer.drawPass(m_camera, *m_list, m_pass.bit);
}

} // namespace OGL20
} // namespace Render
