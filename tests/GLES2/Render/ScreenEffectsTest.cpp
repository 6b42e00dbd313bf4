// Bloom, blur, selection halo, god rays, clouds and fog on Mesa, through the renderer's chain:
// what each adds to the picture, when it is off, and the frames that must not go wrong.
#include "PixelChecks.h"
#include "RendererFixture.h"

#include "Render/OpenGL2.0/FullscreenFilters/BlurFilters.h"
#include "Render/OpenGL2.0/FullscreenFilters/CloudFilter.h"
#include "Render/OpenGL2.0/FullscreenFilters/PrepFilter.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "Threading/Clock.h"

#include <GLES2/gl2.h>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

using Render::OGL20::Renderer;
using rendertest::RendererFixture;
using rendertest::expectRgb;
using rendertest::maxDifference;

namespace {

const std::array<float, 4> kBlack = {0.0f, 0.0f, 0.0f, 1.0f};
const std::array<float, 4> kGrey = {0.4f, 0.4f, 0.4f, 1.0f};
constexpr uint32_t kMainAndDepth = Renderer::kPassMain | Renderer::kPassDepth;

int64_t g_now = 0;
int64_t fakeNow() { return g_now; }

void setColour(Render::RenderableMesh& mesh, float r, float g, float b)
{
    float* colour = mesh.parts[0].material.colour;
    colour[0] = r;
    colour[1] = g;
    colour[2] = b;
    colour[3] = 1.0f;
}

int litPixels(const std::vector<uint8_t>& pixels)
{
    int count = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        count += pixels[i] > 2 ? 1 : 0;
    return count;
}

class ScreenEffects : public RendererFixture {
protected:
    void TearDown() override
    {
        Threading::setTimeSource(nullptr);
        RendererFixture::TearDown();
    }

    template <typename Filter>
    Filter& filter(int slot)
    {
        return dynamic_cast<Filter&>(*renderer().filters()[static_cast<size_t>(slot)]);
    }
    Render::OGL20::CloudFilter& clouds() { return filter<Render::OGL20::CloudFilter>(Renderer::kCloudFilterIndex); }

    // A square of one colour in the middle of the screen, in the main and depth passes.
    Render::RenderList square(float r, float g, float b, float half = 0.25f, uint32_t mask = kMainAndDepth)
    {
        Render::RenderableMesh& quad = quadMesh(-half, -half, half, half, 0.0f, mask);
        setColour(quad, r, g, b);
        Render::RenderList list;
        addItem(list, quad);
        return list;
    }

    std::vector<uint8_t> frame(Render::RenderList& list, const Compositing::RenderOptions& options,
                               const std::array<float, 4>& clear = kBlack, const Platform::Camera& cam = camera())
    {
        drawFrame(list, options, clear, cam);
        return testsupport::GlFixture::readPixels();
    }

    // Every texel of a texture, read through a framebuffer of our own.
    std::vector<uint8_t> texels(Render::TextureId texture)
    {
        const int width = device().textureWidth(texture);
        const int height = device().textureHeight(texture);
        std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
        GLint previous = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, device().textureHandle(texture),
                               0);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
        glDeleteFramebuffers(1, &framebuffer);
        device().invalidateStateCache();
        return out;
    }

    // Standing `height` units above the ground, looking along x to the horizon, 60 degrees, far
    // 100 km.
    static Platform::Camera groundCamera(double height = 100.0)
    {
        Platform::Camera cam = camera();
        cam.eye = Platform::Vector3{0.0, 0.0, height};
        cam.target = Platform::Vector3{1000.0, 0.0, height};
        cam.up = Platform::Vector3{0.0, 0.0, 1.0};
        cam.nearPlane = 1.0;
        cam.farPlane = 100000.0;
        Platform::Matrix4::lookAt(cam.viewMatrix, cam.eye, cam.target, cam.up);
        const double f = 1.0 / std::tan(M_PI / 6.0);
        Platform::Matrix4& p = cam.projectionMatrix;
        p = Platform::Matrix4{};
        p.at(0, 0) = f;
        p.at(1, 1) = f;
        p.at(2, 2) = (cam.farPlane + cam.nearPlane) / (cam.nearPlane - cam.farPlane);
        p.at(2, 3) = 2.0 * cam.farPlane * cam.nearPlane / (cam.nearPlane - cam.farPlane);
        p.at(3, 2) = -1.0;
        return cam;
    }
};

