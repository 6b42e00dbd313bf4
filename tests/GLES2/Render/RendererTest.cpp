// The renderer on Mesa: the filter chain walk, pass rules, clear commands, shader choice,
// materials as GL state, saved host state and pick read-back.
#include "RendererFixture.h"

#include "Render/RenderOptions.h"
#include "Orvex/ThreadSlots.h"
#include "Render/RenderCommand.h"
#include "Render/RenderList.h"
#include "Render/RenderableMesh.h"
#include "Render/OpenGL2.0/FullscreenFilters/PrepFilter.h"
#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>
#include <functional>
#include <gmock/gmock.h>

using Render::OGL20::IFullscreenFilter;
using Render::OGL20::Renderer;
using rendertest::FakeShader;
using rendertest::RecordingRenderable;

namespace {

// One apply call as the filter received it. The flags are a copy taken before the filter changes
// them.
struct ApplyCall {
    std::string filter;
    Render::TextureId colour;
    Render::TextureId depth;
    Render::RenderTargetId destination;
    uint32_t flags;
};

// A chain member that may own a render target and records what it is applied with.
class ChainFilter : public IFullscreenFilter {
public:
    // The log is held by reference so that several filters write into one list, which then shows
    // the order of the walk.
    ChainFilter(std::string name, bool enabled, Render::RenderTargetId target, std::vector<ApplyCall>& log,
                bool clearsDestination = false)
        : m_name(std::move(name)), m_enabled(enabled), m_target(target), m_log(log), m_clears(clearsDestination)
    {
    }
    bool isEnabled() override { return m_enabled; }
    // 0 means that the filter owns no target, and the walk looks further towards the front of the
    // chain.
    Render::RenderTargetId renderTarget() override { return m_target; }
    void apply(Render::TextureId colour, Render::TextureId depth, Render::RenderTargetId destination,
               uint32_t& flags) override
    {
        // Recorded before the flag is cleared, so the log shows what came in and the next entry
        // shows what was passed on.
        m_log.push_back(ApplyCall{m_name, colour, depth, destination, flags});
        // The flags word is shared along the walk. Dropping the bit tells the next filter with the
        // same destination that it need not start it afresh.
        if (m_clears)
            flags &= ~kNewDestination;
    }
    void prepare(const Platform::Camera&, const Compositing::RenderOptions&, Render::RenderList&,
                 const Render::OGL20::FrameParameters&) override
    {
        ++prepared;
    }
    int prepared = 0;

private:
    std::string m_name;
    bool m_enabled;
    Render::RenderTargetId m_target;
    std::vector<ApplyCall>& m_log;
    bool m_clears;
};

using RendererChain = rendertest::RendererFixture;
using RendererPasses = rendertest::RendererFixture;
using RendererShaders = rendertest::RendererFixture;
using RendererMaterial = rendertest::RendererFixture;
using RendererPicks = rendertest::RendererFixture;

TEST_F(RendererChain, InitializeFillsEveryFixedSlot)
{
    Renderer& r = renderer();
    ASSERT_EQ(15u, r.shaders().size());
    ASSERT_EQ(20u, r.filters().size());
    EXPECT_STREQ("MainDrawFilter", r.filters()[17]->name());
    EXPECT_STREQ("DepthReadBackFilter", r.filters()[16]->name());
    EXPECT_STREQ("SelectionFilter", r.filters()[18]->name());
    EXPECT_STREQ("IFullscreenFilter", r.filters()[14]->name());
    // The name above is the one inherited from the base class, so the type of this slot has to be
    // checked by a cast.
    EXPECT_NE(nullptr, dynamic_cast<Render::OGL20::PrepFilter*>(r.filters()[14].get()));
    EXPECT_TRUE(r.hasDepthReadBack());
    EXPECT_STREQ("LayeredDrawFilter", r.filters()[15]->name());
    EXPECT_STREQ("IFullscreenFilter", r.filters()[0]->name());
    EXPECT_STREQ("IFullscreenFilter", r.filters()[1]->name());
    // The default shader takes every material; it is built on that first choice. The billboard
    // shader takes its own material. Depth and pick requests reach their filters.
    Render::MeshPart part;
    EXPECT_EQ(0, r.shaderForMaterial(part, 1, camera()));
    // Bit n stands for the shader in slot n. Just the chosen slot 0 has been built: 1 << 0 = 1.
    EXPECT_EQ(1u, r.shaderReadyMask());
    part.material.shaderName = Render::ShaderNames::billboard;
    EXPECT_EQ(Renderer::kBillboardShaderIndex, r.shaderForMaterial(part, 1, camera()));
    EXPECT_TRUE(r.requestDepth(1, 0, 0, 0));
    EXPECT_TRUE(r.requestPick(1, 0, 0, 1, 1, 2, false, false));
}

TEST_F(RendererChain, FiltersDrawIntoTheNearestEarlierEnabledTargetAndReadTheirOwn)
{
    Render::OGL20::Device& d = device();
    // Makes a target with its own colour and depth textures and hands both ids back, so that the
    // log can be compared with them.
    auto makeTarget = [&d](Render::TextureId& colour, Render::TextureId& depth) {
        colour = d.createTexture(Render::kTexture2D, 8, 8, Render::PixelFormats::RGBA8, 0);
        depth = d.createTexture(Render::kTexture2D, 8, 8, Render::PixelFormats::Depth24Stencil8, 0);
        return d.createRenderTarget(colour, depth, 0);
    };
    Render::TextureId colourA = 0, depthA = 0, colourC = 0, depthC = 0;
    const Render::RenderTargetId targetA = makeTarget(colourA, depthA);
    const Render::RenderTargetId targetC = makeTarget(colourC, depthC);

    std::vector<ApplyCall> log;
    // Raw pointers are kept for reading the counters later; the shared pointers pushed into the
    // chain below own the filters.
    auto* a = new ChainFilter("A", true, targetA, log);
    auto* b = new ChainFilter("B", true, 0, log);
    auto* c = new ChainFilter("C", false, targetC, log); // disabled: its target is never read
    auto* e = new ChainFilter("E", true, 0, log, true);  // clears its destination
    auto* f = new ChainFilter("F", true, 0, log);
    Renderer::FilterList& filters = renderer().filters();
    // Drops the filters made by initialize, leaving the five fakes as the whole chain.
    filters.clear();
    for (IFullscreenFilter* filter : std::initializer_list<IFullscreenFilter*>{a, b, c, e, f})
        filters.push_back(Foundation::SharedPtr<IFullscreenFilter>(filter));

    Render::RenderList list;
    renderer().renderFrame(camera(), list);

    ASSERT_EQ(4u, log.size());
    // From the last filter to the first; C is skipped.
    EXPECT_EQ("F", log[0].filter);
    // The chain is A, B, C, E, F. Looking back from F, E and B own no target and C is disabled, so
    // the nearest one is A's.
    EXPECT_EQ(targetA, log[0].destination);
    // First use of A's target in this walk, so the new-destination bit is set.
    EXPECT_EQ(1u, log[0].flags);
    // F owns no target, so there is no texture for it to read.
    EXPECT_EQ(0, log[0].colour);
    EXPECT_EQ("E", log[1].filter);
    EXPECT_EQ(targetA, log[1].destination);
    EXPECT_EQ("B", log[2].filter);
    EXPECT_EQ(targetA, log[2].destination);
    // E saw the same destination and cleared the bit. The destination has not changed since, so
    // the bit stays clear for B.
    EXPECT_EQ(0u, log[2].flags) << "same destination after E cleared it: no new-destination bit";
    EXPECT_EQ("A", log[3].filter);
    EXPECT_EQ(0, log[3].destination) << "the first filter draws into the host's framebuffer";
    EXPECT_EQ(1u, log[3].flags);
    // A reads what F, E and B have drawn into its target. This is why the walk runs from the back
    // of the chain to the front.
    EXPECT_EQ(colourA, log[3].colour);
    EXPECT_EQ(depthA, log[3].depth);
    for (const ApplyCall& call : log) {
        EXPECT_NE(colourC, call.colour);
        EXPECT_NE(depthC, call.depth);
    }
    // Preparation runs over the whole chain before the enabled state is considered, so a filter
    // can use it to decide whether it takes part.
    EXPECT_EQ(1, c->prepared) << "disabled filters are still prepared";
}

TEST_F(RendererChain, TheChainEndsInTheFramebufferTheHostHadBound)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 32, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    GLuint hostFramebuffer = 0;
    glGenFramebuffers(1, &hostFramebuffer);
    // Left bound on purpose: setView takes the current binding as the framebuffer the host wants
    // its picture in.
    glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);

    std::vector<ApplyCall> log;
    renderer().filters().clear();
    renderer().filters().push_back(Foundation::SharedPtr<IFullscreenFilter>(new ChainFilter("only", true, 0, log)));
    // The renderer remembers the host's framebuffer. Without forgetting it, the next setView could
    // go by an earlier binding instead of this one.
    Renderer::forgetHostFramebuffer();
    Platform::Camera cam = camera();
    cam.viewportWidth = cam.viewportHeight = 32;
    renderer().setView(cam, Compositing::RenderOptions());
    const Render::RenderTargetId wrapped = renderer().defaultTarget();
    // Id 0 is the default framebuffer, so a host framebuffer needs a wrapper with an id of its
    // own.
    ASSERT_NE(0, wrapped);
    EXPECT_EQ(wrapped, device().renderTargetForFramebuffer(hostFramebuffer));
    EXPECT_EQ(32, device().renderTargetWidth(wrapped));

    Render::RenderList list;
    // Another framebuffer is bound before the frame, so the check after it proves that the
    // renderer binds the remembered one itself.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    renderer().renderFrame(cam, list);
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(wrapped, log[0].destination);
    EXPECT_EQ(static_cast<GLint>(hostFramebuffer), glInteger(GL_FRAMEBUFFER_BINDING));

    // The next frame finds the same wrapper and follows the viewport.
    cam.viewportWidth = 16;
    renderer().setView(cam, Compositing::RenderOptions());
    // A new wrapper for each frame would pile up; the same id is found again and just its size is
    // brought up to date, here from 32 to 16.
    EXPECT_EQ(wrapped, renderer().defaultTarget());
    EXPECT_EQ(16, device().renderTargetWidth(wrapped));

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Forgotten before deletion, because GL may give the same framebuffer name out again and a
    // remembered one would then match the wrong object.
    Renderer::forgetHostFramebuffer();
    glDeleteFramebuffers(1, &hostFramebuffer);
    glDeleteTextures(1, &texture);
}

