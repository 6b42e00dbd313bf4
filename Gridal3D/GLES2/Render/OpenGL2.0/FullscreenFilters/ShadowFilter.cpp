// Sun lighting and cascaded shadows over the finished scene.
#include "Render/OpenGL2.0/FullscreenFilters/ShadowFilter.h"

#include "Foundation/Log.h"
#include "Render/OpenGL2.0/BlendState.h"
#include "Render/OpenGL2.0/Device.h"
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

const char* const kPrelude = R"(#extension GL_OES_depth_texture : enable
#extension GL_OES_standard_derivatives : enable
#define GRIDAL_TARGET_IPHONE 1
#define GLES_COMPILE 1
precision highp float;
// Samplers default to low precision: depth read back through one loses units of distance.
precision highp sampler2D;
#pragma gridal_conditional_define_list
#ifndef SUPPORT_SHADOW_SAMPLER
#define sampler2DShadow sampler2D
#endif
#ifdef GL_OES_standard_derivatives
#define USE_DDAS 1
#endif
float readDepthValue(sampler2D depthSampler, vec2 at)
{
#ifdef SUPPORT_DEPTH_TEXTURE
    return texture2D(depthSampler, at).r;
#else
    return dot(texture2D(depthSampler, at), vec4(1.0, 1.0 / 255.0, 1.0 / 65025.0, 1.0 / 16581375.0));
#endif
}
)";

// Eye position and normal of a pixel from the depth pre-pass, for the programs that follow the
// prelude.
const char* const kEyeFromDepth = R"(uniform sampler2D mainDepth;
uniform mat4 invCameraProjection;
uniform vec4 screenPixelSize;

vec3 eyeAt(vec2 uv, float d)
{
    vec4 eye = invCameraProjection * vec4(uv * 2.0 - 1.0, d, 1.0);
    return eye.xyz / eye.w;
}

vec3 eyeAt(vec2 uv)
{
    return eyeAt(uv, readDepthValue(mainDepth, uv) * 2.0 - 1.0);
}

// Facing the viewer.
vec3 eyeNormal(vec3 eye, vec2 uv)
{
#ifdef USE_DDAS
    vec3 n = normalize(cross(dFdx(eye), dFdy(eye)));
#else
    vec3 n = normalize(cross(eyeAt(uv + vec2(screenPixelSize.x, 0.0)) - eye,
                             eyeAt(uv + vec2(0.0, screenPixelSize.y)) - eye));
#endif
    if (dot(eye, n) > 0.0)
        n = -n;
    return n;
}
)";

// lightDirection is the sun in eye space, to match the normals eyeNormal rebuilds; sunDirection in
// kEarthShadow is the same sun in world space. Mixing the two up would make the lighting turn with
// the camera.
const char* const kShared = R"(uniform sampler2D mainColor;
uniform vec4 lightDirection;
uniform float ambientFactor;
varying vec2 vTexCoord;
)";

// Takes the pixel in the main view's clip space, because each shadowProjection already contains
// the inverse camera transform; that is why s is divided by w. The bias follows the slope: with
// lDotN 0.9 it is about 0.48 of depthOffset, with 1.0 it is held at the 0.2 floor, and with 0.5 it
// reaches the cap. It then grows with the cascade's reach: if cascade 0 ends at 50, one ending at
// 200 uses four times the offset. A skipped cascade has distance 0, so z < 0 fails for points in
// front of the eye and the next one is tried.
const char* const kCascadeLookup = R"(uniform sampler2DShadow shadowDepth0;
uniform sampler2DShadow shadowDepth1;
uniform sampler2DShadow shadowDepth2;
uniform sampler2DShadow shadowDepth3;
uniform mat4 shadowProjection0;
uniform mat4 shadowProjection1;
uniform mat4 shadowProjection2;
uniform mat4 shadowProjection3;
uniform float lodSelectDistance0;
uniform float lodSelectDistance1;
uniform float lodSelectDistance2;
uniform float lodSelectDistance3;
uniform float depthOffset;