// ------------------------------------------------------------------------------------------- bloom

TEST_F(ScreenEffects, BloomGlowsAroundBrightPartsOnlyWithSevenPassesWhateverTheCount)
{
    Compositing::RenderOptions options;
    Render::RenderList bright = square(1, 1, 1);
    const std::vector<uint8_t> plain = frame(bright, options);
    const int plainLit = litPixels(plain);
    EXPECT_EQ(0, pixelAt(20, 32)[0]) << "outside the square without bloom";

    options.bloomFilter = true;
    options.bloomStrength = 8.0f;
    const std::vector<uint8_t> glow = frame(bright, options);
    EXPECT_STREQ("BloomFilter", renderer().filters()[Renderer::kBloomFilterIndex]->name());
    EXPECT_TRUE(renderer().filters()[Renderer::kBloomFilterIndex]->isEnabled());
    EXPECT_GT(pixelAt(23, 32)[0], 5) << "a glow just outside the left edge";
    EXPECT_GT(pixelAt(22, 32)[0], 1);
    EXPECT_GT(litPixels(glow), plainLit + 60);
    expectRgb(pixelAt(32, 32), {255, 255, 255}, 0, "the square itself");

    options.bloomPassCount = 1;
    EXPECT_EQ(0, maxDifference(glow, frame(bright, options))) << "the count does not change the bloom";
    options.bloomPassCount = 31;
    EXPECT_EQ(0, maxDifference(glow, frame(bright, options)));

    // A dark square (luminance under 0.75) has no glow and is left as it is.
    Render::RenderList dark = square(0.3f, 0.3f, 0.3f);
    options.bloomFilter = false;
    const std::vector<uint8_t> darkPlain = frame(dark, options);
    options.bloomFilter = true;
    EXPECT_EQ(0, maxDifference(darkPlain, frame(dark, options)));
}

TEST_F(ScreenEffects, BloomAddsOntoADestinationThatHoldsTheSceneAlready)
{
    // Fog with no density copies the scene first (clearing walk bit 0): the bloom then adds its
    // glow onto that copy, and the picture is the one bloom gives alone.
    Compositing::RenderOptions options;
    options.bloomFilter = true;
    options.bloomStrength = 8.0f;
    Render::RenderList bright = square(1, 1, 1);
    const std::vector<uint8_t> alone = frame(bright, options);
    options.fog = true;
    options.fogDensity = 0.0f;
    const std::vector<uint8_t> added = frame(bright, options);
    EXPECT_LE(maxDifference(alone, added), 1);
    EXPECT_GT(pixelAt(23, 32)[0], 5);
}

// -------------------------------------------------------------------------------------------- blur