TEST_F(RendererChain, DefaultOptionsLeaveThePrepFilterOff)
{
    Renderer& r = renderer();
    r.setView(camera(), Compositing::RenderOptions());
    Render::RenderList list;
    r.renderFrame(camera(), list);
    // Asked before endFrame, while the options of this frame are still in force.
    EXPECT_FALSE(r.filters()[14]->isEnabled());
    r.endFrame();
}

TEST_F(RendererChain, EveryEffectOptionStillDrawsTheSceneToTheScreen)
{
    // With any of these options on the frame must still reach the screen, cleared red with a white quad over its left half.
    const struct {
        const char* option;
        std::function<void(Compositing::RenderOptions&)> set;
        int tolerance = 0; // the blur softens the quad's edge into both sides
    } cases[] = {
        {"fog", [](Compositing::RenderOptions& o) { o.fog = true; }},
        {"bloom-filter", [](Compositing::RenderOptions& o) { o.bloomFilter = true; }},
        {"ambient-occlusion", [](Compositing::RenderOptions& o) { o.ambientOcclusion = true; }},
        {"edge-enhance", [](Compositing::RenderOptions& o) { o.edgeEnhance = true; }},
        {"shadow-mapping", [](Compositing::RenderOptions& o) { o.shadowMapping = true; }},
        {"volumetric-clouds", [](Compositing::RenderOptions& o) { o.volumetricClouds = true; }},
        {"depth-of-field-filter", [](Compositing::RenderOptions& o) { o.depthOfFieldFilter = true; }},
        {"godray-filter", [](Compositing::RenderOptions& o) { o.godrayFilter = true; }},
        {"blur fade", [](Compositing::RenderOptions& o) { o.blurAmount = 0.5f; }, 16},
    };
    // Covers x from -1 to 0, the left half: pixels 0 to 31. The samples at x = 16 and x = 48 lie
    // in the middle of either half, well away from the edge.
    Render::RenderableMesh& quad = quadMesh(-1, -1, 0, 1, 0, Renderer::kPassMain);
    for (const auto& c : cases) {
        Compositing::RenderOptions options;
        c.set(options);
        // Blue marks a screen that the frame never reached. Red would be the frame's own clear and
        // white its quad, so each way of failing shows in another channel.
        clearTo({0.0f, 0.0f, 1.0f, 1.0f});
        Render::RenderList list;
        addItem(list, quad);
        drawFrame(list, options, {1.0f, 0.0f, 0.0f, 1.0f});
        // An option that did not switch the prep filter on would pass the pixel checks without
        // testing the longer chain.
        EXPECT_TRUE(renderer().filters()[Renderer::kPrepFilterIndex]->isEnabled()) << c.option;
        // The pixels must come from the screen, not from a target that a filter left bound.
        device().bindRenderTarget(0);
        const auto right = pixelAt(48, 32);
        const auto left = pixelAt(16, 32);
        EXPECT_NEAR(255, right[0], c.tolerance) << c.option;
        EXPECT_NEAR(0, right[2], c.tolerance) << c.option;
        // The quad is white: neither the red clear nor the blue left on the screen.
        EXPECT_NEAR(255, left[0], c.tolerance) << c.option;
        EXPECT_NEAR(255, left[1], c.tolerance) << c.option;
        EXPECT_NEAR(255, left[2], c.tolerance) << c.option;
    }
}

