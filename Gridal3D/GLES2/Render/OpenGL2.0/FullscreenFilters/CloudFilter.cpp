// The cloud and fog filter: settings and targets per frame, the noise texture once, the cloud
// march in slices, the composition and the fog.
#include "Render/OpenGL2.0/FullscreenFilters/CloudFilter.h"

#include "Foundation/Log.h"
#include "Platform/Camera.h"
#include "Render/OpenGL2.0/FullscreenFilters/PrepFilter.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "Render/OpenGL2.0/ShaderProgram.h"
#include "Render/RenderOptions.h"
#include "Threading/Clock.h"

#include <GLES2/gl2.h>
#include <cstdio>
#include <string>

namespace Render {
namespace OGL20 {

namespace {

// Logged as the name of the function that reports the GL errors. It is plain text, so a rename of
// that function has to be repeated here by hand.
const char* const kShapePrototype = "uint32 Render::OGL20::CloudFilter::precomputeCloudShapeTexture()";
// Tied to constants in the shape shader. Its lattice spans 16 cells and repeats every kShapeSize /
// 16 = 16 cells, so opposite edges meet. At 512 the period would be 32 while the span stayed 16,
// and the repeated texture would show seams.
constexpr int32_t kShapeSize = 256;
// The smallest cloud side as well as the size the targets are created with. It is one step of the
// 64-pixel rounding in cloudTargetSide().
constexpr int32_t kInitialSide = 64;
constexpr float kSliceLength = 20000.0f;
// Only moves a part of the altitude from one uniform to another in geocentric mode. The shader
// adds the offset back for the layer's bounds and subtracts it from the sample height, so it
// cancels out: an altitude of 103000 is sent as 3000 plus 100000.
constexpr float kGlobeOffset = 100000.0f;

// The ray through this pixel: the eye, the stored depth's world point, its distance and the
// unit direction; and the globe radius under the eye, between the equator's and the pole's.
const char* const kRayCommon = R"(uniform highp mat4 invCameraProjection;
uniform sampler2D mainDepth;
uniform int geocentric;
varying vec2 vTexCoord;
highp vec3 farPoint()
{
    highp vec4 p = invCameraProjection * vec4(vTexCoord * 2.0 - 1.0, readDepth(mainDepth, vTexCoord), 1.0);
    return p.xyz / p.w;
}
highp float globeRadius(highp float f, highp float extra)
{
    return 6378137.0 + (6356752.314245 - 6378137.0) * clamp(f, 0.0, 1.0) + extra;
}
// The nearer and farther distances to a sphere of radius r from p along unit d.
highp vec2 sphereHits(highp vec3 p, highp vec3 d, highp float r)
{
    highp float b = 2.0 * dot(d, p);
    highp float c = dot(p, p) - r * r;
    highp float root = sqrt(max(b * b - 4.0 * c, 0.0));
    return vec2(-b - root, -b + root) * 0.5;
}
highp float planeHit(highp vec3 p, highp vec3 d, highp float h)
{
    return (h - p.z) / d.z;
}
)";

// Marches from the layer's entry towards the stored depth, at most 16 groups of 4 steps, with the
// lighting refreshed once per group. A step is 250 units at density 0 and shrinks as density
// rises, but not below t * 0.00125 (25 units at t = 20000). The step that passes tEnd counts only
// for its part inside: 250 units with an overshoot of 50 are weighted 0.8. Geometry in front of
// the layer leaves the sum at 0, hence a fully transparent pixel.
const char* const kCloudFragment = R"(uniform lowp sampler2D cloudShape;
uniform highp float animationTime;
uniform highp vec3 eye;
uniform highp float cloudLayerAltitudeOffset;
uniform highp float cloudLayerAltitude;
uniform lowp float cloudHeightScale;
uniform lowp float cloudDensity;
uniform highp float start_t;
uniform highp float max_t;
highp float radius;
float worley(highp vec3 p)
{
    return (texture2D(cloudShape, p.yx).r + texture2D(cloudShape, p.xz).g) * 0.7;
}
float perlin(highp vec3 p)
{
    return (texture2D(cloudShape, p.xy).b + texture2D(cloudShape, p.yz).a) * 0.5;
}
float density(highp vec3 q)
{
    highp vec3 p = q * 0.00003;
    highp float h = geocentric != 0 ? length(q) - cloudLayerAltitudeOffset - radius : q.z;
    float layer = clamp(1.5 - cloudHeightScale * 0.0002 * abs(cloudLayerAltitude - h), 0.0, 1.5);
    float w = worley(p + animationTime * 0.001);
    float g = perlin(p * 0.02);
    float k = perlin(p + g * 2.5 + (w + animationTime) * 0.02);
    return layer + cloudDensity * 0.4 - (g * k + 1.45);
}
float nearestAhead(highp vec2 hits)
{
    return min(max(hits.x, 0.0), max(hits.y, 0.0));
}
void main()
{
    highp vec3 far = farPoint();
    highp float tMax = distance(far, eye);
    highp vec3 dir = (far - eye) / tMax;
    radius = globeRadius(abs(eye.y) / length(eye), 4000.0);
    highp float tLow;
    highp float tHigh;
    if (geocentric != 0) {
        highp float base = cloudLayerAltitude + cloudLayerAltitudeOffset;
        tLow = nearestAhead(sphereHits(eye, dir, radius + max(base - 1500.0 * cloudHeightScale, 0.0)));
        tHigh = nearestAhead(sphereHits(eye, dir, radius + max(base + 1500.0 * cloudHeightScale, 0.0)));
    } else {
        tLow = planeHit(eye, dir, max(cloudLayerAltitude - 1500.0 * cloudHeightScale, 0.0));
        tHigh = planeHit(eye, dir, max(cloudLayerAltitude + 1500.0 * cloudHeightScale, 0.0));
    }
    highp float tStart = max(min(tLow, tHigh), 0.0) + start_t;
    highp float tEnd = min(tMax, tStart + max_t);

    vec3 sun = normalize(vec3(1.0, 1.0, 1.0));
    float g = -0.7;
    float s = 1.0 + g * g - 2.0 * g * dot(sun, dir);
    float phase = (1.0 - g * g) / (s * sqrt(s));

    highp vec4 sum = vec4(0.0);
    highp float t = tStart;
    float den = 0.0;
    vec3 colour = vec3(0.8);
    bool done = t >= tEnd;
    for (int group = 0; group < 16; ++group) {
        if (done)
            break;
        float diffuse = max(density(eye + sun * 500.0) - den, 0.0);
        float dns = phase * ((1.0 - exp2(-0.01 * den * 1.442695)) + (1.0 - exp2(-2.0 * den * 1.442695)));
        colour = vec3(0.8 + diffuse + dns);
        for (int i = 0; i < 4; ++i) {
            highp vec3 pos = eye + dir * t;
            den = density(pos);
            float cden = clamp(den, 0.0, 1.0);
            highp float stepLength = max((1.0 - den) / 0.004, t * 0.00125);
            t += stepLength;
            if (t >= tEnd) {
                sum += vec4(colour * cden, cden) * stepLength * (1.0 - (t - tEnd) / stepLength);
                done = true;
                break;
            }
            sum += vec4(colour * cden, cden) * stepLength;
        }
    }
    gl_FragColor = sum / (2.0 + sum.a + t * 0.0004);
}
)";

// A density of 0 or less adds no fog (the scale below would divide by it).
const char* const kFogFragment = R"(uniform sampler2D mainColor;
uniform lowp float fogDensity;
uniform lowp float fogHeightScale;
uniform lowp vec4 fogColor;
uniform int fogCopySrc;
void main()
{
    highp vec4 e = invCameraProjection * vec4(0.0, 0.0, 0.0, 1.0);
    highp vec3 eye = e.xyz / e.w;
    highp vec3 far = farPoint();
    highp float tMax = distance(far, eye);
    highp vec3 dir = (far - eye) / tMax;
    float fog = 0.0;
    if (fogDensity > 0.0) {
        highp float scale = 0.001 / (fogDensity * 10.0);
        highp float tLow;
        highp float tHigh;
        if (geocentric != 0) {
            highp float r = globeRadius(atan(abs(eye.y), length(eye.xz)) / 1.5707963, 1000.0);
            highp vec2 low = clamp(sphereHits(eye, dir, r), 0.0, tMax);
            highp vec2 high = clamp(sphereHits(eye, dir, r + 5000.0 * fogHeightScale), 0.0, tMax);
            tLow = min(low.x, low.y);
            tHigh = min(high.x, high.y);
        } else {
            tLow = clamp(planeHit(eye, dir, 0.0), 0.0, tMax);
            tHigh = clamp(planeHit(eye, dir, 5000.0 * fogHeightScale), 0.0, tMax);
        }
        fog = 1.0 - exp(-abs(tHigh - tLow) * scale);
    }
    vec4 scene = fogCopySrc != 0 ? texture2D(mainColor, vTexCoord) : vec4(0.0);
    gl_FragColor = scene + fogColor * fog * clamp(fogDensity, 0.0, 1.0);
}
)";

