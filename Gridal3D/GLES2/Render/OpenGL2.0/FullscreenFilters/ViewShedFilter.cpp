// Directional viewsheds and domes over the finished scene.
#include "Render/OpenGL2.0/FullscreenFilters/ViewShedFilter.h"

#include "Foundation/Log.h"
#include "Render/OpenGL2.0/BlendState.h"
#include "Render/OpenGL2.0/Device.h"
#include "Render/OpenGL2.0/FullscreenFilters/PrepFilter.h"
#include "Render/OpenGL2.0/FullscreenFilters/ShadowFilter.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "Render/OpenGL2.0/ShaderProgram.h"
#include "Resource/ResourceManager.h"

#include <GLES2/gl2.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace Render {
namespace OGL20 {

namespace {

// The band colour rule; bandColour mirrors it on the CPU.
const char* const kBandColour = R"(vec4 getColor(float d, int c, vec4 c0, vec4 c1, vec4 c2, vec4 c3, vec4 limits)
{
    if (d < limits.x)
        return c0;
    if (c == 0)
        return d >= limits.z ? c2 : (d >= limits.y ? c1 : c0);
    vec4 a = c0;
    vec4 b = c1;
    float lo = limits.x;
    float hi = limits.y;
    if (d >= limits.z) {
        a = c2;
        b = c3;
        lo = limits.z;
        hi = limits.w;
    } else if (d >= limits.y) {
        a = c1;
        b = c2;
        lo = limits.y;
        hi = limits.z;
    }
    // Equal limits leave no band to place d in: its upper colour.
    float t = hi > lo ? (d - lo) / (hi - lo) : 1.0;
    if (c == 2)
        t = smoothstep(0.0, 1.0, t);
    return mix(a, b, t);
}
)";

const char* const kDirectionalMain = R"(uniform sampler2D mainDepth;
uniform sampler2D view0Depth;
uniform sampler2D view1Depth;
uniform sampler2D view2Depth;
uniform sampler2D view3Depth;
uniform mat4 shadowProjection[4];
uniform bool viewEnabled[4];
uniform vec4 viewshedColors0[4];
uniform vec4 viewshedColors1[4];
uniform vec4 viewshedColors2[4];
uniform vec4 viewshedColors3[4];
uniform int viewshedColorInterpolation[4];
uniform vec4 viewshedDistances[4];
uniform mat4 screenSpaceToModelview;
uniform vec3 viewshedPos[4];
varying vec2 vTexCoord;

void addView(sampler2D view, mat4 projection, vec3 position, vec4 c[4], int interpolation, vec4 limits,
             vec4 clip, vec3 world, inout vec4 front, inout vec4 back)
{
    vec4 p = projection * clip;
    p /= p.w;
    p.z -= 0.000005;
    if (abs(p.x - 0.5) >= 0.5 || abs(p.y - 0.5) >= 0.5)
        return;
    // 0 outside the view's depth range.
    float inRange = sign(fract(clamp(p.z, 0.0, 1.0)));
    float seen = readDepthValue(view, p.xy) < p.z ? 0.0 : 1.0;
    float d = distance(world, position);
    front += seen * inRange * getColor(d, interpolation, c[0], c[1], c[2], c[3], limits);
    back += (1.0 - seen) * inRange * c[3];
}

void main()
{
    vec2 uv = vTexCoord;
    vec4 clip = vec4(uv * 2.0 - 1.0, readDepthValue(mainDepth, uv) * 2.0 - 1.0, 1.0);
    vec4 w = screenSpaceToModelview * clip;
    vec3 world = w.xyz / w.w;
    vec4 front = vec4(0.0);
    vec4 back = vec4(0.0);
    if (viewEnabled[0])
        addView(view0Depth, shadowProjection[0], viewshedPos[0], viewshedColors0, viewshedColorInterpolation[0],
                viewshedDistances[0], clip, world, front, back);
    if (viewEnabled[1])
        addView(view1Depth, shadowProjection[1], viewshedPos[1], viewshedColors1, viewshedColorInterpolation[1],
                viewshedDistances[1], clip, world, front, back);
    if (viewEnabled[2])
        addView(view2Depth, shadowProjection[2], viewshedPos[2], viewshedColors2, viewshedColorInterpolation[2],
                viewshedDistances[2], clip, world, front, back);
    if (viewEnabled[3])
        addView(view3Depth, shadowProjection[3], viewshedPos[3], viewshedColors3, viewshedColorInterpolation[3],
                viewshedDistances[3], clip, world, front, back);
    gl_FragColor = finish(front + back);
}
)";

const char* const kDomeMain = R"(uniform sampler2D mainDepth;
uniform sampler2D dome0View;
uniform sampler2D dome1View;
uniform sampler2D dome2View;
uniform sampler2D dome3View;
uniform mat4 domeMvp;
uniform vec3 domePos[4];
uniform mat4 domeProjection[4];
uniform vec4 domeProjected[4];
uniform bool domeEnabled[4];
uniform vec4 domeDistances[4];
uniform vec4 domeColors0[4];
uniform vec4 domeColors1[4];
uniform vec4 domeColors2[4];
uniform vec4 domeColors3[4];
uniform float threatDomeAnalysis[4];
uniform int colorInterpolation[4];
varying vec2 vTexCoord;

// 0 where the dome's downward view has something above the point p (its texture position).
float clear(sampler2D view, vec4 p)
{
    p /= p.w;
    p.z -= 0.00005;
    // Past the view's edge nothing is known to be in the way.
    if (abs(p.x - 0.5) >= 0.5 || abs(p.y - 0.5) >= 0.5)
        return 1.0;
    return readDepthValue(view, p.xy) < p.z ? 0.0 : 1.0;
}

