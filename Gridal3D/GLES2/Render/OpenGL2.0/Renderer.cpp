// The OpenGL ES 2.0 renderer: the frame's filter chain, passes, materials and saved GL state.
#include "Render/OpenGL2.0/Renderer.h"
#include "Render/RenderableKind.h"

#include "Render/OpenGL2.0/BlendState.h"
#include "Foundation/Log.h"
#include "Orvex/ThreadSlots.h"
#include "Platform/Camera.h"
#include "Render/IDevice.h"
#include "Render/IShader.h"
#include "Render/MeshPart.h"
#include "Render/RenderCommand.h"
#include "Render/RenderGroup.h"
#include "Render/RenderList.h"
#include "Render/RenderableMesh.h"
#include "Render/OpenGL2.0/Device.h"
#include "Render/OpenGL2.0/FullscreenFilters/PlaceholderFilter.h"
#include "Render/OpenGL2.0/FullscreenFilters/PrepFilter.h"
#include "Render/OpenGL2.0/PlaceholderShader.h"
#include "Render/OpenGL2.0/ProgramTables.h"

#include <GLES2/gl2.h>
#include <algorithm>
#include <atomic>
#include <set>

namespace Render {
namespace OGL20 {

namespace {

// Passed to applyBlendMode with the message format in setMaterial; it plays no part in choosing
// the state.
const char* const kSetMaterialPrototype = "void Render::OGL20::Renderer::setMaterial(const Render::Material &, bool)";

// The name of the host's bound framebuffer as last seen; -1 before the first look. Shared by
// the renderers of every drawing thread.
std::atomic<int64_t> g_hostFramebuffer{-1};

// The chain's filters in order; slot 14 is the shared prep filter.
const char* const kFilterNames[Renderer::kFilterCount] = {
    "IFullscreenFilter",  "IFullscreenFilter",  "ProfileFilter",     "AntiAliasFilter",
    "EdgeDetectionFilter", "GodRayFilter",      "BlurFilter",        "BloomFilter",
    "DepthOfFieldFilter", "AmbientOcclusionFilter", "BlurSelection", "ViewshedFilter",
    "CloudFilter",        "ShadowFilter",       "IFullscreenFilter", "LayeredDrawFilter",
    "DepthReadBackFilter", "MainDrawFilter",    "SelectionFilter",   "IFullscreenFilter",
};


// The value starts at 0 because a failed query writes nothing, so an unsupported name answers 0
// rather than garbage.
GLint glInteger(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// Orthographic projection in the glOrtho form.
Platform::Matrix4 orthographic(double left, double right, double bottom, double top, double nearPlane,
                               double farPlane)
{
    // Only the diagonal and the last column are written, so the other entries have to be zero from
    // the default constructor. With left 0 and right 800, x = 0 maps to -1 and x = 800 to 1.
    // Opposite planes must differ, or the divisions have a zero divisor.
    Platform::Matrix4 m;
    m.at(0, 0) = 2.0 / (right - left);
    m.at(1, 1) = 2.0 / (top - bottom);
    m.at(2, 2) = -2.0 / (farPlane - nearPlane);
    m.at(0, 3) = -(right + left) / (right - left);
    m.at(1, 3) = -(top + bottom) / (top - bottom);
    m.at(2, 3) = -(farPlane + nearPlane) / (farPlane - nearPlane);
    m.at(3, 3) = 1.0;
    return m;
}

} // namespace

// The current device may be null. The renderer then still works as an object: initialize fills
// each slot with a placeholder, and the methods test the device before using it.
Renderer::Renderer() : Renderer(currentDevice()) {}

Renderer::Renderer(IDevice* device) : m_device(device), m_passMatrix(Platform::Matrix4::identity())
{
    // Capacity only, the lists stay empty until initialize. The targets get one more than the
    // filters because their entry 0 stands for the frame's final destination.
    m_shaders.reserve(32);
    m_filters.reserve(32);
    m_targets.reserve(33);
}

Renderer::~Renderer()
{
    // Filters before shaders: both release device objects through the device, which outlives them.
    m_filters.clear();
    m_shaders.clear();
}

// Builds both lists from the tables and may be called again to start afresh. Shader objects are
// only constructed here; their GL programs are built later, when chooseShader first picks them.
void Renderer::initialize()
{
    m_colourPickFilter = 0;
    m_defaultTarget = 0;
    // Stays -1 until the loop below reaches the depth read-back slot, and hasDepthReadBack tests
    // for that value.
    m_depthReadBackFilter = -1;

    m_shaders.clear();
    for (int i = 0; i < kShaderCount; ++i) {
        // Without a device no factory is asked, and the slot gets a placeholder. Exactly one entry
        // is pushed per slot, so that position i in the list is slot i.
        const ShaderFactory make = m_device ? shaderFactory(i) : nullptr;
        IShader* shader = make ? make(*m_device) : nullptr;
        m_shaders.push_back(Foundation::SharedPtr<IShader>(shader ? shader : new PlaceholderShader()));
    }

    m_filters.clear();
    Foundation::SharedPtr<IFullscreenFilter> prep;
    PrepFilter* sharedPrep = nullptr;
    if (m_device) {
        // The prep filter is made before the loop because filters in lower slots already need a
        // reference to it. The raw pointer only borrows; the shared pointer owns the object.
        sharedPrep = new PrepFilter(*m_device, *this);
        prep.reset(sharedPrep);
    } else {
        prep.reset(new PlaceholderFilter(kFilterNames[kPrepFilterIndex]));
    }
    for (int i = 0; i < kFilterCount; ++i) {
        const FilterFactory make = m_device && i != kPrepFilterIndex ? filterFactory(i) : nullptr;
        // A factory is only found when there is a device, and in that case sharedPrep was set
        // above, so both dereferences are valid.
        IFullscreenFilter* filter = make ? make(*m_device, *this, *sharedPrep) : nullptr;
        if (i == kPrepFilterIndex)
            m_filters.push_back(prep);
        else if (filter)
            m_filters.push_back(Foundation::SharedPtr<IFullscreenFilter>(filter));
        else
            m_filters.push_back(Foundation::SharedPtr<IFullscreenFilter>(new PlaceholderFilter(kFilterNames[i])));
        // One filter has been pushed for each slot so far, so the last position equals i.
        if (i == kDepthReadBackFilterIndex)
            m_depthReadBackFilter = static_cast<int32_t>(m_filters.size()) - 1;
        if (i == kSelectionFilterIndex)
            m_selectionFilter = static_cast<int32_t>(m_filters.size()) - 1;
    }
    // No shader counts as ready, so each new one is initialised when it is first chosen. Clearing
    // the second flag makes the next renderFrame apply the material again.
    m_shaderReady = 0;
    m_materialApplied = 0;
    for (int i = 0; i < 4; ++i) {
        hdrScale[i] = 1.0f;
        hdrOffset[i] = 0.0f;
    }
    hdrGamma = 1.0f;
}

// Answers null for an index outside the list, including the -1 used for a filter that was not
// found. The pick and depth methods turn that null into a false result.
IFullscreenFilter* Renderer::filterAt(int32_t index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_filters.size())
        return nullptr;
    return m_filters[static_cast<size_t>(index)].get();
}

void Renderer::unbindRenderTarget()
{
    if (m_device)
        m_device->bindRenderTarget(0);
}

void Renderer::resetMaterial()
{
    // setMaterial does not store its argument, so the member is reset first. Otherwise setView and
    // renderFrame would later bring the old material back.
    m_material = Material();
    setMaterial(m_material);
}

void Renderer::setSurfaceSize(int32_t width, int32_t height)
{
    m_surfaceWidth = width;
    m_surfaceHeight = height;
}

// Flag bit 1 of the device doubles the size: a stored width of 800 is reported as 1600.
// setSurfaceSize takes the undoubled size, and readPickColours clamps against the doubled one.
int32_t Renderer::surfaceWidth()
{
    return (m_device && (m_device->flags() & 1)) ? m_surfaceWidth * 2 : m_surfaceWidth;
}

int32_t Renderer::surfaceHeight()
{
    return (m_device && (m_device->flags() & 1)) ? m_surfaceHeight * 2 : m_surfaceHeight;
}

void Renderer::setFrameParameters(uint32_t clearFlags, const float* clearColour, float clearDepth, int32_t x,
                                  int32_t y, int32_t width, int32_t height)
{
    m_frameParameters.clearFlags = clearFlags;
    // A null colour keeps the one from the previous call, while the other fields are overwritten.
    if (clearColour) {
        for (int i = 0; i < 4; ++i)
            m_frameParameters.clearColour[i] = clearColour[i];
    }
    m_frameParameters.clearDepth = clearDepth;
    m_frameParameters.valid = 1;
    // Splits the flags into separate 0 or 1 fields: clearFlags 6 sets both stencil and depth, and
    // clearFlags 2 sets depth alone.
    m_frameParameters.clearStencil = (clearFlags & 4) ? 1 : 0;
    m_frameParameters.clearDepthBit = (clearFlags & 2) ? 1 : 0;
    m_frameParameters.x = x;
    m_frameParameters.y = y;
    m_frameParameters.width = width;
    m_frameParameters.height = height;
}

void Renderer::forgetHostFramebuffer()
{
    // -1 makes the next setView ask GL again. This is needed when the host changes framebuffers
    // while 0 is remembered, since setView otherwise trusts that value.
    g_hostFramebuffer.store(-1);
}

// Prepares the state renderFrame relies on: the options, the viewport, and the target in which the
// filter chain ends. Call it while the host's framebuffer is bound, because that binding is what
// gets queried.
void Renderer::setView(const Platform::Camera& camera, const Compositing::RenderOptions& options)
{
    m_options = options;
    setMaterial(m_material);
    glViewport(camera.viewportX, camera.viewportY, camera.viewportWidth, camera.viewportHeight);

    // Follow the framebuffer the host draws into, so the chain ends in it.
    if (g_hostFramebuffer.load() == -1 || m_defaultTarget != 0)
        g_hostFramebuffer.store(glInteger(GL_FRAMEBUFFER_BINDING));
    // The query above is skipped only while a framebuffer is remembered and no default target is
    // in use, which saves asking the driver on each view.
    const int64_t hostFramebuffer = g_hostFramebuffer.load();
    if (hostFramebuffer != 0 && m_device) {
        const RenderTargetId wrapped = m_device->renderTargetForFramebuffer(static_cast<uint32_t>(hostFramebuffer));
        if (wrapped != 0) {
            m_defaultTarget = wrapped;
            // The host may have resized its framebuffer since the last view, so the wrapped target
            // is made to follow the viewport.
            m_device->resizeRenderTarget(wrapped, camera.viewportWidth, camera.viewportHeight);
        } else {
            if (m_defaultTarget != 0)
                m_device->destroyRenderTarget(m_defaultTarget);
            m_defaultTarget = m_device->createRenderTarget(0, 0, 0);
        }
    }
    // The viewport and material above were set through GL directly, so what the device remembers
    // of the state may no longer hold.
    if (m_device)
        m_device->invalidateStateCache();
}

// Lets each filter begin and prepare, works out which target each one draws into, then applies the
// enabled filters from the last slot to the first. The scene is thus drawn before the effects that
// read it. setView must have run first, for the options and the default target.
void Renderer::renderFrame(const Platform::Camera& camera, RenderList& list)
{
    // Objects other threads let go of are freed here, on the device's own thread.
    if (m_device)
        m_device->drainReleases();
    // Runs once after initialize; later frames rely on setView to apply the material.
    if (!m_materialApplied) {
        setMaterial(m_material);
        m_materialApplied = 1;
    }
    // A loop of its own, so that each filter has begun the frame before any of them prepares.
    // Disabled filters and placeholders are called too.
    for (auto& filter : m_filters)
        filter->beginFrame();
    for (auto& filter : m_filters)
        filter->prepare(camera, m_options, list, m_frameParameters);

    const size_t count = m_filters.size();
    // Only the scene passes drawn straight into the target leave every pixel outside a clip as
    // the last frame left it: any other filter reads or writes the picture as a whole.
    m_framePlain = m_device && !(m_device->flags() & 1);
    // The loop stops at the first enabled filter that is not a scene pass. Device flag bit 1 rules
    // out a plain frame before the loop starts.
    for (size_t i = 0; i < count && m_framePlain; ++i) {
        const bool scenePass = i == static_cast<size_t>(kMainDrawFilterIndex) ||
                               i == static_cast<size_t>(kOverlayFilterIndex) ||
                               i == static_cast<size_t>(kScreenSpaceOverlayFilterIndex);
        m_framePlain = scenePass || !m_filters[i]->isEnabled();
    }
    // A clip is a request for one frame. When the frame is not plain, the request is dropped and
    // the whole picture is drawn, so the caller has to ask again each time.
    m_frameClipped = m_clipWanted && m_framePlain;
    m_clipWanted = false;
    if (m_frameClipped)
        m_device->setFrameClip(m_clip);
    // Entry 0 is the final destination and entry i + 1 is the target of filter i. An entry of 0
    // means that there is no target to draw into, and the search below passes over it.
    m_targets.assign(count + 1, 0);
    m_targets[0] = m_defaultTarget;
    // The prep filter's target holds the scene for the effect filters before it in the chain,
    // which present it. With none of them enabled nothing would, so the scene is drawn straight
    // to where it is shown.
    bool effectAhead = false;
    for (size_t i = 0; i < count && i < static_cast<size_t>(kPrepFilterIndex); ++i)
        effectAhead = effectAhead || m_filters[i]->isEnabled();
    for (size_t i = 0; i < count; ++i) {
        const bool used = m_filters[i]->isEnabled() && (i != static_cast<size_t>(kPrepFilterIndex) || effectAhead);
        m_targets[i + 1] = used ? m_filters[i]->renderTarget() : 0;
    }

    uint32_t walkFlags = 0;
    // No target has the value -1, so the first enabled filter is always told that its destination
    // is new, even when that destination is 0.
    int64_t lastDestination = -1;
    TextureId colour = 0;
    TextureId depth = 0;
    // Counts n from the list's size down to 1 and uses n - 1 as the slot, which keeps the unsigned
    // counter from wrapping below zero.
    for (size_t n = count; n >= 1; --n) {
        IFullscreenFilter& filter = *m_filters[n - 1];
        if (!filter.isEnabled())
            continue;
        // Into the nearest earlier enabled filter's target, else the host's framebuffer.
        RenderTargetId destination = 0;
        // The decrement in the condition makes the search start at entry n - 1, which excludes the
        // filter's own target at entry n. With the prep filter at slot 14 and an effect at slot 6
        // both enabled, a scene pass at slot 17 searches from entry 17 down and stops at entry 15,
        // the prep target, unless a filter between them has one. The effect then searches from
        // entry 6 down to the default target.
        for (size_t entry = n; entry-- > 0;) {
            if (m_targets[entry] >= 1) {
                destination = m_targets[entry];
                break;
            }
        }
        if (destination != lastDestination)
            walkFlags |= IFullscreenFilter::kNewDestination;
        // Filters in higher slots have already drawn into this filter's target, so its textures
        // become the input. A filter without a target, or without one of the two textures, gets
        // what the filter before it in the walk was given.
        if (m_targets[n] != 0 && m_device) {
            const TextureId ownColour = m_device->renderTargetColorTexture(m_targets[n]);
            const TextureId ownDepth = m_device->renderTargetDepthTexture(m_targets[n]);
            if (ownColour >= 1)
                colour = ownColour;
            if (ownDepth >= 1)
                depth = ownDepth;
        }
        filter.apply(colour, depth, destination, walkFlags);
        lastDestination = destination;
    }
    // The filters bind targets of their own, so the default one is bound again before the endFrame
    // calls and for whatever the host draws next.
    if (m_device)
        m_device->bindRenderTarget(m_defaultTarget);
    for (auto& filter : m_filters)
        filter->endFrame();
    // The clip must not outlive the frame, or it would limit draws and clears made outside it.
    if (m_frameClipped)
        m_device->setFrameClip(nullptr);
}

// True only when the renderable's projected box lies wholly beside the clip. It projects with
// m_passMatrix, so drawPass must have set that for the current pass. When in doubt it answers
// false and the object is drawn.
bool Renderer::outsideClip(const Platform::Camera& camera, const Renderable& renderable) const
{
    double box[4];
    // Near or behind the eye: no screen box to test.
    if (!Platform::Camera::boxOnViewport(m_passMatrix, renderable.boundsMin, renderable.boundsMax,
                                         camera.viewportWidth, camera.viewportHeight, box))
        return false;
    // The box is relative to the viewport while the clip is in surface pixels, so the viewport's
    // origin is added. With a clip at x = 100 and 200 wide, a box starting at 300.5 is still drawn
    // and one starting at 302 is skipped.
    const double x0 = camera.viewportX + box[0], x1 = camera.viewportX + box[2];
    const double y0 = camera.viewportY + box[1], y1 = camera.viewportY + box[3];
    // A pixel of slack: a box edge on a pixel's border still reaches that pixel's sample.
    return x1 < m_clip[0] - 1.0 || x0 > m_clip[0] + m_clip[2] + 1.0 || y1 < m_clip[1] - 1.0 ||
           y0 > m_clip[1] + m_clip[3] + 1.0;
}

// Takes four integers, x, y, width and height, and copies them, so the caller's array may go away.
// Null withdraws the request. Nothing reaches the device until the next renderFrame finds the
// frame plain.
void Renderer::setFrameClip(const int32_t* rect)
{
    m_clipWanted = rect != nullptr;
    if (rect)
        std::copy(rect, rect + 4, m_clip);
}

void Renderer::endFrame()
{
    if (m_device)
        m_device->endFrame();
}

// Draws the list's items that belong to one pass. It first settles the matrix, then refreshes the
// ready shaders, then filters and dispatches the items by kind. Pass 0 stands for the main pass.
void Renderer::drawPass(const Platform::Camera& camera, RenderList& list, uint32_t pass)
{
    const uint32_t p = pass == 0 ? kPassMain : pass;

    // Starts as the bare view matrix, and stays so in a stereo pass whose eye is neither 0 nor 1.
    m_passMatrix = camera.viewMatrix;
    const double* eyeMatrix = nullptr;
    bool eyeChosen = false;
    if (p == kPassStereo && m_options.stereoTransformation) {
        eyeChosen = true;
        const int32_t eye = m_device ? m_device->stereoEye() : 0;
        if (eye == 0)
            eyeMatrix = m_options.stereoLeftMatrix;
        else if (eye == 1)
            eyeMatrix = m_options.stereoRightMatrix;
    }
    if (eyeChosen) {
        if (eyeMatrix) {
            Platform::Matrix4 eyeTransform;
            for (int i = 0; i < 16; ++i)
                eyeTransform.m[i] = eyeMatrix[i];
            // The eye's matrix takes the place of the projection, so the camera's own projection
            // is not used in this case.
            Platform::Matrix4::multiply(m_passMatrix, eyeTransform, camera.viewMatrix);
        }
    } else {
        Platform::Matrix4::multiply(m_passMatrix, camera.projectionMatrix, camera.viewMatrix);
    }

    // Only shaders already initialised are refreshed; one chosen later in this pass gets its frame
    // uniforms from chooseShader. The bound of 32 matches the bits of the mask, since a larger
    // shift would be undefined.
    for (size_t i = 0; i < m_shaders.size() && i < 32; ++i) {
        if ((m_shaderReady >> i) & 1u)
            m_shaders[i]->setFrameUniforms(p, camera, m_options);
    }

    const Platform::Matrix4 identity = Platform::Matrix4::identity();
    // Forgets which owner set the current GL state, so that nothing from before this pass is taken
    // as still in place.
    if (m_device)
        m_device->stateOwner = nullptr;
    for (RenderItem& item : list.items) {
        Renderable* renderable = item.renderable;
        if (!renderable)
            continue;
        // Meshes tell their shaders apart themselves; anything else may set GL state directly.
        if (item.kind > kKindMeshLit && m_device) {
            m_device->shutAlphaWrite();
            m_device->stateOwner = nullptr;
        }
        bool qualifies = false;
        // The selection pass looks at its mask bit alone. In the other passes a renderable flagged
        // kOverlay is drawn only in the overlay pass, and one without the flag in each pass of its
        // mask except that one.
        if (p == kPassSelection) {
            qualifies = (renderable->passMask & kPassSelection) != 0;
        } else if (renderable->passMask & p) {
            if (renderable->flags & Renderable::kOverlay)
                qualifies = p == kPassOverlay;
            else
                qualifies = p != kPassOverlay;
        }
        if (!qualifies)
            continue;
        // The screen overlay pass is left out because it draws with the identity matrix, so a box
        // projected with m_passMatrix would say nothing about where the object lands.
        if (m_frameClipped && p != kPassScreenOverlay && renderable->worldBounds && outsideClip(camera, *renderable))
            continue;

        // The mesh of list 0 speaks for the whole group: if it is missing or of another kind, none
        // of the group's lists is drawn.
        if (item.kind == kKindRenderGroup) {
            RenderGroup* group = dynamic_cast<RenderGroup*>(renderable);
            RenderableMesh* mesh = group ? group->groupMesh(0) : nullptr;
            if (mesh && (mesh->kind == kKindMeshTextured || mesh->kind == kKindMeshPackedTextured || mesh->kind == kKindMeshColoured ||
                         mesh->kind == kKindMeshLit))
                drawGroup(camera, *group, p);
        } else if (item.kind == kKindRenderCommand) {
            // Clear commands do not run in depth passes, and in shadow passes only when bit 1 of
            // the item's flags asks for it.
            if (p & kPassDepth)
                continue;
            if ((p & kPassShadow) && !(item.flags & 1))
                continue;
            runClearCommand(camera, *renderable, p);
        } else if (renderable->isDrawable()) {
            // Screen overlay items get the identity matrix, so the camera's view and projection do
            // not move them.
            renderable->render(p, p == kPassScreenOverlay ? identity : m_passMatrix, camera, p);
        }
    }
}

// Tells whether drawing the list might depend on the depth or stencil buffer. It answers false
// only when each item is empty or a mesh whose non-empty parts all have shaders that deny it;
// anything uncertain counts as true.
bool Renderer::drawsWithDepthOrStencil(const RenderList& list) const
{
    for (const RenderItem& item : list.items) {
        if (!item.renderable)
            continue;
        // Groups, commands and the other kinds set GL state of their own.
        const RenderableMesh* mesh =
            item.kind <= kKindMeshLit ? dynamic_cast<const RenderableMesh*>(item.renderable) : nullptr;
        if (!mesh)
            return true;
        for (const MeshPart& part : mesh->parts) {
            // A part without indices draws nothing, so its material does not matter.
            if (part.indexCount == 0)
                continue;
            // A part not drawn yet has no shader: its first frame clears.
            const int32_t index = part.material.shaderIndex;
            if (index < 0 || static_cast<size_t>(index) >= m_shaders.size() || !m_shaders[static_cast<size_t>(index)] ||
                m_shaders[static_cast<size_t>(index)]->usesDepthOrStencil(part.material))
                return true;
        }
    }
    return false;
}

// Clears inside the camera's viewport, as the command's code says. Other codes do nothing, and
// neither does a renderable that is not a RenderCommand.
void Renderer::runClearCommand(const Platform::Camera& camera, const Renderable& renderable, uint32_t pass)
{
    const RenderCommand* command = dynamic_cast<const RenderCommand*>(&renderable);
    if (!command || !m_device)
        return;
    static const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const int32_t x = camera.viewportX;
    const int32_t y = camera.viewportY;
    const int32_t w = camera.viewportWidth;
    const int32_t h = camera.viewportHeight;
    switch (command->code) {
    case RenderCommand::ClearDepth:
        // GL clears obey the write masks, so a material that had switched depth writes off would
        // otherwise turn this clear into a no-op. The mask stays open afterwards.
        glDepthMask(GL_TRUE);
        m_device->clear(kClearDepth, nullptr, 1.0f, 0, x, y, w, h);
        break;
    case RenderCommand::ClearStencil:
        // The stencil clear obeys its mask in the same way, so all bits are opened first.
        glStencilMask(0xFFFFFFFFu);
        m_device->clear(kClearStencil, nullptr, 1.0f, 0, x, y, w, h);
        break;
    case RenderCommand::ClearDepthStencil:
        glDepthMask(GL_TRUE);
        glStencilMask(0xFFFFFFFFu);
        // Depth is packed into colour in depth and shadow passes without depth textures.
        if ((pass & (kPassDepth | kPassShadow)) && !IDevice::supportsDepthTextures)
            m_device->clear(kClearColor | kClearDepth | kClearStencil, kWhite, 1.0f, 0, x, y, w, h);
        else
            m_device->clear(kClearDepth | kClearStencil, nullptr, 1.0f, 0, x, y, w, h);
        break;
    default:
        break;
    }
}

// Draws each part of the group's meshes once per instance. A part is bound once and only the
// per-instance values change between draws, which is the point of grouping.
void Renderer::drawGroup(const Platform::Camera& camera, RenderGroup& group, uint32_t pass)
{
    const Platform::Camera* drawCamera = &camera;
    Platform::Camera screenCamera;
    // A copy, so that a screen-space group can replace it without changing m_passMatrix for the
    // items that follow.
    Platform::Matrix4 groupMatrix = m_passMatrix;
    if (group.screenSpace) {
        screenCamera = camera;
        const double left = camera.viewportX;
        const double bottom = camera.viewportY;
        // One unit becomes one viewport pixel, counted from the viewport's origin: in a viewport
        // at x = 0 and 800 wide, x = 400 lands in the middle. The near and far planes must differ,
        // as orthographic divides by their distance.
        screenCamera.projectionMatrix = orthographic(left, left + camera.viewportWidth, bottom,
                                                     bottom + camera.viewportHeight, camera.nearPlane, camera.farPlane);
        Platform::Matrix4::lookAt(screenCamera.viewMatrix, Platform::Vector3{0.0, 0.0, camera.farPlane},
                                  Platform::Vector3{0.0, 0.0, camera.nearPlane}, Platform::Vector3{0.0, 1.0, 0.0});
        Platform::Matrix4::multiply(groupMatrix, screenCamera.projectionMatrix, screenCamera.viewMatrix);
        // Points at a local, which lives until this method returns, so shaders first initialised
        // below see the screen camera.
        drawCamera = &screenCamera;
    }
    for (int list = 0; list < RenderGroup::kListCount; ++list) {
        std::vector<RenderInstance>& instances = group.instances[list];
        if (instances.empty())
            continue;
        RenderableMesh* mesh = group.groupMesh(list);
        if (!mesh)
            continue;
        const Platform::Matrix4 meshMatrix = mesh->worldMatrix();
        for (MeshPart& part : mesh->parts) {
            // The choice is stored in the part, so the search over all shaders runs only while the
            // index is negative. After changing a material so that another shader should draw it,
            // the index has to be set back to -1.
            if (part.material.shaderIndex < 0)
                part.material.shaderIndex = shaderForMaterial(part, pass, *drawCamera);
            const int32_t index = part.material.shaderIndex;
            // No shader accepted the material. The index stays negative, so the search is repeated
            // the next time the group is drawn.
            if (index < 0 || static_cast<size_t>(index) >= m_shaders.size())
                continue;
            IShader& shader = *m_shaders[static_cast<size_t>(index)];
            if (!shader.hasFlags(pass))
                continue;
            // Every begin is paired with endInstanced below, even for a single instance, because
            // shaders undo their state there; PointShader, for one, switches blending off.
            shader.beginInstanced(pass, mesh->kind, part, groupMatrix, meshMatrix);
            for (const RenderInstance& instance : instances) {
                Platform::Matrix4 world;
                // The mesh's own matrix applies first and the instance then places the result, so
                // the order of the factors matters.
                Platform::Matrix4::multiply(world, instance.worldMatrix, meshMatrix);
                shader.drawInstance(world, instance.textureMatrix, instance.opacity, instance);
            }
            shader.endInstanced();
        }
    }
}

// Makes sure the chosen shader is initialised before its index is handed out. A negative index,
// meaning that no shader fits, passes through as -1.
int32_t Renderer::chooseShader(int32_t index, uint32_t pass, const Platform::Camera& camera)
{
    if (index < 0)
        return -1;
    const bool ready = index < 32 && ((m_shaderReady >> index) & 1u);
    if (!ready) {
        IShader& shader = *m_shaders[static_cast<size_t>(index)];
        shader.initialize();
        // drawPass hands out the frame uniforms before it draws, when this shader was not ready
        // yet, so it gets them here for its first draw.
        shader.setFrameUniforms(pass, camera, m_options);
        if (index < 32)
            m_shaderReady |= 1u << index;
    }
    return index;
}

// Asks all shaders without stopping at a match, so the highest accepting slot wins: if slots 0 and
// 5 both accept, the result is 5. A general shader can thus sit low and be overridden by a special
// one.
int32_t Renderer::shaderForMaterial(MeshPart& part, uint32_t pass, const Platform::Camera& camera)
{
    int32_t chosen = -1;
    for (size_t i = 0; i < m_shaders.size(); ++i) {
        if (m_shaders[i] && m_shaders[i]->acceptsMaterial(part.material))
            chosen = static_cast<int32_t>(i);
    }
    return chooseShader(chosen, pass, camera);
}

// The same search by the renderable itself instead of a part's material. The last match wins here
// too.
int32_t Renderer::shaderForKind(Renderable& renderable, uint32_t pass, const Platform::Camera& camera)
{
    int32_t chosen = -1;
    for (size_t i = 0; i < m_shaders.size(); ++i) {
        if (m_shaders[i] && m_shaders[i]->acceptsKind(renderable))
            chosen = static_cast<int32_t>(i);
    }
    return chooseShader(chosen, pass, camera);
}

// Sets GL state only. m_material is left as it was, so a material passed in from elsewhere lasts
// until the member is applied again.
void Renderer::setMaterial(const Material& material, bool)
{
    applyMaterialState(material);
    applyBlendMode(material.blendMode, kSetMaterialPrototype, "%s Unhandeled blend mode");
}

void Renderer::pushState()
{
    if (!IDevice::saveRestoreRenderState)
        return;
    SavedState state;
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    for (int i = 0; i < 4; ++i)
        state.colourMask[i] = mask[i];
    state.stencilWriteMask = static_cast<uint32_t>(glInteger(GL_STENCIL_WRITEMASK));
    state.cullFace = glIsEnabled(GL_CULL_FACE);
    state.cullFaceMode = glInteger(GL_CULL_FACE_MODE);
    state.blend = glIsEnabled(GL_BLEND);
    state.stencilTest = glIsEnabled(GL_STENCIL_TEST);
    state.stencilFunction = glInteger(GL_STENCIL_FUNC);
    state.stencilReference = glInteger(GL_STENCIL_REF);
    state.stencilValueMask = static_cast<uint32_t>(glInteger(GL_STENCIL_VALUE_MASK));
    state.stencilFail = glInteger(GL_STENCIL_FAIL);
    state.stencilDepthFail = glInteger(GL_STENCIL_PASS_DEPTH_FAIL);
    state.stencilPass = glInteger(GL_STENCIL_PASS_DEPTH_PASS);
    state.depthFunction = glInteger(GL_DEPTH_FUNC);
    GLboolean depthWrite = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
    state.depthWrite = depthWrite;
    state.depthTest = glIsEnabled(GL_DEPTH_TEST);
    state.scissorTest = glIsEnabled(GL_SCISSOR_TEST);
    glGetIntegerv(GL_VIEWPORT, state.viewport);
    glGetIntegerv(GL_SCISSOR_BOX, state.scissorBox);
    // Colour and alpha have separate factors and equations, so all are saved; one pair would lose
    // a host's separate alpha blending.
    state.blendFactors[0] = glInteger(GL_BLEND_SRC_RGB);
    state.blendFactors[1] = glInteger(GL_BLEND_DST_RGB);
    state.blendFactors[2] = glInteger(GL_BLEND_SRC_ALPHA);
    state.blendFactors[3] = glInteger(GL_BLEND_DST_ALPHA);
    state.blendEquations[0] = glInteger(GL_BLEND_EQUATION_RGB);
    state.blendEquations[1] = glInteger(GL_BLEND_EQUATION_ALPHA);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, state.clearColour);
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &state.clearDepth);
    state.clearStencil = glInteger(GL_STENCIL_CLEAR_VALUE);
    state.unpackAlignment = glInteger(GL_UNPACK_ALIGNMENT);
    state.packAlignment = glInteger(GL_PACK_ALIGNMENT);
    state.activeTexture = glInteger(GL_ACTIVE_TEXTURE);
    // Texture bindings belong to the active unit, so unit 0 is selected to read its two and the
    // host's unit is then selected again. The bindings of other units are not saved.
    glActiveTexture(GL_TEXTURE0);
    state.unit0Texture2D = glInteger(GL_TEXTURE_BINDING_2D);
    state.unit0TextureCube = glInteger(GL_TEXTURE_BINDING_CUBE_MAP);
    glActiveTexture(static_cast<GLenum>(state.activeTexture));
    m_states.push_back(state);
    // This comes after the queries above, as unbinding and resetting the material change the very
    // state they read.
    if (m_device)
        m_device->unbind();
    resetMaterial();
}