TEST_F(RendererChain, AStereoFrameLeavesEveryColourChannelWritable)
{
    Platform::Camera cam = camera();
    // One frame now draws both eyes, and the colour write mask differs between them.
    cam.stereoscopic = 1;
    Render::RenderList list;
    drawFrame(list, Compositing::RenderOptions(), {0.0f, 0.0f, 0.0f, 1.0f}, cam);
    GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
    // The colour mask is GL state that outlives the frame. Left narrowed after the second eye, it
    // would take channels from whatever is drawn next.
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && mask[1] && mask[2]) << "after the right eye: " << int(mask[0]) << int(mask[1]) << int(mask[2]);
    EXPECT_EQ(0, device().stereoEye());
    // What the host draws next reaches all three channels.
    clearTo({1.0f, 1.0f, 1.0f, 1.0f});
    const auto pixel = pixelAt(8, 8);
    EXPECT_EQ(255, pixel[0]);
    EXPECT_EQ(255, pixel[1]);
    EXPECT_EQ(255, pixel[2]);
}

// A render item in a pass: drawn (with which pass) or not.
struct PassCase {
    const char* rule;
    uint32_t pass;
    uint32_t mask;
    uint32_t flags;
    int drawnAs; // -1: not drawn
};

TEST_F(RendererPasses, ItemsQualifyByPassMaskOverlayFlagAndDrawability)
{
    // Drawable and overlay are separate bits. The overlay cases carry both, so a refusal there
    // comes from the pass rule and not from drawability.
    const uint32_t drawable = Render::Renderable::kDrawable;
    const uint32_t overlay = Render::Renderable::kOverlay | drawable;
    const PassCase cases[] = {
        {"pass 0 is drawn as pass 1", 0, 1, drawable, 1},
        {"main pass draws a main item", 1, 1, drawable, 1},
        {"mask without the pass", 2, 1, drawable, -1},
        {"not drawable", 1, 1, 0, -1},
        {"overlay item not in the main pass", 1, 1 | 16, overlay, -1},
        {"overlay item in the overlay pass", 16, 1 | 16, overlay, 16},
        {"non-overlay item never in the overlay pass", 16, 16, drawable, -1},
        {"selection pass takes overlay items", 32, 32, overlay, 32},
        {"selection pass takes other items", 32, 32, drawable, 32},
        {"screen-space overlay", 512, 512, drawable, 512},
    };
    for (const PassCase& c : cases) {
        // A new item for each case, so calls from one rule cannot be counted for another.
        RecordingRenderable item(c.mask, c.flags);
        Render::RenderList list;
        // Pushed without the list's unions: drawPass goes by the mask and flags of the item
        // itself.
        list.items.push_back(Render::RenderItem{&item, 0, 1.0f, 0, 0});
        list.items.push_back(Render::RenderItem{}); // an empty slot is skipped
        renderer().drawPass(camera(), list, c.pass);
        if (c.drawnAs < 0) {
            EXPECT_TRUE(item.calls.empty()) << c.rule;
        } else {
            ASSERT_EQ(1u, item.calls.size()) << c.rule;
            // Both numbers are checked, because pass 0 has to arrive as 1 in the requested pass
            // too.
            EXPECT_EQ(static_cast<uint32_t>(c.drawnAs), item.calls[0].pass) << c.rule;
            EXPECT_EQ(static_cast<uint32_t>(c.drawnAs), item.calls[0].requested) << c.rule;
        }
    }
}