// Marches from the pixel's point to the dome's centre, looking for anything in between.
void addDome(sampler2D view, mat4 projection, vec4 projected, vec3 position, vec4 c[4], int interpolation,
             vec4 limits, float strength, vec4 clip, vec3 eye, inout vec4 front, inout vec4 back)
{
    float d = distance(eye, position);
    if (d >= limits.w)
        return;
    vec4 start = projection * clip;
    vec4 end = projection * projected;
    float seen = 1.0;
    for (int i = 0; i <= 64; ++i) {
        seen = min(seen, clear(view, mix(start, end, float(i) / 64.0)));
        if (seen <= 0.001)
            break;
    }
    front += seen * getColor(d, interpolation, c[0], c[1], c[2], c[3], limits) * strength;
    back += (1.0 - seen) * c[3] * strength;
}

void main()
{
    vec2 uv = vTexCoord;
    vec4 clip = vec4(uv * 2.0 - 1.0, readDepthValue(mainDepth, uv) * 2.0 - 1.0, 1.0);
    vec4 e = domeMvp * clip;
    vec3 eye = e.xyz / e.w;
    vec4 front = vec4(0.0);
    vec4 back = vec4(0.0);
    if (domeEnabled[0])
        addDome(dome0View, domeProjection[0], domeProjected[0], domePos[0], domeColors0, colorInterpolation[0],
                domeDistances[0], threatDomeAnalysis[0], clip, eye, front, back);
    if (domeEnabled[1])
        addDome(dome1View, domeProjection[1], domeProjected[1], domePos[1], domeColors1, colorInterpolation[1],
                domeDistances[1], threatDomeAnalysis[1], clip, eye, front, back);
    if (domeEnabled[2])
        addDome(dome2View, domeProjection[2], domeProjected[2], domePos[2], domeColors2, colorInterpolation[2],
                domeDistances[2], threatDomeAnalysis[2], clip, eye, front, back);
    if (domeEnabled[3])
        addDome(dome3View, domeProjection[3], domeProjected[3], domePos[3], domeColors3, colorInterpolation[3],
                domeDistances[3], threatDomeAnalysis[3], clip, eye, front, back);
    gl_FragColor = finish(front + back);
}
)";

// The horizon of one dome from its downward view: column x looks along 2 pi x / 64 from the
// centre and keeps the steepest rise (tangent of the elevation seen from the dome's centre) of
// what lies within the range. The output is that elevation angle a as (a + pi / 2) / pi.
const char* const kHorizonMain = R"(uniform sampler2D domeView;
uniform float zNear;
uniform float domeDistance;

void main()
{
    float a = (gl_FragCoord.x - 0.5) / 64.0 * 6.2831853;
    vec2 along = vec2(cos(a), sin(a));
    float farPlane = 2.0 * domeDistance;
    float eyeHeight = DOME_EYE_HEIGHT * domeDistance;
    float best = -1.0e10;
    for (int i = 1; i < 256; ++i) {
        float t = float(i) / 512.0;
        float z = readDepthValue(domeView, vec2(0.5) + along * t);
        float depth = 2.0 * zNear * farPlane / (farPlane + zNear - (2.0 * z - 1.0) * (farPlane - zNear));
        // The view spans 120 degrees: a texture offset t is 2 t tan(60) per unit of depth across.
        float across = 2.0 * t * 1.7320508 * depth;
        if (across <= domeDistance)
            best = max(best, (eyeHeight - depth) / across);
    }
    gl_FragColor = vec4((atan(best) + 1.5707963) / 3.1415927);
}
)";

// A dome's horizon ring: vertex 0 the centre, the others (angle, range, elevation angle) of
// one direction each. Above 45 degrees the horizon folds into the centre.
const char* const kRingVertex = R"(attribute vec3 vertPos;
uniform mat4 mvp;
varying float vDistance;
void main()
{
    float rise = clamp(tan(vertPos.z), 0.0, 1.0);
    float d = rise >= 1.0 ? 0.0 : vertPos.y;
    vDistance = d;
    gl_Position = mvp * vec4(vec3(cos(vertPos.x), sin(vertPos.x), rise) * d, 1.0);
}
)";

const char* const kRingMain = R"(uniform float lineOfSightAnalysis;
uniform int lineOfSightColorInterpolation;
uniform vec4 lineOfSightDistances;
uniform vec4 lineOfSightColors[4];
varying float vDistance;
void main()
{
    gl_FragColor = getColor(vDistance, lineOfSightColorInterpolation, lineOfSightColors[0], lineOfSightColors[1],
                            lineOfSightColors[2], lineOfSightColors[3], lineOfSightDistances) * lineOfSightAnalysis;
}
)";

// Overlapping tints add up; past an alpha of 1 they are scaled back, and never cover more than half.
const char* const kFinish = R"(vec4 finish(vec4 colour)
{
    if (colour.a > 1.0)
        colour /= colour.a;
    colour.a = min(colour.a, 0.5);
    return colour;
}
)";

const char* const kCopyFragment = R"(uniform sampler2D source;
varying vec2 vTexCoord;
void main()
{
    gl_FragColor = texture2D(source, vTexCoord);
}
)";

const char* const kBoxVertex = R"(attribute vec3 vertPos;
uniform mat4 mvp;
void main()
{
    gl_Position = mvp * vec4(vertPos, 1.0);
}
)";

const char* const kBoxFragment = R"(void main()
{
    gl_FragColor = vec4(1.0);
}
)";

// The device's sampler state of nearest filtering and clamped edges.
constexpr int32_t kNearestClamped = 2;

// The twelve edges of a box over corners 0-3 (near) and 4-7 (far).
const uint16_t kBoxEdges[24] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 0, 4, 1, 5, 2, 6, 3, 7};

// A ring: the centre and one vertex per horizon direction, of (angle, distance, elevation).
constexpr int kRingVertices = ViewShedFilter::kHorizonDirections + 1;
constexpr int kRingIndices = ViewShedFilter::kHorizonDirections * 3;