// Lays a cloud texture over what the destination already holds. The shader does no mixing, so
// alpha blending has to be on when it draws.
const char* const kCopyFragment = R"(uniform sampler2D texture;
varying vec2 vTexCoord;
void main()
{
    gl_FragColor = texture2D(texture, vTexCoord);
}
)";

// Mixes clouds and scene inside the shader, for a destination that holds nothing to blend with.
// Blending must be off, or the cloud alpha would be applied a second time.
const char* const kBlendFragment = R"(uniform sampler2D texture;
uniform sampler2D mainColor;
varying vec2 vTexCoord;
void main()
{
    vec4 clouds = texture2D(texture, vTexCoord);
    gl_FragColor = mix(texture2D(mainColor, vTexCoord), clouds, clouds.a);
}
)";

const char* const kShapeVertex = R"(#pragma gridal_conditional_define_list
attribute vec4 vertPos;
varying vec2 vTexCoord;
void main()
{
    vTexCoord = vertPos.xy;
    gl_Position = vec4(vertPos.x * 2.0 - 1.0, vertPos.y * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Periodic noise with period L, so the texture tiles.
const char* const kShapeFragment = R"(#pragma gridal_conditional_define_list
precision highp float;
uniform vec2 targetResolution;
varying vec2 vTexCoord;
float hash(vec2 v)
{
    return fract(sin(dot(v, vec2(12.9898, 78.233))) * 43758.5453);
}
vec2 bias(vec2 v)
{
    return vec2(hash(v), fract(sin(dot(v, vec2(98.1298, 23.783))) * 58437.1453)) - 0.5;
}
float valueNoise(vec2 p, vec2 period)
{
    vec2 u = fract(p);
    vec2 s = u * u * (3.0 - 2.0 * u);
    vec2 i = mod(p - u, period);
    vec2 i1 = mod(p - u + 1.0, period);
    return mix(mix(hash(i), hash(vec2(i1.x, i.y)), s.x), mix(hash(vec2(i.x, i1.y)), hash(i1), s.x), s.y);
}
float cellular(vec2 p, vec2 period)
{
    vec2 u = fract(p);
    vec2 i = p - u;
    float nearest = 10.0;
    for (int n = 0; n < 4; ++n) {
        vec2 corner = vec2(float(n / 2), mod(float(n), 2.0));
        nearest = min(nearest, length(u - (corner + bias(mod(i + corner, period)))));
    }
    return nearest;
}
float cellularOctaves(vec2 p, vec2 period)
{
    float sum = 0.0;
    float weight = 0.5;
    for (int i = 0; i < 8; ++i) {
        sum += weight * cellular(p, period);
        p *= 2.0;
        weight *= 0.5;
    }
    return sum;
}
float valueOctaves(vec2 p, vec2 period)
{
    float sum = 0.0;
    float weight = 0.5;
    for (int i = 0; i < 8; ++i) {
        sum += weight * valueNoise(p, period);
        p *= 2.0;
        weight *= 0.5;
    }
    return sum;
}
void main()
{
    vec2 pos0 = vTexCoord * 16.0;
    vec2 pos1 = (vTexCoord + vec2(0.337, 0.1337)) * 16.0;
    vec2 period = targetResolution / 16.0;
    gl_FragColor = vec4(cellularOctaves(pos0, period), cellularOctaves(pos1, period), valueOctaves(pos0, period),
                        valueOctaves(pos1, period));
}
)";

// Changes only the device's record of the unit and marks the units dirty; there is no GL call
// here. The unit index is not checked, so callers must stay within the device's array.
void bindUnit(IDevice& device, int32_t unit, TextureId texture, int32_t sampler)
{
    device.textureUnits[unit] = TextureUnit{texture, sampler};
    device.dirty |= kDirtyTextureUnits;
}

// Points a sampler uniform at a texture unit. Callers make the program current first. A program
// keeps its sampler values, so once after creation is enough.
void sampler(IDevice& device, ProgramId program, const char* name, int32_t unit)
{
    device.setSampler(device.samplerIndex(program, name), unit);
}

} // namespace

