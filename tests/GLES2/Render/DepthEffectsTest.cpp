// Sun shadows, ambient occlusion, depth of field and edge detection on Mesa, through the
// renderer's chain: a grey box on a grey plane seen from above at a slant, the sun from +x.
#include "PixelChecks.h"
#include "RendererFixture.h"
#include "support/LookAtCamera.h"

#include "Render/OpenGL2.0/FullscreenFilters/DepthEffectFilters.h"
#include "Render/OpenGL2.0/FullscreenFilters/ShadowFilter.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"

#include <GLES2/gl2.h>
#include <cmath>
#include <cstdlib>
#include <vector>

using Render::OGL20::Renderer;
using Render::OGL20::ShadowFilter;
using rendertest::RendererFixture;
using rendertest::expectRgb;
using rendertest::maxDifference;
using rendertest::toByte;

namespace {

constexpr uint32_t kScenePasses = Renderer::kPassMain | Renderer::kPassDepth | Renderer::kPassShadow;
const std::array<float, 4> kSky = {0.4f, 0.4f, 0.4f, 1.0f};
const double kPlaneGrey = 0.5;

struct Pixel {
    int x;
    int y;
};

class DepthEffects : public RendererFixture {
protected:
    // From (0, -30, 25) at the origin, 60 degrees, near 1, far 500.
    static Platform::Camera sceneCamera()
    {
        Platform::Camera cam = camera();
        testsupport::lookAtCamera(cam, Platform::Vector3{0.0, -30.0, 25.0}, Platform::Vector3{0.0, 0.0, 0.0},
                                  Platform::Vector3{0.0, 0.0, 1.0}, kWidth, 1.0, 500.0);
        return cam;
    }

    // Where a world point lands on the 64 x 64 window.
    static Pixel pixelOf(double x, double y, double z)
    {
        const Platform::Camera cam = sceneCamera();
        Platform::Matrix4 viewProjection;
        Platform::Matrix4::multiply(viewProjection, cam.projectionMatrix, cam.viewMatrix);
        const double world[4] = {x, y, z, 1.0};
        double clip[4];
        Platform::Matrix4::transform(clip, viewProjection, world);
        return Pixel{static_cast<int>((clip[0] / clip[3] * 0.5 + 0.5) * kWidth),
                     static_cast<int>((clip[1] / clip[3] * 0.5 + 0.5) * kHeight)};
    }
    static int grey(Pixel p) { return pixelAt(p.x, p.y)[0]; }

    void addMesh(Render::RenderList& list, const std::vector<float>& xyz, float grey)
    {
        Render::RenderableMesh& mesh = triangleMesh(xyz, kScenePasses);
        float* colour = mesh.parts[0].material.colour;
        colour[0] = colour[1] = colour[2] = grey;
        colour[3] = 1.0f;
        addItem(list, mesh);
    }

    // The plane z = 0 over +-100 and, unless asked not to, a 6 x 6 x 6 box on it at the origin.
    Render::RenderList scene(bool box = true)
    {
        Render::RenderList list;
        const float h = 60.0f;
        addMesh(list, {-h, -h, 0, h, -h, 0, h, h, 0, -h, -h, 0, h, h, 0, -h, h, 0}, static_cast<float>(kPlaneGrey));
        if (box) {
            const float a = 3.0f;
            const float t = 6.0f;
            addMesh(list,
                    {-a, -a, t, a, -a, t, a, a, t, -a, -a, t, a, a, t, -a, a, t,   // top
                     -a, -a, 0, a, -a, 0, a, -a, t, -a, -a, 0, a, -a, t, -a, -a, t, // front
                     -a, a, 0, a, a, 0, a, a, t, -a, a, 0, a, a, t, -a, a, t,       // back
                     -a, -a, 0, -a, a, 0, -a, a, t, -a, -a, 0, -a, a, t, -a, -a, t, // left
                     a, -a, 0, a, a, 0, a, a, t, a, -a, 0, a, a, t, a, -a, t},      // right
                    static_cast<float>(kPlaneGrey));
        }
        return list;
    }

    std::vector<uint8_t> frame(Render::RenderList& list, const Compositing::RenderOptions& options)
    {
        drawFrame(list, options, kSky, sceneCamera());
        return testsupport::GlFixture::readPixels();
    }