// Puts back the state saved last. The result is 1 when something was restored, and 0 when saving
// is switched off or the stack is empty.
int Renderer::popState()
{
    if (!IDevice::saveRestoreRenderState)
        return 0;
    if (m_device)
        m_device->unbind();
    // The reset has to precede the restore, or it would overwrite the host's values. It also runs
    // when the stack is empty, which then leaves the default material.
    resetMaterial();
    if (m_states.empty())
        return 0;
    const SavedState state = m_states.back();
    m_states.pop_back();
    setEnabled(GL_CULL_FACE, state.cullFace != 0);
    glCullFace(static_cast<GLenum>(state.cullFaceMode));
    setEnabled(GL_SCISSOR_TEST, state.scissorTest != 0);
    setEnabled(GL_BLEND, state.blend != 0);
    setEnabled(GL_DEPTH_TEST, state.depthTest != 0);
    setEnabled(GL_STENCIL_TEST, state.stencilTest != 0);
    glDepthFunc(static_cast<GLenum>(state.depthFunction));
    glDepthMask(state.depthWrite ? GL_TRUE : GL_FALSE);
    glStencilMask(state.stencilWriteMask);
    glStencilFunc(static_cast<GLenum>(state.stencilFunction), state.stencilReference, state.stencilValueMask);
    glStencilOp(static_cast<GLenum>(state.stencilFail), static_cast<GLenum>(state.stencilDepthFail),
                static_cast<GLenum>(state.stencilPass));
    glColorMask(state.colourMask[0], state.colourMask[1], state.colourMask[2], state.colourMask[3]);
    glViewport(state.viewport[0], state.viewport[1], state.viewport[2], state.viewport[3]);
    glScissor(state.scissorBox[0], state.scissorBox[1], state.scissorBox[2], state.scissorBox[3]);
    glBlendFuncSeparate(static_cast<GLenum>(state.blendFactors[0]), static_cast<GLenum>(state.blendFactors[1]),
                        static_cast<GLenum>(state.blendFactors[2]), static_cast<GLenum>(state.blendFactors[3]));
    glBlendEquationSeparate(static_cast<GLenum>(state.blendEquations[0]), static_cast<GLenum>(state.blendEquations[1]));
    glClearColor(state.clearColour[0], state.clearColour[1], state.clearColour[2], state.clearColour[3]);
    glClearDepthf(state.clearDepth);
    glClearStencil(state.clearStencil);
    glPixelStorei(GL_UNPACK_ALIGNMENT, state.unpackAlignment);
    glPixelStorei(GL_PACK_ALIGNMENT, state.packAlignment);
    // Unit 0 is selected for the two binds and the host's active unit comes last; the other way
    // round, the textures would land on the wrong unit.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(state.unit0Texture2D));
    glBindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(state.unit0TextureCube));
    glActiveTexture(static_cast<GLenum>(state.activeTexture));
    // The device's record of unit 0 no longer holds: it binds afresh next time.
    if (m_device)
        m_device->invalidateStateCache();
    return 1;
}

