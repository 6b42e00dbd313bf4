// The prep filter on Mesa: when it switches on, its target sizes, the blurred copy and the
// depth pre-pass.
#include "RendererFixture.h"

#include "Render/RenderOptions.h"
#include "Render/RenderList.h"
#include "Render/OpenGL2.0/FullscreenFilters/BlurFilters.h"
#include "Render/OpenGL2.0/FullscreenFilters/DepthEffectFilters.h"
#include "Render/OpenGL2.0/FullscreenFilters/PrepFilter.h"
#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using Render::OGL20::PrepFilter;
using Render::OGL20::Renderer;

namespace {

using PrepFilterTest = rendertest::RendererFixture;

// The slot at kPrepFilterIndex must hold a PrepFilter: a pointer cast that fails gives null, and
// the result is dereferenced at once. The reference is borrowed from the renderer's filter list
// and is good only as long as that entry is.
PrepFilter& prepOf(Render::OGL20::Renderer& renderer)
{
    return *dynamic_cast<PrepFilter*>(renderer.filters()[Render::OGL20::Renderer::kPrepFilterIndex].get());
}

// A 64 x 64 opaque scene of one colour, as the blurred copy reads it.
Render::TextureId uniformScene(Render::OGL20::Device& device, uint8_t red, uint8_t green, uint8_t blue)
{
    const Render::TextureId scene =
        device.createTexture(Render::kTexture2D, 64, 64, Render::PixelFormats::RGBA8, Render::TextureFlags::Linear);
    std::vector<uint8_t> pixels(64 * 64 * 4);
    // Four bytes per pixel, tightly packed with no padding between rows; alpha is 255 throughout,
    // so a test can tell a copied pixel from a cleared one by its alpha.
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = red;
        pixels[i + 1] = green;
        pixels[i + 2] = blue;
        pixels[i + 3] = 255;
    }
    device.uploadTexture(scene, 0, pixels.data(), 1);
    return scene;
}

// An RGBA8 image and the blur's four diagonal taps, computed on the CPU as the GPU samples
// (bilinear, clamped at the edges, rounded to bytes after each pass).
struct Image {
    // The size in pixels; rgba holds width * height * 4 floats, row by row, in byte units from 0
    // to 255 rather than 0 to 1.
    int width, height;
    std::vector<float> rgba;
    // Coordinates outside the picture are moved to the nearest edge pixel, as clamp-to-edge
    // sampling does, so callers may pass -1 or width. The channel c is not clamped and must be 0
    // to 3.
    float at(int x, int y, int c) const
    {
        x = std::min(std::max(x, 0), width - 1);
        y = std::min(std::max(y, 0), height - 1);
        return rgba[(static_cast<size_t>(y) * width + x) * 4 + c];
    }
    // Takes texture coordinates from 0 to 1. Texel centres lie at half positions, hence the 0.5
    // taken off: with width 64, u = 0.5 gives x = 31.5, an equal mix of texels 31 and 32.
    float sample(float u, float v, int c) const
    {
        const float x = u * width - 0.5f, y = v * height - 0.5f;
        // It has to be floor and not a plain cast, since x can be negative near the left edge:
        // -0.25 gives x0 = -1 and fx = 0.75, while truncation would give x0 = 0 and a negative
        // weight.
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const float fx = x - x0, fy = y - y0;
        return (at(x0, y0, c) * (1 - fx) + at(x0 + 1, y0, c) * fx) * (1 - fy) +
               (at(x0, y0 + 1, c) * (1 - fx) + at(x0 + 1, y0 + 1, c) * fx) * fy;
    }
};