// Stores the references and makes no GPU object; those wait for the first prepare() with clouds or
// fog switched on. The device, renderer and prep filter must outlive this object.
CloudFilter::CloudFilter(IDevice& device, Renderer& renderer, PrepFilter& prep)
    : m_device(device), m_renderer(renderer), m_prep(prep)
{
}

CloudFilter::~CloudFilter()
{
    // Before initialise() has run nothing was created, so there is nothing to release.
    if (!m_initialised)
        return;
    // An id of 0 marks a program that failed to build or was not attempted, so it is skipped.
    for (ProgramId program : {m_cloudProgram, m_copyProgram, m_blendProgram, m_fogProgram}) {
        if (program != 0)
            m_device.deleteProgram(program);
    }
    // The targets go before the textures they draw into, so no target is left referring to a
    // destroyed texture.
    for (RenderTargetId target : {m_farTarget, m_nearTarget}) {
        if (target != 0)
            m_device.destroyRenderTarget(target);
    }
    for (TextureId texture : {m_shape, m_farTexture, m_nearTexture}) {
        if (texture != 0)
            m_device.destroyTexture(texture);
    }
}

// Halves the surface side once for each quality level below 3, then rounds down to a multiple of
// 64. A side of 1080 gives 1080 at quality 3, rounded to 1024, and 135 at quality 0, rounded to
// 128. The count is formed in 64 bits so that an extreme quality value cannot overflow the
// subtraction.
int32_t CloudFilter::cloudTargetSide(int32_t surfaceSide, int32_t quality)
{
    // A shift by a negative count, or by the width of the type or more, is undefined: both mean
    // a cloud target of the smallest size.
    const int64_t shift = 3 - static_cast<int64_t>(quality);
    if (shift < 0 || shift >= 31 || surfaceSide <= 0)
        return kInitialSide;
    const int32_t side = (surfaceSide >> shift) / 64 * 64;
    // Small surfaces round down to 0, which is no usable texture size: 400 at quality 0 becomes
    // 50, then 0, and so 64.
    return side == 0 ? kInitialSide : side;
}