// Starts a pick whose answer is fetched later: type 0 through readPickColours and type 2 through
// pickResult.
bool Renderer::requestPick(int32_t compositeId, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t type,
                           bool first, bool second)
{
    // Stored for each type, with both corners belonging to the rectangle. readPickColours has no
    // rectangle parameter and depends on this, so a second request replaces the first.
    m_pick[0] = x0;
    m_pick[1] = y0;
    m_pick[2] = x1;
    m_pick[3] = y1;
    switch (type) {
    case 0:
        return true;
    case 2: {
        IFullscreenFilter* selection = filterAt(m_selectionFilter);
        return selection ? selection->requestPick(compositeId, x0, y0, x1, y1, first, second) : false;
    }
    default:
        // Type 1 would go to the colour-pick filter, of which there is none.
        return false;
    }
}

bool Renderer::requestGeometryPick(int32_t compositeId, const std::vector<float>& vertices,
                                   const std::vector<int32_t>& indices, int32_t type, bool returnOccluded)
{
    // Type 0 is accepted without keeping anything; only type 2 reaches the selection filter with
    // the geometry.
    if (type == 0)
        return true;
    if (type != 2)
        return false;
    IFullscreenFilter* selection = filterAt(m_selectionFilter);
    return selection ? selection->requestGeometryPick(compositeId, vertices, indices, returnOccluded) : false;
}