// Draws the source into a picture of the given size, each pixel being the mean of four bilinear
// taps placed diagonally around its centre. Passes are chained by feeding one result into the next
// call.
Image blurPass(const Image& source, int width, int height, float offset)
{
    Image out{width, height, std::vector<float>(static_cast<size_t>(width) * height * 4)};
    // The offset counts texels of the source and not of the output, so the same 0.5 reaches half
    // as far across the picture when the source is twice as large.
    const float dx = offset / source.width, dy = offset / source.height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The centre of the output pixel. Going from 64 to 32 with offset 0.5, pixel 9 has its
            // centre at source position 19, and the taps at 18.5 and 19.5 are the exact centres of
            // texels 18 and 19: the first pass averages 2 x 2 blocks.
            const float u = (x + 0.5f) / width, v = (y + 0.5f) / height;
            for (int c = 0; c < 4; ++c) {
                const float sum = source.sample(u + dx, v + dy, c) + source.sample(u + dx, v - dy, c) +
                                  source.sample(u - dx, v - dy, c) + source.sample(u - dx, v + dy, c);
                // Rounded here and not only at the end, because an 8-bit target loses the fraction
                // after each pass and the next pass reads the rounded value.
                out.rgba[(static_cast<size_t>(y) * width + x) * 4 + c] = std::round(sum * 0.25f);
            }
        }
    return out;
}

// One filter goes through all the cases in turn, so the last case, which follows an enabled one,
// also shows that prepare switches the filter off again and does not just leave its state alone.
TEST_F(PrepFilterTest, EnabledByEffectOptionsButNotByABlurFadeOfExactlyZero)
{
    struct Case {
        const char* option;
        void (*set)(Compositing::RenderOptions&);
        // What isEnabled and blurWanted should return after prepare. They differ for fog and
        // shadows, which need the filter but not its blurred copy.
        bool enabled;
        bool blur;
    };
    const Case cases[] = {
        {"nothing", [](Compositing::RenderOptions&) {}, false, false},
        {"blur fade 0", [](Compositing::RenderOptions& o) { o.blurAmount = 0.0f; }, false, false},
        {"blur fade still fading", [](Compositing::RenderOptions& o) { o.blurAmount = 0.001f; }, true, true},
        {"bloom", [](Compositing::RenderOptions& o) { o.bloomFilter = true; }, true, true},
        {"godrays", [](Compositing::RenderOptions& o) { o.godrayFilter = true; }, true, true},
        {"fog", [](Compositing::RenderOptions& o) { o.fog = true; }, true, false},
        {"shadows", [](Compositing::RenderOptions& o) { o.shadowMapping = true; }, true, false},
        {"anti-aliasing alone", [](Compositing::RenderOptions& o) { o.antiAliasing = true; }, false, false},
    };
    PrepFilter& prep = prepOf(renderer());
    Render::RenderList list;
    Render::OGL20::FrameParameters parameters;
    for (const Case& c : cases) {
        // Made anew for each case, so that an option set by one case cannot carry over into the
        // next.
        Compositing::RenderOptions options;
        c.set(options);
        prep.prepare(camera(), options, list, parameters);
        EXPECT_EQ(c.enabled, prep.isEnabled()) << c.option;
        EXPECT_EQ(c.blur, prep.blurWanted()) << c.option;
    }
}

