// Bloom, blur, selection halo and god rays: the work textures, the passes and the composition
// with the scene.
#include "Render/OpenGL2.0/FullscreenFilters/BlurFilters.h"

#include "Foundation/Log.h"
#include "Render/OpenGL2.0/FullscreenFilters/PrepFilter.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "Render/OpenGL2.0/ShaderProgram.h"
#include "Render/RenderOptions.h"

#include <GLES2/gl2.h>
#include <algorithm>
#include <cmath>
#include <string>

namespace Render {
namespace OGL20 {

namespace {

// Used when the destination has no scene in it yet: the sum is formed in the shader, so no
// blending is needed.
const char* const kBloomComposition = R"(uniform sampler2D bloomTex;
uniform sampler2D targetTex;
varying vec2 vTexCoord;
void main()
{
    gl_FragColor = texture2D(bloomTex, vTexCoord) + texture2D(targetTex, vTexCoord);
}
)";

// Used when the destination already holds the scene; additive blending then does the sum.
const char* const kBloomCopy = R"(uniform sampler2D bloomTex;
varying vec2 vTexCoord;
void main()
{
    gl_FragColor = texture2D(bloomTex, vTexCoord);
}
)";

// Averages four neighbouring samples and keeps what is brighter than the threshold in x, scaled by
// y. With threshold 0.75 and strength 2, a grey of 0.95 gets the scale (0.95 - 0.75) * 2 = 0.4 and
// comes out as 0.38. Darker colours get a negative scale, which the 8-bit target stores as 0.
// Alpha is not scaled.
const char* const kBrightPass = R"(uniform sampler2D screenTex;
uniform vec4 sampleFactor;
varying vec2 vTexCoord0;
varying vec2 vTexCoord1;
varying vec2 vTexCoord2;
varying vec2 vTexCoord3;
void main()
{
    vec4 colour = 0.25 * (texture2D(screenTex, vTexCoord0) + texture2D(screenTex, vTexCoord1) +
                          texture2D(screenTex, vTexCoord2) + texture2D(screenTex, vTexCoord3));
    float scale = (dot(colour.rgb, vec3(0.299, 0.587, 0.114)) - sampleFactor.x) * sampleFactor.y;
    colour.rgb *= scale;
    gl_FragColor = colour;
}
)";

// blendVal is the share of the sharp scene, not of the blur: 1 shows only the scene, 0 only the
// blur.
const char* const kBlurMix = R"(uniform sampler2D blurTex;
uniform sampler2D targetTex;
uniform float blendVal;
varying vec2 vTexCoord;
void main()
{
    gl_FragColor = mix(texture2D(blurTex, vTexCoord), texture2D(targetTex, vTexCoord), blendVal);
}
)";

// Here blendVal is the share of the blur, the reverse of the mixing program. It travels in alpha,
// where the Alpha blend mode picks it up to weigh the blur against the scene already in the
// destination.
const char* const kBlurAdd = R"(uniform sampler2D blurTex;
uniform float blendVal;
varying vec2 vTexCoord;
void main()
{
    gl_FragColor = vec4(texture2D(blurTex, vTexCoord).rgb, blendVal);
}
)";

// "halfPixel" is never set: it stays zero.
const char* const kSelectionVertex = R"(attribute vec3 vertPos;
uniform vec4 halfPixel;
varying vec2 vTexCoord;
void main()
{
    vTexCoord = vertPos.xy + halfPixel.xy;
    gl_Position = vec4(vertPos.x * 2.0 - 1.0, vertPos.y * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Adds half of the blurred selection to the second texture. The same program serves both cases of
// bindComposition: a black second texture leaves just the halo.
const char* const kSelectionFragment = R"(uniform sampler2D blurSelColor;
uniform sampler2D mainColor;
varying vec2 vTexCoord;
void main()
{
    gl_FragColor = texture2D(blurSelColor, vTexCoord) * 0.5 + texture2D(mainColor, vTexCoord);
}
)";

// Attenuation scales only the rays; the scene is added at full strength.
const char* const kGodRayComposition = R"(uniform sampler2D godRayTex;
uniform sampler2D targetTex;
uniform float attenuation;
varying vec2 vTexCoord;
void main()
{
    gl_FragColor = texture2D(godRayTex, vTexCoord) * attenuation + texture2D(targetTex, vTexCoord);
}
)";

