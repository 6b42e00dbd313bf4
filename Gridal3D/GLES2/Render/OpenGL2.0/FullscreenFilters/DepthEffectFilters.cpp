// Ambient occlusion, depth of field and edge detection over the finished scene.
#include "Render/OpenGL2.0/FullscreenFilters/DepthEffectFilters.h"

#include "Foundation/Log.h"
#include "Platform/Camera.h"
#include "Render/OpenGL2.0/FullscreenFilters/PrepFilter.h"
#include "Render/OpenGL2.0/FullscreenFilters/ShadowFilter.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "Render/OpenGL2.0/ShaderProgram.h"
#include "Render/RenderOptions.h"

#include <GLES2/gl2.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace Render {
namespace OGL20 {

namespace {

// Both the occlusion sample vectors and the random texture start a generator from this seed, so
// they are the same on every run; changing it changes the noise pattern of the occlusion.
constexpr unsigned int kSeed = 306778697u;

// Sixteen probes are placed around the eye position. Reflecting each fixed vector off a per-pixel
// random one varies the pattern between neighbours, and the sign flip keeps probes on the normal's
// side. A probe counts as open when the surface seen at its screen position lies level with or
// behind it (difference <= 0), or more than aoSize in front, so that a distant foreground object
// casts no occlusion. The result is the open share: 12 open probes of 16 give 0.75.
const char* const kOcclusion = R"(uniform sampler2D randomTexture;
uniform vec4 clipParameters;
uniform mat4 camProjection;
uniform float aoSize;
uniform vec4 randVectors[16];
varying vec2 vTexCoord;

void main()
{
    vec2 uv = vTexCoord;
    vec3 eye = eyeAt(uv);
    vec3 normal = eyeNormal(eye, uv);
    vec3 r = texture2D(randomTexture, uv * clipParameters.zw).xyz * 2.0 - 1.0;
    float a = 0.0;
    for (int i = 0; i < 16; ++i) {
        vec3 v = reflect(randVectors[i].xyz, r);
        v *= dot(normal, v) >= 0.0 ? aoSize : -aoSize;
        vec3 probe = eye + v;
        vec4 projected = camProjection * vec4(probe, 1.0);
        vec2 at = projected.xy / projected.w * 0.5 + 0.5;
        float difference = eyeAt(at).z - probe.z;
        if (difference <= 0.0 || difference > aoSize)
            a += 1.0 / 16.0;
    }
    // Nothing was drawn here: the background is not occluded.
    if (readDepthValue(mainDepth, uv) >= 1.0)
        a = 1.0;
    gl_FragColor = vec4(a, a, a, a);
}
)";

// The two inputs are multiplied, so it does not matter which unit holds the occlusion and which
// the scene. Alpha is forced to 1 because the occlusion shader also writes its value to alpha.
const char* const kOcclusionComposition = R"(uniform sampler2D tex0;
uniform sampler2D tex1;
varying vec2 vTexCoord;
void main()
{
    gl_FragColor = vec4(texture2D(tex0, vTexCoord).rgb * texture2D(tex1, vTexCoord).rgb, 1.0);
}
)";

// 1 in focus, 0 a focus width or more away.
const char* const kFocus = R"(uniform mat4 invProj;
uniform vec4 settings;
varying vec2 vTexCoord;
float sharpness(sampler2D depthTex)
{
    vec4 view = invProj * vec4(0.0, 0.0, readDepthValue(depthTex, vTexCoord), 1.0);
    return 1.0 - clamp(abs(view.z / -view.w - settings.x) * settings.y, 0.0, 1.0);
}
)";

// Used when the sharp scene is available as a texture: sharpness 0.25 gives a quarter of the sharp
// colour and three quarters of the blurred one.
const char* const kFocusMix = R"(uniform sampler2D screenTex;
uniform sampler2D blurredTex;
uniform sampler2D depthTex;
void main()
{
    float b = sharpness(depthTex);
    vec3 rgb = texture2D(screenTex, vTexCoord).rgb * b + texture2D(blurredTex, vTexCoord).rgb * (1.0 - b);
    gl_FragColor = vec4(rgb, 1.0);
}
)";