// A blur program that failed to build wants no blur copy (the filter is on only for what else
// needs it), and a blur pass without it draws nothing: no draw without a program. The build is
// tried once, at the first frame that blurs, so the failure is told once.
TEST_F(PrepFilterTest, WithoutItsBlurProgramNoBlurIsWantedAndNoBlurPassDraws)
{
    // The prelude is static and so shared by all devices and tests; it is kept here to be put back
    // once the broken frames are done.
    const std::string savedPrelude = Render::IDevice::fragmentPrelude;
    Render::IDevice::fragmentPrelude = "this is not GLSL;\n";
    std::vector<std::string> madeLines;
    std::vector<std::vector<std::string>> frameLines;
    // Declared outside the block below because the filter must outlive the capture that surrounds
    // its construction.
    std::unique_ptr<PrepFilter> made;
    Render::RenderList list;
    std::vector<bool> enabled;
    std::vector<bool> wanted;
    {
        testsupport::StdoutCapture capture;
        made = std::make_unique<PrepFilter>(device(), renderer());
        madeLines = capture.lines();
    }
    PrepFilter& prep = *made;
    // Both rounds ask for blur and godrays. Without fog nothing is left to do once the blur is
    // ruled out, so the filter is off; with fog it is on, still without a blur.
    for (bool fog : {false, true}) {
        testsupport::StdoutCapture capture;
        Compositing::RenderOptions options;
        options.blurAmount = 0.5f;
        options.godrayFilter = true;
        options.fog = fog;
        prep.prepare(camera(), options, list, {});
        enabled.push_back(prep.isEnabled());
        wanted.push_back(prep.blurWanted());
        frameLines.push_back(capture.lines());
    }
    // Put back before the first ASSERT: a failing ASSERT returns from the test at once and would
    // leave the broken prelude to the tests that follow.
    Render::IDevice::fragmentPrelude = savedPrelude;
    EXPECT_EQ(std::vector<std::string>{}, madeLines) << "nothing compiled before a frame blurs";
    EXPECT_EQ((std::vector<bool>{false, true}), enabled);
    EXPECT_EQ((std::vector<bool>{false, false}), wanted);
    // The first frame that would blur tells the failure, the next says nothing.
    ASSERT_FALSE(frameLines[0].empty());
    // A find result of 0 means that the line begins with the prefix; the rest of the message,
    // which depends on the GLSL compiler, is left open.
    EXPECT_EQ(0u, frameLines[0][0].find("(GridalSDK) Warning: ")) << frameLines[0][0];
    EXPECT_EQ(std::vector<std::string>{}, frameLines[1]);
    // Not tried again once the text would compile.
    ASSERT_EQ(0, prep.blurProgram());

    // The source is opaque red, so anything drawn from it into the targets would show as non-zero
    // red and alpha in the pixel read below.
    const Render::TextureId source = rowTexture({255, 0, 0, 255});
    Render::TextureId textures[2];
    Render::RenderTargetId targets[2];
    for (int i = 0; i < 2; ++i) {
        textures[i] = device().createTexture(Render::kTexture2D, 8, 8, Render::PixelFormats::RGBA8, 0);
        targets[i] = device().createRenderTarget(textures[i], 0, 0);
    }
    // Another program is current, as after any draw.
    device().useProgram(prepOf(renderer()).blurProgram());
    // Each glGetError call returns and clears one recorded error, so the loop empties what earlier
    // calls left and the check below sees only errors from the blur passes.
    while (glGetError() != GL_NO_ERROR) {
    }
    prep.setFullscreenState();
    prep.bindTriangle();
    // The return value is the index, 0 or 1, of the texture holding the result; it is used below
    // to choose which of the two to read.
    const int result = prep.blurPasses(source, targets[0], targets[1], textures[0], textures[1], 2);
    EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
    EXPECT_EQ((std::array<uint8_t, 4>{0, 0, 0, 0}),
              texturePixel(GL_TEXTURE_2D, device().textureHandle(textures[result]), 4, 4));
    // Neither target should still be bound while it is being destroyed, so the binding goes back
    // to 0 first.
    device().bindRenderTarget(0);
    for (int i = 0; i < 2; ++i) {
        device().destroyRenderTarget(targets[i]);
        device().destroyTexture(textures[i]);
    }
}