// Counterpart for a destination that already holds the scene, drawn with additive blending.
const char* const kGodRayAdd = R"(uniform sampler2D godRayTex;
uniform float attenuation;
varying vec2 vTexCoord;
void main()
{
    gl_FragColor = texture2D(godRayTex, vTexCoord) * attenuation;
}
)";

// Places eight samples on a line towards the screen centre, shifted by the drift in xy; z is the
// number of the first step. At the right edge (clip x = 1), without drift, the step is 0.01, so k
// = 0 samples x = 1.00, 0.99 and so on to 0.93, and k = 8 carries on from 0.92. The offsets are
// linear in the position, so interpolating them across the triangle is exact.
const char* const kRadialVertex = R"(attribute vec4 vertPos;
uniform vec4 displacementVector;
varying vec2 vTexCoord0;
varying vec2 vTexCoord1;
varying vec2 vTexCoord2;
varying vec2 vTexCoord3;
varying vec2 vTexCoord4;
varying vec2 vTexCoord5;
varying vec2 vTexCoord6;
varying vec2 vTexCoord7;
void main()
{
    vec2 clip = vertPos.xy * 2.0 - 1.0;
    vec2 o = clip * 0.01 + displacementVector.xy;
    float k = displacementVector.z;
    vTexCoord0 = vertPos.xy - o * k;
    vTexCoord1 = vertPos.xy - o * (k + 1.0);
    vTexCoord2 = vertPos.xy - o * (k + 2.0);
    vTexCoord3 = vertPos.xy - o * (k + 3.0);
    vTexCoord4 = vertPos.xy - o * (k + 4.0);
    vTexCoord5 = vertPos.xy - o * (k + 5.0);
    vTexCoord6 = vertPos.xy - o * (k + 6.0);
    vTexCoord7 = vertPos.xy - o * (k + 7.0);
    gl_Position = vec4(clip, 0.0, 1.0);
}
)";

// Eight samples divided by 16 give half the brightness: two passes are added together in apply,
// and their sum is the mean of 16 samples.
const char* const kRadialFragment = R"(uniform sampler2D godRayTex;
varying vec2 vTexCoord0;
varying vec2 vTexCoord1;
varying vec2 vTexCoord2;
varying vec2 vTexCoord3;
varying vec2 vTexCoord4;
varying vec2 vTexCoord5;
varying vec2 vTexCoord6;
varying vec2 vTexCoord7;
void main()
{
    gl_FragColor = (texture2D(godRayTex, vTexCoord0) + texture2D(godRayTex, vTexCoord1) +
                    texture2D(godRayTex, vTexCoord2) + texture2D(godRayTex, vTexCoord3) +
                    texture2D(godRayTex, vTexCoord4) + texture2D(godRayTex, vTexCoord5) +
                    texture2D(godRayTex, vTexCoord6) + texture2D(godRayTex, vTexCoord7)) / 16.0;
}
)";

// Only the background (depth exactly at the far end) lights the rays.
const char* const kExtraction = R"(uniform sampler2D targetTex;
uniform sampler2D depthTex;
uniform vec4 strength;
varying vec2 vTexCoord;
void main()
{
    vec4 c = (texture2D(targetTex, vTexCoord) + strength.x) * strength.y;
    if (readDepth(depthTex, vTexCoord) < 1.0)
        c = vec4(0.0);
    gl_FragColor = c;
}
)";

} // namespace

// ------------------------------------------------------------------------------------------ shared

BlurWorkFilter::BlurWorkFilter(IDevice& device, PrepFilter& prep) : m_device(device), m_prep(prep) {}