// The uniform and sampler names of the two composite programs.
struct ProgramNames {
    const char* view;       // sampler, with %d
    const char* projection; // mat4[4]
    const char* colours;    // vec4[4] each, with %d
    const char* enabled;
    const char* interpolation;
    const char* distances;
    const char* unproject;
    const char* positions;
    const char* projected;
    const char* strength;
};
const ProgramNames kDirectionalNames = {"view%dDepth", "shadowProjection", "viewshedColors%d", "viewEnabled",
                                        "viewshedColorInterpolation", "viewshedDistances",
                                        "screenSpaceToModelview", "viewshedPos", nullptr, nullptr};
const ProgramNames kDomeNames = {"dome%dView", "domeProjection", "domeColors%d", "domeEnabled", "colorInterpolation",
                                 "domeDistances", "domeMvp", "domePos", "domeProjected", "threatDomeAnalysis"};

std::string numbered(const char* pattern, int k)
{
    std::string text(pattern);
    const size_t at = text.find("%d");
    return at == std::string::npos ? text : text.replace(at, 2, std::to_string(k));
}

bool finite3(const Platform::Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// An up vector for a camera looking along `direction`: `preferred` unless the two are parallel,
// then y, then x.
Platform::Vector3 upFor(const Platform::Vector3& direction, const Platform::Vector3& preferred)
{
    for (const Platform::Vector3& up : {preferred, Platform::Vector3{0.0, 1.0, 0.0}, Platform::Vector3{1.0, 0.0, 0.0}})
        if (Foundation::length(Foundation::cross(direction, up)) > 1e-9)
            return up;
    return preferred;
}

bool sameRecordShape(const Compositing::RenderOptions::Viewshed& a, const Compositing::RenderOptions::Viewshed& b)
{
    return a.from.x == b.from.x && a.from.y == b.from.y && a.from.z == b.from.z && a.from.w == b.from.w &&
           a.to.x == b.to.x && a.to.y == b.to.y && a.to.z == b.to.z && a.to.w == b.to.w &&
           a.viewDistance[3] == b.viewDistance[3] && a.fov == b.fov && a.aspect == b.aspect &&
           a.nearPlane == b.nearPlane && a.type == b.type && a.enabled == b.enabled;
}

bool sameMatrix(const Platform::Matrix4& a, const Platform::Matrix4& b)
{
    return std::equal(std::begin(a.m), std::end(a.m), std::begin(b.m));
}

void bindUnit(IDevice& device, int32_t unit, TextureId texture, int32_t sampler)
{
    device.textureUnits[unit] = TextureUnit{texture, sampler};
    device.dirty |= kDirtyTextureUnits;
}

void toFloats3(float out[3], const Platform::Vector3& v)
{
    out[0] = static_cast<float>(v.x);
    out[1] = static_cast<float>(v.y);
    out[2] = static_cast<float>(v.z);
}

} // namespace

ViewShedFilter::ViewShedFilter(IDevice& device, Renderer& renderer, PrepFilter& prep)
    : m_device(device), m_renderer(renderer), m_prep(prep)
{
    GLint size = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &size);
    m_viewSize = size > 0 ? std::min<int32_t>(size, kMaxViewSize) : kMaxViewSize;
    for (Slot& slot : m_slots)
        std::fill(std::begin(slot.horizon), std::end(slot.horizon), uint8_t{127});
}

ViewShedFilter::~ViewShedFilter()
{
    for (ProgramId id : {m_program.id, m_domeProgram.id, m_copyProgram, m_boxProgram, m_horizonProgram, m_ringProgram})
        if (id != 0)
            m_device.deleteProgram(id);
    for (BufferId id : {m_boxVertices, m_boxEdges, m_ringVertices, m_ringIndices})
        if (id != 0)
            m_device.destroyBuffer(id);
    if (m_horizonTarget != 0)
        m_device.destroyRenderTarget(m_horizonTarget);
    if (m_horizonTexture != 0)
        m_device.destroyTexture(m_horizonTexture);
    for (const Slot& slot : m_slots) {
        if (slot.target != 0)
            m_device.destroyRenderTarget(slot.target);
        if (slot.colour != 0)
            m_device.destroyTexture(slot.colour);
        if (slot.depth != 0)
            m_device.destroyTexture(slot.depth);
    }
}

Foundation::Vector4<float> ViewShedFilter::bandColour(double d, int32_t interpolation,
                                                      const Foundation::Vector4<float> c[4], const double limits[4])
{
    if (d < limits[0])
        return c[0];
    if (interpolation == 0)
        return d >= limits[2] ? c[2] : (d >= limits[1] ? c[1] : c[0]);
    int band = d >= limits[2] ? 2 : (d >= limits[1] ? 1 : 0);
    const double lo = limits[band];
    const double hi = limits[band + 1];
    double t = hi > lo ? (d - lo) / (hi - lo) : 1.0;
    if (interpolation == 2) {
        const double s = std::clamp(t, 0.0, 1.0);
        t = s * s * (3.0 - 2.0 * s);
    }
    const Foundation::Vector4<float>& a = c[band];
    const Foundation::Vector4<float>& b = c[band + 1];
    const auto mix = [t](float x, float y) { return static_cast<float>(x + (y - x) * t); };
    return Foundation::Vector4<float>{mix(a.x, b.x), mix(a.y, b.y), mix(a.z, b.z), mix(a.w, b.w)};
}