// The filters that blur through the prep filter's program are off when it failed to build,
// each asked for, rather than blending a cleared picture; the failure is told once. With the
// program built, the same options switch them on.
TEST_F(PrepFilterTest, AFailedBlurProgramSwitchesOffTheFiltersThatBlur)
{
    // Together these options are enough to switch on all six filters, as the second round proves.
    // A filter that is off in the first round is therefore off because of the blur program and not
    // for want of an option.
    Compositing::RenderOptions options;
    options.bloomFilter = true;
    options.blurAmount = 0.5f;
    options.selectionBlur = true;
    options.depthOfFieldFilter = true;
    options.ambientOcclusion = true;
    options.ambientOcclusionSize = 1.0f;
    options.godrayFilter = true;
    options.godrayStrength = 1.0f;
    options.shadowMappingDirection = {0.3f, 0.4f, -0.8f, 0.0f};
    Render::RenderList list;
    for (bool broken : {true, false}) {
        SCOPED_TRACE(broken ? "failed blur program" : "built blur program");
        const std::string savedPrelude = Render::IDevice::fragmentPrelude;
        if (broken)
            Render::IDevice::fragmentPrelude = "this is not GLSL;\n";
        // Declared before the filters that are given it, so it is destroyed after them at the end
        // of each round.
        PrepFilter prep(device(), renderer());
        std::vector<std::string> lines;
        {
            testsupport::StdoutCapture capture;
            // Asked for directly to force the build while the prelude is still broken; no frame
            // has been prepared yet that would have caused it.
            prep.blurProgram();
            lines = capture.lines();
        }
        // Put back before the filters are made, so that only the prep filter's blur program is
        // affected and the filters' own programs get compilable text.
        Render::IDevice::fragmentPrelude = savedPrelude;
        // Checked in both directions: the failed build must print something, and the good build
        // must print nothing.
        EXPECT_EQ(broken, !lines.empty()) << "the failure told when the program is built";
        std::vector<std::unique_ptr<Render::OGL20::IFullscreenFilter>> filters;
        filters.emplace_back(new Render::OGL20::BloomFilter(device(), renderer(), prep));
        filters.emplace_back(new Render::OGL20::BlurFilter(device(), renderer(), prep));
        filters.emplace_back(new Render::OGL20::BlurSelection(device(), renderer(), prep));
        filters.emplace_back(new Render::OGL20::GodRayFilter(device(), renderer(), prep));
        filters.emplace_back(new Render::OGL20::AmbientOcclusionFilter(device(), renderer(), prep));
        filters.emplace_back(new Render::OGL20::DepthOfFieldFilter(device(), renderer(), prep));
        // This one capture spans all six prepare calls, since any of them could ask for the blur
        // program and repeat the warning.
        testsupport::StdoutCapture capture;
        for (size_t i = 0; i < filters.size(); ++i) {
            filters[i]->prepare(camera(), options, list, {});
            EXPECT_EQ(!broken, filters[i]->isEnabled()) << "filter " << i;
        }
        EXPECT_EQ(std::vector<std::string>{}, capture.lines()) << "the failure is not told again";
    }
}

// The blur's program waits for the first frame that blurs: one made while the fragment text
// cannot compile, and used by frames without a blur meanwhile, still blurs once it can.
TEST_F(PrepFilterTest, BlurProgramIsBuiltByTheFirstFrameThatBlurs)
{
    const std::string savedPrelude = Render::IDevice::fragmentPrelude;
    Render::IDevice::fragmentPrelude = "this is not GLSL;\n";
    std::vector<std::string> lines;
    std::unique_ptr<PrepFilter> made;
    Render::RenderList list;
    Compositing::RenderOptions fog;
    // Fog switches the filter on without wanting a blur, which makes it the frame that must pass
    // without touching the blur program.
    fog.fog = true;
    {
        testsupport::StdoutCapture capture;
        made = std::make_unique<PrepFilter>(device(), renderer());
        made->prepare(camera(), fog, list, {});
        lines = capture.lines();
    }
    // From here on the text compiles. Had the constructor or the fog frame tried the build, the
    // failure would have stuck and the bloom frame below would have no program.
    Render::IDevice::fragmentPrelude = savedPrelude;
    PrepFilter& prep = *made;
    EXPECT_EQ(std::vector<std::string>{}, lines);
    EXPECT_FALSE(prep.blurWanted());

    const Render::TextureId scene = uniformScene(device(), 0, 0, 180);
    Compositing::RenderOptions bloom;
    bloom.bloomFilter = true;
    prep.prepare(camera(), bloom, list, {});
    ASSERT_TRUE(prep.blurWanted());
    EXPECT_NE(0, prep.blurProgram());
    uint32_t flags = 1;
    prep.apply(scene, 0, 0, flags);
    const auto pixel = texturePixel(GL_TEXTURE_2D, device().textureHandle(prep.blurTexture()), 10, 10);
    EXPECT_EQ(0, pixel[0]);
    // One step of tolerance for rounding. Blue is used here and green in the uniform scene test
    // further down, so a channel mix-up shows in one or the other.
    EXPECT_NEAR(180, pixel[2], 1);
    EXPECT_EQ(255, pixel[3]);
    device().destroyTexture(scene);
}