// Gives the same mix through blending when the sharp scene is already in the destination. The
// colour is multiplied by 1 - b here and alpha carries 1 - b, so premultiplied blending leaves b
// times the old colour: blurred * (1 - b) + old * b.
const char* const kFocusBlend = R"(uniform sampler2D blurredTex;
uniform sampler2D depthTex;
void main()
{
    float b = sharpness(depthTex);
    gl_FragColor = vec4(texture2D(blurredTex, vTexCoord).rgb * (1.0 - b), 1.0 - b);
}
)";

// Compares the direction from the previous neighbour to this pixel with the direction on to the
// next one, once across and once up. On a flat surface the dot product is 1; a bend is drawn black
// when it falls below edgeSize.w, which acts as the cosine of the bend angle, so 0.5 needs more
// than 60 degrees. The sign tests on the cross products keep only bends that bulge towards the
// viewer, so a depth step is darkened on its nearer side and not on both.
const char* const kEdge = R"(uniform sampler2D mainColor;
uniform vec4 edgeSize;
varying vec2 vTexCoord;

void main()
{
    vec2 uv = vTexCoord;
    vec3 p = eyeAt(uv);
    vec3 p0 = eyeAt(uv - vec2(edgeSize.x, 0.0));
    vec3 p1 = eyeAt(uv + vec2(edgeSize.x, 0.0));
    vec3 p2 = eyeAt(uv - vec2(0.0, edgeSize.y));
    vec3 p3 = eyeAt(uv + vec2(0.0, edgeSize.y));
    vec3 n0 = normalize(p - p0);
    vec3 n1 = normalize(p1 - p);
    vec3 n2 = normalize(p - p2);
    vec3 n3 = normalize(p3 - p);
    vec4 colour = vec4(texture2D(mainColor, uv).rgb, 1.0);
    if (cross(n0, n1).y >= 0.0 && dot(n0, n1) < edgeSize.w)
        colour = vec4(0.0, 0.0, 0.0, 1.0);
    if (cross(n2, n3).x <= 0.0 && dot(n2, n3) < edgeSize.w)
        colour = vec4(0.0, 0.0, 0.0, 1.0);
    gl_FragColor = colour;
}
)";

// The C library generator with the filter's seed, in state of its own.
class Generator {
public:
    // initstate_r needs m_data zeroed beforehand, which its member initialiser has done by the
    // time this body runs.
    Generator() { initstate_r(kSeed, m_state, sizeof m_state, &m_data); }
    float next()
    {
        int32_t value = 0;
        random_r(&m_data, &value);
        // random_r yields 0 to 2147483647, so 1073741824 becomes 0.5. The division is done in
        // double because a float cannot hold all 31 bits; the very highest values still round up
        // to 1.0, so callers must accept 1 as well as 0.
        return static_cast<float>(static_cast<double>(value) / 2147483648.0);
    }

private:
    // m_data keeps pointers into this buffer after initstate_r, so the buffer must live as long as
    // m_data, and a copied Generator would go on using the original's state.
    char m_state[128] = {};
    random_data m_data = {};
};

Platform::Matrix4 inverseOf(const Platform::Matrix4& matrix)
{
    Platform::Matrix4 inverse = Platform::Matrix4::identity();
    Platform::Matrix4::invert(inverse, matrix);
    return inverse;
}

} // namespace

// ------------------------------------------------------------------------------------------ shared

DepthEffectFilter::DepthEffectFilter(IDevice& device, Renderer& renderer, PrepFilter& prep)
    : m_device(device), m_renderer(renderer), m_prep(prep)
{
}

DepthEffectFilter::~DepthEffectFilter()
{
    // Only successfully built programs are recorded by program(), so derived filters must not
    // delete their program ids themselves.
    for (size_t i = 0; i < m_programCount; ++i) {
        if (m_programs[i] != 0)
            m_device.deleteProgram(m_programs[i]);
    }
}

// Joins the shared depth sampling and eye position code in front of the fragment text, which is
// why the shaders above can call readDepthValue and eyeAt without declaring them. The failure text
// must be a format with one %s for the build log. Returns 0 on failure, an id that sampler() and
// uniform() accept.
ProgramId DepthEffectFilter::program(const char* fragment, const char* failure, bool error)
{
    const std::string text = std::string(depthSamplingPrelude()) + eyeFromDepthSource() + fragment;
    const ProgramId id =
        m_device.createProgram(PrepFilter::fullscreenVertexSource(), -1, text.c_str(), -1, kProgramModePragma);
    if (id == 0) {
        if (error)
            Foundation::logError(failure, m_device.logText.c_str());
        else
            Foundation::logWarning(failure, m_device.logText.c_str());
        return 0;
    }
    // The array must have room for each program a filter builds, since the destructor deletes only
    // what is recorded here.
    if (m_programCount < m_programs.size())
        m_programs[m_programCount++] = id;
    return id;
}