// Copies the frame's settings into members because apply() is not given the options, creates the
// GPU objects on first use, and draws the depth that both effects read. It has to run before
// apply() in each frame.
void CloudFilter::prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options,
                          RenderList& list, const FrameParameters&)
{
    m_cloudsOn = options.volumetricClouds;
    m_fogOn = options.fog;
    // With both effects off the work ends here, so no program, texture or depth pass is paid for.
    // The other members keep their values from an earlier frame.
    if (!m_cloudsOn && !m_fogOn)
        return;
    m_quality = options.cloudQuality;
    m_geocentric = options.geocentric;
    m_cloudDensity = options.cloudDensity;
    m_cloudHeightScale = options.cloudHeightScale;
    m_animation = options.cloudAnimation;
    m_fogDensity = options.fogDensity;
    m_fogHeightScale = options.fogHeightScale;
    m_fogColour[0] = options.fogColor.x;
    m_fogColour[1] = options.fogColor.y;
    m_fogColour[2] = options.fogColor.z;
    m_fogColour[3] = options.fogColor.w;
    m_cloudAltitude = options.cloudAltitude;

    // Each side is rounded on its own, so the cloud target's aspect ratio can differ slightly from
    // the surface's. The shaders work in 0 to 1 coordinates, so the image still lines up.
    m_cloudWidth = cloudTargetSide(m_renderer.surfaceWidth(), m_quality);
    m_cloudHeight = cloudTargetSide(m_renderer.surfaceHeight(), m_quality);

    if (!m_initialised) {
        initialise();
        // Set even when a program failed to build, so a failure is not retried in every frame; the
        // checks below then keep that effect off.
        m_initialised = true;
    }
    // A missing program keeps its effect off, so the walk hands the scene on as it is.
    m_cloudsOn = m_cloudsOn && m_cloudProgram != 0 && m_copyProgram != 0 && m_blendProgram != 0;
    // Fog depends on its own program alone, so it still works when the cloud programs failed, and
    // the reverse holds too.
    m_fogOn = m_fogOn && m_fogProgram != 0;
    if (!m_cloudsOn && !m_fogOn)
        return;

    Platform::Matrix4 viewProjection;
    // The inverse of projection times view takes clip coordinates straight back to world space,
    // which is how the shaders rebuild a pixel's point from its stored depth. The product is
    // formed and inverted in double precision and narrowed to float only for the upload.
    Platform::Matrix4::multiply(viewProjection, camera.projectionMatrix, camera.viewMatrix);
    Platform::Matrix4::invert(m_inverse, viewProjection);
    // Both fragment shaders end their rays at this depth, so it must be drawn with the same camera
    // as the matrix above, before apply().
    m_prep.renderDepth(camera, list);

    if (m_cloudsOn) {
        // The far clouds get half the width and half the height, a quarter of the pixels, because
        // several slices are drawn into them. Only the nearest slice is drawn at full cloud size.
        m_device.resizeRenderTarget(m_farTarget, m_cloudWidth / 2, m_cloudHeight / 2);
        m_device.resizeRenderTarget(m_nearTarget, m_cloudWidth, m_cloudHeight);
        // Grows by 1 every 10000 clock units, so 25000 after the start it is 2.5. It keeps
        // counting while the animation is switched off, so the clouds jump to the current time
        // when it is switched on again.
        m_animationTime = static_cast<double>(Threading::getTimeMs() - m_animationStart) / 10000.0;
    }
}