// Odd sizes make the rounding visible: 65 x 33 halves to 32 x 16, where rounding up would give 33
// x 17. The main target keeps the full size.
TEST_F(PrepFilterTest, TargetsFollowTheSurfaceWithHalfSizeBlurTargetsRoundedDown)
{
    PrepFilter& prep = prepOf(renderer());
    Compositing::RenderOptions options;
    options.bloomFilter = true;
    Render::RenderList list;
    renderer().setSurfaceSize(65, 33);
    prep.prepare(camera(), options, list, {});
    EXPECT_EQ(65, device().renderTargetWidth(prep.renderTarget()));
    EXPECT_EQ(33, device().renderTargetHeight(prep.renderTarget()));
    EXPECT_EQ(32, device().textureWidth(prep.blurTexture()));
    EXPECT_EQ(16, device().textureHeight(prep.blurTexture()));

    // Switched off, nothing is resized.
    renderer().setSurfaceSize(40, 40);
    // Default options leave the filter off, so the new 40 x 40 surface must not reach the target,
    // which stays 65 wide.
    prep.prepare(camera(), Compositing::RenderOptions(), list, {});
    EXPECT_EQ(65, device().renderTargetWidth(prep.renderTarget()));
}

// The mean of equal colours is that colour wherever the taps fall, so this checks the weights and
// not the offsets: taps that did not add up to one would darken or brighten the 200.
TEST_F(PrepFilterTest, BlurredCopyOfAUniformSceneKeepsItsColour)
{
    PrepFilter& prep = prepOf(renderer());
    // Without the program no blur would be wanted and the pixel checks below would fail for a less
    // obvious reason.
    ASSERT_NE(0, prep.blurProgram());
    const Render::TextureId scene = uniformScene(device(), 0, 200, 0);

    Compositing::RenderOptions options;
    options.depthOfFieldFilter = true;
    Render::RenderList list;
    prep.prepare(camera(), options, list, {});
    uint32_t flags = 1;
    prep.apply(scene, 0, 0, flags);

    const auto pixel = texturePixel(GL_TEXTURE_2D, device().textureHandle(prep.blurTexture()), 10, 10);
    EXPECT_EQ(0, pixel[0]);
    EXPECT_NEAR(200, pixel[1], 1);
    EXPECT_EQ(255, pixel[3]);
    // Left off by apply, so a full-screen draw that follows is neither depth tested nor blended
    // unless it asks to be.
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(PrepFilterTest, BlurredCopyAveragesFourDiagonalTapsOverThreePasses)
{
    // A red block, a green ramp across and a blue step between rows 32 and 33: the taps'
    // offsets and signs change the blurred edges.
    PrepFilter& prep = prepOf(renderer());
    ASSERT_NE(0, prep.blurProgram());
    Image scene{64, 64, std::vector<float>(64 * 64 * 4)};
    std::vector<uint8_t> bytes(scene.rgba.size());
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const size_t i = (static_cast<size_t>(y) * 64 + x) * 4;
            // Columns 20 to 26 are an odd number, so the right edge cuts through a 2 x 2 block:
            // half-size column 13 averages red column 26 and black column 27 to about 128.
            scene.rgba[i] = (x >= 20 && x < 27 && y >= 10 && y < 40) ? 255.0f : 0.0f;
            // At most 63 * 4 = 252, so the ramp fits a byte without wrapping.
            scene.rgba[i + 1] = static_cast<float>(x * 4);
            scene.rgba[i + 2] = y >= 33 ? 255.0f : 0.0f;
            scene.rgba[i + 3] = 255.0f;
            // All values are whole numbers from 0 to 255, so the cast is exact and the GPU and the
            // CPU start from the same picture.
            for (int c = 0; c < 4; ++c)
                bytes[i + c] = static_cast<uint8_t>(scene.rgba[i + c]);
        }
    const Render::TextureId source =
        device().createTexture(Render::kTexture2D, 64, 64, Render::PixelFormats::RGBA8, Render::TextureFlags::Linear);
    device().uploadTexture(source, 0, bytes.data(), 1);

    Compositing::RenderOptions options;
    options.bloomFilter = true;
    Render::RenderList list;
    prep.prepare(camera(), options, list, {});
    uint32_t flags = 1;
    prep.apply(source, 0, 0, flags);

    // Half size, then offsets of 0.5, 0.5 and 1.5 texels of each pass's source.
    const Image expected = blurPass(blurPass(blurPass(scene, 32, 32, 0.5f), 32, 32, 0.5f), 32, 32, 1.5f);
    const uint32_t blurred = device().textureHandle(prep.blurTexture());
    int mismatches = 0;
    // The last pass blends texels up to two away from each pixel, so from 2 to 29 none of its taps
    // leaves the 32 x 32 picture.
    for (int y = 2; y < 30; ++y)
        for (int x = 2; x < 30; ++x) {
            const auto pixel = texturePixel(GL_TEXTURE_2D, blurred, x, y);
            for (int c = 0; c < 3; ++c)
                if (std::abs(pixel[c] - expected.at(x, y, c)) > 3 && ++mismatches <= 5)
                    ADD_FAILURE() << "(" << x << ", " << y << ") channel " << c << ": " << int(pixel[c])
                                  << ", expected " << expected.at(x, y, c);
        }
    // Every mismatch is counted, but only the first five are printed, so a wrong offset does not
    // flood the log.
    EXPECT_EQ(0, mismatches);
    // The block's edge is spread, not kept hard.
    EXPECT_GT(expected.at(9, 12, 0), 30.0f);
    // Column 9 lies just left of the block, which begins at half-size column 10. It goes from 0
    // after the first pass to 64 after the second and about 112 after the third, well inside both
    // limits.
    EXPECT_LT(expected.at(9, 12, 0), 225.0f);
    device().destroyTexture(source);
}