// Leaves the program current as a side effect, and setUp of the occlusion filter relies on that. A
// failed program is skipped, so callers need no check of their own.
void DepthEffectFilter::sampler(ProgramId id, const char* name, int32_t unit)
{
    if (id == 0)
        return;
    m_device.useProgram(id);
    m_device.setSampler(m_device.samplerIndex(id, name), unit);
}

int32_t DepthEffectFilter::uniform(ProgramId id, const char* name) const
{
    return id == 0 ? -1 : m_device.uniformLocation(id, name);
}

// Records the texture in the device's table and raises the dirty bit; no GL call is made here.
// Without the bit the device would not be told that the table has changed.
void DepthEffectFilter::bindUnit(int32_t unit, TextureId texture, int32_t samplerOverride)
{
    m_device.textureUnits[unit] = TextureUnit{texture, samplerOverride};
    m_device.dirty |= kDirtyTextureUnits;
}

// ------------------------------------------------------------------------------- ambient occlusion

AmbientOcclusionFilter::AmbientOcclusionFilter(IDevice& device, Renderer& renderer, PrepFilter& prep)
    : DepthEffectFilter(device, renderer, prep)
{
}

AmbientOcclusionFilter::~AmbientOcclusionFilter()
{
    // The targets go before the textures attached to them. The ids are still 0 if the filter was
    // never enabled, because setUp runs on first use.
    for (RenderTargetId target : {m_targetA, m_targetB}) {
        if (target != 0)
            m_device.destroyRenderTarget(target);
    }
    for (TextureId texture : {m_textureA, m_textureB, m_random}) {
        if (texture != 0)
            m_device.destroyTexture(texture);
    }
}

std::array<float, AmbientOcclusionFilter::kSamples * 4> AmbientOcclusionFilter::sampleVectors()
{
    Generator generator;
    std::array<float, kSamples * 4> vectors{};
    for (int i = 0; i < kSamples; ++i) {
        // Three components are drawn per vector, each mapped from 0 .. 1 to -1 .. 1, so 0.75
        // becomes 0.5. The fourth stays 0; the shader reads only xyz.
        for (int c = 0; c < 3; ++c)
            vectors[static_cast<size_t>(i * 4 + c)] = 2.0f * generator.next() - 1.0f;
    }
    return vectors;
}

// Makes unit vectors spread evenly over the sphere by drawing an even angle and an even height z.
// They must be of unit length because the shader passes them to reflect as the mirror normal.
std::vector<uint8_t> AmbientOcclusionFilter::randomTexels()
{
    Generator generator;
    std::vector<uint8_t> texels(static_cast<size_t>(kRandomSize * kRandomSize * 4));
    for (size_t i = 0; i < texels.size(); i += 4) {
        const float angle = generator.next() * 2.0f * static_cast<float>(M_PI);
        const float z = 2.0f * generator.next() - 1.0f;
        // The radius of the unit sphere's circle at height z: 0.6 gives 0.8. The max keeps
        // rounding from handing sqrt a negative number.
        const float ring = std::sqrt(std::max(0.0f, 1.0f - z * z));
        const float v[3] = {ring * std::cos(angle), ring * std::sin(angle), z};
        for (int c = 0; c < 3; ++c)
            texels[i + static_cast<size_t>(c)] = static_cast<uint8_t>(static_cast<int>(v[c] * 127.999f + 128.0f));
        texels[i + 3] = 255;
    }
    return texels;
}