TEST_F(ScreenEffects, BlurIsOnWhileTheFadeIsAboveZeroAndMixesTheSceneByIt)
{
    auto& blur = filter<Render::OGL20::BlurFilter>(Renderer::kBlurFilterIndex);
    Render::RenderList list = square(1, 1, 1, 0.125f);
    Compositing::RenderOptions options;
    struct Case {
        bool wanted;
        float fade;
        bool enabled;
    };
    // The switch is only where the fade is heading: the fade alone decides.
    for (const Case& c : {Case{true, 0.0f, false}, Case{false, 0.0f, false}, Case{false, 1e-6f, true},
                          Case{false, 0.5f, true}, Case{true, 1.0f, true}}) {
        options.blurFilter = c.wanted;
        options.blurAmount = c.fade;
        frame(list, options);
        EXPECT_EQ(c.enabled, blur.isEnabled()) << "fade " << c.fade;
    }

    options.blurAmount = 0.0f;
    const std::vector<uint8_t> scene = frame(list, options);
    options.blurAmount = 1.0f;
    frame(list, options);
    const std::array<uint8_t, 4> blurred = pixelAt(32, 32);
    EXPECT_LT(blurred[0], 250) << "the square's middle is blurred";
    EXPECT_GT(pixelAt(26, 32)[0], 5) << "the blur spreads out of the square";
    options.blurAmount = 0.5f;
    frame(list, options);
    const int half = (blurred[0] + 255) / 2;
    expectRgb(pixelAt(32, 32), {half, half, half}, 2, "half-way between scene and blur");
    options.blurAmount = 0.0f;
    EXPECT_EQ(0, maxDifference(scene, frame(list, options))) << "off again at 0";
}

TEST_F(ScreenEffects, BlurComposesTheTextureThePassesLeftTheResultIn)
{
    // Even counts leave the result in the second work texture; composing the first would show
    // nothing (0 passes) or an earlier, narrower stage.
    Render::RenderList list = square(1, 1, 1, 0.1f);
    Compositing::RenderOptions options;
    options.blurAmount = 1.0f;
    int previous = 0;
    for (int passes : {0, 2, 4}) {
        options.blurPassCount = passes;
        const std::vector<uint8_t> pixels = frame(list, options);
        int lit = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            lit += pixels[i] > 0 ? 1 : 0;
        EXPECT_GT(pixelAt(32, 32)[0], 0) << passes << " passes: the bright spot is there";
        EXPECT_GT(lit, previous) << passes << " passes spread wider than fewer";
        previous = lit;
    }
}

// ---------------------------------------------------------------------------------- selection blur

TEST_F(ScreenEffects, SelectionBlurAddsHalfTheSelectionBlurPassOverTheScene)
{
    // The halo is the object as drawn in the selection-blur pass only (not in the main pass),
    // softened and added at half strength over the grey scene.
    Render::RenderList list = square(1, 1, 1, 0.25f, Renderer::kPassSelectionBlur);
    Compositing::RenderOptions options;
    frame(list, options, kGrey);
    expectRgb(pixelAt(32, 32), {102, 102, 102}, 0, "not in the main pass");

    options.selectionBlur = true;
    // Without another effect the scene goes straight to the screen: the halo is blended on.
    const std::vector<uint8_t> added = frame(list, options, kGrey);
    EXPECT_TRUE(renderer().filters()[Renderer::kBlurSelectionIndex]->isEnabled());
    expectRgb(pixelAt(32, 32), {102 + 128, 102 + 128, 102 + 128}, 2, "half the object over the scene");
    expectRgb(pixelAt(4, 4), {102, 102, 102}, 0, "nothing away from it");

    // With the scene in the prep filter's target (fog on, no density) the halo program adds the
    // scene itself: the same picture.
    options.fog = true;
    EXPECT_LE(maxDifference(added, frame(list, options, kGrey)), 1);

    // A renderable outside the selection-blur pass has no halo.
    Render::RenderList plain = square(0, 0, 0);
    frame(plain, options, kGrey);
    expectRgb(pixelAt(32, 32), {0, 0, 0}, 0, "the black object alone");
}

// ---------------------------------------------------------------------------------------- god rays