// beginFrame marks the boundary: the first renderDepth after it draws the list, and a second one
// returns the same texture without drawing. The item's recorded calls are what tells the two
// apart.
TEST_F(PrepFilterTest, DepthPrePassRunsOncePerFrame)
{
    PrepFilter& prep = prepOf(renderer());
    rendertest::RecordingRenderable item(2);
    Render::RenderList list;
    list.items.push_back(Render::RenderItem{&item, 0, 1.0f, 0, 0});

    prep.beginFrame();
    const Render::TextureId first = prep.renderDepth(camera(), list);
    const Render::TextureId second = prep.renderDepth(camera(), list);
    EXPECT_EQ(first, second);
    ASSERT_EQ(1u, item.calls.size());
    EXPECT_EQ(2u, item.calls[0].pass);
    EXPECT_NE(0, first);
    EXPECT_EQ(first, prep.depthTexture());

    prep.beginFrame();
    prep.renderDepth(camera(), list);
    // Two calls in total, one for each frame: the new beginFrame made the pre-pass draw again.
    EXPECT_EQ(2u, item.calls.size());
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]) << "colour writes are on again afterwards";
}

TEST_F(PrepFilterTest, WithoutDepthTexturesDepthIsPackedIntoAColourTextureClearedToWhite)
{
    // Set before the filter is made, because the filter already reports packed depth straight
    // after construction.
    Render::IDevice::supportsDepthTextures = false;
    PrepFilter prep(device(), renderer());
    EXPECT_TRUE(prep.isDepthPacked());
    EXPECT_EQ(0, prep.sceneDepthTexture());
    // With an empty list nothing is drawn, so the pixel read below is the clear alone. White
    // stands for far: decoded as in the tests below it comes to slightly more than 1.
    Render::RenderList list;
    prep.beginFrame();
    const Render::TextureId depth = prep.renderDepth(camera(), list);
    ASSERT_NE(0, depth);
    EXPECT_EQ(Render::PixelFormats::RGBA8, device().textureFormat(depth));
    const auto pixel = texturePixel(GL_TEXTURE_2D, device().textureHandle(depth), 5, 5);
    EXPECT_EQ((std::array<uint8_t, 4>{255, 255, 255, 255}), pixel);
}