void AmbientOcclusionFilter::setUp()
{
    // Set before anything is built, so that a shader that fails is reported once and not rebuilt
    // on each frame.
    m_created = true;
    m_occlusion = program(kOcclusion, "AmbientOcclusionFilter(0) : %s");
    if (m_occlusion != 0) {
        sampler(m_occlusion, "mainDepth", 0);
        sampler(m_occlusion, "randomTexture", 1);
        m_invCameraProjection = uniform(m_occlusion, "invCameraProjection");
        m_clipParameters = uniform(m_occlusion, "clipParameters");
        m_camProjection = uniform(m_occlusion, "camProjection");
        m_aoSize = uniform(m_occlusion, "aoSize");
        m_screenPixelSize = uniform(m_occlusion, "screenPixelSize");
        const std::array<float, kSamples * 4> vectors = sampleVectors();
        // Needs m_occlusion to be current, which the sampler() calls above have seen to. The
        // vectors never change and a program keeps its uniforms, so one upload is enough.
        m_device.setUniform(uniform(m_occlusion, "randVectors"), UniformTypes::Vec4, vectors.data(), kSamples);
    }
    m_composition = program(kOcclusionComposition, "AmbientOcclusionFilter(0:5) : %s");
    sampler(m_composition, "tex0", 0);
    sampler(m_composition, "tex1", 1);

    // The small size is only a start; prepare resizes both targets to the surface before they are
    // drawn to.
    m_textureA = m_device.createTexture(kTexture2D, 32, 32, PixelFormats::RGBA8, 0);
    m_textureB = m_device.createTexture(kTexture2D, 32, 32, PixelFormats::RGBA8, 0);
    m_targetA = m_device.createRenderTarget(m_textureA, 0, 0);
    m_targetB = m_device.createRenderTarget(m_textureB, 0, 0);
    // Repeat is needed because the shader scales its coordinates well past 1 to tile this texture
    // over the screen.
    m_random = m_device.createTexture(kTexture2D, kRandomSize, kRandomSize, PixelFormats::RGBA8, TextureFlags::Repeat);
    const std::vector<uint8_t> texels = randomTexels();
    m_device.uploadTexture(m_random, 0, texels.data(), 1);
}

void AmbientOcclusionFilter::prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options,
                                     RenderList& list, const FrameParameters&)
{
    // Without the blur program (it failed to build, said once) the occlusion is not smoothed: off.
    m_enabled = options.ambientOcclusion && options.ambientOcclusionSize > 0.0f && m_prep.blurProgram() != 0;
    if (!m_enabled) {
        // While the effect is off, the targets shrink so that no surface-sized memory is held for
        // it. Before setUp there is nothing to shrink.
        if (m_created) {
            m_device.resizeRenderTarget(m_targetA, 32, 32);
            m_device.resizeRenderTarget(m_targetB, 32, 32);
        }
        return;
    }
    if (!m_created)
        setUp();
    const int32_t width = std::max(m_renderer.surfaceWidth(), 1);
    const int32_t height = std::max(m_renderer.surfaceHeight(), 1);
    m_prep.renderDepth(camera, list);
    m_device.resizeRenderTarget(m_targetA, width, height);
    m_device.resizeRenderTarget(m_targetB, width, height);
    if (m_occlusion == 0)
        return;
    // The uniforms below go to the current program, so this has to come after renderDepth, which
    // draws with programs of its own.
    m_device.useProgram(m_occlusion);
    const double n = camera.nearPlane;
    const double f = camera.farPlane;
    // The last two values are how often the random texture repeats, one tile per 64 pixels: a 1280
    // x 720 surface gives 20 and 11.25.
    const float clip[4] = {static_cast<float>((f - n) / -(n + f)), static_cast<float>(n * f * -2.0 / (n + f)),
                           static_cast<float>(width) / 64.0f, static_cast<float>(height) / 64.0f};
    ShaderProgram::setVec4(m_device, m_clipParameters, clip);
    float matrix[16];
    ShaderProgram::toFloats(matrix, camera.projectionMatrix);
    ShaderProgram::setMatrix(m_device, m_camProjection, matrix);
    ShaderProgram::toFloats(matrix, inverseOf(camera.projectionMatrix));
    ShaderProgram::setMatrix(m_device, m_invCameraProjection, matrix);
    ShaderProgram::setFloat(m_device, m_aoSize, options.ambientOcclusionSize);
    const float pixel[4] = {1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height), 0.0f, 1.0f};
    ShaderProgram::setVec4(m_device, m_screenPixelSize, pixel);
}

