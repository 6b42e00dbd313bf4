// The draw-list filters on Mesa: which of them draw a frame, the layered mix of transparent
// layers, the overlay's depth-only clear, stereo passes and the viewport rule.
#include "RendererFixture.h"

#include "Render/RenderOptions.h"
#include "Render/RenderList.h"
#include "Render/RenderableKind.h"
#include "Render/OpenGL2.0/FullscreenFilters/LayeredDrawFilter.h"
#include "Render/OpenGL2.0/FullscreenFilters/MainDrawFilter.h"
#include "Render/OpenGL2.0/FullscreenFilters/PrepFilter.h"
#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>
#include <cstdlib>
#include <gmock/gmock.h>

using Render::OGL20::Renderer;
using rendertest::RecordingRenderable;
using rendertest::RendererFixture;

namespace {

const std::array<float, 4> kBlack = {0.0f, 0.0f, 0.0f, 1.0f};

// Allows a difference of 2 per channel for rounding in blending and 8-bit storage. Alpha is not
// compared.
void expectRgb(const std::array<uint8_t, 4>& pixel, int r, int g, int b, const char* where)
{
    EXPECT_LE(std::abs(pixel[0] - r), 2) << where << ": red " << int(pixel[0]);
    EXPECT_LE(std::abs(pixel[1] - g), 2) << where << ": green " << int(pixel[1]);
    EXPECT_LE(std::abs(pixel[2] - b), 2) << where << ": blue " << int(pixel[2]);
}

// Sets the first part only. Material alpha stays at 1, so any mixing seen in these tests comes
// from the layer alpha in the options.
void setColour(Render::RenderableMesh& mesh, float r, float g, float b)
{
    float* colour = mesh.parts[0].material.colour;
    colour[0] = r;
    colour[1] = g;
    colour[2] = b;
    colour[3] = 1.0f;
}

using DrawFilters = RendererFixture;

// The table pins the rule for choosing a filter: without transparent layers the main one draws,
// and with them the layered one does, but only for an alpha strictly between 0 and 1. At 0, 1 or
// above neither is enabled, and the frame before stays on the surface.
TEST_F(DrawFilters, TransparentLayersSwitchBetweenTheMainAndTheLayeredFilter)
{
    struct Case {
        const char* rule;
        bool layers;
        float alpha;
        bool main;
        bool layered;
    };
    const Case cases[] = {
        {"no transparent layers", false, 0.5f, true, false},
        {"alpha between 0 and 1", true, 0.5f, false, true},
        {"alpha 0", true, 0.0f, false, false},
        {"alpha 1", true, 1.0f, false, false},
        {"alpha above 1", true, 1.5f, false, false},
    };
    for (const Case& c : cases) {
        Compositing::RenderOptions options;
        if (c.layers)
            options.transparentLayers.insert(5);
        options.transparentLayerAlpha = c.alpha;
        // A red frame first, so a frame drawn by neither filter leaves it as it was.
        Render::RenderList empty;
        // Both lists are empty, so the colour read back is purely the clear of whichever filter
        // ran: green if the second frame was drawn, red if it was not.
        drawFrame(empty, Compositing::RenderOptions(), {1.0f, 0.0f, 0.0f, 1.0f});
        drawFrame(empty, options, {0.0f, 1.0f, 0.0f, 1.0f});
        EXPECT_EQ(c.main, renderer().filters()[Renderer::kMainDrawFilterIndex]->isEnabled()) << c.rule;
        EXPECT_EQ(c.layered, renderer().filters()[Renderer::kLayeredDrawFilterIndex]->isEnabled()) << c.rule;
        if (!c.main && !c.layered)
            expectRgb(pixelAt(32, 32), 255, 0, 0, c.rule);
        else
            expectRgb(pixelAt(32, 32), 0, 255, 0, c.rule);
    }
}

// Three regions of one frame cover the three outcomes of comparing the transparent layer's depth
// with that of the other layers: behind, in front, and with nothing else there.
TEST_F(DrawFilters, LayeredFilterMixesTheTransparentLayersByDepth)
{
    const uint32_t passes = 1 | 2 | 128;
    // Transparent layer 5: red over the whole view at depth 0.5.
    Render::RenderableMesh& transparent = quadMesh(-1, -1, 1, 1, 0.0f, passes);
    setColour(transparent, 1, 0, 0);
    // Other layers: green nearer on the left, blue farther on the top right; nothing bottom right.
    Render::RenderableMesh& nearer = quadMesh(-1, -1, 0, 1, -0.5f, passes);
    setColour(nearer, 0, 1, 0);
    Render::RenderableMesh& farther = quadMesh(0, 0, 1, 1, 0.5f, passes);
    setColour(farther, 0, 0, 1);
    Render::RenderList list;
    // The last argument is the layer. Only 5 is listed as transparent in the options below, so 6
    // and 7 form the other side of the mix.
    addItem(list, transparent, 5);
    addItem(list, nearer, 6);
    addItem(list, farther, 7);

    Compositing::RenderOptions options;
    options.transparentLayers.insert(5);
    options.transparentLayerAlpha = 0.25f;
    drawFrame(list, options, kBlack);

    // The renderer keeps ownership of the filter; this pointer is only for looking at its program
    // and targets.
    auto* layered = dynamic_cast<Render::OGL20::LayeredDrawFilter*>(
        renderer().filters()[Renderer::kLayeredDrawFilterIndex].get());
    ASSERT_NE(nullptr, layered);
    ASSERT_NE(0, layered->program());
    // Pixel (16, 32) lies in the left half, where green at z -0.5 is in front of red at z 0, so no
    // red is mixed in.
    expectRgb(pixelAt(16, 32), 0, 255, 0, "another layer nearer covers the transparent one");
    // In the top right red is in front of blue: 0.25 * 255 = 64 of red and 0.75 * 255 = 191 of
    // blue. Rows count from the bottom, so y = 48 is the upper half.
    expectRgb(pixelAt(48, 48), 64, 0, 191, "the transparent layer nearer is mixed in by the alpha");
    // With nothing else at this pixel the alpha is not applied. Mixing with the black background
    // would have given a red of 64.
    expectRgb(pixelAt(48, 16), 255, 0, 0, "no other layer: the transparent layer alone");
    EXPECT_EQ(64, device().renderTargetWidth(layered->colourTarget(0)));
    EXPECT_EQ(64, device().renderTargetWidth(layered->depthTarget(1))) << "depth targets follow the viewport";

    // A new surface size rebuilds the colour targets.
    const Render::RenderTargetId before = layered->colourTarget(0);
    // The check follows a whole frame, so the targets may be rebuilt as late as the next draw.
    renderer().setSurfaceSize(32, 32);
    drawFrame(list, options, kBlack);
    EXPECT_EQ(32, device().renderTargetWidth(layered->colourTarget(0)));
    EXPECT_NE(0, before);
}

// Two conditions are told apart: the overlay must ignore the scene's depth yet leave its colour,
// and the pass must run only when an item in the list carries flag 16.
TEST_F(DrawFilters, OverlayItemsAreDrawnOverTheImageAfterADepthOnlyClear)
{
    // The scene: red and nearer over the whole view. The overlay: blue and farther, left half.
    Render::RenderableMesh& scene = quadMesh(-1, -1, 1, 1, -0.5f, 1);
    setColour(scene, 1, 0, 0);
    // At z 0.5 this quad is behind the scene at -0.5, so it can only appear if the depth is
    // cleared before the overlay pass. Being half as wide, it leaves the right side to show that
    // the colour survived.
    Render::RenderableMesh& overlay = quadMesh(-1, -1, 0, 1, 0.5f, 16);
    overlay.flags |= Render::Renderable::kOverlay;
    setColour(overlay, 0, 0, 1);

    Render::RenderList list;
    addItem(list, scene);
    addItem(list, overlay, 0, 16);
    drawFrame(list, Compositing::RenderOptions(), kBlack);
    EXPECT_TRUE(renderer().filters()[Renderer::kOverlayFilterIndex]->isEnabled());
    expectRgb(pixelAt(16, 32), 0, 0, 255, "overlay not hidden by the nearer scene");
    expectRgb(pixelAt(48, 32), 255, 0, 0, "colour is not cleared");

    // Without item flag 16 in the list the overlay pass is skipped, whatever the renderables say.
    Render::RenderList unflagged;
    addItem(unflagged, scene);
    // The mesh still has its overlay flag and pass bit 16; only the flag on the list item is gone.
    addItem(unflagged, overlay);
    drawFrame(unflagged, Compositing::RenderOptions(), kBlack);
    EXPECT_FALSE(renderer().filters()[Renderer::kOverlayFilterIndex]->isEnabled());
    expectRgb(pixelAt(16, 32), 255, 0, 0, "no overlay pass");
}

TEST_F(DrawFilters, StereoFramesDrawTheStereoPassOncePerEyeAndNeverTheMainPass)
{
    for (bool stereo : {false, true}) {
        // Takes part in the passes 1, 64 and 512 and records each call, so the order and number of
        // passes can be compared without reading pixels.
        RecordingRenderable item(1 | 64 | 512);
        Render::RenderList list;
        addItem(list, item);
        Platform::Camera cam = camera();
        cam.stereoscopic = stereo ? 1 : 0;
        drawFrame(list, Compositing::RenderOptions(), kBlack, cam);
        std::vector<uint32_t> passes;
        for (const RecordingRenderable::Call& call : item.calls)
            passes.push_back(call.pass);
        // The screen-space overlay filter, on by the list's pass bit 512, draws last.
        if (stereo)
            EXPECT_EQ((std::vector<uint32_t>{64, 64, 512}), passes);
        else
            EXPECT_EQ((std::vector<uint32_t>{1, 512}), passes);
        // Stops the test before `back()` would be called on an empty list.
        ASSERT_FALSE(item.calls.empty());
        // The last call belongs to pass 512, which draws in screen space and so gets an identity
        // matrix in place of the camera's.
        EXPECT_EQ(Platform::Matrix4::identity().m[0], item.calls.back().matrix.m[0]);
    }
    device().setStereoEye(2);
}

TEST_F(DrawFilters, MainFilterViewportIsTheDestinationsSizeOrTheSurfaceAtTheCameraOrigin)
{
    // A separate filter, driven by hand. `prepare` must come before `apply`, since `apply`
    // receives only targets and flags and the camera reaches the filter through `prepare`.
    Render::OGL20::MainDrawFilter filter(device(), renderer());
    Platform::Camera cam = camera();
    cam.viewportX = 4;
    cam.viewportY = 6;
    // The width and height are chosen to differ from both the 32x16 target and the 64x64 surface,
    // so a viewport that used them would be noticed.
    cam.viewportWidth = 20;
    cam.viewportHeight = 10;
    Render::RenderList list;
    filter.prepare(cam, Compositing::RenderOptions(), list, renderer().frameParameters());

    const Render::TextureId colour =
        device().createTexture(Render::kTexture2D, 32, 16, Render::PixelFormats::RGBA8, 0);
    const Render::RenderTargetId target = device().createRenderTarget(colour, 0, 1);
    // Bit 1 asks for a clear. `apply` takes the flags by reference and resets the bit once it has
    // cleared, which is checked below.
    uint32_t flags = 1;
    filter.apply(0, 0, target, flags);
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ((std::vector<GLint>{0, 0, 32, 16}), std::vector<GLint>(viewport, viewport + 4));
    EXPECT_EQ(0u, flags) << "the main filter clears its destination";

    // Destination 0 is the surface: the origin 4, 6 comes from the camera but the size 64x64 from
    // the surface, not the camera's 20x10.
    filter.apply(0, 0, 0, flags);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ((std::vector<GLint>{4, 6, 64, 64}), std::vector<GLint>(viewport, viewport + 4));
    device().bindRenderTarget(0);
    device().destroyRenderTarget(target);
    device().destroyTexture(colour);
}

// A clear of depth cannot be observed directly, so each frame starts from a depth of 0 and a blue
// probe is drawn after it. The probe can pass the depth test only if the filter has reset the
// depth in between.
TEST_F(DrawFilters, MainFilterClearsDepthAndStencilOnlyWhereTheFrameOrAnEffectUsesThem)
{
    // Red over the view, testing neither depth nor stencil.
    Render::RenderableMesh& flat = quadMesh(-1, -1, 1, 1, 0.0f, 1);
    setColour(flat, 1, 0, 0);
    // With the depth test off GL does not write depth either, so this quad cannot disturb what the
    // probe tests against.
    flat.parts[0].material.depthTest = 0;
    Render::RenderableMesh& depthTested = quadMesh(-1, -1, 1, 1, 0.0f, 1);
    // Tests depth without writing it, which keeps the filter's clear the only thing that can let
    // the probe through.
    depthTested.parts[0].material.depthWrite = 0;
    Render::RenderableMesh& fresh = quadMesh(-1, -1, 1, 1, 0.0f, 1);
    fresh.parts[0].material.depthWrite = 0;
    Render::RenderableMesh& stencilTested = quadMesh(-1, -1, 1, 1, 0.0f, 1);
    stencilTested.parts[0].material.depthTest = 0;
    stencilTested.parts[0].material.stencilTest = 1;
    RecordingRenderable other(1);
    // Drawn after the frame without a clear: blue at depth 0.5, shown only over a cleared depth.
    Render::RenderableMesh& probe = quadMesh(-1, -1, 1, 1, 0.0f, 1);
    setColour(probe, 0, 0, 1);
    probe.parts[0].material.depthWrite = 0;
    Render::RenderList probeList;
    addItem(probeList, probe);

    // Every mesh but `fresh` has its shader from a frame before.
    Render::RenderList all;
    for (Render::RenderableMesh* mesh : {&flat, &depthTested, &stencilTested, &probe})
        addItem(all, *mesh);
    // The warm-up frame makes the renderer choose shaders for these meshes. `fresh` must stay out
    // of it, because its case depends on having no shader yet.
    drawFrame(all, Compositing::RenderOptions(), kBlack);

    const Render::TextureId colour = device().createTexture(Render::kTexture2D, 64, 64, Render::PixelFormats::RGBA8, 0);
    const Render::RenderTargetId effectTarget = device().createRenderTarget(colour, 0, 1);
    Render::OGL20::MainDrawFilter filter(device(), renderer());
    // The frame into `destination` over a depth of 0: whether it cleared the depth.
    auto clearsDepth = [&](std::vector<Render::Renderable*> items, Render::RenderTargetId destination) {
        Render::RenderList list;
        for (Render::Renderable* item : items)
            addItem(list, *item, 0, 0, item == &other ? Render::kKindCone : Render::kKindMeshTextured);
        device().bindRenderTarget(destination);
        // Scissor and depth mask both limit glClear, so they are opened first; otherwise part of
        // the old depth could survive and let the probe pass.
        glDisable(GL_SCISSOR_TEST);
        glDepthMask(GL_TRUE);
        glClearDepthf(0.0f);
        glClear(GL_DEPTH_BUFFER_BIT);
        filter.prepare(camera(), Compositing::RenderOptions(), list, renderer().frameParameters());
        uint32_t flags = 0;
        filter.apply(0, 0, destination, flags);
        // Drawn straight after the filter with no clear of its own: the probe at depth 0.5 fails
        // against 0 and passes against a cleared depth.
        renderer().drawPass(camera(), probeList, Renderer::kPassMain);
        // The frame is red or dark where the probe fails, so a strong blue means the depth was
        // cleared.
        return pixelAt(32, 32)[2] > 128;
    };
    struct Case {
        const char* frame;
        std::vector<Render::Renderable*> items;
        Render::RenderTargetId destination;
        bool cleared;
    };
    const Case cases[] = {
        {"no depth or stencil test", {&flat}, 0, false},
        {"a part testing depth whose shader is not chosen yet", {&flat, &fresh}, 0, true},
        {"a part testing depth", {&flat, &depthTested}, 0, true},
        {"a part testing stencil", {&stencilTested, &flat}, 0, true},
        {"an item other than a mesh", {&flat, &other}, 0, true},
        {"into the target effects read the depth of", {&flat}, effectTarget, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.cleared, clearsDepth(c.items, c.destination)) << c.frame;
    device().bindRenderTarget(0);
    // The target goes before the colour texture it is attached to, and after the binding has
    // returned to 0.
    device().destroyRenderTarget(effectTarget);
    device().destroyTexture(colour);
}

TEST_F(DrawFilters, IntelDriversAreAnnouncedByTheLayeredFilter)
{
    // The filter reports the workaround while it is being constructed, so both the vendor override
    // and the capture must be in place before the inner scope.
    Render::OGL20::Device::setVendorOverride("Intel Open Source Technology Center");
    testsupport::StdoutCapture capture;
    {
        Render::OGL20::PrepFilter* prep =
            static_cast<Render::OGL20::PrepFilter*>(renderer().filters()[Renderer::kPrepFilterIndex].get());
        Render::OGL20::LayeredDrawFilter filter(device(), renderer(), *prep);
    }
    // The override is static, so it is replaced before the check and the vendor name does not
    // carry over into later tests.
    Render::OGL20::Device::setVendorOverride("");
    EXPECT_TRUE(capture.hasLine("LayeredDraw: Using Intel driver framebuffer workaround."))
        << ::testing::PrintToString(capture.lines());
}

} // namespace

namespace {

// A frame limited to a clip draws only inside it, clears included, and passes over an item
// whose world bounds fall outside it; the target outside keeps the frame before.
TEST_F(DrawFilters, AClippedFrameDrawsOnlyInsideItsClip)
{
    // The first frame leaves the left half red and the right half blue. Outside the clip, the
    // later checks look for these two colours.
    Render::RenderableMesh& left = quadMesh(-1.0f, -1.0f, 0.0f, 1.0f, 0.0f, Renderer::kPassMain);
    setColour(left, 1.0f, 0.0f, 0.0f);
    Render::RenderList first;
    addItem(first, left);
    drawFrame(first, Compositing::RenderOptions(), {0.0f, 0.0f, 1.0f, 1.0f});

    // The right half white, and over it a quad whose declared bounds lie far to the left.
    Render::RenderableMesh& right = quadMesh(0.0f, -1.0f, 1.0f, 1.0f, 0.0f, Renderer::kPassMain);
    setColour(right, 1.0f, 1.0f, 1.0f);
    Render::RenderableMesh& misplaced = quadMesh(0.2f, -0.5f, 0.9f, 0.5f, 0.0f, Renderer::kPassMain);
    setColour(misplaced, 1.0f, 1.0f, 0.0f);
    // The declared x range of -1 to -0.9 covers about the first 3 of 64 pixels, well left of the
    // clip at 40. The geometry itself spans 0.2 to 0.9, about pixels 38 to 61, so the quad would
    // be visible if it were drawn.
    misplaced.boundsMin[0] = -1.0;
    misplaced.boundsMax[0] = -0.9;
    misplaced.boundsMin[1] = -1.0;
    misplaced.boundsMax[1] = 1.0;
    Render::RenderList second;
    addItem(second, right);
    addItem(second, misplaced);
    // Pixels 40..55 across and 24..39 up: inside the right half and the misplaced quad.
    const int32_t clip[4] = {40, 24, 16, 16};
    struct Case {
        bool worldBounds;
        int r, g, b;
    };
    // With `worldBounds` set the declared bounds are compared with the clip, the quad is passed
    // over and white shows. Without it the bounds do not count, so the quad is drawn and yellow
    // shows.
    for (const Case c : {Case{true, 255, 255, 255}, Case{false, 255, 255, 0}}) {
        misplaced.worldBounds = c.worldBounds;
        // Set again in each round, because a clip lasts for a single frame.
        renderer().setFrameClip(clip);
        drawFrame(second, Compositing::RenderOptions(), {0.0f, 1.0f, 0.0f, 1.0f});
        EXPECT_TRUE(renderer().frameWasClipped());
        EXPECT_TRUE(renderer().frameWasPlain());
        EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST)) << "the clip ends with the frame";
        expectRgb(pixelAt(48, 32), c.r, c.g, c.b, c.worldBounds ? "passed over" : "drawn");
        expectRgb(pixelAt(16, 32), 255, 0, 0, "the left half of the frame before");
        // Column 60 is past the clip's last column, 55. The white quad covers it, so blue shows
        // that drawing was cut off as well as the clear.
        expectRgb(pixelAt(60, 32), 0, 0, 255, "the clear of the frame before, beside the clip");
        expectRgb(pixelAt(48, 10), 0, 0, 255, "below the clip");
    }

    // The clip holds for one frame: the next is whole.
    drawFrame(second, Compositing::RenderOptions(), {0.0f, 1.0f, 0.0f, 1.0f});
    EXPECT_FALSE(renderer().frameWasClipped());
    // This pixel had stayed red through both clipped frames. Now the green clear reaches it, since
    // nothing in the second list covers the left half.
    expectRgb(pixelAt(16, 32), 0, 255, 0, "cleared whole");
}

} // namespace
