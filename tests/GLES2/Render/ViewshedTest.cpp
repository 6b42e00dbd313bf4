// Directional viewsheds on Mesa, through the renderer's chain: a grey plane with a grey wall
// across it, seen from above at a slant; the observer stands in front of the wall looking
// along +y and down.
#include "PixelChecks.h"
#include "RendererFixture.h"
#include "support/LookAtCamera.h"

#include "Render/OpenGL2.0/FullscreenFilters/ViewShedFilter.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "Resource/ResourceFakes.h"

#include <GLES2/gl2.h>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using Render::OGL20::Renderer;
using Render::OGL20::ViewShedFilter;
using rendertest::RendererFixture;
using rendertest::expectRgb;
using rendertest::toByte;
using Colour = Foundation::Vector4<float>;

namespace {

constexpr uint32_t kScenePasses = Renderer::kPassMain | Renderer::kPassDepth | Renderer::kPassShadow;
const std::array<float, 4> kSky = {0.4f, 0.4f, 0.4f, 1.0f};
constexpr double kGrey = 0.5;
const Colour kRed{1.0f, 0.0f, 0.0f, 1.0f};
const Colour kGreen{0.0f, 1.0f, 0.0f, 1.0f};
const Colour kBlue{0.0f, 0.0f, 1.0f, 1.0f};
const Colour kWhite{1.0f, 1.0f, 1.0f, 1.0f};

struct Pixel {
    int x;
    int y;
};

class Viewshed : public RendererFixture {
protected:
    static Platform::Camera sceneCamera(double eyeX = 0.0)
    {
        Platform::Camera cam = camera();
        testsupport::lookAtCamera(cam, Platform::Vector3{eyeX, -30.0, 25.0}, Platform::Vector3{0.0, 0.0, 0.0},
                                  Platform::Vector3{0.0, 0.0, 1.0}, kWidth, 1.0, 500.0);
        return cam;
    }

    static Platform::Matrix4 viewProjection()
    {
        const Platform::Camera cam = sceneCamera();
        Platform::Matrix4 m;
        Platform::Matrix4::multiply(m, cam.projectionMatrix, cam.viewMatrix);
        return m;
    }

    static Pixel pixelOf(double x, double y, double z)
    {
        const double world[4] = {x, y, z, 1.0};
        double clip[4];
        Platform::Matrix4::transform(clip, viewProjection(), world);
        return Pixel{static_cast<int>((clip[0] / clip[3] * 0.5 + 0.5) * kWidth),
                     static_cast<int>((clip[1] / clip[3] * 0.5 + 0.5) * kHeight)};
    }

    // Where the centre of pixel p meets the ground z = 0.
    static Platform::Vector3 groundAt(Pixel p)
    {
        Platform::Matrix4 inverse = Platform::Matrix4::identity();
        Platform::Matrix4::invert(inverse, viewProjection());
        double ends[2][3];
        for (int e = 0; e < 2; ++e) {
            const double clip[4] = {(p.x + 0.5) / kWidth * 2.0 - 1.0, (p.y + 0.5) / kHeight * 2.0 - 1.0,
                                    e == 0 ? -1.0 : 1.0, 1.0};
            double world[4];
            Platform::Matrix4::transform(world, inverse, clip);
            for (int a = 0; a < 3; ++a)
                ends[e][a] = world[a] / world[3];
        }
        const double t = ends[0][2] / (ends[0][2] - ends[1][2]);
        return Platform::Vector3{ends[0][0] + (ends[1][0] - ends[0][0]) * t, ends[0][1] + (ends[1][1] - ends[0][1]) * t,
                                 0.0};
    }

    void addMesh(Render::RenderList& list, const std::vector<float>& xyz)
    {
        Render::RenderableMesh& mesh = triangleMesh(xyz, kScenePasses);
        float* colour = mesh.parts[0].material.colour;
        colour[0] = colour[1] = colour[2] = static_cast<float>(kGrey);
        colour[3] = 1.0f;
        addItem(list, mesh);
    }