bool ViewShedFilter::isDrawable(const Compositing::RenderOptions::Viewshed& r)
{
    const double range = r.viewDistance[3];
    if (!std::isfinite(range) || !std::isfinite(r.from.x) || !std::isfinite(r.from.y) || !std::isfinite(r.from.z))
        return false;
    if (r.type == kDome)
        return 2.0 * range > kDomeNear;
    return r.type == kDirectional && std::isfinite(r.aspect) && r.aspect > 0.0 && std::isfinite(r.fov) &&
           r.fov > 0.0 && r.fov < 180.0 && r.nearPlane > 0.0 && r.nearPlane < range;
}

std::string ViewShedFilter::compositeSource(bool dome)
{
    return std::string(depthSamplingPrelude()) + kBandColour + kFinish + (dome ? kDomeMain : kDirectionalMain);
}

void ViewShedFilter::createProgram(Program& program, bool dome)
{
    const ProgramNames& names = dome ? kDomeNames : kDirectionalNames;
    const std::string text = compositeSource(dome);
    const ProgramId id = m_device.createProgram(PrepFilter::fullscreenVertexSource(), -1, text.c_str(), -1,
                                                kProgramModePragma);
    program.id = id;
    if (id == 0) {
        Foundation::logWarning("ViewshedFilter : %s\n", m_device.logText.c_str());
        return;
    }
    m_device.useProgram(id);
    for (int k = 0; k < kViewsPerDraw; ++k) {
        m_device.setSampler(m_device.samplerIndex(id, numbered(names.view, k).c_str()), k);
        program.projection[k] =
            m_device.uniformLocation(id, (std::string(names.projection) + "[" + std::to_string(k) + "]").c_str());
        program.colours[k] = m_device.uniformLocation(id, numbered(names.colours, k).c_str());
    }
    m_device.setSampler(m_device.samplerIndex(id, "mainDepth"), kViewsPerDraw);
    program.enabled = m_device.uniformLocation(id, names.enabled);
    program.interpolation = m_device.uniformLocation(id, names.interpolation);
    program.distances = m_device.uniformLocation(id, names.distances);
    program.unproject = m_device.uniformLocation(id, names.unproject);
    program.positions = m_device.uniformLocation(id, names.positions);
    if (dome) {
        program.projected = m_device.uniformLocation(id, names.projected);
        program.strength = m_device.uniformLocation(id, names.strength);
    }
}

void ViewShedFilter::createShared()
{
    m_created = true;
    // Depth packed into colour is read texel by texel: blending the channels of two texels apart
    // makes no number of either (stripes of "hidden" where a channel carries over).
    m_samplerState = IDevice::supportsDepthTextures ? 4096 : kNearestClamped;
    createProgram(m_program, false);
    createProgram(m_domeProgram, true);
    m_copyProgram = m_device.createProgram(PrepFilter::fullscreenVertexSource(), -1, kCopyFragment, -1,
                                           kProgramModePrelude);
    if (m_copyProgram != 0) {
        m_device.useProgram(m_copyProgram);
        m_device.setSampler(m_device.samplerIndex(m_copyProgram, "source"), 0);
    }
    m_boxProgram = m_device.createProgram(kBoxVertex, -1, kBoxFragment, -1, kProgramModePrelude);
    if (m_boxProgram != 0)
        m_boxMvp = m_device.uniformLocation(m_boxProgram, "mvp");
    m_boxVertices = m_device.createVertexBuffer(8 * 12, nullptr, true);
    m_boxEdges = m_device.createIndexBuffer(sizeof(kBoxEdges), kBoxEdges, false);

    const std::string horizon = std::string(depthSamplingPrelude()) + "#define DOME_EYE_HEIGHT " +
                                std::to_string(kDomeEyeHeight) + "\n" + kHorizonMain;
    m_horizonProgram = m_device.createProgram(PrepFilter::fullscreenVertexSource(), -1, horizon.c_str(), -1,
                                              kProgramModePragma);
    if (m_horizonProgram != 0) {
        m_device.useProgram(m_horizonProgram);
        m_device.setSampler(m_device.samplerIndex(m_horizonProgram, "domeView"), 0);
        m_horizonNear = m_device.uniformLocation(m_horizonProgram, "zNear");
        m_horizonDistance = m_device.uniformLocation(m_horizonProgram, "domeDistance");
    } else {
        Foundation::logWarning("ViewshedFilter : %s\n", m_device.logText.c_str());
    }
    m_horizonTexture = m_device.createTexture(kTexture2D, kHorizonDirections, 1, PixelFormats::RGBA8, 0);
    m_horizonTarget = m_device.createRenderTarget(m_horizonTexture, 0, 0);

    const std::string ring = std::string(kBandColour) + kRingMain;
    m_ringProgram = m_device.createProgram(kRingVertex, -1, ring.c_str(), -1, kProgramModePrelude);
    if (m_ringProgram != 0) {
        m_ringMvp = m_device.uniformLocation(m_ringProgram, "mvp");
        m_ringStrength = m_device.uniformLocation(m_ringProgram, "lineOfSightAnalysis");
        m_ringInterpolation = m_device.uniformLocation(m_ringProgram, "lineOfSightColorInterpolation");
        m_ringDistances = m_device.uniformLocation(m_ringProgram, "lineOfSightDistances");
        m_ringColours = m_device.uniformLocation(m_ringProgram, "lineOfSightColors");
    } else {
        Foundation::logWarning("ViewshedFilter : %s\n", m_device.logText.c_str());
    }
    m_ringVertices = m_device.createVertexBuffer(kSlots * kRingVertices * 12, nullptr, true);
    // Each slot's fan over its own vertices: (centre, j, j + 1), the last back to vertex 1.
    std::vector<uint16_t> indices;
    indices.reserve(kSlots * kRingIndices);
    for (int i = 0; i < kSlots; ++i) {
        const int base = i * kRingVertices;
        for (int j = 1; j <= kHorizonDirections; ++j) {
            indices.push_back(static_cast<uint16_t>(base));
            indices.push_back(static_cast<uint16_t>(base + j));
            indices.push_back(static_cast<uint16_t>(base + (j == kHorizonDirections ? 1 : j + 1)));
        }
    }
    m_ringIndices = m_device.createIndexBuffer(static_cast<int32_t>(indices.size() * sizeof(uint16_t)),
                                               indices.data(), false);
}

