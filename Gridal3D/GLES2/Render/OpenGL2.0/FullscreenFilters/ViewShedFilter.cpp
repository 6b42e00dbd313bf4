// Directional viewsheds over the finished scene.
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
    vec4 colour = front + back;
    if (colour.a > 1.0)
        colour /= colour.a;
    colour.a = min(colour.a, 0.5);
    gl_FragColor = colour;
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

// The twelve edges of a box over corners 0-3 (near) and 4-7 (far).
const uint16_t kBoxEdges[24] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 0, 4, 1, 5, 2, 6, 3, 7};

double length3(const Platform::Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

Platform::Vector3 cross3(const Platform::Vector3& a, const Platform::Vector3& b)
{
    return Platform::Vector3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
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

} // namespace

ViewShedFilter::ViewShedFilter(IDevice& device, Renderer& renderer, PrepFilter& prep)
    : m_device(device), m_renderer(renderer), m_prep(prep)
{
    GLint size = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &size);
    m_viewSize = size > 0 ? std::min<int32_t>(size, kMaxViewSize) : kMaxViewSize;
}

ViewShedFilter::~ViewShedFilter()
{
    if (m_program.id != 0)
        m_device.deleteProgram(m_program.id);
    if (m_copyProgram != 0)
        m_device.deleteProgram(m_copyProgram);
    if (m_boxProgram != 0)
        m_device.deleteProgram(m_boxProgram);
    if (m_boxVertices != 0)
        m_device.destroyBuffer(m_boxVertices);
    if (m_boxEdges != 0)
        m_device.destroyBuffer(m_boxEdges);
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
    const Platform::Vector3 direction{r.to.x, r.to.y, r.to.z};
    return std::isfinite(r.aspect) && r.aspect > 0.0 && std::isfinite(r.fov) && r.fov > 0.0 && r.fov < 180.0 &&
           std::isfinite(range) && r.nearPlane > 0.0 && r.nearPlane < range && length3(direction) > 0.0 &&
           std::isfinite(length3(direction)) && std::isfinite(r.from.x) && std::isfinite(r.from.y) &&
           std::isfinite(r.from.z);
}

