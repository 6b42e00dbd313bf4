// The build banner filter: its font texture, the layout of the text and the two draws.
#include "Render/OpenGL2.0/FullscreenFilters/ProfileFilter.h"

#include "Orvex/EngineServices.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "Render/OpenGL2.0/ShaderProgram.h"
#include "Render/RenderOptions.h"

#include <GLES2/gl2.h>

#ifndef GRIDAL_BUILD_BRANCH
// Used when the build does not define the macro; a replacement must also be a string literal,
// because bannerText joins it to its neighbours by literal concatenation.
#define GRIDAL_BUILD_BRANCH "unknown"
#endif

namespace Render {
namespace OGL20 {

// Generated at build time (see cmake/banner-font.cpp).
extern const uint8_t kBannerFont[16384];

namespace {

// The offset is added to all four components, so its z and w must be 0 to leave the depth at 0 and
// w at 1. It lets one vertex buffer be drawn twice, as shadow and as text.
const char* const kVertex = R"(attribute vec2 vertPos;
attribute vec2 texCoords;
uniform vec4 textOffset;
varying vec2 vTexCoord;
void main()
{
    vTexCoord = texCoords;
    gl_Position = vec4(vertPos, 0.0, 1.0) + textOffset;
}
)";

// Font texels hold the same value in all four channels, so the product is either the full colour
// with its alpha or zero everywhere, which suits the premultiplied blending set in apply.
const char* const kFragment = R"(uniform sampler2D font;
uniform vec4 textColour;
varying vec2 vTexCoord;
void main()
{
    gl_FragColor = texture2D(font, vTexCoord) * textColour;
}
)";

// Four corners of x, y, u and v; each vertex is thus 16 bytes, the stride set in apply.
constexpr int kFloatsPerQuad = 16;
const float kShadowColour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
const float kTextColour[4] = {1.0f, 1.0f, 1.0f, 1.0f};

} // namespace

// Creates no device objects; setUp does that at the first frame that shows the banner. The
// fragment pointer is kept, not copied, so a caller's text must stay alive until then.
ProfileFilter::ProfileFilter(IDevice& device, Renderer& renderer, PrepFilter&, const char* fragment)
    : m_device(device), m_renderer(renderer), m_fragment(fragment ? fragment : kFragment)
{
}

// A handle of 0 means the object was never created, as when the banner was never shown or its
// program failed to build.
ProfileFilter::~ProfileFilter()
{
    if (m_program != 0)
        m_device.deleteProgram(m_program);
    if (m_font != 0)
        m_device.destroyTexture(m_font);
    for (BufferId buffer : {m_vertices, m_indices}) {
        if (buffer != 0)
            m_device.destroyBuffer(buffer);
    }
}

std::string ProfileFilter::bannerText()
{
    return "Version : " + std::to_string(Orvex::engineServices().revision()) + "\nBranch  : " GRIDAL_BUILD_BRANCH
           "\nDate    : " __DATE__;
}

void ProfileFilter::layOut(const std::string& text, float cellWidth, float cellHeight, std::vector<float>& quads)
{
    quads.clear();
    // Clip space starts at -1, so the margin is one cell: at 800 pixels wide a cell is 0.02 and
    // text begins at -0.98.
    const float left = cellWidth - 1.0f;
    float x = left;
    // This is the bottom edge of the first line, whose top lies four cells (32 pixels) below the
    // surface's top edge.
    float y = 1.0f - 5.0f * cellHeight;
    for (const char character : text) {
        if (character == ' ') {
            x += cellWidth;
            continue;
        }
        if (character == '\n') {
            y -= cellHeight;
            x = left;
            continue;
        }
        // The vertex and index buffers are sized for kCapacity quads. Characters past the limit
        // still move the pen but add no quad.
        if (quads.size() / kFloatsPerQuad < static_cast<size_t>(kCapacity)) {
            // Each byte addresses its own cell of the 256 (bytes above 127 are blank cells).
            const float c = static_cast<float>(static_cast<unsigned char>(character));
            // The font is a column of 256 glyphs, and v grows downwards through it. 'A' (65) spans
            // v from 65/256 at its top to 66/256 at its bottom, so the lower corners take the
            // larger v.
            const float lower = (c + 1.0f) / 256.0f;
            const float upper = c / 256.0f;
            const float right = x + cellWidth;
            const float top = y + cellHeight;
            const float quad[kFloatsPerQuad] = {x,     y,   0.0f, lower, right, y,   1.0f, lower,
                                                right, top, 1.0f, upper, x,     top, 0.0f, upper};
            quads.insert(quads.end(), quad, quad + kFloatsPerQuad);
        }
        x += cellWidth;
    }
}