// Runs once, from the first prepare() that has an effect on. Each program is optional: a failure
// leaves its id at 0, and prepare() turns the dependent effect off.
void CloudFilter::initialise()
{
    // The sizes here are placeholders; prepare() resizes both targets before any cloud is drawn.
    m_farTexture = m_device.createTexture(kTexture2D, kInitialSide / 2, kInitialSide / 2, PixelFormats::RGBA8, 0);
    m_farTarget = m_device.createRenderTarget(m_farTexture, 0, 0);
    m_nearTexture = m_device.createTexture(kTexture2D, kInitialSide, kInitialSide, PixelFormats::RGBA8, 0);
    m_nearTarget = m_device.createRenderTarget(m_nearTexture, 0, 0);

    // The order matters, as GLSL needs a function declared before its use: the depth reader comes
    // first, then the ray helpers that call readDepth(), then the effect's main().
    const std::string common = m_prep.depthReader() + kRayCommon;
    const std::string cloud = common + kCloudFragment;
    m_cloudProgram = m_device.createProgram(PrepFilter::fullscreenVertexSource(), -1, cloud.c_str(), -1,
                                            kProgramModePrelude);
    // The noise texture and the two composition programs serve the clouds only, so they are not
    // made when the march program failed.
    if (m_cloudProgram != 0) {
        m_device.useProgram(m_cloudProgram);
        sampler(m_device, m_cloudProgram, "mainDepth", 0);
        sampler(m_device, m_cloudProgram, "cloudShape", 1);
        // Locations stay valid for as long as the program is not linked again, so one lookup
        // serves all frames. A uniform the compiler removed yields -1.
        m_cloud.inverse = m_device.uniformLocation(m_cloudProgram, "invCameraProjection");
        m_cloud.animationTime = m_device.uniformLocation(m_cloudProgram, "animationTime");
        m_cloud.eye = m_device.uniformLocation(m_cloudProgram, "eye");
        m_cloud.altitudeOffset = m_device.uniformLocation(m_cloudProgram, "cloudLayerAltitudeOffset");
        m_cloud.altitude = m_device.uniformLocation(m_cloudProgram, "cloudLayerAltitude");
        m_cloud.heightScale = m_device.uniformLocation(m_cloudProgram, "cloudHeightScale");
        m_cloud.density = m_device.uniformLocation(m_cloudProgram, "cloudDensity");
        m_cloud.geocentric = m_device.uniformLocation(m_cloudProgram, "geocentric");
        m_cloud.startT = m_device.uniformLocation(m_cloudProgram, "start_t");
        m_cloud.maxT = m_device.uniformLocation(m_cloudProgram, "max_t");
        // This draws, and so changes the current program, target and GL state. The code after it
        // selects its own program again before setting samplers.
        m_shape = precomputeCloudShapeTexture();
        m_copyProgram = m_device.createProgram(PrepFilter::fullscreenVertexSource(), -1, kCopyFragment, -1,
                                               kProgramModePrelude);
        if (m_copyProgram != 0) {
            m_device.useProgram(m_copyProgram);
            sampler(m_device, m_copyProgram, "texture", 0);
        }
        m_blendProgram = m_device.createProgram(PrepFilter::fullscreenVertexSource(), -1, kBlendFragment, -1,
                                                kProgramModePrelude);
        if (m_blendProgram != 0) {
            m_device.useProgram(m_blendProgram);
            sampler(m_device, m_blendProgram, "texture", 0);
            sampler(m_device, m_blendProgram, "mainColor", 1);
        }
    }

    const std::string fog = common + kFogFragment;
    m_fogProgram =
        m_device.createProgram(PrepFilter::fullscreenVertexSource(), -1, fog.c_str(), -1, kProgramModePrelude);
    if (m_fogProgram != 0) {
        m_device.useProgram(m_fogProgram);
        m_fog.inverse = m_device.uniformLocation(m_fogProgram, "invCameraProjection");
        m_fog.geocentric = m_device.uniformLocation(m_fogProgram, "geocentric");
        m_fog.density = m_device.uniformLocation(m_fogProgram, "fogDensity");
        m_fog.heightScale = m_device.uniformLocation(m_fogProgram, "fogHeightScale");
        m_fog.colour = m_device.uniformLocation(m_fogProgram, "fogColor");
        m_fog.copySource = m_device.uniformLocation(m_fogProgram, "fogCopySrc");
        sampler(m_device, m_fogProgram, "mainDepth", 0);
        sampler(m_device, m_fogProgram, "mainColor", 1);
    }
    // Taken after the slow set-up work, so the animation starts near 0 on the first frame.
    m_animationStart = Threading::getTimeMs();
}