TEST_F(RendererPasses, PassMatrixIsProjectionTimesViewIdentityInScreenSpaceAndEyeMatrixInStereo)
{
    Platform::Camera cam = camera();
    cam.viewMatrix.at(0, 3) = 5.0;        // translate x by 5
    cam.projectionMatrix.at(1, 1) = 2.0;  // scale y by 2
    Compositing::RenderOptions options;
    options.stereoTransformation = true;
    // i % 5 == 0 picks 0, 5, 10 and 15, the diagonal of a 4 x 4 matrix. The left eye becomes a
    // scale by 3 and the right one a scale by 7, so the result tells which was used.
    for (int i = 0; i < 16; ++i) {
        options.stereoLeftMatrix[i] = (i % 5 == 0) ? 3.0 : 0.0;
        options.stereoRightMatrix[i] = (i % 5 == 0) ? 7.0 : 0.0;
    }
    // The last diagonal element goes back to 1, leaving pure scales of x, y and z with w
    // unchanged.
    options.stereoLeftMatrix[15] = options.stereoRightMatrix[15] = 1.0;
    renderer().setView(cam, options);

    RecordingRenderable item(1 | 64 | 512);
    Render::RenderList list;
    list.items.push_back(Render::RenderItem{&item, 0, 1.0f, 0, 0});
    renderer().drawPass(cam, list, 1);
    renderer().drawPass(cam, list, 512);
    // Pass 64 takes its matrix from the current eye, and 1 is the right one. It is set by hand
    // because drawPass is called outside the frame that would set it.
    device().currentEye = 1;
    renderer().drawPass(cam, list, 64);
    device().currentEye = 0;

    ASSERT_EQ(3u, item.calls.size());
    // Projection times view: the view moves x by 5 and the projection leaves x alone, so 5
    // remains, while y is scaled by 2.
    EXPECT_DOUBLE_EQ(5.0, item.calls[0].matrix.at(0, 3));
    EXPECT_DOUBLE_EQ(2.0, item.calls[0].matrix.at(1, 1));
    // Pass 512 gets the identity, without the view's 5 or the projection's 2.
    EXPECT_DOUBLE_EQ(1.0, item.calls[1].matrix.at(1, 1));
    EXPECT_DOUBLE_EQ(0.0, item.calls[1].matrix.at(0, 3));
    // 7 x 5 = 35; the left eye would give 3 x 5 = 15.
    EXPECT_DOUBLE_EQ(35.0, item.calls[2].matrix.at(0, 3)) << "right eye matrix times view";
    // 7 and not 14: the eye matrix replaces the projection with its y scale of 2 instead of being
    // multiplied by it.
    EXPECT_DOUBLE_EQ(7.0, item.calls[2].matrix.at(1, 1));
}

// A clear command: whether it ran is visible as white in the viewport when depth is packed.
struct ClearCase {
    const char* rule;
    uint32_t pass;
    uint32_t itemFlags;
    bool depthTextures;
    bool whiteExpected;
};

TEST_F(RendererPasses, ClearCommandsRunByPassAndShadowFlag)
{
    const ClearCase cases[] = {
        {"depth pass never runs commands", 2, 1, false, false},
        {"shadow pass runs flagged commands", 8, 1, false, true},
        {"shadow pass skips unflagged commands", 8, 0, false, false},
        {"main pass clears depth and stencil only", 1, 0, false, false},
        {"with depth textures nothing is packed into colour", 8, 1, true, false},
    };
    Render::RenderCommand command(Render::RenderCommand::ClearDepthStencil);
    // The mask lets the command into any pass, so the outcome hangs on the pass rules and the item
    // flag alone.
    command.passMask = 0xFFFFFFFFu;
    Platform::Camera cam = camera();
    // Pixels from x = 32 on lie outside, which lets the test see whether the clear keeps to the
    // viewport.
    cam.viewportWidth = 32; // left half only
    for (const ClearCase& c : cases) {
        clearTo({0.0f, 0.0f, 1.0f, 1.0f});
        // A static switch changed from case to case; TearDown puts the original value back.
        Render::IDevice::supportsDepthTextures = c.depthTextures;
        Render::RenderList list;
        list.items.push_back(Render::RenderItem{&command, 13, 1.0f, 0, c.itemFlags});
        renderer().drawPass(cam, list, c.pass);
        const auto inside = pixelAt(10, 10);
        const auto outside = pixelAt(50, 10);
        // Red alone is enough: the blue background has 0 there and white has 255. A clear of depth
        // and stencil leaves the colour, so it also reads 0.
        EXPECT_EQ(c.whiteExpected ? 255 : 0, inside[0]) << c.rule;
        EXPECT_EQ(0, outside[0]) << c.rule << ": outside the viewport";
    }
}