float readShadowSampler(sampler2DShadow shadowSampler, vec3 at)
{
#ifdef SUPPORT_SHADOW_SAMPLER
    return shadow2D(shadowSampler, at).r;
#else
    return readDepthValue(shadowSampler, at.xy) < at.z ? 0.0 : 1.0;
#endif
}

// The bias grows with the slope; surfaces facing away must not divide by zero.
float slopeOffset(float lDotN)
{
    float lDot = clamp(lDotN, 0.0, 1.0);
    float offset = depthOffset * sqrt(1.0 - lDot * lDot) / max(lDot, 1e-4);
    return clamp(offset, depthOffset * 0.2, depthOffset);
}

float cascadeValue(sampler2DShadow shadowSampler, mat4 projection, float distance, vec4 p, float offset)
{
    vec4 s = projection * p;
    s /= s.w;
    // Off the map nothing is known: lit, rather than whatever a wrapped lookup finds.
    if (s.x < 0.0 || s.x > 1.0 || s.y < 0.0 || s.y > 1.0)
        return 1.0;
    // A skipped first cascade has distance 0: the others keep their own bias then.
    s.z -= offset * distance / max(lodSelectDistance0, 1.0);
    return readShadowSampler(shadowSampler, s.xyz);
}

// The smallest cascade that reaches z decides; beyond the last one the pixel is lit.
float cascadeLookup(vec4 p, float z, float offset)
{
    float value = 1.0;
    if (z < lodSelectDistance2)
        value = cascadeValue(shadowDepth2, shadowProjection2, lodSelectDistance2, p, offset);
    else if (z < lodSelectDistance3)
        value = cascadeValue(shadowDepth3, shadowProjection3, lodSelectDistance3, p, offset);
    if (z < lodSelectDistance0)
        value = cascadeValue(shadowDepth0, shadowProjection0, lodSelectDistance0, p, offset);
    else if (z < lodSelectDistance1)
        value = cascadeValue(shadowDepth1, shadowProjection1, lodSelectDistance1, p, offset);
    return value;
}
)";

// The world position is not divided by w, since normalize removes a positive scale anyway. The
// uniform holds one minus the option: an option of 0.7 gives 0.3, so the night side keeps 0.3 of
// the light, and an option of 0 gives 1 and no darkening at all.
const char* const kEarthShadow = R"(uniform mat4 invCameraViewProjection;
uniform vec4 sunDirection;
uniform float earthShadowFactor;

// Darkens the night side of the globe (earth-centred coordinates).
float earthShadow(vec4 clip)
{
    vec4 world = invCameraViewProjection * clip;
    return clamp(clamp(dot(sunDirection.xyz, normalize(world.xyz)), 0.0, 1.0) + earthShadowFactor, 0.0, 1.0);
}
)";

// Light wraps around the surface: lDotN of -1, 0 and 1 give 0, 0.5 and 1. Only pixels above 0.5,
// those turned to the sun, pay for a cascade lookup. The weight r brings the shadow in gradually:
// at lDotN 0.025 it is 0.5, so a fully hidden pixel still gets half its light, and from 0.1 on the
// shadow counts in full. This avoids a hard edge where the surface turns away. Colour is squared
// before lighting and rooted after, so light plus ambient of 1 leaves it unchanged.
const char* const kLitShadowMain = R"(void main()
{
    vec2 uv = vTexCoord;
    float raw = readDepthValue(mainDepth, uv);
    float d = raw * 2.0 - 1.0;
    vec4 clip = vec4(uv * 2.0 - 1.0, d, 1.0);
    vec3 eye = eyeAt(uv, d);
    float lDotN = dot(lightDirection.xyz, eyeNormal(eye, uv));
    vec4 colour = texture2D(mainColor, uv);
    float light = (lDotN + 1.0) * 0.5;
    float e = earthShadow(clip);
    float shadow = 1.0;
    if (light > 0.5) {
        shadow = cascadeLookup(clip, -eye.z, slopeOffset(lDotN));
        float r = sqrt(clamp(lDotN * 10.0, 0.0, 1.0));
        shadow = (1.0 - r) + shadow * r;
    }
    light = light * e * shadow;
    if (raw >= 1.0)
        light = 1.0;
    gl_FragColor = vec4(sqrt(colour.rgb * colour.rgb * (light + ambientFactor)), 1.0);
}
)";