    // The plane z = 0 over +-60 and a wall along y = 0 from x = -5 to 5, 6 high.
    // `place` moves every vertex (the scene as another projection has it).
    Render::RenderList scene(Platform::Vector3 (*place)(const Platform::Vector3&) = nullptr)
    {
        Render::RenderList list;
        const float h = 60.0f;
        for (std::vector<float> xyz : {std::vector<float>{-h, -h, 0, h, -h, 0, h, h, 0, -h, -h, 0, h, h, 0, -h, h, 0},
                                       std::vector<float>{-5, 0, 0, 5, 0, 0, 5, 0, 6, -5, 0, 0, 5, 0, 6, -5, 0, 6}}) {
            for (size_t i = 0; place && i < xyz.size(); i += 3) {
                const Platform::Vector3 p = place(Platform::Vector3{xyz[i], xyz[i + 1], xyz[i + 2]});
                xyz[i] = static_cast<float>(p.x);
                xyz[i + 1] = static_cast<float>(p.y);
                xyz[i + 2] = static_cast<float>(p.z);
            }
            addMesh(list, xyz);
        }
        return list;
    }

    std::vector<uint8_t> frame(Render::RenderList& list, const Compositing::RenderOptions& options, double eyeX = 0.0)
    {
        drawFrame(list, options, kSky, sceneCamera(eyeX));
        return testsupport::GlFixture::readPixels();
    }

    ViewShedFilter& filter()
    {
        return dynamic_cast<ViewShedFilter&>(*renderer().filters()[Renderer::kViewShedFilterIndex]);
    }

    // From (0, -10, 8) along +y, 31 degrees down; 90 degrees, square, near 1, range 40.
    static Compositing::RenderOptions::Viewshed observer()
    {
        Compositing::RenderOptions::Viewshed v;
        v.from = Foundation::Vector4<double>{0.0, -10.0, 8.0, 0.0};
        v.to = Foundation::Vector4<double>{0.0, 1.0, -0.6, 0.0};
        v.color0 = kRed;
        v.color1 = kGreen;
        v.color2 = kWhite;
        v.color3 = kBlue;
        v.viewDistance[0] = 10.0;
        v.viewDistance[1] = 16.0;
        v.viewDistance[2] = 24.0;
        v.viewDistance[3] = 40.0;
        v.fov = 90.0;
        v.aspect = 1.0;
        v.nearPlane = 1.0;
        v.type = ViewShedFilter::kDirectional;
        v.enabled = true;
        return v;
    }

    static double distanceFromObserver(const Platform::Vector3& p)
    {
        const Compositing::RenderOptions::Viewshed v = observer();
        return std::sqrt((p.x - v.from.x) * (p.x - v.from.x) + (p.y - v.from.y) * (p.y - v.from.y) +
                         (p.z - v.from.z) * (p.z - v.from.z));
    }

    // The grey scene under a tint blended by its alpha.
    static std::array<int, 3> tinted(const Colour& c)
    {
        const double a = c.w;
        return {toByte(kGrey * (1 - a) + c.x * a), toByte(kGrey * (1 - a) + c.y * a),
                toByte(kGrey * (1 - a) + c.z * a)};
    }
    static Colour halfAlpha(Colour c)
    {
        c.w = 0.5f;
        return c;
    }