TEST_F(RendererShaders, LaterAcceptorWinsInitializedOnceAndNoAcceptorGivesMinusOne)
{
    FakeShader* general = installShader(0, new FakeShader([](const Render::Material&) { return true; }));
    // The name is compared as a pointer, which works because both sides use the interned string.
    FakeShader* specific = installShader(3, new FakeShader([](const Render::Material& m) {
        return m.shaderName == Render::ShaderNames::lightTexture;
    }));
    Render::MeshPart part;
    part.material.shaderName = Render::ShaderNames::lightTexture;
    // Slots 0 and 3 both accept this part. The higher slot wins, so a special shader has to stand
    // after the general one.
    EXPECT_EQ(3, renderer().shaderForMaterial(part, 1, camera()));
    EXPECT_EQ(3, renderer().shaderForMaterial(part, 1, camera()));
    EXPECT_EQ(1, specific->initializations);
    // Accepting is not enough to be built: slot 0 was willing but not chosen.
    EXPECT_EQ(0, general->initializations);

    // Equal text at another address is not the interned name.
    std::string copy = "light+texture";
    part.material.shaderName = copy.c_str();
    // The specific shader refuses the copied string and the choice falls back to slot 0, which is
    // now built for the first time.
    EXPECT_EQ(0, renderer().shaderForMaterial(part, 2, camera()));
    EXPECT_EQ(1, general->initializations);
    // A shader built in the middle of a pass gets its frame uniforms at once, as it missed the
    // refresh at the start of that pass.
    EXPECT_EQ(std::vector<uint32_t>{2}, general->frameUniforms);

    RecordingRenderable unknown(1);
    unknown.kind = 99; // a kind no shader draws
    EXPECT_EQ(-1, renderer().shaderForKind(unknown, 1, camera()));
    // Slots 0 and 3 are built: 1 + 8 = 9. The failed search by kind built nothing.
    EXPECT_EQ(0x9u, renderer().shaderReadyMask());

    // Every pass refreshes the frame uniforms of the built shaders only.
    Render::RenderList empty;
    renderer().drawPass(camera(), empty, 0);
    // The 2 is left from the first choice. The 1 comes from this pass, asked for as 0 and run as
    // 1, even though the list is empty.
    EXPECT_EQ((std::vector<uint32_t>{2, 1}), general->frameUniforms);
}

TEST_F(RendererShaders, MeshDrawsPartsThroughTheirShaderAndHonoursEyeFlags)
{
    FakeShader* shader = installShader(0, new FakeShader([](const Render::Material&) { return true; }));
    Render::RenderableMesh mesh;
    mesh.flags = Render::Renderable::kDrawable;
    mesh.parts.resize(3);
    mesh.parts[0].indexCount = 0; // skipped
    mesh.parts[1].indexCount = 6;
    mesh.parts[2].indexCount = 6;
    // The eye flags of renderables are used on a material as well, so single parts of a mesh can
    // belong to one eye.
    mesh.parts[2].material.flags = Render::Renderable::kLeftEyeOnly;

    mesh.render(1, Platform::Matrix4::identity(), camera(), 1);
    // Two draws for three parts. The left-eye part is among them, because the eye flag has no
    // effect in pass 1.
    EXPECT_EQ((std::vector<uint32_t>{1, 1}), shader->draws);
    // An empty part is passed over before a shader is looked for, so its index keeps the default
    // -1.
    EXPECT_EQ(-1, mesh.parts[0].material.shaderIndex);
    EXPECT_EQ(0, mesh.parts[1].material.shaderIndex);

    shader->draws.clear();
    device().currentEye = 1;
    mesh.render(64, Platform::Matrix4::identity(), camera(), 64);
    device().currentEye = 0;
    EXPECT_EQ(std::vector<uint32_t>{64}, shader->draws) << "the left-eye part is skipped for the right eye";

    shader->draws.clear();
    // All bits but the one of pass 2. The parts still have this shader chosen, and its own mask
    // now holds the draw back.
    shader->passMask = ~2u;
    mesh.render(2, Platform::Matrix4::identity(), camera(), 2);
    EXPECT_TRUE(shader->draws.empty()) << "the shader does not take part in pass 2";
}