TEST_F(PrepFilterTest, PackedDepthPrePassDrawsTheDepthEncodingVariantOfEachProgram)
{
    // A red quad over the left half at clip z 0.3 (window depth 0.65): the packed target
    // holds 0.65 spread over four bytes there, and the white clear elsewhere.
    Render::IDevice::supportsDepthTextures = false;
    PrepFilter prep(device(), renderer());
    ASSERT_TRUE(prep.isDepthPacked());
    Render::RenderableMesh& mesh = quadMesh(-1, -1, 0, 1, 0.3f, Renderer::kPassMain | Renderer::kPassDepth);
    // Green and blue are zeroed to make the quad red, so the colour check at the end can tell it
    // from the blue background.
    mesh.parts[0].material.colour[1] = mesh.parts[0].material.colour[2] = 0.0f;
    Render::RenderList list;
    list.items.push_back(Render::RenderItem{&mesh, 0, 1.0f, 0, 0});
    // The item is pushed by hand, so the list's mask has to be told which passes the mesh takes
    // part in.
    list.passMask |= mesh.passMask;
    prep.beginFrame();
    const Render::TextureId depth = prep.renderDepth(camera(), list);
    ASSERT_NE(0, depth);

    const auto packed = texturePixel(GL_TEXTURE_2D, device().textureHandle(depth), 16, 32);
    // Each byte over 255 counts 255 times less than the one before; 65025 is 255 squared and
    // 16581375 is 255 cubed. For example 165, 191, 63, 191 gives 0.64706 + 0.00294 + 0.000004 and
    // so on, which is 0.65.
    const double decoded =
        packed[0] / 255.0 + packed[1] / (255.0 * 255.0) + packed[2] / (255.0 * 65025.0) + packed[3] / (255.0 * 16581375.0);
    // Clip z 0.3 becomes 0.5 * 0.3 + 0.5 = 0.65. The tolerance is below one step of the first
    // byte, about 0.0039, and 165 alone would be off by 0.0029, so the second byte has to be right
    // too.
    EXPECT_NEAR(0.65, decoded, 0.002) << int(packed[0]) << " " << int(packed[1]) << " " << int(packed[2]) << " "
                                      << int(packed[3]);
    EXPECT_EQ((std::array<uint8_t, 4>{255, 255, 255, 255}),
              texturePixel(GL_TEXTURE_2D, device().textureHandle(depth), 48, 32));
    // The main pass after it draws with the ordinary programs again.
    drawFrame(list, Compositing::RenderOptions(), {0.0f, 0.0f, 1.0f, 1.0f});
    // Plain red here shows that the encoding variant is no longer in use, as it would have written
    // packed depth bytes as the colour.
    const auto colour = pixelAt(16, 32);
    EXPECT_EQ(255, colour[0]);
    EXPECT_EQ(0, colour[1]);
    EXPECT_EQ(0, colour[2]);
}

// Packed depth is read back as exactly as the four bytes allow: a quad sloping from clip z 0.9
// to 0.999 over the left half decodes to its window depth at every pixel. A quad lying on the
// far plane (the right half) reads as far, as the clear does, and not as the nearest depth.
TEST_F(PrepFilterTest, PackedDepthKeepsItsPrecisionAndTheFarPlaneReadsAsFar)
{
    Render::IDevice::supportsDepthTextures = false;
    PrepFilter prep(device(), renderer());
    const float z0 = 0.9f, z1 = 0.999f;
    const uint32_t passes = Renderer::kPassMain | Renderer::kPassDepth;
    Render::RenderList list;
    // Two triangles covering the left half, with z depending on x alone: z0 along the left edge
    // and z1 along the middle, so any row may be read.
    addItem(list, triangleMesh({-1, -1, z0, 0, -1, z1, 0, 1, z1, -1, -1, z0, 0, 1, z1, -1, 1, z0}, passes));
    // Clip z 1.0 is window depth 1.0, equal to a depth buffer cleared to 1. Under GL's initial
    // GL_LESS these fragments would be rejected and only the white clear would be seen, hence the
    // depth function set below.
    addItem(list, quadMesh(0, -1, 1, 1, 1.0f, passes));
    // As the scene's materials draw by default.
    glDepthFunc(GL_LEQUAL);
    prep.beginFrame();
    const Render::TextureId depth = prep.renderDepth(camera(), list);
    ASSERT_NE(0, depth);
    for (int x = 0; x < kWidth; x += 3) {
        const auto packed = texturePixel(GL_TEXTURE_2D, device().textureHandle(depth), x, 20);
        const double decoded = packed[0] / 255.0 + packed[1] / (255.0 * 255.0) + packed[2] / (255.0 * 65025.0) +
                               packed[3] / (255.0 * 16581375.0);
        if (x < kWidth / 2) {
            // The slope's clip z at the centre of column x. Window depth is half of it plus a
            // half, so the left half runs from about 0.95 to 0.9995.
            const double clip = z0 + (z1 - z0) * (x + 0.5) / (kWidth / 2);
            // Two bytes resolve only about 1/65025, or 0.000015, so this tolerance can be met only
            // if the third byte is right as well.
            EXPECT_NEAR(0.5 * clip + 0.5, decoded, 1e-6) << x;
        } else {
            // At least 1 and not exactly 1, since four bytes of 255 decode to about 1.004. An
            // encoding that kept only fractional parts would turn 1.0 into 0, the nearest depth.
            EXPECT_GE(decoded, 1.0) << x;
        }
    }
}