BlurWorkFilter::~BlurWorkFilter()
{
    // Only programs that were built are in the list, so no test for 0 is needed.
    for (ProgramId id : m_programs)
        m_device.deleteProgram(id);
    // The targets go before the textures attached to them.
    for (RenderTargetId target : {m_targetA, m_targetB}) {
        if (target != 0)
            m_device.destroyRenderTarget(target);
    }
    for (TextureId texture : {m_textureA, m_textureB}) {
        if (texture != 0)
            m_device.destroyTexture(texture);
    }
}

ProgramId BlurWorkFilter::program(const char* vertex, const char* fragment, const char* failureFormat)
{
    // A null vertex source selects the prep filter's fullscreen one.
    const ProgramId id = m_device.createProgram(vertex ? vertex : PrepFilter::fullscreenVertexSource(), -1, fragment,
                                                -1, kProgramModePrelude);
    if (id == 0) {
        // Remembered until makeWork, which then leaves m_ready false. The log is optional: a null
        // format fails silently.
        m_failed = true;
        if (failureFormat)
            Foundation::logWarning(failureFormat, m_device.logText.c_str());
        return 0;
    }
    // The list owns the program, so callers keep plain ids and don't delete them. The new program
    // is left bound.
    m_programs.push_back(id);
    m_device.useProgram(id);
    return id;
}

void BlurWorkFilter::sampler(ProgramId id, const char* name, int32_t unit)
{
    if (id == 0)
        return;
    // The sampler is stored in the current program, so it must be bound first, whichever program
    // was built last.
    m_device.useProgram(id);
    m_device.setSampler(m_device.samplerIndex(id, name), unit);
}

int32_t BlurWorkFilter::uniform(ProgramId id, const char* name)
{
    // A failed program gives -1, the same as a uniform that isn't there, so set-up code can run on
    // without checks.
    return id == 0 ? -1 : m_device.uniformLocation(id, name);
}

// Call it after the programs have been built, because m_ready takes in their failures. Texture A
// belongs to target A and B to B, and the blur passes go back and forth between the pairs.
void BlurWorkFilter::makeWork(int32_t size, bool depthStencil)
{
    m_textureA = m_device.createTexture(kTexture2D, size, size, PixelFormats::RGBA8, TextureFlags::Linear);
    m_textureB = m_device.createTexture(kTexture2D, size, size, PixelFormats::RGBA8, TextureFlags::Linear);
    m_targetA = m_device.createRenderTarget(m_textureA, 0, depthStencil ? 1u : 0u);
    m_targetB = m_device.createRenderTarget(m_textureB, 0, depthStencil ? 1u : 0u);
    m_ready = !m_failed && m_targetA != 0 && m_targetB != 0;
}

void BlurWorkFilter::resizeWork(int32_t width, int32_t height)
{
    // Halving a surface of width 1 gives 0, so each side is held at 1 or more.
    m_device.resizeRenderTarget(m_targetA, std::max(width, 1), std::max(height, 1));
    m_device.resizeRenderTarget(m_targetB, std::max(width, 1), std::max(height, 1));
}

void BlurWorkFilter::bindUnit(int32_t unit, TextureId texture)
{
    // The device's state is written directly, so the dirty bit is what makes the change take
    // effect at the next draw.
    m_device.textureUnits[unit].texture = texture;
    m_device.textureUnits[unit].sampler = -1;
    m_device.dirty |= kDirtyTextureUnits;
}

// Prepares the last draw of an effect and leaves the chosen program bound, so the caller can set
// that program's uniforms from the returned value before drawing. The caller also resets the blend
// mode afterwards.
bool BlurWorkFilter::bindComposition(RenderTargetId destination, uint32_t& flags, ProgramId withScene,
                                     ProgramId alone, BlendModes::List mode, TextureId effect, TextureId scene,
                                     TextureId aloneScene)
{
    m_prep.bindTarget(destination);
    m_prep.setFullscreenState();
    m_prep.bindTriangle();
    // A new destination has no scene yet, so the shader must bring it in and overwrite what is
    // there. Clearing the flag tells the next filter that the scene is now present, and that one
    // blends on top instead.
    const bool addsScene = (flags & kNewDestination) != 0;
    if (addsScene) {
        flags &= ~kNewDestination;
        m_device.useProgram(withScene);
        m_prep.setBlendState(BlendModes::None);
        bindUnit(1, scene);
    } else {
        m_device.useProgram(alone);
        m_prep.setBlendState(mode);
        // Only a program that also reads unit 1 in this case needs a texture here; 0 leaves the
        // unit as it is.
        if (aloneScene != 0)
            bindUnit(1, aloneScene);
    }
    bindUnit(0, effect);
    return addsScene;
}