    const Pixel seenNear = pixelOf(0.0, -7.0, 0.0);   // 8.5 from the observer: band 0
    const Pixel hidden = pixelOf(0.0, 12.0, 0.0);     // behind the wall as the observer sees it
    const Pixel outside = pixelOf(20.0, -5.0, 0.0);   // off to the side of the observer's square
    const Pixel below = pixelOf(0.0, -11.0, 0.0);     // under the observer, below its square
    const Pixel beyond = pixelOf(22.0, 45.0, 0.0);    // in the square, 60 away: past the range
    const Pixel untouched = Pixel{4, 20};             // ground well outside the observer's view
};

TEST_F(Viewshed, SeenGroundTakesItsBandHiddenGroundColourThreeAndTheRestStaysUntinted)
{
    Render::RenderList list = scene();
    Compositing::RenderOptions options;
    options.viewsheds[0] = observer();
    frame(list, options);
    ASSERT_TRUE(filter().isEnabled());
    EXPECT_EQ(1, filter().visibleMask());
    ASSERT_GT(distanceFromObserver(groundAt(beyond)), 45.0);
    expectRgb(pixelAt(seenNear.x, seenNear.y), tinted(halfAlpha(kRed)), 3, "seen, band 0");
    expectRgb(pixelAt(hidden.x, hidden.y), tinted(halfAlpha(kBlue)), 3, "hidden behind the wall");
    const int grey = toByte(kGrey);
    expectRgb(pixelAt(outside.x, outside.y), {grey, grey, grey}, 2, "outside the square");
    expectRgb(pixelAt(below.x, below.y), {grey, grey, grey}, 2, "below the square");
    expectRgb(pixelAt(beyond.x, beyond.y), {grey, grey, grey}, 2, "beyond the range");
    expectRgb(pixelAt(untouched.x, untouched.y), {grey, grey, grey}, 2, "elsewhere");
}

TEST_F(Viewshed, BandColoursMatchTheRuleForEachInterpolation)
{
    Render::RenderList list = scene();
    // Ground before D0, between D0 and D1, between D1 and D2 and past D2 (off to the side, clear
    // of the wall).
    const Pixel pixels[] = {pixelOf(0.0, -7.0, 0.0), pixelOf(-5.0, -6.0, 0.0), pixelOf(-8.0, -3.0, 0.0),
                            pixelOf(-14.0, 12.0, 0.0)};
    for (int interpolation : {0, 1, 2}) {
        Compositing::RenderOptions options;
        Compositing::RenderOptions::Viewshed v = observer();
        v.colorInterpolation = interpolation;
        const double limits[4] = {10.0, 13.0, 20.0, 40.0};
        std::copy(std::begin(limits), std::end(limits), v.viewDistance);
        options.viewsheds[0] = v;
        frame(list, options);
        const Colour colours[4] = {kRed, kGreen, kWhite, kBlue};
        for (const Pixel& p : pixels) {
            const double d = distanceFromObserver(groundAt(p));
            const Colour expected = ViewShedFilter::bandColour(d, interpolation, colours, limits);
            expectRgb(pixelAt(p.x, p.y), tinted(halfAlpha(expected)), 6,
                      "interpolation " + std::to_string(interpolation) + " at distance " + std::to_string(d));
        }
    }
}

TEST_F(Viewshed, BandColourRuleAtItsEdges)
{
    const Colour colours[4] = {kRed, kGreen, kWhite, kBlue};
    const double limits[4] = {10.0, 20.0, 30.0, 40.0};
    struct Case {
        double d;
        int interpolation;
        Colour expected;
    };
    const Case cases[] = {
        {5.0, 0, kRed},     {5.0, 1, kRed},    {5.0, 2, kRed},   {15.0, 0, kRed},
        {25.0, 0, kGreen},  {35.0, 0, kWhite}, {50.0, 0, kWhite},
        {15.0, 1, Colour{0.5f, 0.5f, 0.0f, 1.0f}},
        {22.5, 2, Colour{0.15625f, 1.0f, 0.15625f, 1.0f}},
        // Linear runs on past the range; cubic stops at the last colour.
        {45.0, 1, Colour{-0.5f, -0.5f, 1.0f, 1.0f}},
        {45.0, 2, kBlue},
    };
    for (const Case& c : cases) {
        const Colour got = ViewShedFilter::bandColour(c.d, c.interpolation, colours, limits);
        EXPECT_NEAR(c.expected.x, got.x, 1e-5) << c.d << " " << c.interpolation;
        EXPECT_NEAR(c.expected.y, got.y, 1e-5) << c.d << " " << c.interpolation;
        EXPECT_NEAR(c.expected.z, got.z, 1e-5) << c.d << " " << c.interpolation;
    }
    // Equal limits leave a band of no width: its upper colour, not a division by zero.
    const double equal[4] = {10.0, 20.0, 20.0, 40.0};
    for (int interpolation : {1, 2}) {
        const Colour got = ViewShedFilter::bandColour(20.0, interpolation, colours, equal);
        EXPECT_TRUE(std::isfinite(got.x) && std::isfinite(got.w));
    }
    const Colour got = ViewShedFilter::bandColour(20.0, 1, colours, std::array<double, 4>{10, 20, 20, 20}.data());
    EXPECT_FLOAT_EQ(1.0f, got.z);
}

TEST_F(Viewshed, OverlapsAddUpAreNormalisedAndCappedAndOnlyFourOfAKindDraw)
{
    Render::RenderList list = scene();
    struct Case {
        const char* what;
        std::vector<Colour> colours;
        Colour expected;
    };
    const Case cases[] = {
        {"two at 0.2 add up", {Colour{0.4f, 0, 0, 0.2f}, Colour{0.4f, 0, 0, 0.2f}}, Colour{0.8f, 0, 0, 0.4f}},
        {"above 1 is normalised", {kRed, kGreen}, Colour{0.5f, 0.5f, 0.0f, 0.5f}},
        {"capped at 0.5", {Colour{0.4f, 0, 0, 0.4f}, Colour{0.4f, 0, 0, 0.4f}}, Colour{0.8f, 0, 0, 0.5f}},
        {"only the first four",
         {Colour{0.2f, 0, 0, 0.1f}, Colour{0.2f, 0, 0, 0.1f}, Colour{0.2f, 0, 0, 0.1f}, Colour{0.2f, 0, 0, 0.1f},
          Colour{0, 0, 1, 1.0f}},
         Colour{0.8f, 0, 0, 0.4f}},
    };
    for (const Case& c : cases) {
        Compositing::RenderOptions options;
        for (size_t i = 0; i < c.colours.size(); ++i) {
            options.viewsheds[i] = observer();
            options.viewsheds[i].color0 = c.colours[i];
        }
        frame(list, options);
        // Blending takes the source as it stands: rgb times alpha plus the scene times 1 - alpha.
        const double a = c.expected.w;
        expectRgb(pixelAt(seenNear.x, seenNear.y),
                  {toByte(c.expected.x * a + kGrey * (1 - a)), toByte(c.expected.y * a + kGrey * (1 - a)),
                   toByte(c.expected.z * a + kGrey * (1 - a))},
                  3, c.what);
    }
}

TEST_F(Viewshed, DisabledTypeZeroAndUndrawableRecordsDrawNothing)
{
    Render::RenderList list = scene();
    struct Case {
        const char* what;
        void (*edit)(Compositing::RenderOptions::Viewshed&);
    };
    const Case cases[] = {
        {"disabled", [](Compositing::RenderOptions::Viewshed& v) { v.enabled = false; }},
        {"type 0", [](Compositing::RenderOptions::Viewshed& v) { v.type = 0; }},
        {"aspect 0", [](Compositing::RenderOptions::Viewshed& v) { v.aspect = 0.0; }},
        {"aspect negative", [](Compositing::RenderOptions::Viewshed& v) { v.aspect = -1.0; }},
        {"aspect NaN", [](Compositing::RenderOptions::Viewshed& v) { v.aspect = std::nan(""); }},
        {"fov 0", [](Compositing::RenderOptions::Viewshed& v) { v.fov = 0.0; }},
        {"fov 180", [](Compositing::RenderOptions::Viewshed& v) { v.fov = 180.0; }},
        {"near 0", [](Compositing::RenderOptions::Viewshed& v) { v.nearPlane = 0.0; }},
        {"near at the range", [](Compositing::RenderOptions::Viewshed& v) { v.nearPlane = v.viewDistance[3]; }},
        {"range infinite", [](Compositing::RenderOptions::Viewshed& v) { v.viewDistance[3] = INFINITY; }},
        {"no direction", [](Compositing::RenderOptions::Viewshed& v) { v.to = Foundation::Vector4<double>{}; }},
    };
    const int grey = toByte(kGrey);
    for (const Case& c : cases) {
        Compositing::RenderOptions options;
        options.viewsheds[0] = observer();
        c.edit(options.viewsheds[0]);
        frame(list, options);
        EXPECT_FALSE(filter().isEnabled()) << c.what;
        expectRgb(pixelAt(seenNear.x, seenNear.y), {grey, grey, grey}, 2, c.what);
        expectRgb(pixelAt(hidden.x, hidden.y), {grey, grey, grey}, 2, c.what);
    }
}

TEST_F(Viewshed, DepthViewsAreRedrawnOnlyWhenTheSlotChangesOrTheCameraMoves)
{
    Render::RenderList list = scene();
    Compositing::RenderOptions options;
    options.viewsheds[0] = observer();
    frame(list, options);
    const int32_t first = filter().viewDraws();
    EXPECT_EQ(1, first);
    frame(list, options);
    EXPECT_EQ(first, filter().viewDraws()) << "nothing changed";
    options.viewsheds[0].color0 = kGreen;
    frame(list, options);
    EXPECT_EQ(first, filter().viewDraws()) << "a colour is no reason to redraw";
    options.viewsheds[0].from.z = 3.5;
    frame(list, options);
    EXPECT_EQ(first + 1, filter().viewDraws()) << "the observer moved";
    frame(list, options, 1.0);
    EXPECT_EQ(first + 2, filter().viewDraws()) << "the camera moved";
}

TEST_F(Viewshed, TheSceneStaysUnderTheTintsWhenTheyReachANewDestinationFirst)
{
    Render::RenderList list = scene();
    for (bool ambientOcclusion : {false, true}) {
        for (bool shadows : {false, true}) {
            Compositing::RenderOptions options;
            options.ambientOcclusion = ambientOcclusion;
            options.shadowMapping = shadows;
            frame(list, options);
            const std::array<uint8_t, 4> plain = pixelAt(seenNear.x, seenNear.y);
            const std::array<uint8_t, 4> plainUntouched = pixelAt(untouched.x, untouched.y);
            options.viewsheds[0] = observer();
            // A swapped buffer holds anything: black here, so only what this frame draws shows.
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            frame(list, options);
            const std::string what = std::string(ambientOcclusion ? "occlusion" : "no occlusion") +
                                     (shadows ? ", shadows" : ", no shadows");
            const std::array<uint8_t, 4> got = pixelAt(seenNear.x, seenNear.y);
            // Half red over the scene: green and blue keep half of what the scene showed there
            // (occlusion darkens the tinted picture after, by the same factor as the plain one).
            EXPECT_NEAR(plain[1] / 2, got[1], 4) << what;
            EXPECT_NEAR(plain[2] / 2, got[2], 4) << what;
            EXPECT_GT(got[0], plain[0] + 30) << what;
            expectRgb(pixelAt(untouched.x, untouched.y), {plainUntouched[0], plainUntouched[1], plainUntouched[2]},
                      2, what + ", untinted");
        }
    }
}

} // namespace