void ViewShedFilter::createShared()
{
    m_created = true;
    m_samplerState = IDevice::supportsDepthTextures ? 4096 : 0;
    const std::string text = std::string(depthSamplingPrelude()) + kBandColour + kDirectionalMain;
    const ProgramId id = m_device.createProgram(PrepFilter::fullscreenVertexSource(), -1, text.c_str(), -1,
                                                kProgramModePragma);
    m_program.id = id;
    if (id == 0) {
        Foundation::logWarning("ViewshedFilter : %s\n", m_device.logText.c_str());
    } else {
        m_device.useProgram(id);
        for (int k = 0; k < kViewsPerDraw; ++k) {
            const std::string n = std::to_string(k);
            m_device.setSampler(m_device.samplerIndex(id, ("view" + n + "Depth").c_str()), k);
            m_program.shadowProjection[k] = m_device.uniformLocation(id, ("shadowProjection[" + n + "]").c_str());
            m_program.colours[k] = m_device.uniformLocation(id, ("viewshedColors" + n).c_str());
        }
        m_device.setSampler(m_device.samplerIndex(id, "mainDepth"), kViewsPerDraw);
        m_program.viewEnabled = m_device.uniformLocation(id, "viewEnabled");
        m_program.interpolation = m_device.uniformLocation(id, "viewshedColorInterpolation");
        m_program.distances = m_device.uniformLocation(id, "viewshedDistances");
        m_program.screenSpaceToModelview = m_device.uniformLocation(id, "screenSpaceToModelview");
        m_program.positions = m_device.uniformLocation(id, "viewshedPos");
    }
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

void ViewShedFilter::buildObserver(Slot& slot, const Platform::Camera& main)
{
    const Compositing::RenderOptions::Viewshed& r = slot.record;
    Platform::Camera& camera = slot.camera;
    camera = main;
    camera.eye = Platform::Vector3{r.from.x, r.from.y, r.from.z};
    Platform::Vector3 direction{r.to.x, r.to.y, r.to.z};
    const double length = length3(direction);
    direction = Platform::Vector3{direction.x / length, direction.y / length, direction.z / length};
    camera.target = Platform::Vector3{camera.eye.x + direction.x, camera.eye.y + direction.y, camera.eye.z + direction.z};
    // z is up; looking straight along it, y serves instead.
    camera.up = Platform::Vector3{0.0, 0.0, 1.0};
    if (length3(cross3(direction, camera.up)) < 1e-9)
        camera.up = Platform::Vector3{0.0, 1.0, 0.0};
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
    m_visibleMask = 0;
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = m_slots[i];
        const Compositing::RenderOptions::Viewshed& r = options.viewsheds[i];
        const bool changed = !slot.seen || !sameRecordShape(slot.record, r);
        slot.seen = true;
        slot.record = r;
        if (!r.enabled || r.type != kDirectional)
            continue;
        if (changed) {
            slot.drawable = isDrawable(r);
            if (slot.drawable) {
                if (slot.target == 0)
                    createSlot(slot);
                buildObserver(slot, camera);
                slot.dirty = true;
            }
        }
        if (!slot.drawable)
            continue;
        ++m_directionalCount;
        // The view volume's box, from the eight corners of its clip cube.
        double box[6] = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
        for (int corner = 0; corner < 8; ++corner) {
            const double clip[4] = {(corner & 1) ? 1.0 : -1.0, (corner & 2) ? 1.0 : -1.0, (corner & 4) ? 1.0 : -1.0,
                                    1.0};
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
        if (camera.isBoxVisible(box))
            m_visibleMask |= 1 << i;
    }
    if (m_directionalCount == 0)
        return;
    if (!m_created)
        createShared();

    Platform::Matrix4 viewProjection;
    Platform::Matrix4::multiply(viewProjection, camera.projectionMatrix, camera.viewMatrix);
    const bool moved = !sameMatrix(viewProjection, m_lastViewProjection) || !sameMatrix(camera.viewMatrix, m_lastView);
    m_lastViewProjection = viewProjection;
    m_lastView = camera.viewMatrix;
    // What is still loading may yet appear in the observers' views.
    const Foundation::SharedPtr<Resource::ResourceManager>& manager = Resource::ResourceManager::instance();
    const bool loading = manager && manager->hasJobs(-1);
    ShaderProgram::toFloats(m_viewProjection, viewProjection);
    Platform::Matrix4 inverse = Platform::Matrix4::identity();
    Platform::Matrix4::invert(inverse, viewProjection);
    ShaderProgram::toFloats(m_inverseViewProjection, inverse);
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
        if (slot.dirty || moved || loading) {
            drawView(slot, list);
            slot.dirty = false;
        }
    }
    m_prep.bindTarget(0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
}

void ViewShedFilter::apply(TextureId colour, TextureId, RenderTargetId destination, uint32_t& flags)
{
    const bool newDestination = (flags & kNewDestination) != 0;
    flags &= ~kNewDestination;
    m_prep.bindTarget(destination);
    m_prep.setFullscreenState();
    m_prep.bindTriangle();
    if (newDestination && colour != 0 && m_copyProgram != 0) {
        // Nothing has reached this destination yet: the scene goes under the tints first.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        m_prep.setBlendState(BlendModes::None);
        m_device.useProgram(m_copyProgram);
        bindUnit(m_device, 0, colour, -1);
        m_prep.drawTriangle();
    }
    if (m_program.id == 0)
        return;
    m_prep.setBlendState(newDestination && (colour == 0 || m_copyProgram == 0) ? BlendModes::None : BlendModes::Alpha);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    m_device.useProgram(m_program.id);

    int32_t enabled[kViewsPerDraw] = {};
    int32_t interpolation[kViewsPerDraw] = {};
    float distances[kViewsPerDraw][4] = {};
    float positions[kViewsPerDraw][3] = {};
    int chosen[kViewsPerDraw] = {};
    int count = 0;
    for (int i = 0; i < kSlots && count < kViewsPerDraw; ++i) {
        if (m_visibleMask & (1 << i))
            chosen[count++] = i;
    }
    for (int k = 0; k < kViewsPerDraw; ++k) {
        // A unit without a view repeats the first one, so every sampler reads a live texture.
        const Slot& slot = m_slots[chosen[k < count ? k : 0]];
        bindUnit(m_device, k, slot.depth != 0 ? slot.depth : slot.colour, slot.depth != 0 ? m_samplerState : 0);
        if (k >= count)
            continue;
        const Compositing::RenderOptions::Viewshed& r = slot.record;
        enabled[k] = 1;
        interpolation[k] = r.colorInterpolation;
        for (int j = 0; j < 4; ++j)
            distances[k][j] = static_cast<float>(r.viewDistance[j]);
        positions[k][0] = static_cast<float>(r.from.x);
        positions[k][1] = static_cast<float>(r.from.y);
        positions[k][2] = static_cast<float>(r.from.z);
        const Foundation::Vector4<float> colours[4] = {r.color0, r.color1, r.color2, r.color3};
        if (m_program.colours[k] >= 0)
            m_device.setUniform(m_program.colours[k], UniformTypes::Vec4, colours, 4);
        ShaderProgram::setMatrix(m_device, m_program.shadowProjection[k], slot.projection);
    }
    bindUnit(m_device, kViewsPerDraw, m_mainDepth, -1);
    if (m_program.viewEnabled >= 0)
        m_device.setUniform(m_program.viewEnabled, UniformTypes::Int, enabled, kViewsPerDraw);
    if (m_program.interpolation >= 0)
        m_device.setUniform(m_program.interpolation, UniformTypes::Int, interpolation, kViewsPerDraw);
    if (m_program.distances >= 0)
        m_device.setUniform(m_program.distances, UniformTypes::Vec4, distances, kViewsPerDraw);
    if (m_program.positions >= 0)
        m_device.setUniform(m_program.positions, UniformTypes::Vec3, positions, kViewsPerDraw);
    ShaderProgram::setMatrix(m_device, m_program.screenSpaceToModelview, m_inverseViewProjection);
    m_prep.drawTriangle();
    drawOutlines();
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void ViewShedFilter::drawOutlines()
{
    if (m_boxProgram == 0 || m_boxVertices == 0 || m_boxEdges == 0)
        return;
    m_device.useProgram(m_boxProgram);
    ShaderProgram::setMatrix(m_device, m_boxMvp, m_viewProjection);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    m_device.streams[0].buffer = m_boxVertices;
    m_device.streams[0].offset = 0;
    m_device.streams[0].stride = 12;
    m_device.currentLayout = m_prep.triangleLayout();
    m_device.indexBuffer = m_boxEdges;
    m_device.indexType = 1;
    m_device.dirty |= kDirtyVertexStreams | kDirtyIndexBuffer;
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