// ------------------------------------------------------------------------------------------- bloom

BloomFilter::BloomFilter(IDevice& device, Renderer&, PrepFilter& prep) : BlurWorkFilter(device, prep) {}

void BloomFilter::setUp()
{
    // Set before anything is built, so a failure is not tried again on each frame.
    m_created = true;
    m_composition = program(nullptr, kBloomComposition, "BloomFilter(0) : %s");
    sampler(m_composition, "bloomTex", 0);
    sampler(m_composition, "targetTex", 1);
    m_copy = program(nullptr, kBloomCopy, "BloomFilter(1) : %s");
    sampler(m_copy, "bloomTex", 0);
    // The prep filter's blur vertex shader supplies the four sample positions the bright pass
    // reads, spread by texOffset.
    m_bright = program(PrepFilter::blurVertexSource(), kBrightPass, "BloomFilter(2) : %s");
    sampler(m_bright, "screenTex", 0);
    m_sampleFactor = uniform(m_bright, "sampleFactor");
    m_texOffset = uniform(m_bright, "texOffset");
    makeWork(256, false);
}

void BloomFilter::prepare(const Platform::Camera&, const Compositing::RenderOptions& options, RenderList&,
                          const FrameParameters&)
{
    // Bloom, the blur fade, the selection blur and the god rays all blur through the prep
    // filter's program: without it (it failed to build, said once) each is off.
    m_enabled = options.bloomFilter && m_prep.blurProgram() != 0;
    // Copied each frame, as apply isn't given the options.
    m_strength = options.bloomStrength;
    if (m_enabled && !m_created)
        setUp();
}

void BloomFilter::apply(TextureId colour, TextureId, RenderTargetId destination, uint32_t& flags)
{
    m_prep.setFullscreenState();
    m_prep.bindTriangle();

    m_prep.bindTarget(m_targetA);
    // apply writes the extracted highlights into A; the blur and the composition both read them
    // from there.
    m_device.clear(kClearColor, nullptr, 1.0f, 0, 0, 0, 0, 0);
    m_device.useProgram(m_bright);
    const TextureId source = m_prep.blurTexture();
    const float width = static_cast<float>(m_device.textureWidth(source));
    const float height = static_cast<float>(m_device.textureHeight(source));
    // Luminance 0.75 is the threshold; the strength multiplies what lies above it.
    const float sampleFactor[4] = {0.75f, m_strength, 0.0f, 0.0f};
    // Half a texel in xy, the full size in zw: a width of 256 gives 0.5 / 256, about 0.00195. A
    // size of 0 gives an offset of 0 instead of a division by zero.
    const float texOffset[4] = {width > 0.0f ? 0.5f / width : 0.0f, height > 0.0f ? 0.5f / height : 0.0f, width,
                                height};
    ShaderProgram::setVec4(m_device, m_sampleFactor, sampleFactor);
    ShaderProgram::setVec4(m_device, m_texOffset, texOffset);
    bindUnit(0, source);
    m_prep.drawTriangle();

    // The composition below reads A whatever the count, so kPasses has to be one that ends there,
    // an odd number.
    m_prep.blurPasses(m_textureA, m_targetA, m_targetB, m_textureA, m_textureB, kPasses);

    bindComposition(destination, flags, m_composition, m_copy, BlendModes::Additive, m_textureA, colour);
    m_prep.drawTriangle();
    // Restored so that the additive mode doesn't leak into the next filter.
    m_prep.setBlendState(BlendModes::None);
}