namespace {

TEST_F(Viewshed, DirectionalViewsAreOutlinedInWhite)
{
    Render::RenderList list = scene();
    // A fifth of the way along the view volume's upper right edge (from the near to the far
    // corner; 90 degrees makes both offsets equal to the distance along the axis).
    const Compositing::RenderOptions::Viewshed v = observer();
    const double dl = std::sqrt(1.0 + 0.36);
    const double d[3] = {0.0, 1.0 / dl, -0.6 / dl};
    const double up[3] = {0.0, 0.6 / dl, 1.0 / dl};
    const double along = 1.0 + 0.2 * 39.0;
    const Pixel edge = pixelOf(v.from.x + along * (d[0] + 1.0 + up[0]), v.from.y + along * (d[1] + up[1]),
                               v.from.z + along * (d[2] + up[2]));
    ASSERT_TRUE(edge.x > 1 && edge.x < kWidth - 2 && edge.y > 1 && edge.y < kHeight - 2);
    const auto whiteNear = [&](Pixel p) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const std::array<uint8_t, 4> c = pixelAt(p.x + dx, p.y + dy);
                if (c[0] == 255 && c[1] == 255 && c[2] == 255)
                    return true;
            }
        return false;
    };
    Compositing::RenderOptions options;
    frame(list, options);
    EXPECT_FALSE(whiteNear(edge));
    options.viewsheds[0] = observer();
    frame(list, options);
    EXPECT_TRUE(whiteNear(edge));
}

} // namespace