TEST_F(ScreenEffects, GodRaysComeOnlyFromTheBackground)
{
    // A dark occluder over the screen but for a gap: the bright sky in the gap throws rays over
    // the occluder; a closed scene throws none.
    Render::RenderableMesh& left = quadMesh(-1.0f, -1.0f, -0.1f, 1.0f, 0.0f, kMainAndDepth);
    Render::RenderableMesh& right = quadMesh(0.1f, -1.0f, 1.0f, 1.0f, 0.0f, kMainAndDepth);
    setColour(left, 0, 0, 0);
    setColour(right, 0, 0, 0);
    Render::RenderList gap;
    addItem(gap, left);
    addItem(gap, right);
    const std::array<float, 4> sky = {1.0f, 1.0f, 1.0f, 1.0f};

    Compositing::RenderOptions options;
    const std::vector<uint8_t> plain = frame(gap, options, sky);
    EXPECT_EQ(0, pixelAt(26, 32)[0]);
    options.godrayFilter = true;
    frame(gap, options, sky);
    EXPECT_TRUE(renderer().filters()[Renderer::kGodRayFilterIndex]->isEnabled());
    EXPECT_GT(pixelAt(26, 32)[0], 5) << "rays over the occluder next to the gap";

    Render::RenderList closed = square(0, 0, 0, 1.0f);
    options.godrayFilter = false;
    const std::vector<uint8_t> closedPlain = frame(closed, options, sky);
    options.godrayFilter = true;
    EXPECT_EQ(0, maxDifference(closedPlain, frame(closed, options, sky))) << "no background, no rays";
}

// A far wall is no background: its depth, a hair short of the far end, is read as exactly as it
// was written, with depth textures or packed depth.
TEST_F(ScreenEffects, GodRaysDoNotComeFromAFarWall)
{
    const std::array<float, 4> sky = {1.0f, 1.0f, 1.0f, 1.0f};
    for (bool packed : {false, true}) {
        if (packed) {
            Render::IDevice::supportsDepthTextures = false;
            remakeRenderer();
        }
        for (float z : {0.0f, 0.999f, 0.9998f, 0.99998f, 0.999995f}) {
            Render::RenderableMesh& wall = quadMesh(-1.0f, -1.0f, 1.0f, 1.0f, z, kMainAndDepth);
            setColour(wall, 0.5f, 0.5f, 0.5f);
            Render::RenderList list;
            addItem(list, wall);
            Compositing::RenderOptions options;
            const std::vector<uint8_t> plain = frame(list, options, sky);
            options.godrayFilter = true;
            EXPECT_EQ(0, maxDifference(plain, frame(list, options, sky))) << "packed " << packed << ", clip z " << z;
        }
    }
}

TEST_F(ScreenEffects, GodRaysStayOffWhereTheirOffsetOrStrengthIsNotFinite)
{
    Render::RenderableMesh& left = quadMesh(-1.0f, -1.0f, -0.1f, 1.0f, 0.0f, kMainAndDepth);
    setColour(left, 0, 0, 0);
    Render::RenderList list;
    addItem(list, left);
    const std::array<float, 4> sky = {1.0f, 1.0f, 1.0f, 1.0f};
    Compositing::RenderOptions options;
    const std::vector<uint8_t> plain = frame(list, options, sky);

    struct Case {
        Foundation::Vector4<float> sun;
        float strength;
        const char* what;
    };
    const Case cases[] = {
        {{1.0f, 0.0f, 0.0f, 0.0f}, 0.75f, "sun at right angles to the view"},
        {{0.0f, 0.0f, 1.0f, 0.0f}, 0.0f, "strength 0"},
        {{0.0f, 0.0f, 1.0f, 0.0f}, NAN, "strength not a number"},
    };
    options.godrayFilter = true;
    for (const Case& c : cases) {
        options.shadowMappingDirection = c.sun;
        options.godrayStrength = c.strength;
        EXPECT_EQ(0, maxDifference(plain, frame(list, options, sky))) << c.what;
        EXPECT_FALSE(renderer().filters()[Renderer::kGodRayFilterIndex]->isEnabled()) << c.what;
    }
}

// ------------------------------------------------------------------------------------------ clouds

