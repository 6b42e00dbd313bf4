// The shared prep filter: scene target, blurred half-size copy, depth pre-pass and the
// helpers every full-screen filter draws with.
#include "Render/OpenGL2.0/FullscreenFilters/PrepFilter.h"

#include "Render/OpenGL2.0/BlendState.h"
#include "Render/RenderOptions.h"
#include "Foundation/Log.h"
#include "Platform/Camera.h"
#include "Render/OpenGL2.0/Device.h"
#include "Render/OpenGL2.0/Renderer.h"

#include <GLES2/gl2.h>
#include <string>
#include <vector>

namespace Render {
namespace OGL20 {

namespace {

// Owns what full-screen filters share: a scene target, two half-size blur targets, a white
// texture, a depth target made on demand and one triangle covering the screen. prepare decides
// from the options whether the filter and its blur are wanted and sizes the targets, and apply
// then runs the blur. Other filters draw by calling bindTarget, setFullscreenState and
// bindTriangle, choosing a program, then calling drawTriangle. renderDepth draws the depth
// pre-pass, and depthReader supplies the shader code that matches how that depth is stored.
const char* const kBlendPrototype = "void Render::OGL20::PrepFilter::setBlendState(BlendModes::List)";

// Texture coordinates run from 0 to 1 across the screen; the triangle (0,0) (0,2) (2,0)
// covers the clip square.
const char* const kBlurVertex = R"(attribute vec4 vertPos;
uniform vec4 texOffset;
varying vec2 vTexCoord0;
varying vec2 vTexCoord1;
varying vec2 vTexCoord2;
varying vec2 vTexCoord3;
void main()
{
    vTexCoord0 = vertPos.xy + texOffset.xy * vec2(1.0, 1.0);
    vTexCoord1 = vertPos.xy + texOffset.xy * vec2(1.0, -1.0);
    vTexCoord2 = vertPos.xy + texOffset.xy * vec2(-1.0, -1.0);
    vTexCoord3 = vertPos.xy + texOffset.xy * vec2(-1.0, 1.0);
    gl_Position = vec4(vertPos.x * 2.0 - 1.0, vertPos.y * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The four weights of 0.25 add up to 1, so an evenly coloured area keeps its brightness through
// any number of passes.
const char* const kBlurFragment = R"(uniform sampler2D screenTex;
varying vec2 vTexCoord0;
varying vec2 vTexCoord1;
varying vec2 vTexCoord2;
varying vec2 vTexCoord3;
void main()
{
    gl_FragColor = 0.25 * (texture2D(screenTex, vTexCoord0) + texture2D(screenTex, vTexCoord1) +
                           texture2D(screenTex, vTexCoord2) + texture2D(screenTex, vTexCoord3));
}
)";

// The corner position doubles as the texture coordinate: clip point (-1,-1) reads (0,0) and (1,1)
// reads (1,1).
const char* const kFullscreenVertex = R"(attribute vec4 vertPos;
varying vec2 vTexCoord;
void main()
{
    vTexCoord = vertPos.xy;
    gl_Position = vec4(vertPos.x * 2.0 - 1.0, vertPos.y * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Three corners of x, y, z. The shaders map them to (-1,-1), (-1,3) and (3,-1); the long edge
// passes through (1,1), so the whole clip square is covered without the inner seam that two
// triangles would have.
const float kTriangle[9] = {0.0f, 0.0f, 0.0f, 0.0f, 2.0f, 0.0f, 2.0f, 0.0f, 0.0f};

} // namespace

PrepFilter::PrepFilter(IDevice& device, Renderer& renderer) : m_device(device), m_renderer(renderer)
{
    m_intel = Device::vendor().find("Intel") != std::string::npos;

    // Describes three components per corner from offset 0, matching kTriangle and the 12-byte
    // stride in bindTriangle.
    VertexAttribute position;
    position.name = "vertPos";
    position.type = 1;
    position.stream = 0;
    position.components = 3;
    position.offset = 0;
    m_triangleLayout = m_device.registerVertexLayout(1, &position);
    m_triangleBuffer = m_device.createVertexBuffer(sizeof(kTriangle), kTriangle, false);

    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    m_viewport[0] = 0;
    m_viewport[2] = viewport[2] - viewport[0];
    m_viewport[3] = viewport[3] - viewport[1];

    // This one choice fixes which texture renderDepth fills, how it is cleared and which reader
    // depthReader returns, so they must agree on it.
    m_depthPacked = !IDevice::supportsDepthTextures;

    // The 256x256 size is provisional; prepare resizes the targets before a blur. Linear filtering
    // matters because the blur samples between texels.
    m_textureA = m_device.createTexture(kTexture2D, 256, 256, PixelFormats::RGBA8, TextureFlags::Linear);
    m_textureB = m_device.createTexture(kTexture2D, 256, 256, PixelFormats::RGBA8, TextureFlags::Linear);
    m_targetA = m_device.createRenderTarget(m_textureA, 0, 0);
    m_targetB = m_device.createRenderTarget(m_textureB, 0, 0);

    m_sceneColour = m_device.createTexture(kTexture2D, 256, 256, PixelFormats::RGBA8, TextureFlags::Linear);
    if (IDevice::supportsDepthTextures)
        m_sceneDepth = m_device.createTexture(kTexture2D, 256, 256, PixelFormats::Depth24Stencil8, 0);
    m_sceneTarget = m_device.createRenderTarget(m_sceneColour, m_sceneDepth, m_sceneDepth == 0 ? 1u : 0u);

    m_whiteTexture = m_device.createTexture(kTexture2D, 16, 16, PixelFormats::RGBA8, 0);
    // 16 x 16 texels of 4 bytes, 1024 bytes of 255, give opaque white.
    const std::vector<uint8_t> white(16 * 16 * 4, 255);
    m_device.uploadTexture(m_whiteTexture, 0, white.data(), 1);
}

// Returns 0 on every call after a failed build. The first successful call also leaves the program
// in use, so callers select their own program afterwards.
ProgramId PrepFilter::blurProgram()
{
    // Built at the first frame that blurs, not with the renderer: most views never blur, and
    // the compile would hold up every start. One try, so a failure warns once.
    if (m_blurProgramTried)
        return m_blurProgram;
    m_blurProgramTried = true;
    m_blurProgram = m_device.createProgram(kBlurVertex, -1, kBlurFragment, -1, kProgramModePrelude);
    if (m_blurProgram == 0) {
        Foundation::logWarning("%s", m_device.logText.c_str());
        return 0;
    }
    m_device.useProgram(m_blurProgram);
    m_device.setSampler(m_device.samplerIndex(m_blurProgram, "screenTex"), 0);
    m_texOffset = m_device.uniformLocation(m_blurProgram, "texOffset");
    return m_blurProgram;
}

PrepFilter::~PrepFilter()
{
    if (m_blurProgram != 0)
        m_device.deleteProgram(m_blurProgram);
    // Targets go before the textures attached to them. Ids may be 0 here, since the depth target
    // is made on demand and some textures exist only on some drivers.
    for (RenderTargetId target : {m_sceneTarget, m_targetA, m_targetB, m_depthTarget}) {
        if (target != 0)
            m_device.destroyRenderTarget(target);
    }
    for (TextureId texture :
         {m_sceneColour, m_sceneDepth, m_textureA, m_textureB, m_whiteTexture, m_depthColour, m_depthDepth}) {
        if (texture != 0)
            m_device.destroyTexture(texture);
    }
    if (m_triangleBuffer != 0)
        m_device.destroyBuffer(m_triangleBuffer);
}

// The blur options are tested before blurProgram, so the shader is compiled only once an option
// asks for it.
void PrepFilter::prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList&,
                         const FrameParameters&)
{
    m_viewport[0] = camera.viewportX;
    m_viewport[1] = camera.viewportY;
    m_viewport[2] = m_renderer.surfaceWidth();
    m_viewport[3] = m_renderer.surfaceHeight();

    // Without its program (it failed to build) there is no blur to copy.
    m_blurWanted = (options.bloomFilter || options.depthOfFieldFilter || options.blurAmount != 0.0f ||
                    options.godrayFilter) &&
                   blurProgram() != 0;
    // Wider than the blur test: fog or edge enhancement needs the scene target without any blur.
    // If the blur program failed, depth of field alone leaves the filter off, while bloom still
    // keeps it on.
    m_enabled = m_blurWanted || options.bloomFilter || options.ambientOcclusion || options.edgeEnhance ||
                options.shadowMapping || options.volumetricClouds || options.fog;
    if (!m_enabled)
        return;
    m_device.resizeRenderTarget(m_sceneTarget, m_viewport[2], m_viewport[3]);
    if (m_blurWanted) {
        // Integer halves, so a surface 1281 wide gives targets 640 wide.
        m_device.resizeRenderTarget(m_targetA, m_viewport[2] / 2, m_viewport[3] / 2);
        m_device.resizeRenderTarget(m_targetB, m_viewport[2] / 2, m_viewport[3] / 2);
    }
}

void PrepFilter::apply(TextureId colour, TextureId, RenderTargetId, uint32_t&)
{
    setFullscreenState();
    bindTriangle();
    glDisable(GL_BLEND);
    // With two passes the finished blur lands in m_textureB.
    if (m_blurWanted)
        blurPasses(colour, m_targetA, m_targetB, m_textureA, m_textureB, 2);
}

const char* PrepFilter::blurVertexSource() { return kBlurVertex; }

const char* PrepFilter::fullscreenVertexSource() { return kFullscreenVertex; }

std::string PrepFilter::depthReader() const
{
    // Samplers default to low precision: depth read through one loses units of distance. The
    // statement also covers the depth sampler the program declares after this reader.
    const std::string prelude = "precision highp sampler2D;\n";
    // The white clear decodes a little past 1: the far end, where a depth texture holds 1.
    if (m_depthPacked)
        return prelude + "highp float readDepth(sampler2D depth, vec2 at)\n{\n"
                         "    return min(dot(texture2D(depth, at), vec4(1.0, 1.0 / 255.0, 1.0 / 65025.0, 1.0 / "
                         "16581375.0)), 1.0) * 2.0 - 1.0;\n}\n";
    return prelude + "highp float readDepth(sampler2D depth, vec2 at)\n{\n"
                     "    return texture2D(depth, at).r * 2.0 - 1.0;\n}\n";
}

// Writes the device's stream state directly, so the dirty flag is what makes the next draw pick it
// up. The stride is three 4-byte floats.
void PrepFilter::bindTriangle()
{
    m_device.streams[0].buffer = m_triangleBuffer;
    m_device.streams[0].offset = 0;
    m_device.streams[0].stride = 12;
    m_device.currentLayout = m_triangleLayout;
    m_device.dirty |= kDirtyVertexStreams;
}

// Expects bindTriangle and a program to have been set up by the caller.
void PrepFilter::drawTriangle()
{
    m_device.drawArrays(GL_TRIANGLES, 0, 3);
}

void PrepFilter::setBlendState(BlendModes::List mode)
{
    applyBlendMode(mode, kBlendPrototype);
}

// Sets the GL viewport and scissor along with the target. Real targets start at (0,0), while
// target 0 uses the origin stored by prepare, since the view may not begin at the window's corner.
void PrepFilter::bindTarget(RenderTargetId target)
{
    m_device.bindRenderTarget(target);
    if (target != 0) {
        const int32_t width = m_device.renderTargetWidth(target);
        const int32_t height = m_device.renderTargetHeight(target);
        glViewport(0, 0, width, height);
        m_device.setScissor(0, 0, width, height);
    } else {
        const int32_t width = m_renderer.surfaceWidth();
        const int32_t height = m_renderer.surfaceHeight();
        glViewport(m_viewport[0], m_viewport[1], width, height);
        m_device.setScissor(m_viewport[0], m_viewport[1], width, height);
    }
}

void PrepFilter::setFullscreenState()
{
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    // Depth writes stay off after the full-screen draw, so later code must turn them on before
    // clearing or drawing depth.
    glDepthMask(GL_FALSE);
}

// Draws the texture into the bound target, sampling offset texels away along each diagonal. The
// blur program and the triangle must already be set.
void PrepFilter::drawBlur(TextureId texture, float offset)
{
    const float width = static_cast<float>(m_device.textureWidth(texture));
    const float height = static_cast<float>(m_device.textureHeight(texture));
    // Turns texels into texture coordinates: 0.5 on a width of 512 is about 0.00098. A texture
    // without size gets 0 rather than a division by zero. The shader uses only the first two
    // values.
    const float texOffset[4] = {width > 0.0f ? offset / width : 0.0f, height > 0.0f ? offset / height : 0.0f, width,
                                height};
    if (m_texOffset >= 0)
        m_device.setUniform(m_texOffset, UniformTypes::Vec4, texOffset, 1);
    m_device.textureUnits[0].texture = texture;
    m_device.textureUnits[0].sampler = -1;
    m_device.dirty |= kDirtyTextureUnits;
    drawTriangle();
}

// Copies source into Q, then bounces between P and Q count times with a growing offset. Returns 0
// if the result is in P and 1 if it is in Q. With count 2: source to Q at 0.5, Q to P at 0.5, P to
// Q at 1.5, result 1. The caller must have bound the triangle.
int PrepFilter::blurPasses(TextureId source, RenderTargetId targetP, RenderTargetId targetQ, TextureId textureP,
                           TextureId textureQ, int count)
{
    const ProgramId program = blurProgram();
    m_device.useProgram(program);
    bindTarget(targetQ);
    m_device.clear(kClearColor, nullptr, 1.0f, 0, 0, 0, 0, 0);
    // A draw without a program is undefined: the blur stays cleared.
    if (program == 0)
        return 1;
    // When the source is twice the target's size, half a texel each way hits the centres of the
    // four source texels under a target pixel, so this pass averages that 2x2 block.
    drawBlur(source, 0.5f);
    for (int i = 0; i < count; ++i) {
        // A texture must not be read while it is being drawn to, so the target and the texture
        // read are opposite members of the pair in each pass.
        bindTarget((i & 1) == 0 ? targetP : targetQ);
        drawBlur((i & 1) == 0 ? textureQ : textureP, static_cast<float>(i) + 0.5f);
    }
    return (count & 1) ? 0 : 1;
}

TextureId PrepFilter::depthTexture() const
{
    return m_depthPacked ? m_depthColour : m_depthDepth;
}

// Draws the list's depth pass unless the flag says it is done, in which case the existing texture
// is returned and the camera and list are ignored. The target is created on first use, and the
// function leaves it bound.
TextureId PrepFilter::renderDepth(const Platform::Camera& camera, RenderList& list)
{
    if (m_depthRendered)
        return depthTexture();
    m_depthRendered = true;

    const int32_t width = m_renderer.surfaceWidth();
    const int32_t height = m_renderer.surfaceHeight();
    if (!m_depthTargetCreated) {
        m_depthTargetCreated = true;
        if (m_depthPacked) {
            m_depthColour = m_device.createTexture(kTexture2D, width, height, PixelFormats::RGBA8, 0);
        } else {
            m_depthDepth = m_device.createTexture(kTexture2D, width, height, PixelFormats::Depth24Stencil8, 0);
            // Some drivers refuse framebuffers without a colour attachment.
            if (m_intel)
                m_depthColour = m_device.createTexture(kTexture2D, width, height, PixelFormats::RGBA8, 0);
        }
        m_depthTarget = m_device.createRenderTarget(m_depthColour, m_depthDepth, m_depthDepth == 0 ? 1u : 0u);
    }

    // Packed depth lives in the colour channels, so colour must be writable and cleared as well;
    // otherwise only depth and stencil are written.
    uint32_t clearMask = 0;
    if (m_depthPacked) {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        m_device.setProgramVariant(1);
        clearMask = kClearColor | kClearDepth | kClearStencil;
    } else {
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        m_device.setProgramVariant(0);
        clearMask = kClearDepth | kClearStencil;
    }
    // The target is created once, so a later change of surface size is caught here. It must
    // precede bindTarget, which reads the size for the viewport.
    m_device.resizeRenderTarget(m_depthTarget, width, height);
    bindTarget(m_depthTarget);

    // Set before the clear, because GL clears obey the write masks and the scissor test.
    glDepthMask(GL_TRUE);
    glStencilMask(255);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);

    // White is what the packed reader decodes as the far end, so pixels nothing covers read as
    // farthest.
    static const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    m_device.clear(clearMask, kWhite, 1.0f, 0, 0, 0, 0, 0);
    m_renderer.drawPass(camera, list, Renderer::kPassDepth);
    // Back to the ordinary variant, or later scene draws would still use the packed-depth one.
    m_device.setProgramVariant(0);
    // Colour writes back on, or whatever draws next would draw nothing.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    return depthTexture();
}

} // namespace OGL20
} // namespace Render
