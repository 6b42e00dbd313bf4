// The layered draw filter: two split draws of the render list and their depth-aware mix.
#include "Render/OpenGL2.0/FullscreenFilters/LayeredDrawFilter.h"

#include "Render/RenderOptions.h"
#include "Render/Renderable.h"
#include "Render/OpenGL2.0/Device.h"
#include "Render/OpenGL2.0/FullscreenFilters/DrawViewport.h"
#include "Render/OpenGL2.0/FullscreenFilters/PrepFilter.h"
#include "Render/OpenGL2.0/Renderer.h"

#include <GLES2/gl2.h>
#include <cstdio>
#include <string>

namespace Render {
namespace OGL20 {

namespace {

// Mixes two separately drawn halves of one render list into the destination. prepare must run
// first: it keeps the camera, a pointer to the list and the settings. apply then splits the list,
// draws depth and then colour for each half, and blends the four textures with one triangle. Index
// 0 means the transparent layers and index 1 the rest, in the lists and in both target arrays.
// Colour targets are dropped when the viewport or a format changes and rebuilt by the next apply,
// while depth targets are kept and resized on each use.
const char* const kLayerVertex = R"(attribute vec2 vertPos;
varying vec2 vTexCoord;
void main()
{
    vTexCoord = vertPos;
    gl_Position = vec4(vertPos.x * 2.0 - 1.0, vertPos.y * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The transparent layers are the base; where another layer is nearer it covers them, where
// a transparent layer is nearer it is mixed over the other layer by blendValue.
const char* const kLayerFragment = R"(uniform sampler2D baseColor;
uniform sampler2D baseDepth;
uniform sampler2D layerColor0;
uniform sampler2D layerDepth0;
uniform float blendValue;
varying vec2 vTexCoord;
vec4 lerp(vec4 a, vec4 b, float r)
{
    return a * (1.0 - r) + b * r;
}
void main()
{
    vec4 c = texture2D(baseColor, vTexCoord);
    float d = texture2D(baseDepth, vTexCoord).x;
    vec4 c0 = texture2D(layerColor0, vTexCoord);
    float d0 = texture2D(layerDepth0, vTexCoord).x;
    if (d0 <= d)
        gl_FragColor = vec4(lerp(c, c0, c0.w).rgb, c0.w);
    else if (d0 < 1.0)
        gl_FragColor = vec4(lerp(c0, c, blendValue * c0.w).rgb, c.a);
    else
        gl_FragColor = c;
}
)";

// Copies the items whose membership in the set equals inSet, keeping their order. With layers {3}
// and items on layers 1, 3, 3, true gives two items and false gives one, so the two calls in apply
// together hold each item once.
RenderList splitList(const RenderList& list, const std::set<int32_t>& layers, bool inSet)
{
    RenderList result;
    for (const RenderItem& item : list.items) {
        const bool member = layers.count(static_cast<int32_t>(item.layerId)) != 0;
        if (member != inSet)
            continue;
        result.items.push_back(item);
        // Both masks are rebuilt from the kept items alone, so a half does not claim passes that
        // only the other half has. An item without a renderable still adds its flags.
        result.itemFlags |= item.flags;
        if (item.renderable)
            result.passMask |= item.renderable->passMask;
    }
    return result;
}

} // namespace

LayeredDrawFilter::LayeredDrawFilter(IDevice& device, Renderer& renderer, PrepFilter& prep)
    : m_device(device), m_renderer(renderer), m_prep(prep)
{
    // Only the depth targets consult this, when apply creates them; the colour targets have a
    // colour texture on every driver.
    if (Device::vendor().find("Intel") != std::string::npos) {
        std::printf("LayeredDraw: Using Intel driver framebuffer workaround.\n");
        std::fflush(stdout);
        m_intel = true;
    }
}

LayeredDrawFilter::~LayeredDrawFilter()
{
    for (Target& target : m_colourTargets)
        destroy(target);
    for (Target& target : m_depthTargets)
        destroy(target);
    if (m_program != 0)
        m_device.deleteProgram(m_program);
}

// Releases the render target before the textures attached to it, skipping ids that were never
// made. The reset to zeros makes a second call harmless and tells apply to create the target
// again.
void LayeredDrawFilter::destroy(Target& target)
{
    if (target.target != 0)
        m_device.destroyRenderTarget(target.target);
    if (target.colour != 0)
        m_device.destroyTexture(target.colour);
    if (target.depth != 0)
        m_device.destroyTexture(target.depth);
    target = Target();
}

// Leaves the depth targets alone: their format is fixed and apply resizes them before drawing.
void LayeredDrawFilter::destroyColourTargets()
{
    for (Target& target : m_colourTargets)
        destroy(target);
}

// Binds the shader's samplers to units 0 to 3, the order in which apply fills them. If the build
// fails, m_program stays 0 and the blend location stays -1, and apply skips the steps that need
// them.
void LayeredDrawFilter::createProgram()
{
    m_program = m_device.createProgram(kLayerVertex, -1, kLayerFragment, -1, kProgramModePrelude);
    if (m_program == 0)
        return;
    // Uniforms are written to the program in use, so this must come before the sampler calls.
    m_device.useProgram(m_program);
    m_device.setSampler(m_device.samplerIndex(m_program, "baseColor"), 0);
    m_device.setSampler(m_device.samplerIndex(m_program, "baseDepth"), 1);
    char colourName[32];
    char depthName[32];
    // Gives "layerColor0" and "layerDepth0", which must match the names declared in the fragment
    // shader.
    std::snprintf(colourName, sizeof colourName, "layerColor%d", 0);
    std::snprintf(depthName, sizeof depthName, "layerDepth%d", 0);
    const int32_t layerColour = m_device.uniformLocation(m_program, colourName);
    const int32_t layerDepth = m_device.uniformLocation(m_program, depthName);
    if (layerColour >= 0 && layerDepth >= 0) {
        m_device.setSampler(layerColour, 2);
        m_device.setSampler(layerDepth, 3);
    }
    m_blendValueLocation = m_device.uniformLocation(m_program, "blendValue");
}

void LayeredDrawFilter::prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options,
                                RenderList& list, const FrameParameters& parameters)
{
    m_camera = camera;
    // Only the pointer is kept, so the list must stay alive and in place until apply has run.
    m_list = &list;
    const int32_t width = m_renderer.surfaceWidth();
    const int32_t height = m_renderer.surfaceHeight();
    // Existing colour targets have the old size, and apply creates only missing ones, so a change
    // from 1280x720 to 1920x1080 has to drop them here.
    if (camera.viewportX != m_viewport[0] || camera.viewportY != m_viewport[1] || width != m_viewport[2] ||
        height != m_viewport[3]) {
        destroyColourTargets();
        m_viewport[0] = camera.viewportX;
        m_viewport[1] = camera.viewportY;
        m_viewport[2] = width;
        m_viewport[3] = height;
    }
    const float alpha = options.transparentLayerAlpha;
    // Both ends are excluded: an alpha of 0.3 turns the filter on, while 0 or 1 leaves it off even
    // when layers are listed.
    m_enabled = !options.transparentLayers.empty() && alpha > 0.0f && alpha < 1.0f;
    m_depthNeeded = options.shadowMapping || options.edgeEnhance || options.depthOfFieldFilter ||
                    options.ambientOcclusion;
    // With 0.3 and an opaque pixel of the other layers behind a transparent layer, the shader
    // gives 0.7 of the other colour plus 0.3 of the transparent one.
    m_blendValue = alpha;
    m_transparentLayers = options.transparentLayers;
    m_parameters = parameters;
    if (m_enabled && !m_programCreated) {
        createProgram();
        // Set whether or not the build worked, so a failing shader is not compiled again every
        // frame.
        m_programCreated = true;
    }
}

// Fills the bound target's depth from the list, using the camera kept by prepare. It returns with
// colour writes off, so the caller must turn them on before drawing colour.
void LayeredDrawFilter::drawDepth(RenderList& list)
{
    // GL clears obey the write masks and the scissor test, so these states must be set before the
    // clear below, not just before the draw.
    glDepthMask(GL_TRUE);
    glStencilMask(255);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    // Depth 1 is the far end. The mixing shader takes a value below 1 in the other layers' depth
    // to mean that something was drawn there.
    m_device.clear(kClearDepth | kClearStencil, nullptr, 1.0f, 0, 0, 0, 0, 0);
    m_renderer.drawPass(m_camera, list, Renderer::kPassDepth);
}

void LayeredDrawFilter::apply(TextureId, TextureId, RenderTargetId destination, uint32_t& flags)
{
    if (!m_list)
        return;
    // The colour targets take the destination's formats; these defaults serve destination 0 and a
    // target lacking one of the textures.
    PixelFormat colourFormat = PixelFormats::RGBA8;
    PixelFormat depthFormat = PixelFormats::Depth24Stencil8;
    if (destination != 0) {
        const TextureId colour = m_device.renderTargetColorTexture(destination);
        const TextureId depth = m_device.renderTargetDepthTexture(destination);
        colourFormat = colour > 0 ? m_device.textureFormat(colour) : PixelFormats::RGBA8;
        depthFormat = depth > 0 ? m_device.textureFormat(depth) : PixelFormats::Depth24Stencil8;
    }
    if (colourFormat != m_colourFormat || depthFormat != m_depthFormat)
        destroyColourTargets();
    m_colourFormat = colourFormat;
    m_depthFormat = depthFormat;

    int32_t viewport[4];
    DrawViewport::apply(m_device, destination, m_viewport, false, viewport);
    flags &= ~kNewDestination;
    const int32_t width = viewport[2];
    const int32_t height = viewport[3];

    m_transparentList = splitList(*m_list, m_transparentLayers, true);
    m_otherList = splitList(*m_list, m_transparentLayers, false);

    for (Target& target : m_colourTargets) {
        if (target.target != 0)
            continue;
        target.colour = m_device.createTexture(kTexture2D, width, height, m_colourFormat, 0);
        target.depth = m_device.createTexture(kTexture2D, width, height, m_depthFormat, 0);
        target.target = m_device.createRenderTarget(target.colour, target.depth, 0);
    }
    // The 64x64 size is only a start, as each depth target is resized below before it is drawn to.
    for (Target& target : m_depthTargets) {
        if (target.target != 0)
            continue;
        target.depth = m_device.createTexture(kTexture2D, 64, 64, PixelFormats::Depth24Stencil8, 0);
        // Some drivers refuse framebuffers without a colour attachment.
        if (m_intel)
            target.colour = m_device.createTexture(kTexture2D, 64, 64, PixelFormats::RGBA8, 0);
        target.target = m_device.createRenderTarget(target.colour, target.depth, 0);
    }

    RenderList* lists[2] = {&m_transparentList, &m_otherList};
    for (int i = 0; i < 2; ++i) {
        // Resizing comes before binding because bindTarget takes the GL viewport and scissor from
        // the target's current size.
        m_device.resizeRenderTarget(m_depthTargets[i].target, width, height);
        m_prep.bindTarget(m_depthTargets[i].target);
        drawDepth(*lists[i]);
    }
    for (int i = 0; i < 2; ++i) {
        m_prep.bindTarget(m_colourTargets[i].target);
        // Full-screen passes leave depth writes off, and a depth clear would then change nothing.
        if (m_parameters.clearDepthBit)
            glDepthMask(GL_TRUE);
        if (m_parameters.clearStencil)
            glStencilMask(0xFFFFFFFFu);
        // drawDepth left colour writes off; without this the clear and the colour pass would have
        // no visible result.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        m_device.clear(m_parameters.clearFlags, m_parameters.clearColour, m_parameters.clearDepth, 0, m_parameters.x,
                       m_parameters.y, m_parameters.width, m_parameters.height);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        m_renderer.drawPass(m_camera, *lists[i], Renderer::kPassTransparent);
    }
    // The mix that follows runs with depth writes off, so the depth laid down here survives it.
    if (m_depthNeeded) {
        // The later effect filters find the scene's depth in the destination.
        m_prep.bindTarget(destination);
        drawDepth(*m_list);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }

    // Needed even after the block above, which may be skipped and leave the second colour target
    // bound.
    m_prep.bindTarget(destination);
    m_prep.setFullscreenState();
    m_prep.setBlendState(BlendModes::None);
    m_prep.bindTriangle();
    m_device.useProgram(m_program);
    // Same order as the sampler units from createProgram: transparent colour and depth, then the
    // others' colour and depth.
    const TextureId units[4] = {m_device.renderTargetColorTexture(m_colourTargets[0].target),
                                m_depthTargets[0].depth,
                                m_device.renderTargetColorTexture(m_colourTargets[1].target),
                                m_depthTargets[1].depth};
    for (int unit = 0; unit < 4; ++unit) {
        m_device.textureUnits[unit].texture = units[unit];
        m_device.textureUnits[unit].sampler = -1;
    }
    // The units were written directly into the device's state, so the change has to be flagged for
    // the next draw.
    m_device.dirty |= kDirtyTextureUnits;
    if (m_blendValueLocation >= 0)
        m_device.setUniform(m_blendValueLocation, UniformTypes::Float, &m_blendValue, 1);
    if (m_program != 0)
        m_prep.drawTriangle();
}

} // namespace OGL20
} // namespace Render