// -------------------------------------------------------------------------------------------- blur

BlurFilter::BlurFilter(IDevice& device, Renderer& renderer, PrepFilter& prep)
    : BlurWorkFilter(device, prep), m_renderer(renderer)
{
}

void BlurFilter::setUp()
{
    m_created = true;
    m_mix = program(nullptr, kBlurMix, "blurShader -> %s");
    sampler(m_mix, "blurTex", 0);
    sampler(m_mix, "targetTex", 1);
    // Each program has its own location for blendVal, and the two values differ in meaning, so
    // they are kept apart.
    m_mixBlend = uniform(m_mix, "blendVal");
    m_add = program(nullptr, kBlurAdd, "blurAddShader -> %s");
    sampler(m_add, "blurTex", 0);
    m_addBlend = uniform(m_add, "blendVal");
    // The size is only a start: prepare resizes the targets before they are first used.
    makeWork(256, false);
}

void BlurFilter::prepare(const Platform::Camera&, const Compositing::RenderOptions& options, RenderList&,
                         const FrameParameters&)
{
    // Without a blur program the fade is forced to 0, which stops the set-up below.
    m_fade = m_prep.blurProgram() != 0 ? options.blurAmount : 0.0f;
    m_passes = options.blurPassCount;
    // Written as a negation so that a NaN fade is turned away as well.
    if (!(m_fade > 0.0f))
        return;
    if (!m_created)
        setUp();
    // Half the surface in each direction, 960 x 540 for 1920 x 1080, and requested each frame so
    // that the targets follow a change of the surface size.
    resizeWork(m_renderer.surfaceWidth() / 2, m_renderer.surfaceHeight() / 2);
}

void BlurFilter::apply(TextureId colour, TextureId, RenderTargetId destination, uint32_t& flags)
{
    m_prep.setFullscreenState();
    m_prep.bindTriangle();
    // An even count leaves the result in B: compose whichever holds it.
    const int inB =
        m_prep.blurPasses(m_prep.blurTexture(), m_targetA, m_targetB, m_textureA, m_textureB, m_passes);
    const TextureId blurred = inB ? m_textureB : m_textureA;

    // Both branches mean the same mix: with a fade of 0.25 the mixing program gets 0.75 as the
    // scene's share, while the adding program gets 0.25 as the blur's alpha.
    if (bindComposition(destination, flags, m_mix, m_add, BlendModes::Alpha, blurred, colour))
        ShaderProgram::setFloat(m_device, m_mixBlend, 1.0f - m_fade);
    else
        ShaderProgram::setFloat(m_device, m_addBlend, m_fade);
    m_prep.drawTriangle();
    m_prep.setBlendState(BlendModes::None);
}

// ---------------------------------------------------------------------------------- selection blur

BlurSelection::BlurSelection(IDevice& device, Renderer& renderer, PrepFilter& prep)
    : BlurWorkFilter(device, prep), m_renderer(renderer)
{
}

BlurSelection::~BlurSelection()
{
    // The base class knows only its own pair of textures, so this one is released here.
    if (m_black != 0)
        m_device.destroyTexture(m_black);
}

void BlurSelection::setUp()
{
    m_created = true;
    m_program = program(kSelectionVertex, kSelectionFragment, nullptr);
    sampler(m_program, "blurSelColor", 0);
    sampler(m_program, "mainColor", 1);
    // Stands in for the scene when the destination already has it: adding black changes nothing,
    // so one program can do both jobs.
    m_black = m_device.createTexture(kTexture2D, 4, 4, PixelFormats::RGBA8, 0);
    const uint8_t black[4 * 4 * 4] = {};
    m_device.uploadTexture(m_black, 0, black, 1);
    // The selected objects are drawn as real geometry into A, so unlike the other effects this one
    // asks for depth and stencil.
    makeWork(512, true);
}

