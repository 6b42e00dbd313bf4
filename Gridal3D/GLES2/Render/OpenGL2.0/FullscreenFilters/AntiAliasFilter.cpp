// The anti-alias filter: its double-size target, the device's double-resolution flag and the
// copy down.
#include "Render/OpenGL2.0/FullscreenFilters/AntiAliasFilter.h"

#include "Foundation/Log.h"
#include "Render/OpenGL2.0/FullscreenFilters/PrepFilter.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "Render/OpenGL2.0/ShaderProgram.h"
#include "Render/RenderOptions.h"

#include <GLES2/gl2.h>

namespace Render {
namespace OGL20 {

namespace {

constexpr int32_t kInitialSize = 32;

const char* const kCopyVertex = R"(#pragma gridal_conditional_define_list
attribute vec4 vertPos;
uniform vec4 halfPixel;
varying vec2 vTexCoord;
void main()
{
    vTexCoord = vertPos.xy + halfPixel.xy;
    gl_Position = vec4(vertPos.xy * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char* const kCopyFragment = R"(#pragma gridal_conditional_define_list
precision mediump float;
uniform sampler2D mainColor;
varying vec2 vTexCoord;
void main()
{
    gl_FragColor = texture2D(mainColor, vTexCoord);
}
)";

} // namespace

AntiAliasFilter::AntiAliasFilter(IDevice& device, Renderer& renderer, PrepFilter& prep, const char* copyFragment)
    : m_device(device), m_renderer(renderer), m_prep(prep), m_copyFragment(copyFragment ? copyFragment : kCopyFragment)
{
}

AntiAliasFilter::~AntiAliasFilter()
{
    if (m_program != 0)
        m_device.deleteProgram(m_program);
    if (m_target != 0)
        m_device.destroyRenderTarget(m_target);
    if (m_colour != 0)
        m_device.destroyTexture(m_colour);
}

void AntiAliasFilter::setUp()
{
    m_setUp = true;
    m_program = m_device.createProgram(kCopyVertex, -1, m_copyFragment, -1, kProgramModePragma);
    if (m_program == 0) {
        Foundation::logWarning("AntiAliasFilter(0) : %s", m_device.logText.c_str());
        return;
    }
    m_device.useProgram(m_program);
    m_device.setSampler(m_device.samplerIndex(m_program, "mainColor"), 0);
    m_halfPixel = m_device.uniformLocation(m_program, "halfPixel");
    m_colour = m_device.createTexture(kTexture2D, kInitialSize, kInitialSize, PixelFormats::RGBA8,
                                      TextureFlags::Linear);
    m_target = m_device.createRenderTarget(m_colour, 0, 1);
}

void AntiAliasFilter::prepare(const Platform::Camera&, const Compositing::RenderOptions& options, RenderList&,
                              const FrameParameters&)
{
    if (options.antiAliasing && !m_setUp)
        setUp();
    // Without the copy program nothing would show the double-size frame: stay off, and leave
    // the surface at its own size.
    m_enabled = options.antiAliasing && m_program != 0 && m_target != 0;
    if (!m_enabled) {
        m_device.setFlags(m_device.flags() & ~1u);
        return;
    }
    m_device.setFlags(m_device.flags() | 1u);
    m_width = m_renderer.surfaceWidth();
    m_height = m_renderer.surfaceHeight();
    m_device.resizeRenderTarget(m_target, m_width, m_height);
}

void AntiAliasFilter::apply(TextureId colour, TextureId, RenderTargetId destination, uint32_t&)
{
    // The destination is shown at the surface's own size.
    m_device.setFlags(m_device.flags() & ~1u);
    m_prep.bindTarget(destination);
    m_prep.setFullscreenState();
    m_prep.bindTriangle();
    glDisable(GL_BLEND);
    m_device.useProgram(m_program);
    const float halfPixel[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    ShaderProgram::setVec4(m_device, m_halfPixel, halfPixel);
    ShaderProgram::bindTexture(m_device, 0, colour);
    // The copy is the destination's only content, alpha included (the scene was cleared into the
    // target, not into the destination); the passes after it write colour only, as before.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    m_prep.drawTriangle();
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
}

} // namespace OGL20
} // namespace Render