// Used when shadows are off, so it needs no cascade source. Colour is scaled with the root of the
// light (0.25 becomes 0.5), while alpha receives the light itself, not its root.
const char* const kLightingMain = R"(void main()
{
    vec2 uv = vTexCoord;
    float raw = readDepthValue(mainDepth, uv);
    float d = raw * 2.0 - 1.0;
    vec3 eye = eyeAt(uv, d);
    float lDotN = dot(lightDirection.xyz, eyeNormal(eye, uv));
    vec4 colour = texture2D(mainColor, uv);
    float light = (lDotN + 1.0) * 0.5 * earthShadow(vec4(uv * 2.0 - 1.0, d, 1.0));
    if (raw >= 1.0)
        light = 1.0;
    gl_FragColor = vec4(sqrt(colour.rgb * colour.rgb * (sqrt(light) + ambientFactor)), light);
}
)";

// Darkens the scene colour directly, without squaring it and without lighting it. Ambient is added
// to the lookup and so acts as a floor: at 0.5 a hidden pixel keeps half its colour. Surfaces
// facing away from the sun have r = 0 and stay unchanged, whatever the lookup returned. The source
// alpha passes through.
const char* const kShadowOnlyMain = R"(void main()
{
    vec2 uv = vTexCoord;
    float raw = readDepthValue(mainDepth, uv);
    float d = raw * 2.0 - 1.0;
    vec4 clip = vec4(uv * 2.0 - 1.0, d, 1.0);
    vec3 eye = eyeAt(uv, d);
    float lDotN = dot(lightDirection.xyz, eyeNormal(eye, uv));
    float shadow = clamp(cascadeLookup(clip, -eye.z, slopeOffset(lDotN)) + ambientFactor, 0.0, 1.0);
    float r = sqrt(clamp(lDotN * 10.0, 0.0, 1.0));
    shadow = (1.0 - r) + shadow * r;
    if (raw >= 1.0)
        shadow = 1.0;
    gl_FragColor = texture2D(mainColor, uv) * vec4(shadow, shadow, shadow, 1.0);
}
)";

