// The video background filter: the host's planes, checked and sampled through the device's
// plane textures, converted from YUV.
#include "Render/OpenGL2.0/FullscreenFilters/VideoFilter.h"

#include "Foundation/Log.h"
#include "Render/OpenGL2.0/FullscreenFilters/PrepFilter.h"
#include "Render/OpenGL2.0/ShaderProgram.h"
#include "Render/RenderOptions.h"

#include <GLES2/gl2.h>

namespace Render {
namespace OGL20 {

namespace {

// The frame is flipped vertically: the host's first row is shown at the top.
const char* const kVertex = R"(attribute vec4 vertPos;
varying highp vec2 vTexCoord;
void main()
{
    vTexCoord = vec2(vertPos.x, 1.0 - vertPos.y);
    gl_Position = vec4(vertPos.xy * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char* const kFragment = R"(uniform sampler2D SamplerY;
uniform sampler2D SamplerUV;
varying highp vec2 vTexCoord;
void main()
{
    mediump vec3 yuv;
    lowp vec3 rgb;
    yuv.x = texture2D(SamplerY, vTexCoord).r;
    yuv.yz = texture2D(SamplerUV, vTexCoord).ra - vec2(0.5, 0.5);
    rgb = mat3(1.0, 1.0, 1.0, 0.0, -0.18732, 1.8556, 1.57481, -0.46813, 0.0) * yuv;
    gl_FragColor = vec4(rgb, 1.0);
}
)";

constexpr int32_t kPlaneSize = 4;

// A host texture name of this context, or 0.
uint32_t hostTexture(int32_t name)
{
    return name > 0 && glIsTexture(static_cast<GLuint>(name)) == GL_TRUE ? static_cast<uint32_t>(name) : 0;
}

} // namespace

VideoFilter::VideoFilter(IDevice& device, Renderer&, PrepFilter& prep, const char* fragment)
    : m_device(device), m_prep(prep), m_fragment(fragment ? fragment : kFragment)
{
}

VideoFilter::~VideoFilter()
{
    if (m_program != 0)
        m_device.deleteProgram(m_program);
    // Each plane gets its own name back before it is destroyed: the host's textures stay.
    for (int i = 0; i < 2; ++i) {
        if (m_planes[i] == 0)
            continue;
        m_device.setTextureHandle(m_planes[i], m_ownNames[i]);
        m_device.destroyTexture(m_planes[i]);
    }
}

void VideoFilter::setUp()
{
    m_setUp = true;
    m_program = ShaderProgram::build(m_device, kVertex, m_fragment, "VideoFilter %s");
    if (m_program == 0)
        return;
    m_device.useProgram(m_program);
    m_device.setSampler(m_device.samplerIndex(m_program, "SamplerY"), 0);
    m_device.setSampler(m_device.samplerIndex(m_program, "SamplerUV"), 1);
    for (int i = 0; i < 2; ++i) {
        m_planes[i] = m_device.createTexture(kTexture2D, kPlaneSize, kPlaneSize, PixelFormats::RGBA8, 0);
        m_ownNames[i] = m_device.textureHandle(m_planes[i]);
    }
}

void VideoFilter::prepare(const Platform::Camera&, const Compositing::RenderOptions& options, RenderList&,
                          const FrameParameters&)
{
    m_enabled = false;
    if (options.lumaTexture == 0 || options.chromaTexture == 0)
        return;
    // Names come from commands: only textures that exist in this context are sampled, so a stray
    // number neither samples an incomplete texture nor makes a texture in the host's context.
    m_luma = hostTexture(options.lumaTexture);
    m_chroma = hostTexture(options.chromaTexture);
    if (m_luma == 0 || m_chroma == 0) {
        const std::pair<int32_t, int32_t> names(options.lumaTexture, options.chromaTexture);
        if (names != m_refused)
            Foundation::logWarning("VideoFilter : luma %d or chroma %d is not a texture of this context",
                                   options.lumaTexture, options.chromaTexture);
        m_refused = names;
        return;
    }
    m_refused = {0, 0};
    if (!m_setUp)
        setUp();
    m_enabled = m_program != 0;
}

void VideoFilter::apply(TextureId, TextureId, RenderTargetId destination, uint32_t&)
{
    // Over the destination's whole size (a double-size target too).
    m_prep.bindTarget(destination);
    m_prep.setFullscreenState();
    m_prep.setBlendState(BlendModes::None);
    m_prep.bindTriangle();
    m_device.useProgram(m_program);
    m_device.setTextureHandle(m_planes[0], m_luma);
    m_device.setTextureHandle(m_planes[1], m_chroma);
    // The device applies a sampler override only when it differs from the texture's last one:
    // new host names get linear filtering and clamping through a different one first.
    const bool renamed = m_luma != m_sampled[0] || m_chroma != m_sampled[1];
    for (int pass = renamed ? 0 : 1; pass < 2; ++pass) {
        for (int unit = 0; unit < 2; ++unit) {
            m_device.textureUnits[unit].texture = m_planes[unit];
            m_device.textureUnits[unit].sampler = pass == 0 ? 2 : 0;
        }
        m_device.dirty |= kDirtyTextureUnits;
        if (pass == 0)
            m_device.bind(static_cast<int32_t>(kDirtyTextureUnits));
    }
    m_sampled[0] = m_luma;
    m_sampled[1] = m_chroma;
    m_prep.drawTriangle();
}

} // namespace OGL20
} // namespace Render