void ViewShedFilter::createSlot(Slot& slot)
{
    const int32_t n = m_viewSize;
    if (!IDevice::supportsDepthTextures) {
        slot.colour = m_device.createTexture(kTexture2D, n, n, PixelFormats::RGBA8, 0);
        slot.target = m_device.createRenderTarget(slot.colour, 0, 1);
        return;
    }
    if (Device::vendor().find("Intel") != std::string::npos)
        slot.colour = m_device.createTexture(kTexture2D, n, n, PixelFormats::RGBA8, 0);
    slot.depth = m_device.createTexture(kTexture2D, n, n, PixelFormats::Depth24Stencil8, 0);
    slot.target = m_device.createRenderTarget(slot.colour, slot.depth, 0);
}

bool ViewShedFilter::placeObserver(Slot& slot, const Compositing::RenderOptions& options)
{
    const Compositing::RenderOptions::Viewshed& r = slot.record;
    const bool directional = r.type == kDirectional;
    if (options.fromLonLat) {
        // Longitude, latitude and height: the observer, the point 100 above it (the local
        // vertical) and, for a directional view, the point looked at.
        double points[9] = {r.from.x, r.from.y, r.from.z, r.from.x, r.from.y, r.from.z + 100.0,
                            r.to.x,   r.to.y,   r.to.z};
        if (!options.fromLonLat(points, directional ? 3 : 2))
            return false;
        slot.position = Platform::Vector3{points[0], points[1], points[2]};
        slot.vertical = Foundation::normalize(Platform::Vector3{points[3], points[4], points[5]} - slot.position);
        slot.direction = directional ? Platform::Vector3{points[6], points[7], points[8]} - slot.position
                                     : Platform::Vector3{};
    } else {
        slot.position = Platform::Vector3{r.from.x, r.from.y, r.from.z};
        slot.vertical = Platform::Vector3{0.0, 0.0, 1.0};
        slot.direction = Platform::Vector3{r.to.x, r.to.y, r.to.z};
    }
    if (!finite3(slot.position) || !finite3(slot.vertical) || Foundation::length(slot.vertical) == 0.0)
        return false;
    if (!directional)
        return true;
    const double length = Foundation::length(slot.direction);
    if (!std::isfinite(length) || length == 0.0)
        return false;
    slot.direction = slot.direction * (1.0 / length);
    return true;
}

void ViewShedFilter::buildObserver(Slot& slot, const Platform::Camera& main)
{
    const Compositing::RenderOptions::Viewshed& r = slot.record;
    Platform::Camera& camera = slot.camera;
    camera = main;
    camera.eye = slot.position;
    camera.target = slot.position + slot.direction;
    camera.up = upFor(slot.direction, slot.vertical);
    Platform::Matrix4::lookAt(camera.viewMatrix, camera.eye, camera.target, camera.up);

    // A wide view narrows its vertical angle by the aspect.
    const double fov = r.aspect > 1.0 ? r.fov / r.aspect : r.fov;
    const double nearPlane = r.nearPlane;
    const double farPlane = r.viewDistance[3];
    const double f = 1.0 / std::tan(fov * M_PI / 360.0);
    Platform::Matrix4& p = camera.projectionMatrix;
    p = Platform::Matrix4{};
    p.at(0, 0) = f / r.aspect;
    p.at(1, 1) = f;
    p.at(2, 2) = -(farPlane + nearPlane) / (farPlane - nearPlane);
    p.at(3, 2) = -1.0;
    p.at(2, 3) = -2.0 * farPlane * nearPlane / (farPlane - nearPlane);
    camera.fieldOfView = fov;
    camera.aspect = r.aspect;
    camera.nearPlane = nearPlane;
    camera.farPlane = farPlane;
    camera.flags &= ~Platform::Camera::orthographic;
    camera.update();
}

void ViewShedFilter::buildDome(Slot& slot, const Platform::Camera& main)
{
    const double range = slot.record.viewDistance[3];
    const double farPlane = 2.0 * range;
    const Platform::Vector3& v = slot.vertical;
    // The view's up is horizontal: towards the pole, or y where the vertical is the pole's axis.
    Platform::Vector3 north = Platform::Vector3{0.0, 0.0, 1.0} - v * v.z;
    if (Foundation::length(north) < 1e-6)
        north = Platform::Vector3{0.0, 1.0, 0.0} - v * v.y;
    slot.north = Foundation::normalize(north);
    slot.east = Foundation::cross(slot.north, v);

    Platform::Camera& camera = slot.camera;
    camera = main;
    camera.eye = slot.position + v * (kDomeEyeHeight * range);
    camera.target = slot.position;
    camera.up = slot.north;
    Platform::Matrix4::lookAt(camera.viewMatrix, camera.eye, camera.target, camera.up);
    Platform::Matrix4& p = camera.projectionMatrix;
    p = Platform::Matrix4{};
    p.at(0, 0) = 1.0 / std::sqrt(3.0); // 120 degrees across, square
    p.at(1, 1) = 1.0 / std::sqrt(3.0);
    p.at(2, 2) = -(farPlane + kDomeNear) / (farPlane - kDomeNear);
    p.at(3, 2) = -1.0;
    p.at(2, 3) = -2.0 * kDomeNear * farPlane / (farPlane - kDomeNear);
    camera.fieldOfView = 120.0;
    camera.aspect = 1.0;
    camera.nearPlane = kDomeNear;
    camera.farPlane = farPlane;
    camera.flags &= ~Platform::Camera::orthographic;
    camera.update();
}