// out must not be the same array as a or b, because its elements are written while the inputs are
// still being read.
void cross(double out[3], const double a[3], const double b[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

double length(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

} // namespace

const char* depthSamplingPrelude() { return kPrelude; }

const char* eyeFromDepthSource() { return kEyeFromDepth; }

// Only logs the driver here; textures, targets and programs wait for the first enabled prepare.
// The Intel case itself is handled in createResources, which asks for the vendor again.
ShadowFilter::ShadowFilter(IDevice& device, Renderer& renderer, PrepFilter& prep)
    : m_device(device), m_renderer(renderer), m_prep(prep)
{
    const std::string vendor = Device::vendor();
    Foundation::logInfo("%s", vendor.c_str());
    if (vendor.find("Intel") != std::string::npos)
        Foundation::logInfo("Using Intel driver framebuffer workaround.");
}

// Nothing exists on the device before createResources has run. Zero handles are normal afterwards:
// a program may have failed to build, and which cascade textures exist depends on the depth
// texture path.
ShadowFilter::~ShadowFilter()
{
    if (!m_created)
        return;
    for (const Program* program : {&m_lit, &m_lighting, &m_shadowOnly}) {
        if (program->id != 0)
            m_device.deleteProgram(program->id);
    }
    // Each target goes before the textures it was created from.
    for (const Cascade& cascade : m_cascades) {
        if (cascade.target != 0)
            m_device.destroyRenderTarget(cascade.target);
        if (cascade.colour != 0)
            m_device.destroyTexture(cascade.colour);
        if (cascade.depth != 0)
            m_device.destroyTexture(cascade.depth);
    }
}

// Joins the source parts so that each function stands before its first use: readDepthValue in the
// prelude, then the eye, earth shadow and cascade helpers, and the main function last. On failure
// the id stays 0 and the locations stay -1; prepare and apply test that id.
void ShadowFilter::compile(Program& program, const char* fragment, bool shadows, const char* failure)
{
    std::string text = std::string(kPrelude) + kEyeFromDepth + kShared + kEarthShadow;
    if (shadows)
        text += kCascadeLookup;
    text += fragment;
    program.id = m_device.createProgram(PrepFilter::fullscreenVertexSource(), -1, text.c_str(), -1,
                                        kProgramModePragma);
    if (program.id == 0) {
        Foundation::logWarning(failure, m_device.logText.c_str());
        return;
    }
    const ProgramId id = program.id;
    m_device.useProgram(id);
    // Sampler units are fixed once here: 0 for colour, 1 for depth, and 2 to 5 for the cascades.
    // apply fills textureUnits in the same order, so both places must change together.
    m_device.setSampler(m_device.samplerIndex(id, "mainColor"), 0);
    m_device.setSampler(m_device.samplerIndex(id, "mainDepth"), 1);
    program.invCameraProjection = m_device.uniformLocation(id, "invCameraProjection");
    program.invCameraViewProjection = m_device.uniformLocation(id, "invCameraViewProjection");
    program.screenPixelSize = m_device.uniformLocation(id, "screenPixelSize");
    program.lightDirection = m_device.uniformLocation(id, "lightDirection");
    program.ambientFactor = m_device.uniformLocation(id, "ambientFactor");
    program.sunDirection = m_device.uniformLocation(id, "sunDirection");
    program.earthShadowFactor = m_device.uniformLocation(id, "earthShadowFactor");
    // The program without shadows has no cascade uniforms; its remaining locations keep their
    // initial -1.
    if (!shadows)
        return;
    program.depthOffset = m_device.uniformLocation(id, "depthOffset");
    for (int i = 0; i < kCascades; ++i) {
        const std::string n = std::to_string(i);
        m_device.setSampler(m_device.samplerIndex(id, ("shadowDepth" + n).c_str()), 2 + i);
        program.shadowProjection[i] = m_device.uniformLocation(id, ("shadowProjection" + n).c_str());
        program.lodSelectDistance[i] = m_device.uniformLocation(id, ("lodSelectDistance" + n).c_str());
    }
}

// Called once, from the first enabled prepare. Cascades start at the idle size, and prepare then
// sets the size the frame needs.
void ShadowFilter::createResources()
{
    // Set before anything is made, so creation is not tried again each frame after a failed build.
    m_created = true;
    const bool depthTextures = IDevice::supportsDepthTextures;
    const bool intel = Device::vendor().find("Intel") != std::string::npos;
    for (Cascade& cascade : m_cascades) {
        // With depth textures the shadow pass writes depth only and the shaders sample that depth;
        // a colour texture is attached on Intel alone. Otherwise the depth is packed into a colour
        // texture, and that one is sampled. cascade.sampled hides the difference from apply.
        if (depthTextures) {
            if (intel)
                cascade.colour = m_device.createTexture(kTexture2D, kIdleSize, kIdleSize, PixelFormats::RGBA8, 0);
            cascade.depth = m_device.createTexture(kTexture2D, kIdleSize, kIdleSize, PixelFormats::Depth24Stencil8,
                                                   TextureFlags::Linear);
            cascade.target = m_device.createRenderTarget(cascade.colour, cascade.depth, 0);
            cascade.sampled = cascade.depth;
        } else {
            cascade.colour = m_device.createTexture(kTexture2D, kIdleSize, kIdleSize, PixelFormats::RGBA8, 0);
            cascade.target = m_device.createRenderTarget(cascade.colour, 0, 1);
            cascade.sampled = cascade.colour;
        }
    }
    m_samplerState = depthTextures ? 4096 : 0;
    compile(m_lit, kLitShadowMain, true, "ShadowFilter(0) : %s\n");
    compile(m_lighting, kLightingMain, false, "ShadowFilter(1) : %s\n");
    compile(m_shadowOnly, kShadowOnlyMain, true, "ShadowFilter(2) : %s\n");
}

// Switching between the two sizes frees memory while shadows are off: 2048 x 2048 is 4194304
// texels per map, 64 x 64 only 4096.
void ShadowFilter::resizeCascades(int32_t size)
{
    for (const Cascade& cascade : m_cascades) {
        if (cascade.target != 0)
            m_device.resizeRenderTarget(cascade.target, size, size);
    }
}

// Builds light axes around the sun direction, places the origin halfway along the view to
// farDistance, and measures the slice's eight corners in that space. The resulting box gives width
// and height, and its middle becomes the view's final centre. Callers must check both sizes,
// because matrices that cannot be used may yield zero or non-finite values.
void ShadowFilter::fitLightView(const double direction[3], const Platform::Matrix4& projection,
                                const Platform::Matrix4& view, double nearDistance, double farDistance,
                                Platform::Matrix4& lightView, double& width, double& height)
{
    double d[3] = {direction[0], direction[1], direction[2]};
    // Written as a negated comparison so that a NaN length also falls back to the default
    // direction.
    if (!(length(d) > 0.0)) {
        d[0] = 0.0;
        d[1] = 0.0;
        d[2] = 1.0;
    }
    // A sun along the z axis has no side vector against z: take y as the reference then.
    double side[3];
    const double zAxis[3] = {0.0, 0.0, 1.0};
    cross(side, zAxis, d);
    // The limit is relative to the length of d, so it works for directions that are not unit
    // vectors. For d = (0, 0, 1) the first product is zero; the y axis then gives side (1, 0, 0)
    // and up (0, 1, 0).
    if (length(side) < 1e-9 * length(d)) {
        const double yAxis[3] = {0.0, 1.0, 0.0};
        cross(side, yAxis, d);
    }
    const double sideLength = length(side);
    for (double& c : side)
        c /= sideLength;
    double up[3];
    // side is a unit vector at right angles to d, so up has the length of d. d itself is not
    // normalized.
    cross(up, d, side);

    Platform::Matrix4 inverseView = Platform::Matrix4::identity();
    Platform::Matrix4::invert(inverseView, view);
    // The eye looks down negative z, so the middle of the view lies at -farDistance / 2.
    const double centreEye[4] = {0.0, 0.0, -farDistance / 2.0, 1.0};
    double centre[4];
    Platform::Matrix4::transform(centre, inverseView, centreEye);

    Platform::Matrix4 lightWorld = Platform::Matrix4::identity();
    for (int r = 0; r < 3; ++r) {
        // up fills the x column and side the y column. With d as z this basis is mirrored (up x
        // side points along -d), so triangles appear with reversed winding in the light's view;
        // beginDepthView turns face culling off.
        lightWorld.at(r, 0) = up[r];
        lightWorld.at(r, 1) = side[r];
        // A view looks down its negative z axis, so putting d here makes the light look against
        // the sun direction, towards the scene.
        lightWorld.at(r, 2) = d[r];
        lightWorld.at(r, 3) = centre[r];
    }
    lightView = Platform::Matrix4::identity();
    Platform::Matrix4::invert(lightView, lightWorld);

    Platform::Matrix4 inverseProjection = Platform::Matrix4::identity();
    Platform::Matrix4::invert(inverseProjection, projection);
    Platform::Matrix4 eyeToLight;
    Platform::Matrix4::multiply(eyeToLight, lightView, inverseView);
    // Starting from opposite infinities lets the first corner set all four limits.
    double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
    for (int corner = 0; corner < 4; ++corner) {
        // Bit 0 of the index picks the x side and bit 1 the y side: corner 2 is (-1, 1).
        const double clip[4] = {(corner & 1) ? 1.0 : -1.0, (corner & 2) ? 1.0 : -1.0, -1.0, 1.0};
        double ray[4];
        Platform::Matrix4::transform(ray, inverseProjection, clip);
        const double z = ray[2] / ray[3];
        for (double distance : {nearDistance, farDistance}) {
            // Stretches the unprojected corner along its ray from the eye to the wanted depth. A
            // corner at z = -0.1 with distance 50 is scaled by 500. This relies on a perspective
            // projection, whose corner rays meet at the eye.
            const double scale = z != 0.0 ? distance / -z : 0.0;
            const double eye[4] = {ray[0] / ray[3] * scale, ray[1] / ray[3] * scale, -distance, 1.0};
            double light[4];
            Platform::Matrix4::transform(light, eyeToLight, eye);
            minX = std::min(minX, light[0]);
            maxX = std::max(maxX, light[0]);
            minY = std::min(minY, light[1]);
            maxY = std::max(maxY, light[1]);
        }
    }
    width = maxX - minX;
    height = maxY - minY;
    // The slice widens away from the eye, so its box is off the centre: move the view onto the
    // box's middle, or the symmetric projection would leave part of the slice off the map.
    if (std::isfinite(width) && std::isfinite(height)) {
        // Moves the box in light space, which is why the shift multiplies from the left. A range
        // of -10 to 30 is moved by -20 and becomes -20 to 20; the width of 40 stays as it was.
        Platform::Matrix4 shift = Platform::Matrix4::identity();
        shift.at(0, 3) = -(minX + maxX) / 2.0;
        shift.at(1, 3) = -(minY + maxY) / 2.0;
        Platform::Matrix4::multiply(lightView, shift, lightView);
    }
}

// The write masks and the scissor state are set before the clear because GL clears obey them; a
// mask left over from earlier drawing would keep old depth in the map.
void beginDepthView(IDevice& device, PrepFilter& prep, RenderTargetId target)
{
    prep.bindTarget(target);
    glDepthMask(GL_TRUE);
    glStencilMask(255);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    if (IDevice::supportsDepthTextures) {
        // Depth goes straight into the depth texture here, so colour writes would be wasted.
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        device.clear(kClearDepth | kClearStencil, nullptr, 1.0f, 0, 0, 0, 0, 0);
    } else {
        // Packed depth 1.0: an empty view hides nothing.
        static const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        device.clear(kClearColor | kClearDepth | kClearStencil, kWhite, 1.0f, 0, 0, 0, 0, 0);
    }
}

void ShadowFilter::beginCascade(RenderTargetId target) { beginDepthView(m_device, m_prep, target); }

// Fits an orthographic light camera around the view from eye depth 1 to this cascade's end, stores
// the matrix that takes main view clip space to shadow map coordinates, and draws the scene's
// depth from there. The cascades are nested: each one starts at 1, not where the previous one
// ends.
void ShadowFilter::drawCascade(int i, const Platform::Camera& camera,
                               const Platform::Matrix4& inverseViewProjection,
                               const Compositing::RenderOptions& options, RenderList& list)
{
    const Foundation::Vector4<float>& scale = options.shadowMappingCascadeScale;
    const float scales[kCascades] = {scale.x, scale.y, scale.z, scale.w};
    const float distance = options.shadowMappingSize * scales[i];
    // Cleared first, so that each early return leaves the cascade marked as skipped for the
    // shader.
    m_cascadeDistance[i] = 0.0f;
    // A cascade that ends before it starts (at eye depth 1) has no extent to project.
    if (!(distance > 1.0f) || !std::isfinite(distance))
        return;
    const double direction[3] = {options.shadowMappingDirection.x, options.shadowMappingDirection.y,
                                 options.shadowMappingDirection.z};
    Platform::Matrix4 lightView;
    double width = 0.0;
    double height = 0.0;
    fitLightView(direction, camera.projectionMatrix, camera.viewMatrix, 1.0, distance, lightView, width, height);
    // The projection below divides by both sizes, so an empty or non-finite box must stop here.
    if (!(width > 0.0) || !(height > 0.0) || !std::isfinite(width) || !std::isfinite(height))
        return;

    Platform::Camera light = camera;
    light.viewMatrix = lightView;
    Platform::Matrix4 lightWorld = Platform::Matrix4::identity();
    Platform::Matrix4::invert(lightWorld, lightView);
    // The columns of the inverted view give the light's position and axes. The target lies one
    // step along the negative z column, matching the viewing direction.
    light.eye = Platform::Vector3{lightWorld.at(0, 3), lightWorld.at(1, 3), lightWorld.at(2, 3)};
    light.target = Platform::Vector3{light.eye.x - lightWorld.at(0, 2), light.eye.y - lightWorld.at(1, 2),
                                     light.eye.z - lightWorld.at(2, 2)};
    light.up = Platform::Vector3{lightWorld.at(0, 1), lightWorld.at(1, 1), lightWorld.at(2, 1)};
    light.orthoSize[0] = width;
    light.orthoSize[1] = height;
    // The eye sits in the middle of the slice, not outside it, so the range reaches 2500 to both
    // sides and also takes in casters between the slice and the sun. In the matrix below, light z
    // of 2500 maps to -1, 0 to 0 and -2500 to 1.
    light.nearPlane = -2500.0;
    light.farPlane = 2500.0;
    Platform::Matrix4& p = light.projectionMatrix;
    p = Platform::Matrix4{};
    // Half the width maps to 1: with width 40, x = 20 gives 20 * 2 / 40.
    p.at(0, 0) = 2.0 / width;
    p.at(1, 1) = 2.0 / height;
    p.at(2, 2) = -2.0 / 5000.0;
    p.at(3, 3) = 1.0;
    light.flags |= Platform::Camera::orthographic;
    // Must follow the changes to matrices and flags, since viewProjectionMatrix, read just below,
    // is a cached product.
    light.update();

    // Main view clip space -> light clip space -> shadow map texture coordinates and depth,
    // shifted by half a texel.
    Platform::Matrix4 mainToLight;
    Platform::Matrix4::multiply(mainToLight, light.viewProjectionMatrix, inverseViewProjection);
    Platform::Matrix4 bias = Platform::Matrix4::identity();
    const double texel = 0.5 / kShadowMapSize;
    // Maps -1 .. 1 to 0 .. 1. Clip 0 becomes 0.5 in depth, but about 0.500244 in x and y, where
    // half a texel (0.5 / 2048) is added.
    for (int r = 0; r < 3; ++r) {
        bias.at(r, r) = 0.5;
        bias.at(r, 3) = 0.5 + (r < 2 ? texel : 0.0);
    }
    Platform::Matrix4 projection;
    Platform::Matrix4::multiply(projection, bias, mainToLight);
    ShaderProgram::toFloats(m_shadowProjection[i], projection);
    // Set only once the matrix is stored, so a distance above 0 means that the matrix belongs to
    // this frame.
    m_cascadeDistance[i] = distance;

    beginCascade(m_cascades[i].target);
    m_renderer.drawPass(light, list, Renderer::kPassShadow);
}

// Does everything that needs the camera and the scene: uniform values, the depth pre-pass and the
// cascade maps. apply later uses the values kept in the members, so it must follow a prepare of
// the same frame.
void ShadowFilter::prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options,
                           RenderList& list, const FrameParameters&)
{
    // Whether m_lit was built is known only after createResources, so a failed build disables the
    // filter from the next call on.
    m_enabled = options.shadowMapping && (!m_created || m_lit.id != 0);
    m_shadows = options.shadowMappingShadows;
    m_deferredLight = options.shadowMappingDeferredLight;
    if (!m_enabled) {
        if (m_created)
            resizeCascades(kIdleSize);
        return;
    }
    if (!m_created)
        createResources();
    // Comes before drawing, so that the cascades have full size when drawCascade renders into
    // them.
    resizeCascades(m_shadows ? kShadowMapSize : kIdleSize);

    Platform::Matrix4 inverse = Platform::Matrix4::identity();
    Platform::Matrix4::invert(inverse, camera.projectionMatrix);
    ShaderProgram::toFloats(m_invCameraProjection, inverse);
    // From the camera's own matrices: its cached product may be older than they are.
    Platform::Matrix4 viewProjection;
    Platform::Matrix4::multiply(viewProjection, camera.projectionMatrix, camera.viewMatrix);
    Platform::Matrix4 inverseViewProjection = Platform::Matrix4::identity();
    Platform::Matrix4::invert(inverseViewProjection, viewProjection);
    ShaderProgram::toFloats(m_invCameraViewProjection, inverseViewProjection);

    const Foundation::Vector4<float>& sun = options.shadowMappingDirection;
    m_sunDirection[0] = sun.x;
    m_sunDirection[1] = sun.y;
    m_sunDirection[2] = sun.z;
    m_sunDirection[3] = 0.0f;
    // With w = 0 the view matrix only turns the direction and does not move it.
    const double direction[4] = {sun.x, sun.y, sun.z, 0.0};
    double eyeDirection[4];
    Platform::Matrix4::transform(eyeDirection, camera.viewMatrix, direction);
    for (int i = 0; i < 4; ++i)
        m_lightDirection[i] = static_cast<float>(eyeDirection[i]);

    const int32_t width = m_renderer.surfaceWidth();
    const int32_t height = m_renderer.surfaceHeight();
    // A surface without size gives 0 instead of a division by zero.
    m_screenPixelSize[0] = width > 0 ? 1.0f / static_cast<float>(width) : 0.0f;
    m_screenPixelSize[1] = height > 0 ? 1.0f / static_cast<float>(height) : 0.0f;
    m_earthShadowFactor = 1.0f - options.earthShadowFactor;
    m_ambientFactor = options.earthAmbientFactor;

    // Fills the depth texture that apply binds to unit 1.
    m_prep.renderDepth(camera, list);

    if (m_shadows) {
        m_depthOffset = 10.0f * options.shadowMappingDepthOffset;
        // Without depth textures the shadow pass must write packed depth as colour, which is what
        // variant 1 is selected for. It is set back to 0 after the last cascade so that later
        // drawing does not use it.
        if (!IDevice::supportsDepthTextures)
            m_device.setProgramVariant(1);
        for (int i = 0; i < kCascades; ++i)
            drawCascade(i, camera, inverseViewProjection, options, list);
        m_device.setProgramVariant(0);
    }
    // The cascades leave their own target bound.
    m_prep.bindTarget(0);
    // beginDepthView may have turned all colour writes off. Red, green and blue come back here,
    // while alpha stays masked; apply opens it before it draws.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
}

// Draws one triangle over the whole destination with the program chosen by the options, using the
// values from prepare.
void ShadowFilter::apply(TextureId colour, TextureId, RenderTargetId destination, uint32_t& flags)
{
    // Every pixel of the destination is written.
    flags &= ~kNewDestination;
    m_prep.bindTarget(destination);
    m_prep.setFullscreenState();
    m_prep.setBlendState(BlendModes::None);
    m_prep.bindTriangle();

    // Shadows off gives plain lighting, whatever m_deferredLight says; with shadows on, that flag
    // decides between lighting with shadows and shadows alone.
    const Program& program = !m_shadows ? m_lighting : (m_deferredLight ? m_lit : m_shadowOnly);
    m_device.useProgram(program.id);
    if (program.id != 0) {
        ShaderProgram::setMatrix(m_device, program.invCameraProjection, m_invCameraProjection);
        ShaderProgram::setMatrix(m_device, program.invCameraViewProjection, m_invCameraViewProjection);
        ShaderProgram::setVec4(m_device, program.screenPixelSize, m_screenPixelSize);
        ShaderProgram::setVec4(m_device, program.lightDirection, m_lightDirection);
        ShaderProgram::setFloat(m_device, program.ambientFactor, m_ambientFactor);
        ShaderProgram::setVec4(m_device, program.sunDirection, m_sunDirection);
        ShaderProgram::setFloat(m_device, program.earthShadowFactor, m_earthShadowFactor);
        if (m_shadows) {
            ShaderProgram::setFloat(m_device, program.depthOffset, m_depthOffset);
            for (int i = 0; i < kCascades; ++i) {
                ShaderProgram::setMatrix(m_device, program.shadowProjection[i], m_shadowProjection[i]);
                ShaderProgram::setFloat(m_device, program.lodSelectDistance[i], m_cascadeDistance[i]);
                // Unit 2 + i matches the sampler set in compile for shadowDepth i.
                m_device.textureUnits[2 + i] = TextureUnit{m_cascades[i].sampled, m_samplerState};
            }
        }
    }
    // Alpha must be writable here, because the lighting program stores the light in it.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    m_device.textureUnits[0] = TextureUnit{colour, -1};
    m_device.textureUnits[1] = TextureUnit{m_prep.depthTexture(), -1};
    // Marks the units assigned above as changed, and so has to come before the draw.
    m_device.dirty |= kDirtyTextureUnits;
    m_prep.drawTriangle();
}

} // namespace OGL20
} // namespace Render