TEST_F(RendererShaders, ReleasePartsDestroysSharedBuffersAndTexturesOnce)
{
    const char data[64] = {};
    Render::OGL20::Device& d = device();
    // Memory totals are compared with these instead of with zero, since the fixture's renderer may
    // hold buffers and textures already.
    const int64_t buffersBefore = d.bufferMemory();
    const int64_t texturesBefore = d.textureMemory();
    const Render::BufferId vertices = d.createVertexBuffer(64, data, false);
    const Render::BufferId indices = d.createIndexBuffer(12, data, false);
    const Render::TextureId texture = d.createTexture(Render::kTexture2D, 4, 4, Render::PixelFormats::RGBA8, 0);
    Render::RenderableMesh mesh;
    mesh.parts.resize(2);
    // Both parts share the buffers, and the one texture is used four times: as main and as layer
    // texture of each part. Destroying per use instead of per id would release it repeatedly.
    for (Render::MeshPart& part : mesh.parts) {
        part.vertexBuffers[0] = vertices;
        part.indexBuffer = indices;
        part.texture = texture;
        part.layerCount = 1;
        part.layerTextures[0] = texture;
    }
    std::vector<std::string> lines;
    {
        // Output during the release is collected, and the last check wants none: a shared id must
        // go without a message.
        testsupport::StdoutCapture capture;
        mesh.releaseDeviceObjects();
        lines = capture.lines();
    }
    EXPECT_TRUE(mesh.parts.empty());
    EXPECT_EQ(buffersBefore, d.bufferMemory());
    EXPECT_EQ(texturesBefore, d.textureMemory());

    // Only the parts' main textures, each once.
    const Render::TextureId shared = d.createTexture(Render::kTexture2D, 4, 4, Render::PixelFormats::RGBA8, 0);
    mesh.parts.resize(2);
    mesh.parts[0].texture = shared;
    mesh.parts[1].texture = shared;
    Render::RenderableMesh::releasePartTextures(mesh);
    // The id is zeroed in the second part too, so no part keeps the id of a destroyed texture. The
    // parts themselves stay.
    EXPECT_EQ(0, mesh.parts[1].texture);
    EXPECT_EQ(2u, mesh.parts.size());
    EXPECT_EQ(texturesBefore, d.textureMemory());
    EXPECT_TRUE(lines.empty());
}

TEST_F(RendererMaterial, DefaultMaterialCullsFrontTestsLessOrEqualWritesDepthAndDoesNotBlend)
{
    // Blending on and depth writes off are the opposite of the defaults, so the reset has to
    // change them for the test to pass.
    glEnable(GL_BLEND);
    glDepthMask(GL_FALSE);
    renderer().resetMaterial();
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(GL_FRONT, glInteger(GL_CULL_FACE_MODE));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    // The default depth function is 5, which stands for GL_LEQUAL.
    EXPECT_EQ(GL_LEQUAL, glInteger(GL_DEPTH_FUNC));
    GLboolean depthWrite = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
    EXPECT_TRUE(depthWrite);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
}

TEST_F(RendererMaterial, BlendModesSetTheirFunctionsAndUnhandledModesLeaveTheState)
{
    struct BlendCase {
        int mode;
        bool enabled;
        GLenum source;
        GLenum destination;
    };
    // The order counts. Mode 0 comes last and expects the factors of mode 5 before it, because
    // switching blending off does not touch the blend function.
    const BlendCase cases[] = {
        {1, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}, {2, true, GL_ONE, GL_ONE},
        {3, true, GL_SRC_ALPHA, GL_ONE},                 {4, true, GL_DST_COLOR, GL_ZERO},
        {5, true, GL_ONE, GL_ONE_MINUS_SRC_ALPHA},       {0, false, GL_ONE, GL_ONE_MINUS_SRC_ALPHA},
    };
    Render::Material material;
    for (const BlendCase& c : cases) {
        material.blendMode = static_cast<BlendModes::List>(c.mode);
        renderer().setMaterial(material);
        EXPECT_EQ(c.enabled, glIsEnabled(GL_BLEND) == GL_TRUE) << c.mode;
        EXPECT_EQ(static_cast<GLint>(c.source), glInteger(GL_BLEND_SRC_RGB)) << c.mode;
        EXPECT_EQ(static_cast<GLint>(c.destination), glInteger(GL_BLEND_DST_RGB)) << c.mode;
    }

    // A known starting state with blending on and GL_ONE as source, which the unhandled modes
    // below must leave as it is.
    material.blendMode = BlendModes::Additive;
    renderer().setMaterial(material);
    for (int mode : {6, 7, 8, 42}) {
        material.blendMode = static_cast<BlendModes::List>(mode);
        // 6 stands for GL_GREATER, unlike the default 5, so the depth check shows that setMaterial
        // goes on after the unknown blend mode.
        material.depthFunction = 6;
        std::vector<std::string> lines;
        {
            testsupport::StdoutCapture capture;
            renderer().setMaterial(material);
            lines = capture.lines();
        }
        EXPECT_TRUE(glIsEnabled(GL_BLEND)) << mode;
        EXPECT_EQ(GL_ONE, glInteger(GL_BLEND_SRC_RGB)) << mode;
        EXPECT_EQ(GL_GREATER, glInteger(GL_DEPTH_FUNC)) << mode << ": the rest is still applied";
        // 6 and 7 are reported; 8 and 42 pass in silence. Either way the blend state stays the
        // same.
        if (mode < 8)
            EXPECT_THAT(lines,
                        testing::ElementsAre("(GridalSDK) Warning: void Render::OGL20::Renderer::setMaterial(const "
                                             "Render::Material &, bool) Unhandeled blend mode"));
        else
            EXPECT_TRUE(lines.empty()) << mode;
    }
}