void ViewShedFilter::drawView(Slot& slot, RenderList& list)
{
    beginDepthView(m_device, m_prep, slot.target);
    if (!IDevice::supportsDepthTextures)
        m_device.setProgramVariant(1);
    // Ground seen at a grazing angle spans many depth steps per texel: without a slope offset it
    // would stripe itself with its own shadow.
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(2.0f, 4.0f);
    m_renderer.drawPass(slot.camera, list, Renderer::kPassDepth);
    glDisable(GL_POLYGON_OFFSET_FILL);
    m_device.setProgramVariant(0);
    ++m_viewDraws;
}

void ViewShedFilter::prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options,
                             RenderList& list, const FrameParameters&)
{
    m_directionalCount = 0;
    m_domeCount = 0;
    m_visibleMask = 0;
    // Another projection places every observer anew.
    const bool projectionChanged = options.projectionName != m_projectionName;
    m_projectionName = options.projectionName;
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = m_slots[i];
        const Compositing::RenderOptions::Viewshed& r = options.viewsheds[i];
        const bool changed = !slot.seen || projectionChanged || !sameRecordShape(slot.record, r);
        slot.seen = true;
        slot.record = r;
        if (!r.enabled || (r.type != kDirectional && r.type != kDome))
            continue;
        const bool dome = r.type == kDome;
        if (changed) {
            slot.drawable = isDrawable(r) && placeObserver(slot, options);
            slot.horizonFresh = false;
            slot.ringReady = false;
            if (slot.drawable) {
                if (slot.target == 0)
                    createSlot(slot);
                if (dome)
                    buildDome(slot, camera);
                else
                    buildObserver(slot, camera);
                slot.dirty = true;
            }
        }
        if (!slot.drawable)
            continue;
        ++(dome ? m_domeCount : m_directionalCount);
        double box[6] = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
        if (dome) {
            const double range = r.viewDistance[3];
            const double centre[3] = {slot.position.x, slot.position.y, slot.position.z};
            for (int a = 0; a < 3; ++a) {
                box[a] = centre[a] - range;
                box[a + 3] = centre[a] + range;
            }
        } else {
            // The view volume's box, from the eight corners of its clip cube.
            for (int corner = 0; corner < 8; ++corner) {
                const double clip[4] = {(corner & 1) ? 1.0 : -1.0, (corner & 2) ? 1.0 : -1.0,
                                        (corner & 4) ? 1.0 : -1.0, 1.0};
                double world[4];
                Platform::Matrix4::transform(world, slot.camera.inverseViewProjectionMatrix, clip);
                // Corner order around each face: 0 1 3 2 of the clip bits is 0 1 2 3 of the box.
                static const int kOrder[8] = {0, 1, 3, 2, 4, 5, 7, 6};
                for (int a = 0; a < 3; ++a) {
                    box[a] = std::min(box[a], world[a] / world[3]);
                    box[a + 3] = std::max(box[a + 3], world[a] / world[3]);
                    slot.corners[kOrder[corner] * 3 + a] = static_cast<float>(world[a] / world[3]);
                }
            }
        }
        if (camera.isBoxVisible(box))
            m_visibleMask |= 1 << i;
    }
    if (m_directionalCount == 0 && m_domeCount == 0)
        return;
    if (!m_created)
        createShared();

    Platform::Matrix4 viewProjection;
    Platform::Matrix4::multiply(viewProjection, camera.projectionMatrix, camera.viewMatrix);
    const bool moved = !sameMatrix(viewProjection, m_lastViewProjection) || !sameMatrix(camera.viewMatrix, m_lastView);
    m_lastViewProjection = viewProjection;
    m_lastView = camera.viewMatrix;
    m_view = camera.viewMatrix;
    // What is still loading may yet appear in the observers' views.
    const Foundation::SharedPtr<Resource::ResourceManager>& manager = Resource::ResourceManager::instance();
    const bool loading = manager && manager->hasJobs(-1);
    ShaderProgram::toFloats(m_viewProjection, viewProjection);
    Platform::Matrix4 inverse = Platform::Matrix4::identity();
    Platform::Matrix4::invert(inverse, viewProjection);
    ShaderProgram::toFloats(m_inverseViewProjection, inverse);
    Platform::Matrix4 inverseProjection = Platform::Matrix4::identity();
    Platform::Matrix4::invert(inverseProjection, camera.projectionMatrix);
    ShaderProgram::toFloats(m_inverseProjection, inverseProjection);
    m_mainDepth = m_prep.renderDepth(camera, list);

    Platform::Matrix4 bias = Platform::Matrix4::identity();
    for (int r = 0; r < 3; ++r) {
        bias.at(r, r) = 0.5;
        bias.at(r, 3) = 0.5;
    }
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = m_slots[i];
        if (!(m_visibleMask & (1 << i)))
            continue;
        // Main clip space -> the observer's depth view texture space.
        Platform::Matrix4 mainToView;
        Platform::Matrix4::multiply(mainToView, slot.camera.viewProjectionMatrix, inverse);
        Platform::Matrix4 projection;
        Platform::Matrix4::multiply(projection, bias, mainToView);
        ShaderProgram::toFloats(slot.projection, projection);
        const bool redraw = slot.dirty || moved || loading;
        if (redraw) {
            drawView(slot, list);
            slot.dirty = false;
        }
        // A redrawn view may show another horizon: the ring waits for the table of this view.
        if (slot.record.type != kDome)
            continue;
        if (slot.record.lineOfSight <= 0.0) {
            if (redraw)
                slot.ringReady = false;
        } else if (redraw || (!slot.horizonFresh && !slot.ringReady)) {
            m_lineOfSightDirty |= 1 << i;
        }
    }
    m_prep.bindTarget(0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
}