    ShadowFilter& shadows() { return dynamic_cast<ShadowFilter&>(*renderer().filters()[Renderer::kShadowFilterIndex]); }

    static Compositing::RenderOptions sunFromPlusX(double z = 1.0)
    {
        Compositing::RenderOptions options;
        options.shadowMapping = true;
        const double length = std::sqrt(1.0 + z * z);
        options.shadowMappingDirection = Foundation::Vector4<float>{static_cast<float>(1.0 / length), 0.0f,
                                                                    static_cast<float>(z / length), 0.0f};
        return options;
    }

    // Plane pixels: in the box's shadow (the sun from +x at 45 degrees throws it to -x), lit
    // beside it, and on the night side of the origin away from the shadow.
    const Pixel shadowed = pixelOf(-7.0, 0.0, 0.0);
    const Pixel lit = pixelOf(7.0, 0.0, 0.0);
    const Pixel night = pixelOf(-7.0, -12.0, 0.0);
    const Pixel sky = Pixel{32, 62};
    const Pixel openPlane = pixelOf(0.0, -10.0, 0.0);
};

// The lit colour for a light value: sqrt(c^2 (light + ambient)).
int litByte(double light, double ambient = 0.5) { return toByte(kPlaneGrey * std::sqrt(light + ambient)); }

// ------------------------------------------------------------------------------------------ shadow

TEST_F(DepthEffects, EachProgramLightsAndShadowsThePlaneByItsFormula)
{
    Render::RenderList list = scene();
    const double lDotN = std::sqrt(0.5);
    const double light = (lDotN + 1.0) * 0.5;
    struct Case {
        const char* mode;
        bool shadows;
        bool deferred;
        int lit;
        int shadowed;
        int sky;
    };
    const Case cases[] = {
        // Lit: full light; shadowed: r = 1 so the shadow takes all the light, ambient only.
        {"lit shadow", true, true, litByte(light), litByte(0.0), toByte(0.4 * std::sqrt(1.5))},
        // The scene times the shadow value: 1 in the light, the ambient 0.5 in the shadow.
        {"shadow only", true, false, toByte(kPlaneGrey), toByte(kPlaneGrey * 0.5), toByte(0.4)},
        // No shadows: the lighting term alone, sqrt(light) plus ambient.
        {"lighting", false, true, toByte(kPlaneGrey * std::sqrt(std::sqrt(light) + 0.5)),
         toByte(kPlaneGrey * std::sqrt(std::sqrt(light) + 0.5)), toByte(0.4 * std::sqrt(1.5))},
    };
    for (const Case& c : cases) {
        Compositing::RenderOptions options = sunFromPlusX();
        options.shadowMappingShadows = c.shadows;
        options.shadowMappingDeferredLight = c.deferred;
        frame(list, options);
        EXPECT_TRUE(shadows().isEnabled());
        expectRgb(pixelAt(lit.x, lit.y), {c.lit, c.lit, c.lit}, 3, std::string(c.mode) + ", lit");
        expectRgb(pixelAt(shadowed.x, shadowed.y), {c.shadowed, c.shadowed, c.shadowed}, 3,
                  std::string(c.mode) + ", shadowed");
        expectRgb(pixelAt(sky.x, sky.y), {c.sky, c.sky, c.sky}, 2, std::string(c.mode) + ", background");
    }
}

TEST_F(DepthEffects, NothingIsShadowedBeyondTheLastCascadeOrWhenEveryCascadeIsTooSmall)
{
    Render::RenderList list = scene();
    const int litPlane = litByte((std::sqrt(0.5) + 1.0) * 0.5);
    // The shadowed pixel is about 40 units from the eye.
    Compositing::RenderOptions options = sunFromPlusX();
    options.shadowMappingSize = 10.0f;
    options.shadowMappingCascadeScale = Foundation::Vector4<float>{1.0f, 1.5f, 2.0f, 3.0f};
    frame(list, options);
    EXPECT_NEAR(litPlane, grey(shadowed), 3) << "beyond 30 units";

    // A size of 0.1 leaves the cascades 0.1 .. 3 units long: the first two end before they
    // start and are skipped; nothing is NaN, nothing shadowed.
    for (float size : {0.1f, 0.0f, -5.0f}) {
        options.shadowMappingSize = size;
        options.shadowMappingCascadeScale = Foundation::Vector4<float>{1.0f, 4.0f, 15.0f, 30.0f};
        frame(list, options);
        EXPECT_EQ(0.0f, shadows().cascadeDistance(0)) << size;
        EXPECT_EQ(0.0f, shadows().cascadeDistance(1)) << size;
        EXPECT_NEAR(litPlane, grey(shadowed), 3) << size;
        EXPECT_NEAR(litPlane, grey(lit), 3) << size;
    }
}

TEST_F(DepthEffects, AnOpenPlaneIsNotSpeckledWithSelfShadow)
{
    // Depth read back at low precision misplaces the plane by units against its own shadow
    // map: speckles of shadow all over it.
    Render::RenderList list = scene(false);
    for (double x : {0.0, 0.2, 0.5, 1.0}) {
        const std::vector<uint8_t> pixels = frame(list, sunFromPlusX(1.0 / std::max(x, 1e-9)));
        const int expected = litByte((1.0 / std::sqrt(1.0 + x * x) + 1.0) * 0.5);
        int speckles = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            speckles += pixels[i] < expected - 10 && pixels[i] != toByte(0.4 * std::sqrt(1.5)) ? 1 : 0;
        EXPECT_EQ(0, speckles) << "sun at x " << x;
    }
}

TEST_F(DepthEffects, TheDefaultSunStraightUpGivesAFiniteLightView)
{
    const Platform::Camera cam = sceneCamera();
    for (const auto& direction : {std::array<double, 3>{0, 0, 1}, std::array<double, 3>{0, 0, -2},
                                  std::array<double, 3>{0, 0, 0}, std::array<double, 3>{1, 0, 1}}) {
        Platform::Matrix4 view;
        for (double& m : view.m)
            m = NAN;
        double width = 0.0;
        double height = 0.0;
        ShadowFilter::fitLightView(direction.data(), cam.projectionMatrix, cam.viewMatrix, 1.0, 50.0, view, width,
                                   height);
        for (double m : view.m)
            ASSERT_TRUE(std::isfinite(m)) << direction[0] << " " << direction[2];
        EXPECT_NE(0.0, Platform::Matrix4::determinant(view));
        EXPECT_GT(width, 1.0);
        EXPECT_GT(height, 1.0);
    }

    // Through a frame: the sun straight above throws no shadow beside the box, the projections
    // are finite and the plane is lit at l.n = 1.
    Render::RenderList list = scene();
    Compositing::RenderOptions options;
    options.shadowMapping = true;
    frame(list, options);
    for (int i = 0; i < ShadowFilter::kCascades; ++i) {
        for (int k = 0; k < 16; ++k)
            EXPECT_TRUE(std::isfinite(shadows().shadowProjection(i)[k]));
    }
    EXPECT_NEAR(litByte(1.0), grey(shadowed), 3);
    EXPECT_NEAR(litByte(1.0), grey(lit), 3);
}

TEST_F(DepthEffects, SurfacesFacingAwayFromTheSunSkipTheShadowTest)
{
    // The sun below the horizon: the plane faces away (l.n = -0.71, light 0.15).
    Render::RenderList list = scene();
    Compositing::RenderOptions options = sunFromPlusX(-1.0);
    frame(list, options);
    const double light = (1.0 - std::sqrt(0.5)) * 0.5;
    EXPECT_NEAR(litByte(light), grey(lit), 3);
    EXPECT_NEAR(litByte(light), grey(shadowed), 3);
    // Shadow only: r = 0 makes the shadow value 1, whatever the lookup; no division by zero.
    options.shadowMappingDeferredLight = false;
    frame(list, options);
    EXPECT_NEAR(toByte(kPlaneGrey), grey(lit), 2);
    EXPECT_NEAR(toByte(kPlaneGrey), grey(shadowed), 2);
}

TEST_F(DepthEffects, EarthShadowFactorDarkensTheNightSideOnlyWhenOne)
{
    Render::RenderList list = scene(false);
    const double light = (std::sqrt(0.5) + 1.0) * 0.5;
    Compositing::RenderOptions options = sunFromPlusX();
    options.earthShadowFactor = 0.0f;
    frame(list, options);
    EXPECT_NEAR(litByte(light), grey(night), 3) << "factor 0: no night side";
    options.earthShadowFactor = 1.0f;
    frame(list, options);
    EXPECT_NEAR(litByte(0.0), grey(night), 3) << "factor 1: the night side has the ambient light only";
    // On the day side the light falls off with the angle to the sun from the centre.
    const double day = light * std::sqrt(0.5);
    EXPECT_NEAR(litByte(day), grey(lit), 4);
}

TEST_F(DepthEffects, CascadesAreFullSizeOnlyWhileShadowsAreDrawn)
{
    Render::RenderList list = scene();
    Compositing::RenderOptions options = sunFromPlusX();
    frame(list, options);
    const Render::RenderTargetId target = shadows().cascadeTarget(3);
    EXPECT_EQ(2048, device().renderTargetWidth(target));
    options.shadowMappingShadows = false;
    frame(list, options);
    EXPECT_EQ(64, device().renderTargetWidth(target));
    options.shadowMappingShadows = true;
    frame(list, options);
    options.shadowMapping = false;
    frame(list, options);
    EXPECT_FALSE(shadows().isEnabled());
    for (int i = 0; i < ShadowFilter::kCascades; ++i) {
        EXPECT_EQ(64, device().renderTargetWidth(shadows().cascadeTarget(i)));
        EXPECT_EQ(64, device().renderTargetHeight(shadows().cascadeTarget(i)));
    }
    EXPECT_EQ(toByte(kPlaneGrey), grey(lit)) << "off: the scene as drawn";
}

TEST_F(DepthEffects, PackedDepthCascadesShadowLikeDepthTexturesAndEmptyOnesCastNone)
{
    Render::IDevice::supportsDepthTextures = false;
    remakeRenderer();
    Render::RenderList list = scene();
    frame(list, sunFromPlusX());
    EXPECT_NEAR(litByte((std::sqrt(0.5) + 1.0) * 0.5), grey(lit), 3);
    EXPECT_NEAR(litByte(0.0), grey(shadowed), 3);
    const auto texel = texturePixel(GL_TEXTURE_2D, device().textureHandle(device().renderTargetColorTexture(
                                                       shadows().cascadeTarget(3))),
                                    0, 0);
    EXPECT_EQ((std::array<uint8_t, 4>{255, 255, 255, 255}), texel) << "a corner nothing covers stays white";

    // Nothing drawn into the cascades (no item in the shadow pass): nothing is shadowed.
    Render::RenderList unshadowed;
    addMesh(unshadowed, {-100, -100, 0, 100, -100, 0, 100, 100, 0, -100, -100, 0, 100, 100, 0, -100, 100, 0}, 0.5f);
    unshadowed.items[0].renderable->passMask = Renderer::kPassMain | Renderer::kPassDepth;
    frame(unshadowed, sunFromPlusX());
    EXPECT_NEAR(litByte((std::sqrt(0.5) + 1.0) * 0.5), grey(shadowed), 3);
}

// -------------------------------------------------------------------------------- screen effects

TEST_F(DepthEffects, AmbientOcclusionDarkensTheInnerCornerAndMultipliesOntoADrawnDestination)
{
    Render::RenderList list = scene();
    Compositing::RenderOptions options;
    const std::vector<uint8_t> plain = frame(list, options);
    options.ambientOcclusion = true;
    options.ambientOcclusionSize = 0.0f;
    EXPECT_EQ(0, maxDifference(plain, frame(list, options))) << "size 0 keeps it off";
    EXPECT_FALSE(renderer().filters()[Renderer::kAmbientOcclusionFilterIndex]->isEnabled());

    options.ambientOcclusionSize = 2.0f;
    const std::vector<uint8_t> occluded = frame(list, options);
    // Where the box's front meets the plane against the open plane further forward.
    const Pixel corner = pixelOf(0.0, -3.8, 0.0);
    EXPECT_LT(grey(corner) + 10, grey(openPlane));
    EXPECT_NEAR(toByte(kPlaneGrey), grey(openPlane), 20) << "the open plane stays close to its colour";

    // Fog without density copies the scene first, so the occlusion multiplies onto that copy.
    options.fog = true;
    options.fogDensity = 0.0f;
    EXPECT_LE(maxDifference(occluded, frame(list, options)), 1);
}

TEST_F(DepthEffects, RandomVectorsRepeatAndLeaveTheProcessGeneratorAlone)
{
    srand(12345);
    const int expected = rand();
    srand(12345);
    const auto first = Render::OGL20::AmbientOcclusionFilter::sampleVectors();
    const auto texels = Render::OGL20::AmbientOcclusionFilter::randomTexels();
    EXPECT_EQ(expected, rand()) << "the process-wide sequence did not move";
    EXPECT_EQ(first, Render::OGL20::AmbientOcclusionFilter::sampleVectors());
    EXPECT_EQ(texels, Render::OGL20::AmbientOcclusionFilter::randomTexels());
    // The first vector from the seed, as the C library generator seeded with it gives it.
    srand(306778697u);
    for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(2.0f * static_cast<float>(rand() / 2147483648.0) - 1.0f, first[static_cast<size_t>(c)]);
    EXPECT_EQ(0.0f, first[3]);
}

TEST_F(DepthEffects, DepthOfFieldKeepsTheFocusSharpAndBlursAFocusWidthAway)
{
    // Black stripes across the plane, every 2 units along y: detail the blur washes out.
    Render::RenderList list = scene(false);
    std::vector<float> stripes;
    for (float y = -40.0f; y < 40.0f; y += 2.0f) {
        const float z = 0.01f;
        stripes.insert(stripes.end(), {-60, y, z, 60, y, z, 60, y + 1, z, -60, y, z, 60, y + 1, z, -60, y + 1, z});
    }
    addMesh(list, stripes, 0.0f);
    Compositing::RenderOptions options;
    const std::vector<uint8_t> sharp = frame(list, options);

    // Focus on the pixel at the origin (about 39 units away), 5 units wide.
    const Pixel focus = pixelOf(0.0, 0.0, 0.0);
    const Pixel far = pixelOf(0.0, 30.0, 0.0);
    options.depthOfFieldFilter = true;
    options.cameraFocusDistance = static_cast<float>(std::sqrt(30.0 * 30.0 + 25.0 * 25.0));
    options.cameraFocusWidth = 5.0f;
    const std::vector<uint8_t> focused = frame(list, options);
    auto at = [](const std::vector<uint8_t>& pixels, Pixel p) { return pixels[static_cast<size_t>((p.y * kWidth + p.x) * 4)]; };
    // The pixel's centre lies a fraction of a unit off the focus: sharp but for a few percent.
    EXPECT_NEAR(at(sharp, focus), at(focused, focus), 8) << "in focus";
    EXPECT_GT(std::abs(int(at(sharp, far)) - int(at(focused, far))), 0) << "a focus width away differs";
    int changedFar = 0;
    for (int x = 0; x < kWidth; ++x) {
        const Pixel p{x, far.y};
        changedFar += at(sharp, p) != at(focused, p) ? 1 : 0;
    }
    EXPECT_GT(changedFar, kWidth / 2) << "the far row shows the blurred copy";

    // Width 0: only the focus distance itself is sharp; nothing turns NaN (black).
    options.cameraFocusWidth = 0.0f;
    const std::vector<uint8_t> narrow = frame(list, options);
    EXPECT_GT(std::abs(int(at(sharp, far)) - int(at(narrow, far))), 0);
    EXPECT_EQ(1e30f, Render::OGL20::DepthOfFieldFilter::inverseFocusWidth(0.0f));
    EXPECT_EQ(1e30f, Render::OGL20::DepthOfFieldFilter::inverseFocusWidth(-3.0f));
    EXPECT_FLOAT_EQ(0.25f, Render::OGL20::DepthOfFieldFilter::inverseFocusWidth(4.0f));
}

TEST_F(DepthEffects, EdgeDetectionBlackensTheOutlineAndMultipliesOntoADrawnDestination)
{
    Render::RenderList list = scene();
    Compositing::RenderOptions options;
    const std::vector<uint8_t> plain = frame(list, options);
    options.edgeEnhance = true;
    const std::vector<uint8_t> edged = frame(list, options);
    int blackened = 0;
    for (size_t i = 0; i < plain.size(); i += 4)
        blackened += (plain[i] > 60 && edged[i] == 0) ? 1 : 0;
    EXPECT_GT(blackened, 10) << "the box's outline";
    EXPECT_EQ(plain[static_cast<size_t>((openPlane.y * kWidth + openPlane.x) * 4)],
              edged[static_cast<size_t>((openPlane.y * kWidth + openPlane.x) * 4)])
        << "the flat plane keeps its colour";

    options.fog = true;
    options.fogDensity = 0.0f;
    EXPECT_LE(maxDifference(edged, frame(list, options)), 1);
}

} // namespace