// Draws the raw occlusion into target A, smooths it between A and B, then lays it over the scene.
// It relies on prepare having rendered the depth, sized the targets and set the uniforms in the
// same frame.
void AmbientOcclusionFilter::apply(TextureId colour, TextureId, RenderTargetId destination, uint32_t& flags)
{
    m_prep.bindTarget(m_targetA);
    m_prep.setFullscreenState();
    m_prep.bindTriangle();
    m_device.useProgram(m_occlusion);
    m_prep.setBlendState(BlendModes::None);
    bindUnit(0, m_prep.depthTexture(), 0);
    bindUnit(1, m_random);
    m_prep.drawTriangle();

    // The passes alternate between the two targets, and the return value tells which one holds the
    // final picture: 1 means B, otherwise A.
    const int result = m_prep.blurPasses(m_textureA, m_targetA, m_targetB, m_textureA, m_textureB, 3);

    m_device.useProgram(m_composition);
    m_prep.bindTarget(destination);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    bindUnit(0, result == 1 ? m_textureB : m_textureA);
    // The flag means the destination does not hold the scene yet, so the scene is read from colour
    // and written out whole. Clearing it tells the filters that follow to blend over the
    // destination from now on.
    if (flags & kNewDestination) {
        flags &= ~kNewDestination;
        m_prep.setBlendState(BlendModes::None);
        bindUnit(1, colour);
    } else {
        // The occlusion multiplies what the destination holds.
        m_prep.setBlendState(BlendModes::Multiply);
        bindUnit(1, m_prep.whiteTexture());
    }
    m_prep.drawTriangle();
}

// ---------------------------------------------------------------------------------- depth of field

DepthOfFieldFilter::DepthOfFieldFilter(IDevice& device, Renderer& renderer, PrepFilter& prep)
    : DepthEffectFilter(device, renderer, prep)
{
}

// The reciprocal lets the shader multiply. Width 4 gives 0.25, so a point 2 away from the focus
// distance has sharpness 0.5. Zero, negative and NaN widths take the large value, as does one so
// tiny that its reciprocal overflows.
float DepthOfFieldFilter::inverseFocusWidth(float width)
{
    // Large enough that any distance from the focus is out of focus, small enough that 0 times
    // it stays 0 (no NaN in the shader).
    return width > 0.0f && std::isfinite(1.0f / width) ? 1.0f / width : 1e30f;
}

void DepthOfFieldFilter::setUp()
{
    m_created = true;
    // The focus code has to come first, since it declares sharpness and vTexCoord for both main
    // functions. The sampler units set here must match the bindUnit calls in apply, and the two
    // programs number them differently.
    const std::string mix = std::string(kFocus) + kFocusMix;
    m_mix = program(mix.c_str(), "DepthOfFieldFilter(0) : %s");
    sampler(m_mix, "screenTex", 0);
    sampler(m_mix, "blurredTex", 1);
    sampler(m_mix, "depthTex", 2);
    m_mixInvProj = uniform(m_mix, "invProj");
    m_mixSettings = uniform(m_mix, "settings");
    const std::string blend = std::string(kFocus) + kFocusBlend;
    m_blend = program(blend.c_str(), "DepthOfFieldFilter(1) : %s");
    sampler(m_blend, "blurredTex", 0);
    sampler(m_blend, "depthTex", 1);
    m_blendInvProj = uniform(m_blend, "invProj");
    m_blendSettings = uniform(m_blend, "settings");
}

void DepthOfFieldFilter::prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options,
                                 RenderList& list, const FrameParameters&)
{
    // Without the blur program there is no blurred picture to fade to: off.
    m_enabled = options.depthOfFieldFilter && m_prep.blurProgram() != 0;
    if (!m_enabled)
        return;
    if (!m_created)
        setUp();
    // Kept until apply, because only there do the flags decide which of the two programs receives
    // them.
    m_focus = options.cameraFocusDistance;
    m_inverseWidth = inverseFocusWidth(options.cameraFocusWidth);
    m_projection = camera.projectionMatrix;
    m_prep.renderDepth(camera, list);
}

void DepthOfFieldFilter::setUniforms(ProgramId id, int32_t invProj, int32_t settings)
{
    if (id == 0)
        return;
    // Raw depth 0 .. 1 to clip z -1 .. 1, then back to the eye.
    Platform::Matrix4 depthToClip = Platform::Matrix4::identity();
    depthToClip.at(2, 2) = 2.0;
    depthToClip.m[14] = -1.0;
    Platform::Matrix4 product;
    // The depth step is the right-hand factor, so it acts first: raw depth 0 becomes -1, 0.5
    // becomes 0 and 1 stays 1. Folding it into the matrix lets the shader pass the raw depth
    // straight in.
    Platform::Matrix4::multiply(product, inverseOf(m_projection), depthToClip);
    float matrix[16];
    ShaderProgram::toFloats(matrix, product);
    ShaderProgram::setMatrix(m_device, invProj, matrix);
    const float values[4] = {m_focus, m_inverseWidth, 1.0f, 1.0f};
    ShaderProgram::setVec4(m_device, settings, values);
}