void BlurSelection::prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options,
                            RenderList& list, const FrameParameters&)
{
    m_enabled = options.selectionBlur && m_prep.blurProgram() != 0;
    // The camera and list are kept because apply draws geometry but receives neither. The list is
    // held by pointer, so it must stay alive and unchanged until apply has run.
    m_camera = camera;
    m_list = &list;
    if (m_enabled && !m_created)
        setUp();
}

void BlurSelection::apply(TextureId colour, TextureId, RenderTargetId destination, uint32_t& flags)
{
    // Nothing to draw from until prepare has run once.
    if (!m_list)
        return;
    // Clears obey the write masks, and an earlier pass may have closed some of them (alpha, for
    // one), so all are opened before clearing.
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFFFFFFFFu);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    m_prep.bindTarget(m_targetB);
    m_device.clear(kClearColor, nullptr, 1.0f, 0, 0, 0, 0, 0);
    // A is bound last because drawPass renders into the bound target. Pixels outside the selection
    // stay at the clear value and add nothing.
    m_prep.bindTarget(m_targetA);
    m_device.clear(kClearColor | kClearDepth | kClearStencil, nullptr, 1.0f, 0, 0, 0, 0, 0);
    m_renderer.drawPass(m_camera, *m_list, Renderer::kPassSelectionBlur);
    glDisable(GL_DEPTH_TEST);

    m_prep.setFullscreenState();
    m_prep.bindTriangle();
    // A single pass ends in A, which the composition reads.
    m_prep.blurPasses(m_textureA, m_targetA, m_targetB, m_textureA, m_textureB, 1);

    bindComposition(destination, flags, m_program, m_program, BlendModes::Additive, m_textureA, colour, m_black);
    m_prep.drawTriangle();
    m_prep.setBlendState(BlendModes::None);
}

// ---------------------------------------------------------------------------------------- god rays

GodRayFilter::GodRayFilter(IDevice& device, Renderer&, PrepFilter& prep) : BlurWorkFilter(device, prep) {}

void GodRayFilter::setUp()
{
    m_created = true;
    m_composition = program(nullptr, kGodRayComposition, "GodRayFilter(0) : %s");
    sampler(m_composition, "godRayTex", 0);
    sampler(m_composition, "targetTex", 1);
    m_compositionAttenuation = uniform(m_composition, "attenuation");
    m_add = program(nullptr, kGodRayAdd, "GodRayFilter(1) : %s");
    sampler(m_add, "godRayTex", 0);
    m_addAttenuation = uniform(m_add, "attenuation");
    m_radial = program(kRadialVertex, kRadialFragment, "GodRayFilter(2) : %s");
    sampler(m_radial, "godRayTex", 0);
    m_displacement = uniform(m_radial, "displacementVector");
    // The extraction shader calls readDepth, so the text that defines it must come first.
    const std::string extraction = m_prep.depthReader() + kExtraction;
    m_extraction = program(nullptr, extraction.c_str(), "GodRayFilter(3) : %s");
    sampler(m_extraction, "targetTex", 0);
    sampler(m_extraction, "depthTex", 1);
    m_extractionStrength = uniform(m_extraction, "strength");
    makeWork(256, false);
}

void GodRayFilter::prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options,
                           RenderList& list, const FrameParameters&)
{
    // Off until the checks below have passed, so an early return also cancels the state of the
    // previous frame.
    m_enabled = false;
    if (!options.godrayFilter || m_prep.blurProgram() == 0)
        return;
    m_strength = options.godrayStrength;
    m_attenuation = options.godrayAttenuation;
    // The sun in view space, without translation; its direction gives the rays' drift.
    const Platform::Matrix4& view = camera.viewMatrix;
    const Foundation::Vector4<float>& sun = options.shadowMappingDirection;
    // Multiplies by the upper 3 x 3 part of the view matrix only, as a direction must not be moved
    // by the camera's position.
    double s[3];
    for (int r = 0; r < 3; ++r)
        s[r] = view.at(r, 0) * sun.x + view.at(r, 1) * sun.y + view.at(r, 2) * sun.z;
    // Perspective division scaled to the radial step of 0.01: a view direction of (0.5, 0.2, 1)
    // gives a drift of (0.005, 0.002). A z of 0 gives infinity or NaN, which the test below
    // catches.
    const double offsetX = 0.01 * s[0] / s[2];
    const double offsetY = 0.01 * s[1] / s[2];
    // A sun at right angles to the view, or a strength of 0, has no finite rays: none this frame.
    if (!std::isfinite(offsetX) || !std::isfinite(offsetY) || !std::isfinite(1.0f / m_strength) ||
        !std::isfinite(m_attenuation))
        return;
    m_offset[0] = static_cast<float>(offsetX);
    m_offset[1] = static_cast<float>(offsetY);
    m_enabled = true;
    if (!m_created)
        setUp();
    // The extraction needs this depth to tell background from objects, so it is rendered before
    // apply runs.
    if (m_ready)
        m_prep.renderDepth(camera, list);
}