TEST_F(ScreenEffects, CloudTargetFollowsTheQuality)
{
    struct Case {
        int32_t width, height, quality, cloudWidth, cloudHeight;
    };
    const Case cases[] = {
        {1024, 768, 0, 128, 64},   {1024, 768, 3, 1024, 768}, {1000, 700, 3, 960, 640},
        {1024, 768, 4, 64, 64},    {1024, 768, 40, 64, 64},   {1024, 768, -2, 64, 64},
        {1024, 768, INT_MIN, 64, 64}, {1024, 768, INT_MAX, 64, 64}, {100, 100, 2, 64, 64},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.cloudWidth, Render::OGL20::CloudFilter::cloudTargetSide(c.width, c.quality)) << c.quality;
        EXPECT_EQ(c.cloudHeight, Render::OGL20::CloudFilter::cloudTargetSide(c.height, c.quality)) << c.quality;
    }

    // Nothing is made while both effects are off.
    Render::RenderList list = square(1, 1, 1);
    Compositing::RenderOptions options;
    frame(list, options);
    EXPECT_FALSE(clouds().isEnabled());
    EXPECT_FALSE(clouds().initialised());

    renderer().setSurfaceSize(1024, 768);
    options.volumetricClouds = true;
    frame(list, options);
    EXPECT_TRUE(clouds().initialised());
    EXPECT_EQ(128, device().textureWidth(clouds().nearTexture()));
    EXPECT_EQ(64, device().textureHeight(clouds().nearTexture()));
    EXPECT_EQ(64, device().textureWidth(clouds().farTexture()));
    EXPECT_EQ(32, device().textureHeight(clouds().farTexture()));
    renderer().setSurfaceSize(kWidth, kHeight);
}

TEST_F(ScreenEffects, CloudShapeIsTheSameOnEveryRun)
{
    Render::RenderList list = square(1, 1, 1);
    Compositing::RenderOptions options;
    options.volumetricClouds = true;
    frame(list, options);
    ASSERT_NE(0, clouds().shapeTexture());
    const std::vector<uint8_t> first = texels(clouds().shapeTexture());
    ASSERT_EQ(256u * 256u * 4u, first.size());
    const Render::TextureId again = clouds().precomputeCloudShapeTexture();
    EXPECT_EQ(first, texels(again));
    device().destroyTexture(again);
    // Noise, not a flat fill: every channel varies.
    for (int c = 0; c < 4; ++c) {
        int low = 255, high = 0;
        for (size_t i = static_cast<size_t>(c); i < first.size(); i += 4) {
            low = std::min(low, int(first[i]));
            high = std::max(high, int(first[i]));
        }
        EXPECT_GT(high - low, 40) << "channel " << c;
    }
}

TEST_F(ScreenEffects, CloudsMarchFarSlicesByQualityAndStandStillWithoutAnimation)
{
    // Clouds around the eye's height: every slice the ray reaches is cloudy.
    Threading::setTimeSource(&fakeNow);
    g_now = 1000000;
    Render::RenderList list;
    Compositing::RenderOptions options;
    options.volumetricClouds = true;
    options.cloudAltitude = 100.0f;
    options.cloudDensity = 2.0f;
    options.cloudAnimation = false;
    const Platform::Camera cam = groundCamera();

    options.cloudQuality = -2;
    frame(list, options, kBlack, cam);
    EXPECT_EQ(0, litPixels(texels(clouds().farTexture()))) << "no far slice below quality -1";
    EXPECT_GT(litPixels(texels(clouds().nearTexture())), 0) << "the near slice is drawn";

    options.cloudQuality = 0;
    const std::vector<uint8_t> still = frame(list, options, kBlack, cam);
    EXPECT_GT(litPixels(texels(clouds().farTexture())), 0) << "far slices at quality 0";
    EXPECT_GT(litPixels(still), kWidth * kHeight / 2) << "the clouds are on the screen";
    g_now += 123456;
    EXPECT_EQ(0, maxDifference(still, frame(list, options, kBlack, cam))) << "no animation: they stand still";
    EXPECT_NEAR(12.3456, clouds().animationTime(), 1e-9);
}