void DepthOfFieldFilter::apply(TextureId colour, TextureId, RenderTargetId destination, uint32_t& flags)
{
    m_prep.bindTarget(destination);
    m_prep.setFullscreenState();
    m_prep.bindTriangle();
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Both branches give the same picture. With a new destination the shader mixes the sharp and
    // blurred textures itself; otherwise the sharp part is already in the destination and blending
    // supplies it.
    if (flags & kNewDestination) {
        flags &= ~kNewDestination;
        m_device.useProgram(m_mix);
        setUniforms(m_mix, m_mixInvProj, m_mixSettings);
        m_prep.setBlendState(BlendModes::None);
        bindUnit(0, colour);
        bindUnit(1, m_prep.blurTexture());
        bindUnit(2, m_prep.depthTexture());
    } else {
        m_device.useProgram(m_blend);
        setUniforms(m_blend, m_blendInvProj, m_blendSettings);
        m_prep.setBlendState(BlendModes::Premultiplied);
        bindUnit(0, m_prep.blurTexture());
        bindUnit(1, m_prep.depthTexture());
    }
    m_prep.drawTriangle();
}

// ---------------------------------------------------------------------------------- edge detection

EdgeDetectionFilter::EdgeDetectionFilter(IDevice& device, Renderer& renderer, PrepFilter& prep)
    : DepthEffectFilter(device, renderer, prep)
{
}

void EdgeDetectionFilter::prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options,
                                  RenderList& list, const FrameParameters&)
{
    m_enabled = options.edgeEnhance;
    if (!m_enabled)
        return;
    if (!m_created) {
        m_created = true;
        // Failure is logged as an error here, while the other two filters log a warning.
        m_program = program(kEdge, "edgeDetectionFilter(0) : %s", true);
        sampler(m_program, "mainColor", 0);
        sampler(m_program, "mainDepth", 1);
        m_invProjection = uniform(m_program, "invCameraProjection");
        m_edgeSize = uniform(m_program, "edgeSize");
    }
    m_threshold = options.edgeEnhanceThreshold;
    m_prep.renderDepth(camera, list);
    // Stored as floats for apply, which sets the uniforms once the destination size is known.
    ShaderProgram::toFloats(m_invCameraProjection, inverseOf(camera.projectionMatrix));
}

void EdgeDetectionFilter::apply(TextureId colour, TextureId, RenderTargetId destination, uint32_t& flags)
{
    m_prep.bindTarget(destination);
    m_prep.setFullscreenState();
    m_prep.bindTriangle();
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    m_device.useProgram(m_program);
    int32_t width = destination != 0 ? m_device.renderTargetWidth(destination) : 0;
    int32_t height = destination != 0 ? m_device.renderTargetHeight(destination) : 0;
    // Destination 0 is the surface itself, so its size comes from the renderer. The step must be
    // one destination pixel, 1/1280 at a width of 1280, for the shader to compare direct
    // neighbours.
    if (width <= 0 || height <= 0) {
        width = m_renderer.surfaceWidth();
        height = m_renderer.surfaceHeight();
    }
    if (m_program != 0) {
        const float size[4] = {1.0f / static_cast<float>(std::max(width, 1)),
                               1.0f / static_cast<float>(std::max(height, 1)), 0.0f, m_threshold};
        ShaderProgram::setVec4(m_device, m_edgeSize, size);
        ShaderProgram::setMatrix(m_device, m_invProjection, m_invCameraProjection);
    }
    if (flags & kNewDestination) {
        flags &= ~kNewDestination;
        m_prep.setBlendState(BlendModes::None);
        bindUnit(0, colour);
    } else {
        // With white in place of the scene the shader outputs white or black, and multiplying
        // leaves the destination as it is except along edges, which turn black.
        m_prep.setBlendState(BlendModes::Multiply);
        bindUnit(0, m_prep.whiteTexture());
    }
    bindUnit(1, m_prep.depthTexture());
    m_prep.drawTriangle();
}

} // namespace OGL20
} // namespace Render