void GodRayFilter::apply(TextureId colour, TextureId, RenderTargetId destination, uint32_t& flags)
{
    m_prep.setFullscreenState();
    m_prep.bindTriangle();

    m_prep.bindTarget(m_targetA);
    m_device.clear(kClearColor, nullptr, 1.0f, 0, 0, 0, 0, 0);
    m_device.useProgram(m_extraction);
    const float t = m_strength;
    // Used as (c + t - 1) / t, which keeps white at 1 and cuts off whatever is below 1 - t. With t
    // = 0.5, a value of 0.8 becomes 0.6 and 0.5 becomes 0; t = 1 changes nothing.
    const float strength[4] = {t - 1.0f, 1.0f / t, 1.0f - t, 1.0f};
    ShaderProgram::setVec4(m_device, m_extractionStrength, strength);
    m_device.textureUnits[0] = TextureUnit{colour, 0};
    m_device.textureUnits[1] = TextureUnit{m_prep.depthTexture(), 0};
    m_device.dirty |= kDirtyTextureUnits;
    m_prep.setBlendState(BlendModes::None);
    m_prep.drawTriangle();

    m_prep.blurPasses(m_textureA, m_targetA, m_targetB, m_textureA, m_textureB, 1);

    m_device.useProgram(m_radial);
    // Each pair of passes sums two halves: the first overwrites the target, the second adds the
    // next eight steps. Steps 0 to 15 go from A to B, then steps 16 to 31 from B back to A, so no
    // pass reads the texture it writes. The second pair smears an already smeared image, which
    // lengthens the rays, and the result ends in A for the composition.
    const struct {
        RenderTargetId target;
        TextureId source;
        float k;
        BlendModes::List mode;
    } passes[4] = {{m_targetB, m_textureA, 0.0f, BlendModes::None},
                   {m_targetB, m_textureA, 8.0f, BlendModes::Additive},
                   {m_targetA, m_textureB, 16.0f, BlendModes::None},
                   {m_targetA, m_textureB, 24.0f, BlendModes::Additive}};
    for (const auto& pass : passes) {
        m_prep.bindTarget(pass.target);
        // Only the starting step changes from pass to pass; the drift is the same for the whole
        // frame.
        const float displacement[4] = {m_offset[0], m_offset[1], pass.k, 0.0f};
        ShaderProgram::setVec4(m_device, m_displacement, displacement);
        m_device.textureUnits[0] = TextureUnit{pass.source, 0};
        m_device.dirty |= kDirtyTextureUnits;
        m_prep.setBlendState(pass.mode);
        m_prep.drawTriangle();
    }
    m_prep.setBlendState(BlendModes::None);

    // The attenuation has a separate location in each program, so the return value decides which
    // to set.
    if (bindComposition(destination, flags, m_composition, m_add, BlendModes::Additive, m_textureA, colour))
        ShaderProgram::setFloat(m_device, m_compositionAttenuation, m_attenuation);
    else
        ShaderProgram::setFloat(m_device, m_addAttenuation, m_attenuation);
    m_prep.drawTriangle();
    m_prep.setBlendState(BlendModes::None);
}

} // namespace OGL20
} // namespace Render