TEST_F(ScreenEffects, CloudsAndFogClearWalkBitZeroOnlyWhereTheyCopyTheScene)
{
    // Called directly with a destination that holds nothing yet (bit 0) and with one that holds
    // the scene (bit clear).
    Render::RenderList list = square(1, 1, 1);
    Compositing::RenderOptions options;
    options.volumetricClouds = true;
    options.fog = true;
    options.fogDensity = 0.5f;
    frame(list, options);
    auto& filter = clouds();
    const Render::TextureId scene = device().renderTargetColorTexture(
        renderer().filters()[Renderer::kPrepFilterIndex]->renderTarget());
    struct Case {
        bool clouds, fog;
        uint32_t flags, after;
    };
    for (const Case& c : {Case{true, true, 1, 0}, Case{true, false, 1, 0}, Case{false, true, 1, 0},
                          Case{true, true, 0, 0}, Case{false, true, 0, 0}, Case{false, true, 3, 2}}) {
        options.volumetricClouds = c.clouds;
        options.fog = c.fog;
        frame(list, options);
        uint32_t flags = c.flags;
        filter.apply(scene, 0, 0, flags);
        EXPECT_EQ(c.after, flags) << c.clouds << c.fog << c.flags;
    }
}

TEST_F(ScreenEffects, FogWithoutDensityLeavesTheSceneAndThickensTowardTheHorizon)
{
    Render::RenderList list;
    Compositing::RenderOptions options;
    const std::vector<uint8_t> scene = frame(list, options, kGrey, groundCamera());
    options.fog = true;
    options.fogColor = {0.0f, 0.0f, 1.0f, 1.0f};
    options.fogHeightScale = 0.1f; // a ceiling 500 units up
    // Density 0 (the default) or below: a pixel whose ray crosses no fog must not turn into NaN.
    // From 1000 up, above the ceiling, the upper half of the view crosses no fog at all.
    for (double height : {100.0, 1000.0}) {
        for (float density : {0.0f, -1.0f}) {
            options.fogDensity = density;
            EXPECT_EQ(0, maxDifference(scene, frame(list, options, kGrey, groundCamera(height))))
                << density << " at " << height;
            EXPECT_TRUE(clouds().isEnabled());
        }
    }

    // The eye stands in the fog layer: toward the horizon a ray runs through fog to the far
    // plane, upward it leaves the layer at its ceiling.
    options.fogDensity = 1.0f;
    frame(list, options, kGrey, groundCamera());
    const std::array<uint8_t, 4> horizon = pixelAt(5, 32);
    const std::array<uint8_t, 4> up = pixelAt(5, 63);
    expectRgb(horizon, {102, 102, 255}, 2, "thick fog at the horizon");
    EXPECT_LT(up[2], horizon[2] - 60) << "less fog looking up";
    EXPECT_GT(up[2], 102 + 10) << "some fog looking up";
}

// Where nothing was drawn the depth is the far end, packed or not: fog runs to the far plane
// in both (with packed depth it once ran past it and none was drawn).
TEST_F(ScreenEffects, FogIsTheSameWithPackedDepth)
{
    Render::RenderList list;
    Compositing::RenderOptions options;
    options.fog = true;
    options.fogColor = {0.0f, 0.0f, 1.0f, 1.0f};
    options.fogHeightScale = 0.1f;
    options.fogDensity = 1.0f;
    const std::vector<uint8_t> withDepthTextures = frame(list, options, kGrey, groundCamera());
    Render::IDevice::supportsDepthTextures = false;
    remakeRenderer();
    EXPECT_LE(maxDifference(withDepthTextures, frame(list, options, kGrey, groundCamera())), 1);
    expectRgb(pixelAt(5, 32), {102, 102, 255}, 2, "thick fog at the horizon");
}

} // namespace