namespace {

// Domes stand just in front of the wall: a camera looks straight down on each, and every pixel
// within the range is seen when nothing stands between it and the dome's centre.
class Dome : public Viewshed {
protected:
    // At (0, -4, 1), range 30; the wall's top is 5 above it, 4 to the north.
    static Compositing::RenderOptions::Viewshed dome()
    {
        Compositing::RenderOptions::Viewshed v = observer();
        v.type = ViewShedFilter::kDome;
        v.from = Foundation::Vector4<double>{0.0, -4.0, 1.0, 0.0};
        v.to = Foundation::Vector4<double>{};
        v.viewDistance[3] = 30.0;
        v.domeThreatAnalysis = 1.0;
        return v;
    }

    static double distanceFromDome(const Platform::Vector3& p)
    {
        return std::sqrt(p.x * p.x + (p.y + 4.0) * (p.y + 4.0) + 1.0);
    }
};

TEST_F(Dome, SeenGroundTakesItsBandHiddenGroundColourThreeAndNothingBeyondTheRange)
{
    Render::RenderList list = scene();
    Compositing::RenderOptions options;
    options.viewsheds[0] = dome();
    frame(list, options);
    ASSERT_TRUE(filter().isEnabled());
    const Pixel near = pixelOf(0.0, -7.0, 0.0);
    const Pixel band1 = pixelOf(-18.0, -6.0, 0.0);
    ASSERT_GT(distanceFromDome(groundAt(band1)), 16.0);
    ASSERT_LT(distanceFromDome(groundAt(band1)), 24.0);
    ASSERT_GT(distanceFromDome(groundAt(beyond)), 30.0);
    expectRgb(pixelAt(near.x, near.y), tinted(halfAlpha(kRed)), 3, "seen, band 0");
    expectRgb(pixelAt(band1.x, band1.y), tinted(halfAlpha(kGreen)), 3, "seen, band 1");
    expectRgb(pixelAt(hidden.x, hidden.y), tinted(halfAlpha(kBlue)), 3, "hidden behind the wall");
    const int grey = toByte(kGrey);
    expectRgb(pixelAt(beyond.x, beyond.y), {grey, grey, grey}, 2, "beyond the range");

    // The threat analysis scales what a dome adds; 0 leaves the scene as it is.
    options.viewsheds[0].domeThreatAnalysis = 0.0;
    frame(list, options);
    expectRgb(pixelAt(near.x, near.y), {grey, grey, grey}, 2, "no strength");
    expectRgb(pixelAt(hidden.x, hidden.y), {grey, grey, grey}, 2, "no strength");
}

TEST_F(Dome, UndrawableDomesDrawNothing)
{
    Render::RenderList list = scene();
    // A range of 2 puts the far plane (twice the range) at the fixed near plane.
    for (double range : {2.0, 1.0, -5.0, static_cast<double>(NAN)}) {
        Compositing::RenderOptions options;
        options.viewsheds[0] = dome();
        options.viewsheds[0].viewDistance[3] = range;
        frame(list, options);
        EXPECT_FALSE(filter().isEnabled()) << range;
    }
}

TEST_F(Dome, HorizonIsHighTowardsTheWallAndLowElsewhere)
{
    Render::RenderList list = scene();
    Compositing::RenderOptions options;
    options.viewsheds[0] = dome();
    options.viewsheds[0].lineOfSight = 1.0;
    frame(list, options);
    ASSERT_EQ(1, filter().horizonDraws());
    const uint8_t* horizon = filter().horizon(0);
    const auto byteOf = [](double tangent) { return (std::atan(tangent) + M_PI / 2.0) / M_PI * 255.0; };
    // Due north the wall's top rises 5 over 4; at 45 degrees 5 over 4 sqrt(2).
    EXPECT_NEAR(byteOf(5.0 / 4.0), horizon[16], 3.0);
    EXPECT_NEAR(byteOf(5.0 / (4.0 * std::sqrt(2.0))), horizon[8], 3.0);
    EXPECT_NEAR(byteOf(5.0 / (4.0 * std::sqrt(2.0))), horizon[24], 3.0);
    // Elsewhere only the ground, 1 below the centre: a little under level.
    for (int k : {0, 4, 28, 32, 40, 48, 56, 60}) {
        EXPECT_LT(horizon[k], 128) << k;
        EXPECT_GT(horizon[k], byteOf(-0.1)) << k;
    }
    frame(list, options);
    EXPECT_EQ(1, filter().horizonDraws()) << "nothing changed: the table stands";
}

TEST_F(Dome, LineOfSightRingFollowsTheHorizonOnlyWhenAsked)
{
    Render::RenderList list = scene();
    Compositing::RenderOptions options;
    options.viewsheds[0] = dome();
    // Only the ring tints: half-strength green.
    options.viewsheds[0].domeThreatAnalysis = 0.0;
    options.viewsheds[0].lineOfSightColor0 = options.viewsheds[0].lineOfSightColor1 = kGreen;
    options.viewsheds[0].lineOfSightColor2 = options.viewsheds[0].lineOfSightColor3 = kGreen;
    const Pixel south = pixelOf(0.0, -7.0, 1.0);
    // Towards the wall the horizon is steeper than 45 degrees: the ring folds into its centre.
    const Pixel north = pixelOf(0.0, -2.0, 1.0);
    const int grey = toByte(kGrey);
    frame(list, options);
    EXPECT_EQ(0, filter().horizonDraws());
    expectRgb(pixelAt(south.x, south.y), {grey, grey, grey}, 2, "no line of sight");

    options.viewsheds[0].lineOfSight = 0.5;
    frame(list, options);
    EXPECT_EQ(1, filter().horizonDraws());
    expectRgb(pixelAt(south.x, south.y), tinted(Colour{0.0f, 0.5f, 0.0f, 0.5f}), 3, "ring, flat to the south");
    expectRgb(pixelAt(north.x, north.y), {grey, grey, grey}, 2, "folded towards the wall");

    // A view redrawn while no ring is wanted leaves the old table behind: a ring asked for again
    // measures anew.
    options.viewsheds[0].lineOfSight = 0.0;
    frame(list, options, 1.0);
    options.viewsheds[0].lineOfSight = 0.5;
    frame(list, options, 1.0);
    EXPECT_EQ(2, filter().horizonDraws());
}

// A projection whose local vertical is +x, as on a globe away from the pole: the dome's camera,
// horizon and ring turn with it, and the same scene turned the same way looks the same.
TEST_F(Dome, ATurnedVerticalGivesTheSamePicture)
{
    const auto turn = [](const Platform::Vector3& p) { return Platform::Vector3{p.z, p.y, -p.x}; };
    Compositing::RenderOptions options;
    options.viewsheds[0] = dome();
    options.viewsheds[0].lineOfSight = 0.5;
    options.viewsheds[0].lineOfSightColor0 = options.viewsheds[0].lineOfSightColor1 = kWhite;
    options.viewsheds[0].lineOfSightColor2 = options.viewsheds[0].lineOfSightColor3 = kWhite;
    Render::RenderList list = scene();
    frame(list, options);
    const std::vector<uint8_t> plain = testsupport::GlFixture::readPixels();
    std::vector<uint8_t> expectedHorizon(filter().horizon(0), filter().horizon(0) + 64);

    Render::RenderList turnedList = scene(turn);
    options.projectionName = "turned";
    options.fromLonLat = [](double* points, int count) {
        for (int i = 0; i < count; ++i) {
            const double x = points[i * 3];
            points[i * 3] = points[i * 3 + 2];
            points[i * 3 + 2] = -x;
        }
        return true;
    };
    const Platform::Camera plainCamera = sceneCamera();
    Platform::Camera camera = plainCamera;
    testsupport::lookAtCamera(camera, turn(plainCamera.eye), turn(plainCamera.target), turn(plainCamera.up), kWidth,
                              1.0, 500.0);
    drawFrame(turnedList, options, kSky, camera);
    const std::vector<uint8_t> turned = testsupport::GlFixture::readPixels();
    int differing = 0;
    for (size_t i = 0; i < plain.size(); ++i)
        differing += std::abs(plain[i] - turned[i]) > 3 ? 1 : 0;
    // Only where the two depth views' texels fall differently: along the wall's shadow edges.
    EXPECT_LT(differing, 20);
    // The horizon is measured from the view's own north: the local north (z) of the turned view
    // is -x of the plain one, a quarter turn on.
    for (int k = 0; k < 64; ++k)
        EXPECT_NEAR(expectedHorizon[(k + 16) % 64], filter().horizon(0)[k], 3) << k;
}

// An observer just above open ground: the ground up to the end of its range is seen, with its
// depth views in depth textures or packed in colour alike. Near the range's end the views' slope
// offset pushes the ground past the far plane, where packed depth once read as the nearest
// depth (hidden).
TEST_F(Viewshed, OpenGroundUpToTheRangesEndIsSeenWithPackedDepthToo)
{
    Compositing::RenderOptions options;
    Compositing::RenderOptions::Viewshed& v = options.viewsheds[0];
    v = observer();
    v.from = Foundation::Vector4<double>{0.0, -30.0, 0.3, 0.0};
    v.to = Foundation::Vector4<double>{0.0, 1.0, 0.0, 0.0};
    v.fov = 60.0;
    v.nearPlane = 0.5;
    v.viewDistance[0] = 4.0;
    v.viewDistance[1] = 8.0;
    v.viewDistance[2] = 12.0;
    v.viewDistance[3] = 16.0;
    std::vector<uint8_t> images[2];
    for (int packed = 0; packed < 2; ++packed) {
        if (packed) {
            Render::IDevice::supportsDepthTextures = false;
            remakeRenderer();
        }
        Render::RenderList list = scene();
        images[packed] = frame(list, options);
        // 13 to 15.6 from the observer, band 2.
        for (double y : {-17.0, -16.0, -15.0, -14.4}) {
            const Pixel p = pixelOf(0.0, y, 0.0);
            expectRgb(pixelAt(p.x, p.y), tinted(halfAlpha(kWhite)), 3,
                      (packed ? "packed, y " : "depth texture, y ") + std::to_string(y));
        }
    }
    int differing = 0;
    for (size_t i = 0; i < images[0].size(); ++i)
        differing += std::abs(images[0][i] - images[1][i]) > 3 ? 1 : 0;
    EXPECT_EQ(0, differing);
}

// Without depth textures a dome's view keeps its depth packed in colour; its horizon comes out
// the same.
TEST_F(Dome, PackedDepthGivesTheSameHorizon)
{
    Compositing::RenderOptions options;
    options.viewsheds[0] = dome();
    options.viewsheds[0].lineOfSight = 0.5;
    std::vector<uint8_t> horizons[2];
    for (int packed = 0; packed < 2; ++packed) {
        if (packed) {
            Render::IDevice::supportsDepthTextures = false;
            remakeRenderer();
        }
        Render::RenderList list = scene();
        frame(list, options);
        horizons[packed].assign(filter().horizon(0), filter().horizon(0) + 64);
    }
    for (int k = 0; k < 64; ++k)
        EXPECT_NEAR(horizons[0][k], horizons[1][k], 2) << k;
}

TEST_F(Dome, DomesAndDirectionalViewsAddUp)
{
    Render::RenderList list = scene();
    Compositing::RenderOptions options;
    options.viewsheds[0] = observer();
    options.viewsheds[0].color0 = Colour{0.4f, 0.0f, 0.0f, 0.2f};
    options.viewsheds[1] = dome();
    options.viewsheds[1].color0 = Colour{0.4f, 0.0f, 0.0f, 0.2f};
    frame(list, options);
    // Each pass blends its own 0.2 over what is there.
    const double once = 0.4 * 0.2 + kGrey * 0.8;
    const double twice = 0.4 * 0.2 + once * 0.8;
    const int other = toByte(kGrey * 0.8 * 0.8);
    expectRgb(pixelAt(seenNear.x, seenNear.y), {toByte(twice), other, other}, 3, "both see it");
}

// Records in longitude, latitude and height go through the render options' conversion: here
// ten units a degree.
TEST_F(Viewshed, PositionsInLongitudeAndLatitudeAreConvertedFirst)
{
    Render::RenderList list = scene();
    Compositing::RenderOptions options;
    options.viewsheds[0] = observer();
    frame(list, options);
    const std::array<uint8_t, 4> seen = pixelAt(seenNear.x, seenNear.y);
    const std::array<uint8_t, 4> behind = pixelAt(hidden.x, hidden.y);

    options.projectionName = "tenfold";
    options.fromLonLat = [](double* points, int count) {
        for (int i = 0; i < count; ++i) {
            points[i * 3] *= 10.0;
            points[i * 3 + 1] *= 10.0;
        }
        return true;
    };
    // The observer at (0, -10, 8) looking at (0, -9, 7.4): along (0, 1, -0.6) as before.
    options.viewsheds[0].from = Foundation::Vector4<double>{0.0, -1.0, 8.0, 0.0};
    options.viewsheds[0].to = Foundation::Vector4<double>{0.0, -0.9, 7.4, 0.0};
    frame(list, options);
    EXPECT_EQ(-10.0, filter().observerPosition(0).y);
    expectRgb(pixelAt(seenNear.x, seenNear.y), {seen[0], seen[1], seen[2]}, 2, "seen");
    expectRgb(pixelAt(hidden.x, hidden.y), {behind[0], behind[1], behind[2]}, 2, "hidden");

    // A point that cannot be converted leaves the slot undrawn.
    options.fromLonLat = [](double*, int) { return false; };
    options.projectionName = "failing";
    frame(list, options);
    EXPECT_FALSE(filter().isEnabled());
}

TEST_F(Viewshed, DepthViewsAreRedrawnEveryFrameWhileResourcesLoad)
{
    Render::RenderList list = scene();
    Compositing::RenderOptions options;
    options.viewsheds[0] = observer();
    Resource::EngineHooks::setEngineThreadFunction([] { return true; });
    Resource::ResourceManager::create(0, 100);
    Resource::ResourceManager& manager = *Resource::ResourceManager::instance();
    Foundation::SharedPtr<resourcetest::ManualSource> source(new resourcetest::ManualSource());
    manager.addAsyncSource(source);
    manager.start();
    Foundation::SharedPtr<resourcetest::RecordingHandler> handler(new resourcetest::RecordingHandler());
    Resource::QueryOptions query;
    query.url = "loading";
    manager.request(handler, 1, Resource::ResourcePriorityGroup::defaultGroup(), query);

    frame(list, options);
    frame(list, options);
    frame(list, options);
    EXPECT_EQ(3, filter().viewDraws()) << "still loading";
    manager.update(-1, false);
    source->finishAll("bytes");
    manager.update(-1, false);
    resourcetest::decodeAll(manager);
    manager.update(-1, false);
    ASSERT_FALSE(manager.hasJobs(-1));
    frame(list, options);
    frame(list, options);
    EXPECT_EQ(3, filter().viewDraws()) << "loaded: no more";
    Resource::ResourceManager::instance().reset();
    Resource::EngineHooks::setEngineThreadFunction(nullptr);
}

} // namespace