TEST_F(RendererMaterial, StencilAndCullingFollowTheMaterial)
{
    Render::Material material;
    // 0 culls back faces, where the default 1 culls front faces.
    material.cullMode = 0;
    material.stencilTest = 1;
    material.stencilWrite = 1;
    // The material has its own numbering: function 2 becomes GL_EQUAL, and pass operation 2 below
    // becomes GL_REPLACE.
    material.stencilFunction = 2;
    material.stencilReference = 3;
    material.stencilPass = 2;
    material.depthTest = 0;
    renderer().setMaterial(material);
    EXPECT_EQ(GL_BACK, glInteger(GL_CULL_FACE_MODE));
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
    EXPECT_EQ(GL_EQUAL, glInteger(GL_STENCIL_FUNC));
    EXPECT_EQ(3, glInteger(GL_STENCIL_REF));
    EXPECT_EQ(GL_REPLACE, glInteger(GL_STENCIL_PASS_DEPTH_PASS));
    // Masked to the low 8 bits, because the upper bits of the queried value mean nothing for an
    // 8-bit stencil buffer.
    EXPECT_EQ(0xFF, glInteger(GL_STENCIL_WRITEMASK) & 0xFF);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));

    material.cullMode = 9; // leaves culling as it is
    // Turns off writing alone: stencilTest is still 1 while the write mask drops to 0.
    material.stencilWrite = 0;
    renderer().setMaterial(material);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(GL_BACK, glInteger(GL_CULL_FACE_MODE));
    EXPECT_EQ(0, glInteger(GL_STENCIL_WRITEMASK) & 0xFF);
}

// The host's own state, distinct from the engine's defaults.
void setHostState()
{
    // Each value differs from what the engine's default material sets or from the GL default, so a
    // state that was not restored cannot pass by chance.
    glEnable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glEnable(GL_SCISSOR_TEST);
    glDepthFunc(GL_GREATER);
    glDepthMask(GL_FALSE);
    // Green alone is masked, which makes a mask that was reset to all channels easy to tell from a
    // restored one.
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE);
    // Function, reference and mask are set in one call but queried one by one, so all three are
    // checked on return.
    glStencilFunc(GL_NOTEQUAL, 5, 0x0F);
}

void expectHostState()
{
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    // These helpers are free functions outside the fixture, so they name the static query by its
    // class.
    EXPECT_EQ(GL_GREATER, rendertest::DeviceFixture::glInteger(GL_DEPTH_FUNC));
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_FALSE(mask[1]);
    GLboolean depthWrite = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
    EXPECT_FALSE(depthWrite);
    EXPECT_EQ(GL_NOTEQUAL, rendertest::DeviceFixture::glInteger(GL_STENCIL_FUNC));
    EXPECT_EQ(5, rendertest::DeviceFixture::glInteger(GL_STENCIL_REF));
    EXPECT_EQ(0x0F, rendertest::DeviceFixture::glInteger(GL_STENCIL_VALUE_MASK));
}

TEST_F(RendererMaterial, PushAndPopLeaveGLAloneWhenSavingIsOff)
{
    setHostState();
    renderer().pushState();
    expectHostState();
    // 0 reports that nothing was restored, as nothing had been saved.
    EXPECT_EQ(0, renderer().popState());
    expectHostState();
    // TearDown resets neither the colour mask nor the scissor test, and both would cut into later
    // clears.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_SCISSOR_TEST);
}

TEST_F(RendererMaterial, PushAndPopRestoreTheHostStateWhenSavingIsOn)
{
    // Has to be on before pushState, which is the call that saves. TearDown puts the flag back.
    Render::IDevice::saveRestoreRenderState = true;
    setHostState();
    renderer().pushState();
    // pushState does two things: it saves the host's values and then applies the default material,
    // so the engine does not start from the host's blending.
    EXPECT_FALSE(glIsEnabled(GL_BLEND)) << "the engine works from its default material";
    EXPECT_EQ(GL_LEQUAL, glInteger(GL_DEPTH_FUNC));
    EXPECT_EQ(1, renderer().popState());
    expectHostState();
    // The first pop used up the saved state. Another one is harmless and answers 0.
    EXPECT_EQ(0, renderer().popState()) << "nothing left to restore";
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_SCISSOR_TEST);
}

TEST_F(RendererMaterial, PopRestoresViewportScissorBlendingAlignmentAndUnitZeroTexture)
{
    Render::IDevice::saveRestoreRenderState = true;
    GLuint hostTexture = 0;
    glGenTextures(1, &hostTexture);
    // The texture is bound to unit 0 while unit 2 is left active, so the binding and the active
    // unit are tested as two separate things.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, hostTexture);
    glActiveTexture(GL_TEXTURE2);
    glViewport(1, 2, 30, 40);
    glScissor(3, 4, 10, 11);
    // Four different factors, so a colour factor restored in the place of an alpha factor would
    // show.
    glBlendFuncSeparate(GL_DST_COLOR, GL_ONE, GL_ZERO, GL_SRC_ALPHA);
    glBlendEquation(GL_FUNC_SUBTRACT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);

    renderer().pushState();
    // A whole frame, then what any drawing leaves behind.
    Render::RenderList list;
    addItem(list, quadMesh(-1, -1, 1, 1, 0, Renderer::kPassMain));
    drawFrame(list, Compositing::RenderOptions(), {0.0f, 0.0f, 0.0f, 1.0f});
    // Creating and uploading a texture disturbs the bindings and can change the unpack alignment:
    // three RGBA texels, 12 bytes in one row.
    rowTexture({255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255});
    // The states a plain frame may not touch are changed by hand, so popState has something to
    // undo in each of them.
    glScissor(0, 0, 64, 64);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquation(GL_FUNC_ADD);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    EXPECT_EQ(1, renderer().popState());

    GLint box[4] = {};
    glGetIntegerv(GL_VIEWPORT, box);
    EXPECT_THAT(box, ::testing::ElementsAre(1, 2, 30, 40));
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_THAT(box, ::testing::ElementsAre(3, 4, 10, 11));
    EXPECT_EQ(GL_DST_COLOR, glInteger(GL_BLEND_SRC_RGB));
    EXPECT_EQ(GL_ONE, glInteger(GL_BLEND_DST_RGB));
    EXPECT_EQ(GL_ZERO, glInteger(GL_BLEND_SRC_ALPHA));
    EXPECT_EQ(GL_SRC_ALPHA, glInteger(GL_BLEND_DST_ALPHA));
    EXPECT_EQ(GL_FUNC_SUBTRACT, glInteger(GL_BLEND_EQUATION_RGB));
    EXPECT_EQ(2, glInteger(GL_UNPACK_ALIGNMENT));
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_THAT(clear, ::testing::ElementsAre(0.25f, 0.5f, 0.75f, 1.0f));
    // Checked before the switch to unit 0 in the next line, which is needed because the texture
    // query answers for the active unit.
    EXPECT_EQ(GL_TEXTURE2, glInteger(GL_ACTIVE_TEXTURE));
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(static_cast<GLint>(hostTexture), glInteger(GL_TEXTURE_BINDING_2D));

    // From here on the GL defaults are put back by hand, because TearDown leaves scissor box,
    // blend function, equation and alignment as they are.
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &hostTexture);
    glViewport(0, 0, 64, 64);
    glScissor(0, 0, 64, 64);
    glBlendFunc(GL_ONE, GL_ZERO);
    glBlendEquation(GL_FUNC_ADD);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