int ViewShedFilter::chooseSlots(int32_t type, int chosen[kViewsPerDraw]) const
{
    int count = 0;
    for (int i = 0; i < kSlots && count < kViewsPerDraw; ++i) {
        if ((m_visibleMask & (1 << i)) && m_slots[i].record.type == type)
            chosen[count++] = i;
    }
    return count;
}

void ViewShedFilter::apply(TextureId colour, TextureId, RenderTargetId destination, uint32_t& flags)
{
    const bool newDestination = (flags & kNewDestination) != 0;
    flags &= ~kNewDestination;
    // The horizons first: they draw into a target of their own.
    for (int i = 0; i < kSlots; ++i) {
        const Slot& slot = m_slots[i];
        if ((m_lineOfSightDirty & (1 << i)) && slot.record.enabled && slot.record.type == kDome && slot.drawable)
            analyseHorizon(m_slots[i]);
    }
    m_lineOfSightDirty = 0;

    m_prep.bindTarget(destination);
    m_prep.setFullscreenState();
    bool copied = false;
    if (newDestination && colour != 0 && m_copyProgram != 0) {
        // Nothing has reached this destination yet: the scene goes under the tints first.
        m_prep.bindTriangle();
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        m_prep.setBlendState(BlendModes::None);
        m_device.useProgram(m_copyProgram);
        bindUnit(m_device, 0, colour, -1);
        m_prep.drawTriangle();
        copied = true;
    }
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    BlendModes::List blend = newDestination && !copied ? BlendModes::None : BlendModes::Alpha;
    if (drawComposite(m_domeProgram, kDome, blend))
        blend = BlendModes::Alpha;
    drawComposite(m_program, kDirectional, blend);
    drawOutlines();
    drawRings();
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

bool ViewShedFilter::drawComposite(const Program& program, int32_t type, BlendModes::List blend)
{
    int chosen[kViewsPerDraw] = {};
    const int count = chooseSlots(type, chosen);
    if (count == 0 || program.id == 0)
        return false;
    const bool dome = type == kDome;
    m_prep.bindTriangle();
    m_prep.setBlendState(blend);
    m_device.useProgram(program.id);

    int32_t enabled[kViewsPerDraw] = {};
    int32_t interpolation[kViewsPerDraw] = {};
    float distances[kViewsPerDraw][4] = {};
    float positions[kViewsPerDraw][3] = {};
    float projected[kViewsPerDraw][4] = {};
    float strength[kViewsPerDraw] = {};
    for (int k = 0; k < kViewsPerDraw; ++k) {
        // A unit without a view repeats the first one, so every sampler reads a live texture.
        const Slot& slot = m_slots[chosen[k < count ? k : 0]];
        bindUnit(m_device, k, slot.depth != 0 ? slot.depth : slot.colour, m_samplerState);
        if (k >= count)
            continue;
        const Compositing::RenderOptions::Viewshed& r = slot.record;
        enabled[k] = 1;
        interpolation[k] = r.colorInterpolation;
        for (int j = 0; j < 4; ++j)
            distances[k][j] = static_cast<float>(r.viewDistance[j]);
        strength[k] = static_cast<float>(r.domeThreatAnalysis);
        const double world[4] = {slot.position.x, slot.position.y, slot.position.z, 1.0};
        if (dome) {
            // Domes work in eye space, where the numbers stay small on a globe too; the march
            // ends at the dome's centre, given in the main camera's clip space.
            double eye[4];
            Platform::Matrix4::transform(eye, m_view, world);
            toFloats3(positions[k], Platform::Vector3{eye[0], eye[1], eye[2]});
            double clip[4];
            Platform::Matrix4::transform(clip, m_lastViewProjection, world);
            for (int j = 0; j < 4; ++j)
                projected[k][j] = static_cast<float>(clip[j]);
        } else {
            toFloats3(positions[k], slot.position);
        }
        const Foundation::Vector4<float> colours[4] = {r.color0, r.color1, r.color2, r.color3};
        if (program.colours[k] >= 0)
            m_device.setUniform(program.colours[k], UniformTypes::Vec4, colours, 4);
        ShaderProgram::setMatrix(m_device, program.projection[k], slot.projection);
    }
    bindUnit(m_device, kViewsPerDraw, m_mainDepth, -1);
    if (program.enabled >= 0)
        m_device.setUniform(program.enabled, UniformTypes::Int, enabled, kViewsPerDraw);
    if (program.interpolation >= 0)
        m_device.setUniform(program.interpolation, UniformTypes::Int, interpolation, kViewsPerDraw);
    if (program.distances >= 0)
        m_device.setUniform(program.distances, UniformTypes::Vec4, distances, kViewsPerDraw);
    if (program.positions >= 0)
        m_device.setUniform(program.positions, UniformTypes::Vec3, positions, kViewsPerDraw);
    if (program.projected >= 0)
        m_device.setUniform(program.projected, UniformTypes::Vec4, projected, kViewsPerDraw);
    if (program.strength >= 0)
        m_device.setUniform(program.strength, UniformTypes::Float, strength, kViewsPerDraw);
    ShaderProgram::setMatrix(m_device, program.unproject, dome ? m_inverseProjection : m_inverseViewProjection);
    m_prep.drawTriangle();
    return true;
}

void ViewShedFilter::analyseHorizon(Slot& slot)
{
    if (m_horizonProgram == 0 || m_horizonTarget == 0)
        return;
    m_prep.bindTarget(m_horizonTarget);
    m_prep.setFullscreenState();
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    m_device.clear(kClearColor, nullptr, 1.0f, 0, 0, 0, 0, 0);
    m_prep.setBlendState(BlendModes::None);
    m_device.useProgram(m_horizonProgram);
    bindUnit(m_device, 0, slot.depth != 0 ? slot.depth : slot.colour, m_samplerState);
    const float nearPlane = static_cast<float>(kDomeNear);
    const float range = static_cast<float>(slot.record.viewDistance[3]);
    if (m_horizonNear >= 0)
        m_device.setUniform(m_horizonNear, UniformTypes::Float, &nearPlane, 1);
    if (m_horizonDistance >= 0)
        m_device.setUniform(m_horizonDistance, UniformTypes::Float, &range, 1);
    m_prep.bindTriangle();
    m_prep.drawTriangle();
    uint32_t pixels[kHorizonDirections] = {};
    m_device.readPixels(0, 0, kHorizonDirections, 1, pixels);
    uint8_t bytes[sizeof(pixels)];
    std::memcpy(bytes, pixels, sizeof(pixels));
    for (int k = 0; k < kHorizonDirections; ++k)
        slot.horizon[k] = bytes[4 * k]; // red
    slot.horizonFresh = true;
    ++m_horizonDraws;
}

void ViewShedFilter::drawRings()
{
    if (m_ringProgram == 0 || m_ringVertices == 0 || m_ringIndices == 0)
        return;
    const auto wanted = [](const Slot& slot) {
        return slot.record.enabled && slot.record.type == kDome && slot.drawable && slot.record.lineOfSight > 0.0;
    };
    bool any = false;
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = m_slots[i];
        if (!wanted(slot))
            continue;
        if (slot.horizonFresh) {
            float vertices[kRingVertices * 3] = {};
            const float range = static_cast<float>(slot.record.viewDistance[3]);
            for (int j = 1; j < kRingVertices; ++j) {
                vertices[j * 3] = static_cast<float>(2.0 * M_PI * (j - 1) / kHorizonDirections);
                vertices[j * 3 + 1] = range;
                vertices[j * 3 + 2] = static_cast<float>(slot.horizon[j - 1] * M_PI / 255.0 - M_PI / 2.0);
            }
            m_device.updateBuffer(m_ringVertices, i * kRingVertices * 12, sizeof(vertices), vertices);
            slot.horizonFresh = false;
            slot.ringReady = true;
        }
        any = any || slot.ringReady;
    }
    if (!any)
        return;
    m_prep.setBlendState(BlendModes::Alpha);
    glDepthMask(GL_FALSE);
    m_device.useProgram(m_ringProgram);
    beginOverScene(m_ringVertices, m_ringIndices);
    for (int i = 0; i < kSlots; ++i) {
        const Slot& slot = m_slots[i];
        if (!wanted(slot) || !slot.ringReady)
            continue;
        // The ring's frame: the dome's horizontal axes and its local vertical at its centre.
        Platform::Matrix4 frame = Platform::Matrix4::identity();
        const Platform::Vector3 axes[4] = {slot.east, slot.north, slot.vertical, slot.position};
        for (int c = 0; c < 4; ++c) {
            frame.at(0, c) = axes[c].x;
            frame.at(1, c) = axes[c].y;
            frame.at(2, c) = axes[c].z;
        }
        Platform::Matrix4 mvp;
        Platform::Matrix4::multiply(mvp, m_lastViewProjection, frame);
        float mvpFloats[16];
        ShaderProgram::toFloats(mvpFloats, mvp);
        ShaderProgram::setMatrix(m_device, m_ringMvp, mvpFloats);
        const Compositing::RenderOptions::Viewshed& r = slot.record;
        const float strength = static_cast<float>(r.lineOfSight);
        const int32_t interpolation = r.lineOfSightColorInterpolation;
        const float distances[4] = {static_cast<float>(r.viewDistance[0]), static_cast<float>(r.viewDistance[1]),
                                    static_cast<float>(r.viewDistance[2]), static_cast<float>(r.viewDistance[3])};
        const Foundation::Vector4<float> colours[4] = {r.lineOfSightColor0, r.lineOfSightColor1, r.lineOfSightColor2,
                                                       r.lineOfSightColor3};
        if (m_ringStrength >= 0)
            m_device.setUniform(m_ringStrength, UniformTypes::Float, &strength, 1);
        if (m_ringInterpolation >= 0)
            m_device.setUniform(m_ringInterpolation, UniformTypes::Int, &interpolation, 1);
        if (m_ringDistances >= 0)
            m_device.setUniform(m_ringDistances, UniformTypes::Vec4, distances, 1);
        if (m_ringColours >= 0)
            m_device.setUniform(m_ringColours, UniformTypes::Vec4, colours, 4);
        m_device.drawElements(GL_TRIANGLES, i * kRingIndices, kRingIndices);
    }
    glDisable(GL_DEPTH_TEST);
}

void ViewShedFilter::beginOverScene(BufferId vertices, BufferId indices)
{
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    m_device.streams[0].buffer = vertices;
    m_device.streams[0].offset = 0;
    m_device.streams[0].stride = 12;
    m_device.currentLayout = m_prep.triangleLayout();
    m_device.indexBuffer = indices;
    m_device.indexType = 1;
    m_device.dirty |= kDirtyVertexStreams | kDirtyIndexBuffer;
}

void ViewShedFilter::drawOutlines()
{
    if (m_boxProgram == 0 || m_boxVertices == 0 || m_boxEdges == 0)
        return;
    m_device.useProgram(m_boxProgram);
    ShaderProgram::setMatrix(m_device, m_boxMvp, m_viewProjection);
    beginOverScene(m_boxVertices, m_boxEdges);
    for (int i = 0; i < kSlots; ++i) {
        const Slot& slot = m_slots[i];
        if (!slot.record.enabled || slot.record.type != kDirectional || !slot.drawable)
            continue;
        m_device.updateBuffer(m_boxVertices, 0, sizeof(slot.corners), slot.corners);
        m_device.drawElements(GL_LINES, 0, 24);
    }
    glDisable(GL_DEPTH_TEST);
}

} // namespace OGL20
} // namespace Render