void ProfileFilter::setUp()
{
    // Set before the build, so a program that fails to build is not tried again every frame.
    m_setUp = true;
    m_program = ShaderProgram::build(m_device, kVertex, m_fragment, "ProfileFilter %s");
    if (m_program == 0)
        return;
    m_device.useProgram(m_program);
    m_device.setSampler(m_device.samplerIndex(m_program, "font"), 0);
    m_textColour = m_device.uniformLocation(m_program, "textColour");
    m_textOffset = m_device.uniformLocation(m_program, "textOffset");

    // Each font byte is one texel of the 8 x 2048 texture, widened to four equal channels of 0 or
    // 255. Alpha must follow colour, or the background of a glyph would cover the scene.
    std::vector<uint8_t> texels(sizeof kBannerFont * 4);
    for (size_t i = 0; i < sizeof kBannerFont; ++i) {
        const uint8_t value = kBannerFont[i] != 0 ? 255 : 0;
        for (size_t c = 0; c < 4; ++c)
            texels[i * 4 + c] = value;
    }
    m_font = m_device.createTexture(kTexture2D, 8, 2048, PixelFormats::RGBA8, 0);
    m_device.uploadTexture(m_font, 0, texels.data(), 1);

    VertexAttribute layout[2] = {vertexAttribute("vertPos", 1, 2, 0), vertexAttribute("texCoords", 2, 2, 8)};
    m_layout = m_device.registerVertexLayout(2, layout);
    m_vertices = m_device.createVertexBuffer(kCapacity * 4 * 16, nullptr, true);
    std::vector<uint16_t> indices;
    indices.reserve(static_cast<size_t>(kCapacity) * 6);
    // Each quad becomes two triangles sharing the corner 0 to 2 diagonal: quad 1 gives 4, 5, 6, 4,
    // 6, 7. The highest index is 4 * 8191 + 3 = 32767, so 16 bits are enough at this capacity.
    for (int i = 0; i < kCapacity; ++i) {
        for (int corner : {0, 1, 2, 0, 2, 3})
            indices.push_back(static_cast<uint16_t>(4 * i + corner));
    }
    m_indices = m_device.createIndexBuffer(static_cast<int32_t>(indices.size() * 2), indices.data(), false);
}

void ProfileFilter::prepare(const Platform::Camera&, const Compositing::RenderOptions& options, RenderList&,
                            const FrameParameters&)
{
    if (options.showSdkVersion && !m_setUp)
        setUp();
    // Without a program the filter reports itself disabled, even while the option is on.
    m_enabled = options.showSdkVersion && m_program != 0;
    // 8 x 8 pixels of the surface a glyph.
    const float halfWidth = 0.5f * static_cast<float>(m_renderer.surfaceWidth());
    const float halfHeight = 0.5f * static_cast<float>(m_renderer.surfaceHeight());
    // Clip space is two units wide, hence the half size: 8 / 400 = 0.02 for 800 pixels. An empty
    // surface gets 0 instead of a division by zero.
    m_cellWidth = halfWidth > 0.0f ? 8.0f / halfWidth : 0.0f;
    m_cellHeight = halfHeight > 0.0f ? 8.0f / halfHeight : 0.0f;
}

void ProfileFilter::apply(TextureId, TextureId, RenderTargetId, uint32_t&)
{
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_BLEND);
    // Premultiplied blending: a lit texel replaces the pixel, and an empty one leaves it
    // unchanged.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    // The alpha already in the framebuffer is kept.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);

    m_device.useProgram(m_program);
    ShaderProgram::bindTexture(m_device, 0, m_font);
    // Laid out again at each draw, because the cell size follows the surface size; m_quads is
    // reused between draws.
    layOut(bannerText(), m_cellWidth, m_cellHeight, m_quads);
    const int32_t quadCount = static_cast<int32_t>(m_quads.size() / kFloatsPerQuad);
    if (quadCount > 0) {
        m_device.updateBuffer(m_vertices, 0, static_cast<int32_t>(m_quads.size() * sizeof(float)), m_quads.data());
        m_device.indexBuffer = m_indices;
        m_device.indexType = 1;
        // The device's fields are written directly here, so the matching dirty bits must be set
        // along with them.
        m_device.dirty |= kDirtyIndexBuffer;
        m_device.streams[0].buffer = m_vertices;
        m_device.streams[0].offset = 0;
        m_device.streams[0].stride = 16;
        m_device.currentLayout = m_layout;
        m_device.dirty |= kDirtyVertexStreams;
        // An eighth of an 8-pixel cell is one pixel; negative y moves the shadow down.
        const float shadowOffset[4] = {m_cellWidth * 0.125f, -m_cellHeight * 0.125f, 0.0f, 0.0f};
        const float noOffset[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        ShaderProgram::setVec4(m_device, m_textColour, kShadowColour);
        ShaderProgram::setVec4(m_device, m_textOffset, shadowOffset);
        m_device.drawElements(GL_TRIANGLES, 0, quadCount * 6);
        // The depth test is off, so draw order decides: the white text must follow the shadow to
        // lie on top of it.
        ShaderProgram::setVec4(m_device, m_textColour, kTextColour);
        ShaderProgram::setVec4(m_device, m_textOffset, noOffset);
        m_device.drawElements(GL_TRIANGLES, 0, quadCount * 6);
    }
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_BLEND);
}

} // namespace OGL20
} // namespace Render
