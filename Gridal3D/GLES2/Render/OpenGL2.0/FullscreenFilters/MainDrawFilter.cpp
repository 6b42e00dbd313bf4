// The main draw filter: clear, then the scene in pass 1 (or pass 64 per eye).
#include "Render/OpenGL2.0/FullscreenFilters/MainDrawFilter.h"

#include "Render/OpenGL2.0/FullscreenFilters/DrawViewport.h"
#include "Render/OpenGL2.0/Renderer.h"

#include <GLES2/gl2.h>

namespace Render {
namespace OGL20 {

MainDrawFilter::MainDrawFilter(IDevice& device, Renderer& renderer) : m_device(device), m_renderer(renderer) {}

void MainDrawFilter::prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options,
                             RenderList& list, const FrameParameters& parameters)
{
    m_camera = camera;
    m_list = &list;
    m_options = options;
    m_parameters = parameters;
    m_enabled = options.transparentLayers.empty();
    m_viewport[0] = camera.viewportX;
    m_viewport[1] = camera.viewportY;
    m_viewport[2] = m_renderer.surfaceWidth();
    m_viewport[3] = m_renderer.surfaceHeight();
}

void MainDrawFilter::clearWithParameters()
{
    m_device.clear(m_clearFlags, m_parameters.clearColour, m_parameters.clearDepth, 0, m_parameters.x,
                   m_parameters.y, m_parameters.width, m_parameters.height);
}

void MainDrawFilter::apply(TextureId, TextureId, RenderTargetId destination, uint32_t& flags)
{
    if (!m_list)
        return;
    m_device.bindRenderTarget(destination);
    int32_t rectangle[4];
    DrawViewport::apply(m_device, destination, m_viewport, true, rectangle);
    flags &= ~kNewDestination;

    // A frame that neither tests nor writes depth or stencil leaves them as they are: clearing
    // them costs as much as clearing the colour. A target that effects read them from is cleared.
    m_clearFlags = m_parameters.clearFlags;
    if (destination == m_renderer.defaultTarget() && !m_renderer.drawsWithDepthOrStencil(*m_list))
        m_clearFlags &= ~(kClearDepth | kClearStencil);
    if (m_clearFlags & kClearDepth)
        glDepthMask(GL_TRUE);
    if (m_clearFlags & kClearStencil)
        glStencilMask(0xFFFFFFFFu);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    clearWithParameters();
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    m_device.destinationAlphaOne = (m_clearFlags & kClearColor) && m_parameters.clearColour[3] == 1.0f &&
                                   clearCovers(rectangle) && !m_camera.stereoscopic;

    if (m_camera.stereoscopic) {
        for (int32_t eye = 0; eye < 2; ++eye) {
            m_device.setStereoEye(eye);
            clearWithParameters();
            m_renderer.drawPass(m_camera, *m_list, Renderer::kPassStereo);
        }
        // Back to both eyes' colours, or the overlay passes and the host draw through one eye's mask.
        m_device.setStereoEye(-1);
    } else {
        m_renderer.drawPass(m_camera, *m_list, Renderer::kPassMain);
    }
    m_device.destinationAlphaOne = false;
    m_device.shutAlphaWrite();
}

bool MainDrawFilter::clearCovers(const int32_t rectangle[4]) const
{
    // A clear of no size clears the whole destination; the device doubles a high-density one.
    if (m_parameters.width == 0 || m_parameters.height == 0)
        return true;
    const int64_t scale = (m_device.flags() & 1) ? 2 : 1;
    return scale * m_parameters.x <= rectangle[0] && scale * m_parameters.y <= rectangle[1] &&
           scale * (int64_t{m_parameters.x} + m_parameters.width) >= int64_t{rectangle[0]} + rectangle[2] &&
           scale * (int64_t{m_parameters.y} + m_parameters.height) >= int64_t{rectangle[1]} + rectangle[3];
}

} // namespace OGL20
} // namespace Render