// Puts the GL state into a known form for a full-screen triangle. It is called after a target is
// bound and before any clear, because glClear obeys the scissor test and the colour mask. Alpha
// writes must be switched on here: apply() leaves them off, and the cloud targets need their alpha
// for the composition.
void CloudFilter::setCommonState()
{
    m_prep.setFullscreenState();
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glStencilMask(0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    m_prep.bindTriangle();
}

// Draws the tiling noise once into a repeating texture. The program and the render target are
// temporary, while the returned texture belongs to the filter and is released in the destructor.
TextureId CloudFilter::precomputeCloudShapeTexture()
{
    // Reading the error also resets it, so an error left by earlier code is reported as errorStart
    // and not mistaken for one raised here.
    const GLenum errorStart = glGetError();
    const TextureId texture =
        m_device.createTexture(kTexture2D, kShapeSize, kShapeSize, PixelFormats::RGBA8, TextureFlags::Repeat);
    const RenderTargetId target = m_device.createRenderTarget(texture, 0, 0);
    const ProgramId generator = m_device.createProgram(kShapeVertex, -1, kShapeFragment, -1, kProgramModePragma);
    m_device.useProgram(generator);
    const int32_t resolution = generator != 0 ? m_device.uniformLocation(generator, "targetResolution") : -1;
    if (resolution >= 0) {
        // The shader divides this by 16 to get the noise period. Left unset, the uniform would be
        // 0 and the shader's mod() would divide by zero.
        const float size[2] = {static_cast<float>(kShapeSize), static_cast<float>(kShapeSize)};
        m_device.setUniform(resolution, UniformTypes::Vec2, size, 1);
    }
    m_prep.bindTarget(target);
    setCommonState();
    m_device.clear(kClearColor, nullptr, 1.0f, 0, 0, 0, kShapeSize, kShapeSize);
    m_prep.setBlendState(BlendModes::None);
    m_prep.drawTriangle();
    if (generator != 0)
        m_device.deleteProgram(generator);
    m_device.destroyRenderTarget(target);
    // Large enough: the fixed text takes 25 characters, two 32-bit hex values at most 16, and the
    // terminator 1, which makes 42.
    char errors[64];
    std::snprintf(errors, sizeof errors, "errorStart 0x%x errorEnd 0x%x", errorStart, glGetError());
    Foundation::logLine(Foundation::LogLevel::Info, kShapePrototype, errors);
    return texture;
}

// Clouds come first so that the fog lies over them. The order also carries the flag: drawClouds()
// clears kNewDestination, which tells drawFog() that the scene is already there.
void CloudFilter::apply(TextureId colour, TextureId, RenderTargetId destination, uint32_t& flags)
{
    if (m_cloudsOn)
        drawClouds(colour, destination, flags);
    if (m_fogOn)
        drawFog(colour, destination, flags);
    // Leaves blending off for whatever draws next, since both effects can end with alpha blending
    // on.
    m_prep.setBlendState(BlendModes::None);
    // The passes after the filters write colour only, as after the main draw.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
}

// Marches the clouds into the two work targets, then composes them over the scene, far before
// near. Uniforms shared by all slices are set once up front; each slice changes only its range.
void CloudFilter::drawClouds(TextureId colour, RenderTargetId destination, uint32_t& flags)
{
    float inverse[16];
    ShaderProgram::toFloats(inverse, m_inverse);
    const double origin[4] = {0.0, 0.0, 0.0, 1.0};
    double eye[4];
    // Takes the centre of clip space back to world space, including the divide by w. This runs in
    // double because coordinates on the globe are near 6.4 million, where neighbouring floats are
    // 0.5 apart; only the result is narrowed.
    Platform::Matrix4::transform(eye, m_inverse, origin);
    const float eyePoint[3] = {static_cast<float>(eye[0] / eye[3]), static_cast<float>(eye[1] / eye[3]),
                               static_cast<float>(eye[2] / eye[3])};

    m_device.useProgram(m_cloudProgram);
    bindUnit(m_device, 0, m_prep.depthTexture(), 0);
    bindUnit(m_device, 1, m_shape, 0x540);
    if (m_cloudProgram != 0) {
        ShaderProgram::setMatrix(m_device, m_cloud.inverse, inverse);
        // With the animation off the time is pinned to 0, which gives a still image that is the
        // same in every frame.
        ShaderProgram::setFloat(m_device, m_cloud.animationTime,
                                m_animation ? static_cast<float>(m_animationTime) : 0.0f);
        // The offset and the altitude must change together. Both depend on the geocentric switch,
        // and their sum is the configured altitude in either mode.
        ShaderProgram::setFloat(m_device, m_cloud.altitudeOffset, m_geocentric ? kGlobeOffset : 0.0f);
        ShaderProgram::setFloat(m_device, m_cloud.altitude,
                                m_geocentric ? m_cloudAltitude - kGlobeOffset : m_cloudAltitude);
        ShaderProgram::setFloat(m_device, m_cloud.density, m_cloudDensity);
        ShaderProgram::setFloat(m_device, m_cloud.heightScale, m_cloudHeightScale);
        const int32_t geocentric = m_geocentric ? 1 : 0;
        if (m_cloud.geocentric >= 0)
            m_device.setUniform(m_cloud.geocentric, UniformTypes::Int, &geocentric, 1);
        if (m_cloud.eye >= 0)
            m_device.setUniform(m_cloud.eye, UniformTypes::Vec3, eyePoint, 1);
    }
    // The shader adds the start to the distance at which the ray enters the cloud layer, so slices
    // are counted from the layer and not from the eye. The cloud program must still be current
    // when this runs.
    auto slice = [this](float start) {
        ShaderProgram::setFloat(m_device, m_cloud.startT, start);
        ShaderProgram::setFloat(m_device, m_cloud.maxT, start + kSliceLength);
        m_prep.drawTriangle();
    };

    // Far slices, 20000 units each, from the farthest in.
    m_prep.bindTarget(m_farTarget);
    setCommonState();
    // The slices blend onto what the target holds, so last frame's clouds have to be cleared
    // first.
    m_device.clear(kClearColor, nullptr, 1.0f, 0, 0, 0, 0, 0);
    m_prep.setBlendState(BlendModes::Alpha);
    // Alpha blending needs the farthest slice first so that nearer clouds cover it. Quality 3
    // draws five slices, starting at 100000 and ending at 20000; quality 0 draws two, at 40000 and
    // 20000.
    for (int32_t k = m_quality + 2; k >= 1; --k)
        slice(kSliceLength * static_cast<float>(k));

    // The nearest slice at the full cloud size.
    m_prep.bindTarget(m_nearTarget);
    setCommonState();
    m_device.clear(kClearColor, nullptr, 1.0f, 0, 0, 0, 0, 0);
    m_prep.setBlendState(BlendModes::Alpha);
    // Starts at the layer's entry, where detail shows most, and is kept apart from the far slices
    // so that it can have the larger target.
    slice(0.0f);

    // The marching passes left a work target bound, so the destination and its state are set again
    // before the composition.
    m_prep.bindTarget(destination);
    setCommonState();
    // Both branches end with the far clouds in place, the copy program current and alpha blending
    // on, which is what the shared near pass below relies on.
    if (flags & kNewDestination) {
        // The destination is empty: blend the scene with the far clouds here.
        flags &= ~kNewDestination;
        m_prep.setBlendState(BlendModes::None);
        m_device.useProgram(m_blendProgram);
        bindUnit(m_device, 0, m_farTexture, -1);
        bindUnit(m_device, 1, colour, -1);
        m_prep.drawTriangle();
        m_prep.setBlendState(BlendModes::Alpha);
        m_device.useProgram(m_copyProgram);
    } else {
        m_prep.setBlendState(BlendModes::Alpha);
        m_device.useProgram(m_copyProgram);
        bindUnit(m_device, 0, m_farTexture, -1);
        m_prep.drawTriangle();
    }
    bindUnit(m_device, 0, m_nearTexture, -1);
    // Unit 1 still holds the scene or the noise texture at this point. The copy program samples
    // unit 0 only, so this binding does not affect the result.
    bindUnit(m_device, 1, m_prep.whiteTexture(), -1);
    m_prep.drawTriangle();
}

// Adds fog in one pass, from the length of the ray between the fog's lower and upper bounds, cut
// off at the stored depth. It either writes scene and fog together or blends the fog alone onto
// the destination.
void CloudFilter::drawFog(TextureId colour, RenderTargetId destination, uint32_t& flags)
{
    m_prep.bindTarget(destination);
    setCommonState();
    m_device.useProgram(m_fogProgram);
    // True only when nothing has been drawn to the destination yet. If clouds ran, the scene is
    // already there, and copying it again would wipe them out.
    const bool copySource = (flags & kNewDestination) != 0 && !m_cloudsOn;
    if (m_fogProgram != 0) {
        float inverse[16];
        ShaderProgram::toFloats(inverse, m_inverse);
        ShaderProgram::setMatrix(m_device, m_fog.inverse, inverse);
        const int32_t geocentric = m_geocentric ? 1 : 0;
        const int32_t copy = copySource ? 1 : 0;
        if (m_fog.geocentric >= 0)
            m_device.setUniform(m_fog.geocentric, UniformTypes::Int, &geocentric, 1);
        if (m_fog.copySource >= 0)
            m_device.setUniform(m_fog.copySource, UniformTypes::Int, &copy, 1);
        ShaderProgram::setFloat(m_device, m_fog.density, m_fogDensity);
        ShaderProgram::setFloat(m_device, m_fog.heightScale, m_fogHeightScale);
        ShaderProgram::setVec4(m_device, m_fog.colour, m_fogColour);
    }
    bindUnit(m_device, 0, m_prep.depthTexture(), 0);
    // With fogCopySrc at 0 the shader outputs only the fog colour and its alpha, and blending lays
    // that over the existing image. Unit 1 is not sampled for the scene in this case.
    if (!copySource) {
        m_prep.setBlendState(BlendModes::Alpha);
        bindUnit(m_device, 1, m_prep.whiteTexture(), -1);
    } else {
        // The scene is now part of this draw, so the flag is cleared to let later passes know that
        // the destination has content. Blending is off because the shader has already added the
        // fog to the scene.
        flags &= ~kNewDestination;
        m_prep.setBlendState(BlendModes::None);
        bindUnit(m_device, 1, colour, -1);
    }
    m_prep.drawTriangle();
}

} // namespace OGL20
} // namespace Render