TEST_F(RendererMaterial, PopGivesTheHostItsColourMaskBackAfterAFrame)
{
    // The host writes red, blue and alpha only. After an engine frame (a red quad), the
    // host's white clear must leave green at 0 and still write alpha.
    Render::IDevice::saveRestoreRenderState = true;
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE);
    renderer().pushState();
    Render::RenderList list;
    Render::RenderableMesh& mesh = quadMesh(-1, -1, 1, 1, 0, Renderer::kPassMain);
    // The quad is white by default; without green and blue it is red, so the green channel holds 0
    // when the frame ends.
    mesh.parts[0].material.colour[1] = mesh.parts[0].material.colour[2] = 0.0f;
    addItem(list, mesh);
    drawFrame(list, Compositing::RenderOptions(), {0.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_EQ(1, renderer().popState());

    // This clear runs under the host's mask. Green keeps the 0 of the red quad if the mask was
    // restored; with all channels open it would become 255.
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const auto pixel = pixelAt(32, 32);
    EXPECT_EQ(255, pixel[0]);
    EXPECT_EQ(0, pixel[1]) << "green stays masked";
    EXPECT_EQ(255, pixel[2]);
    EXPECT_EQ(255, pixel[3]) << "alpha written";
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

TEST_F(RendererPicks, ReadPickColoursGivesDistinctColoursInAscendingOrder)
{
    clearTo({1.0f, 0.0f, 0.0f, 1.0f});
    const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    // A 2 x 2 blue square at (2, 2), inside the first pick rectangle and far from the second.
    device().clear(Render::kClearColor, blue, 1.0f, 0, 2, 2, 2, 2);

    std::vector<Foundation::Vector4<float>> colours;
    ASSERT_TRUE(renderer().requestPick(1, 0, 0, 5, 5, 0, false, false));
    renderer().readPickColours(1, 0, colours);
    // Many pixels but two colours: duplicates are merged.
    ASSERT_EQ(2u, colours.size());
    // Little-endian packing: red 0xFF0000FF sorts below blue 0xFFFF0000.
    EXPECT_FLOAT_EQ(1.0f, colours[0].x);
    EXPECT_FLOAT_EQ(0.0f, colours[0].z);
    EXPECT_FLOAT_EQ(1.0f, colours[1].z);
    EXPECT_FLOAT_EQ(1.0f, colours[1].w);

    // Reaching past the surface reads only what lies on it.
    ASSERT_TRUE(renderer().requestPick(1, 60, 60, 500, 500, 0, false, false));
    renderer().readPickColours(1, 0, colours);
    // The same vector is passed again and holds one colour, not three: reading replaces the old
    // content.
    ASSERT_EQ(1u, colours.size());
    EXPECT_FLOAT_EQ(1.0f, colours[0].x);

    // An inverted rectangle reads nothing.
    ASSERT_TRUE(renderer().requestPick(1, 5, 5, 0, 0, 0, false, false));
    renderer().readPickColours(1, 0, colours);
    EXPECT_TRUE(colours.empty());

    // Type 1 has no serving filter: refused, and reading gives nothing.
    EXPECT_FALSE(renderer().requestPick(1, 0, 0, 5, 5, 1, false, false));
    renderer().readPickColours(1, 1, colours);
    EXPECT_TRUE(colours.empty());
    std::vector<Render::PickHit> hits;
    bool pending = true, distance = false;
    // For the refused type there is no result to fetch, so the call itself returns false.
    EXPECT_FALSE(renderer().pickResult(1, 1, hits, pending, distance));
    // Geometry picks are refused by type as well: 0 is served and 3 is not.
    EXPECT_TRUE(renderer().requestGeometryPick(1, {}, {}, 0, false));
    EXPECT_FALSE(renderer().requestGeometryPick(1, {}, {}, 3, false));
}

} // namespace