TEST_F(PrepFilterTest, IntelDriversGetAColourAttachmentOnTheDepthPrePass)
{
    Render::RenderList list;
    for (const char* vendor : {"Mesa", "Intel Open Source Technology Center"}) {
        // The override is in place before the filter is made and its depth target built. The loop
        // makes a new filter for each vendor, so neither reuses the other's target.
        Render::OGL20::Device::setVendorOverride(vendor);
        PrepFilter prep(device(), renderer());
        prep.beginFrame();
        const Render::TextureId depth = prep.renderDepth(camera(), list);
        EXPECT_EQ(Render::PixelFormats::Depth24Stencil8, device().textureFormat(depth)) << vendor;
        const bool intel = std::string(vendor).find("Intel") == 0;
        // The colour attachment must be present for the Intel name and absent for the other; the
        // depth texture's format is the same for both.
        EXPECT_EQ(intel, device().renderTargetColorTexture(prep.depthTarget()) != 0) << vendor;
    }
}

TEST_F(PrepFilterTest, BlendStateMappingWarnsForModesSixAndSeven)
{
    PrepFilter& prep = prepOf(renderer());
    prep.setBlendState(BlendModes::Multiply);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(GL_DST_COLOR, glInteger(GL_BLEND_SRC_RGB));
    std::vector<std::string> lines;
    {
        testsupport::StdoutCapture capture;
        // The two calls together are expected to print a single line, and neither may change the
        // blend function: the source factor stays GL_DST_COLOR, as Multiply set it.
        prep.setBlendState(BlendModes::Reserved6);
        prep.setBlendState(static_cast<BlendModes::List>(9));
        lines = capture.lines();
    }
    EXPECT_EQ(GL_DST_COLOR, glInteger(GL_BLEND_SRC_RGB));
    // The whole line is compared, spelling included, so any change to the message or to the
    // function's signature in it has to be made here too.
    EXPECT_EQ(std::vector<std::string>{"(GridalSDK) Warning: void Render::OGL20::PrepFilter::setBlendState("
                                       "BlendModes::List) Unhandeled Blend Mode"},
              lines);
    prep.setBlendState(BlendModes::None);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(PrepFilterTest, BindTargetSetsViewportAndScissorToTheTargetOrTheSurface)
{
    PrepFilter& prep = prepOf(renderer());
    Compositing::RenderOptions options;
    options.fog = true;
    Render::RenderList list;
    // Width and height differ, so a swapped pair would show in the viewport.
    renderer().setSurfaceSize(48, 40);
    prep.prepare(camera(), options, list, {});
    prep.bindTarget(prep.renderTarget());
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(48, viewport[2]);
    EXPECT_EQ(40, viewport[3]);
    device().setFlags(1); // double resolution doubles the surface
    // Target 0 is the surface itself, which now measures 96 x 80 in place of 48 x 40. The
    // viewport's width and the scissor's height are checked, at indices 2 and 3 of their x, y,
    // width, height.
    prep.bindTarget(0);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(96, viewport[2]);
    GLint scissor[4] = {};
    glGetIntegerv(GL_SCISSOR_BOX, scissor);
    EXPECT_EQ(80, scissor[3]);
    device().setFlags(0);
}

} // namespace