// Collects the distinct colours in the last requested rectangle. The output is cleared first, so
// each early return leaves it empty rather than stale.
void Renderer::readPickColours(int32_t, int32_t type, std::vector<Foundation::Vector4<float>>& colours)
{
    colours.clear();
    if (type != 0 || !m_device)
        return;
    // Refuse inverted rectangles and read only what lies on the surface.
    int32_t x0 = m_pick[0];
    int32_t y0 = m_pick[1];
    int32_t x1 = m_pick[2];
    int32_t y1 = m_pick[3];
    // Tested before the clamp, and again after it, because a rectangle wholly off the surface
    // becomes inverted only then: x from 900 to 950 on a surface 800 wide gives x1 = 799.
    if (x1 < x0 || y1 < y0)
        return;
    const int32_t surfaceW = surfaceWidth();
    const int32_t surfaceH = surfaceHeight();
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, surfaceW - 1);
    y1 = std::min(y1, surfaceH - 1);
    if (x1 < x0 || y1 < y0)
        return;
    // Both corners count, hence the 1: x from -5 to 3 is clamped to 0 to 3 and gives 4 columns.
    // 64-bit arithmetic keeps the product below from overflowing.
    const int64_t width = static_cast<int64_t>(x1) - x0 + 1;
    const int64_t height = static_cast<int64_t>(y1) - y0 + 1;
    std::vector<uint32_t> pixels(static_cast<size_t>(width * height));
    if (!m_device->readPixels(x0, y0, static_cast<int32_t>(width), static_cast<int32_t>(height), pixels.data()))
        return;
    // The set drops repeats, so a rectangle of one flat colour yields one entry. The colours come
    // out ordered by raw pixel value, not by position.
    const std::set<uint32_t> distinct(pixels.begin(), pixels.end());
    for (uint32_t value : distinct) {
        // Takes the channels in memory order and scales each to the range 0 to 1, so a byte of 51
        // becomes 0.2.
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
        colours.push_back(Foundation::Vector4<float>{bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f,
                                                     bytes[3] / 255.0f});
    }
}

bool Renderer::pickResult(int32_t compositeId, int32_t type, std::vector<PickHit>& hits, bool& pending,
                          bool& returnDistance)
{
    // Only type 2 has results here. On a false return from this test the output arguments keep
    // what the caller put in.
    if (type != 2)
        return false;
    IFullscreenFilter* selection = filterAt(m_selectionFilter);
    return selection ? selection->pickResult(compositeId, hits, pending, returnDistance) : false;
}

bool Renderer::hasDepthReadBack()
{
    // Says that initialize has filled the slot, which it also does with a placeholder, so
    // requestDepth can still answer false.
    return m_depthReadBackFilter != -1;
}

// Hands the request to the filter, and the answer is fetched with depthResult under the same
// compositeId. Before initialize there is no filter, and the result is false.
bool Renderer::requestDepth(int32_t compositeId, int32_t x, int32_t y, int32_t perLayer)
{
    IFullscreenFilter* filter = filterAt(m_depthReadBackFilter);
    return filter ? filter->requestDepth(compositeId, x, y, perLayer) : false;
}

bool Renderer::depthResult(int32_t compositeId, int32_t& x, int32_t& y, std::vector<DepthHit>& hits)
{
    IFullscreenFilter* filter = filterAt(m_depthReadBackFilter);
    // Without a filter the position and the hits are left untouched.
    return filter ? filter->depthResult(compositeId, x, y, hits) : false;
}

} // namespace OGL20
} // namespace Render
