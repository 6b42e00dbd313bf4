// The sky, sky-cube and water shaders on Mesa: their slots and passes, the noise textures, the
// horizon frame, and their formulas checked by the colours they draw.
#include "PixelChecks.h"
#include "RendererFixture.h"
#include "ShaderMath.h"

#include "Render/MeshPart.h"
#include "Render/RenderGroup.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "Render/RenderableCubeMapBlend.h"
#include "Render/RenderableKind.h"
#include "Render/RenderableSky.h"
#include "Render/OpenGL2.0/SkyCubeShader.h"
#include "Render/OpenGL2.0/SkyGeometry.h"
#include "Render/OpenGL2.0/SkyShader.h"
#include "Render/OpenGL2.0/WaterShader.h"
#include "support/ServicesForTest.h"
#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

using Render::OGL20::Renderer;
using rendertest::RendererFixture;
using rendertest::Vec;
using rendertest::dot;
using rendertest::length;
using rendertest::normalised;
using rendertest::expectRgb;
using rendertest::toByte;

namespace {

// The clear colour of most draws here. Its RGB of 0 makes an undrawn pixel read as (0, 0, 0),
// which the ground and empty-place checks rely on.
const std::array<float, 4> kBlack = {0.0f, 0.0f, 0.0f, 1.0f};

// With g = -0.99 the peak lies at cosine -1, so callers pass the cosine between the sun and the
// direction back towards the viewer. There the base of the power is 1.9801 - 1.98 = 0.0001 and the
// result about 20033; at cosine +1 it is only about 0.0025.
double miePhase(double cosine)
{
    const double g = -0.99;
    return 1.5 * ((1.0 - g * g) / (2.0 + g * g)) * (1.0 + cosine * cosine) /
           std::pow(1.0 + g * g - 2.0 * g * cosine, 1.5);
}

// Takes the cosine between a direction and the vertical and returns a path-length factor from a
// polynomial in 1 - c. Straight up, x is 0 and the result about 0.249; level, x is 1, the exponent
// 2.736 and the result about 3.86, so slanting light is dimmed far more.
double scaleDepth(double c)
{
    const double x = 1.0 - c;
    return 0.25 * std::exp(-0.00287 + x * (0.459 + x * (3.83 + x * (-6.8 + x * 5.25))));
}

// Single scattering seen from height `h` along `ray`, both in the horizon frame (y up).
std::array<int, 3> atmosphereColour(double h, Vec ray, Vec sun)
{
    // The ground has radius 10 and the air ends at 10.25, both about the origin, so a height here
    // is a distance from the centre, and `scale` is 1 / (10.25 - 10) = 4.
    const double kr = 0.0025, km = 0.001, eSun = 20.0, pi = 3.14159265358979323846, outer = 10.25;
    const double scale = 4.0;
    // One weight per channel, growing from red to blue. It multiplies both the Rayleigh light
    // added and the extinction, which is why a short path looks blue while a long one loses blue
    // first.
    const double waveLength[3] = {5.6020455, 9.4732847, 19.643803};
    const Vec camera{0.0, h, 0.0};
    // From here to `far` the ray is cut with the outer sphere, taking the exit point. At h = 10,
    // straight up, tca is -10 and far = -10 + 10.25 = 0.25; along the horizon tca is 0 and far =
    // sqrt(105.0625 - 100) = 2.25. The camera has to be inside the sphere for this root to be the
    // one ahead.
    const Vec l = camera * -1.0;
    const double tca = dot(l, ray);
    const double far = tca + std::sqrt(outer * outer - (dot(l, l) - tca * tca));
    const Vec end = ray * far + Vec{0.0, 10.0, 0.0};
    // Two samples stand for the whole path, each at the middle of its half. From h = 10 looking
    // up, far is 0.25, so they sit at heights 10.0625 and 10.1875.
    const double sampleLength = far / 2.0;
    Vec point = camera + ray * (sampleLength * 0.5);
    const double startOffset = scaleDepth(dot(ray, camera) / length(camera));
    double accumulated[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < 2; ++i) {
        const double height = length(point);
        // Density falls by e for each 1/16 of height: the samples at 10.0625 and 10.1875 get
        // exp(-1) = 0.37 and exp(-3) = 0.05.
        const double depth = std::exp(scale / 0.25 * (10.0 - height));
        // Extinction along the way in from the sun and on to the camera. When the sun lies along
        // the ray the two scaleDepth terms cancel and startOffset alone remains. `point` is
        // divided by its length here so that the dot products become cosines.
        const double scatter = startOffset + depth * (scaleDepth(dot(sun, point) / height) -
                                                      scaleDepth(dot(ray, point) / height));
        for (int c = 0; c < 3; ++c)
            accumulated[c] += depth * sampleLength * scale *
                              std::exp(-scatter * (waveLength[c] * kr * 4.0 * pi + km * 4.0 * pi));
        point = point + ray * sampleLength;
    }
    const Vec toCamera = camera - end;
    const double phase = miePhase(dot(sun, toCamera) / length(toCamera));
    std::array<int, 3> rgb{};
    // The Mie part takes the same factor in each channel and is shaped by the phase, so it forms
    // the glow round the sun; the Rayleigh part carries the channel weights and has no phase
    // factor.
    for (int c = 0; c < 3; ++c) {
        const double mie = accumulated[c] * km * eSun;
        const double rayleigh = accumulated[c] * waveLength[c] * kr * eSun;
        // The exponential maps unbounded light into 0 to 1: no light gives exactly 0, and a strong
        // glow approaches 1 without passing it.
        rgb[c] = toByte(1.0 - std::exp(-2.0 * (rayleigh + phase * mie)));
    }
    return rgb;
}

// The colour expected from height 10.2 up, where just the glow is drawn. The minus sign turns the
// ray back towards the viewer, as miePhase expects: looking into the sun gives 0.001 * 20033,
// about 20 and far beyond full white, while 53 degrees away it is already about 0.00002, which is
// black.
std::array<int, 3> sunGlowColour(Vec ray, Vec sun)
{
    const int grey = toByte(0.001 * miePhase(-dot(sun, ray)));
    return {grey, grey, grey};
}

// Column-vector projection for a square target, since x and y share one scale. Dividing by 360
// rather than 180 converts to radians and halves the angle at once: for 10 degrees, f = 1 / tan(5
// degrees) = 11.43.
Platform::Matrix4 perspective(double fovDegrees, double nearPlane, double farPlane)
{
    const double f = 1.0 / std::tan(fovDegrees * M_PI / 360.0);
    Platform::Matrix4 m;
    m.at(0, 0) = f;
    m.at(1, 1) = f;
    m.at(2, 2) = (farPlane + nearPlane) / (nearPlane - farPlane);
    m.at(2, 3) = 2.0 * farPlane * nearPlane / (nearPlane - farPlane);
    m.at(3, 2) = -1.0;
    return m;
}

// Helpers shared by the sky, sky-cube and water tests. The textures that cubeMap and uniformCube
// return belong to the caller, which has to destroy them itself; nothing in this class keeps track
// of them.
class SkyWaterTest : public RendererFixture {
protected:
    template <typename Shader>
    Shader& shaderAt(int index)
    {
        // The cast is to a reference, so a slot holding another shader type throws std::bad_cast
        // and fails the test. That makes each lookup a check of the slot index too.
        return dynamic_cast<Shader&>(*renderer().shaders()[static_cast<size_t>(index)]);
    }

    // A camera at `eye` looking along `forward`, with a narrow field so the centre pixel looks
    // along `forward` itself.
    static Platform::Camera lookingFrom(Vec eye, Vec forward, Vec up, double fov = 10.0)
    {
        // Pixel (32, 32) of the 64-pixel target has its centre half a pixel off the axis. At 10
        // degrees that is 0.5 / 32 * tan(5 degrees) = 0.0014, under a tenth of a degree, so a
        // formula worked out exactly along `forward` can be compared with it.
        Platform::Camera cam = camera();
        // lookAt is given a target point, hence eye + forward. `forward` need not have unit
        // length, but `up` must not be parallel to it, or the view has no sideways axis; that is
        // why the cases vary `up` with the view.
        Platform::Matrix4::lookAt(cam.viewMatrix, Platform::Vector3{eye.x, eye.y, eye.z},
                                  Platform::Vector3{eye.x + forward.x, eye.y + forward.y, eye.z + forward.z},
                                  Platform::Vector3{up.x, up.y, up.z});
        cam.projectionMatrix = perspective(fov, 0.1, 100.0);
        return cam;
    }

    // A cube map whose six 1x1 faces have the given RGB colours (+X, -X, +Y, -Y, +Z, -Z).
    Render::TextureId cubeMap(const std::array<std::array<uint8_t, 3>, 6>& faces)
    {
        const Render::TextureId cube =
            device().createTexture(Render::kTextureCubeMap, 1, 1, Render::PixelFormats::RGBA8, 0);
        // The upload calls carry no face index, so the order of the six calls decides which face
        // receives which colour. Keep the array in the order given above.
        for (const auto& face : faces) {
            const uint8_t texel[4] = {face[0], face[1], face[2], 255};
            device().uploadTexture(cube, 0, texel, 1);
        }
        return cube;
    }

    // With the same colour on the six faces the result does not depend on the view direction or on
    // how the shader turns its coordinates, so a test can look at other things alone.
    Render::TextureId uniformCube(uint8_t r, uint8_t g, uint8_t b)
    {
        return cubeMap({{{r, g, b}, {r, g, b}, {r, g, b}, {r, g, b}, {r, g, b}, {r, g, b}}});
    }

    // Draws one renderable by itself over black and returns one pixel, by default the centre. It
    // queues the renderable as it stands, so callers set passMask and flags beforehand.
    std::array<uint8_t, 4> drawAndRead(Render::Renderable& renderable, const Platform::Camera& cam,
                                       const Compositing::RenderOptions& options = Compositing::RenderOptions(),
                                       int x = 32, int y = 32)
    {
        Render::RenderList list;
        addItem(list, renderable, 0, 0, renderable.kind);
        drawFrame(list, options, kBlack, cam);
        return pixelAt(x, y);
    }
};

TEST_F(SkyWaterTest, SlotsKindsAndPassesOfTheThreeShaders)
{
    // The shaders are chosen in two ways: water by the shader name in the material, the two skies
    // by the kind of the renderable. The checks below cover each way and that one shader does not
    // claim another's work.
    auto& water = shaderAt<Render::OGL20::WaterShader>(Renderer::kWaterShaderIndex);
    auto& skyCube = shaderAt<Render::OGL20::SkyCubeShader>(Renderer::kSkyCubeShaderIndex);
    auto& sky = shaderAt<Render::OGL20::SkyShader>(Renderer::kSkyShaderIndex);
    Render::Material material;
    // A fresh material, with no water name set yet, has to be refused first; otherwise the
    // acceptance after naming it would prove nothing.
    EXPECT_FALSE(water.acceptsMaterial(material));
    material.shaderName = Render::ShaderNames::water;
    EXPECT_TRUE(water.acceptsMaterial(material));
    EXPECT_FALSE(sky.acceptsMaterial(material));
    EXPECT_FALSE(skyCube.acceptsMaterial(material));
    Render::RenderableSky skyRenderable;
    Render::RenderableCubeMapBlend blendRenderable;
    EXPECT_TRUE(sky.acceptsKind(skyRenderable));
    EXPECT_FALSE(sky.acceptsKind(blendRenderable));
    EXPECT_TRUE(skyCube.acceptsKind(blendRenderable));
    EXPECT_FALSE(skyCube.acceptsKind(skyRenderable));
    EXPECT_FALSE(water.acceptsKind(skyRenderable));
    for (uint32_t pass : {1u, 64u, 128u, 256u, 512u}) {
        EXPECT_TRUE(sky.hasFlags(pass)) << pass;
        EXPECT_TRUE(skyCube.hasFlags(pass)) << pass;
    }
    for (uint32_t pass : {2u, 4u, 8u, 16u, 32u}) {
        EXPECT_FALSE(sky.hasFlags(pass)) << pass;
        EXPECT_FALSE(skyCube.hasFlags(pass)) << pass;
    }
    for (uint32_t pass : {1u, 2u, 8u, 16u})
        EXPECT_TRUE(water.hasFlags(pass)) << pass;
    EXPECT_FALSE(water.hasFlags(4));
    EXPECT_FALSE(water.hasFlags(32));
}

TEST_F(SkyWaterTest, SkiesDrawInTheMainPassOnlyWhateverTheRenderablesPassMask)
{
    // On a globe with the eye on the x axis, +x is up, so this view is the zenith and `up` has to
    // be some other axis.
    const Platform::Camera cam = lookingFrom({1000, 0, 0}, {1, 0, 0}, {0, 0, 1});
    Compositing::RenderOptions options;
    options.geocentric = true;
    options.shadowMappingDirection = {1.0f, 0.0f, 0.0f, 0.0f}; // the sun overhead: a bright sky
    Render::RenderableSky sky;
    // Below 10.2 the sky is drawn by the scattering formula, which is bright here with the sun
    // overhead. At or above 10.2 just the sun's glow would be left.
    sky.cameraHeight = 10.1f;
    Render::RenderableCubeMapBlend blend;
    blend.cubeMap0 = uniformCube(200, 100, 50);
    for (Render::Renderable* renderable : {static_cast<Render::Renderable*>(&sky),
                                           static_cast<Render::Renderable*>(&blend)}) {
        // With every bit set, the mask cannot be what keeps a sky out of a pass; what is left to
        // do so is the renderer's own choice.
        renderable->passMask = 0xFFFFFFFFu;
        renderable->flags = Render::Renderable::kDrawable;
        Render::RenderList list;
        addItem(list, *renderable, 0, 0, renderable->kind);
        // setView and drawPass are called directly instead of drawFrame so that each pass can be
        // run and read back separately.
        renderer().setView(cam, options);
        for (uint32_t pass : {1u, 2u, 4u, 8u, 16u, 32u}) {
            // glClear leaves the depth buffer untouched while depth writes are off, so they are
            // turned on in case the previous draw left them off. Without this, old depth values
            // could affect the next pass.
            glDepthMask(GL_TRUE);
            device().clear(Render::kClearColor | Render::kClearDepth, kBlack.data(), 1.0f, 0, 0, 0, 0, 0);
            renderer().drawPass(cam, list, pass);
            const std::array<uint8_t, 4> pixel = pixelAt(32, 32);
            // The sum of the channels tells drawn from clear: the cube gives 200 + 100 + 50 = 350,
            // black gives 0.
            const bool drawn = pixel[0] + pixel[1] + pixel[2] > 30;
            EXPECT_EQ(pass == 1u, drawn) << "kind " << renderable->kind << " in pass " << pass;
        }
    }
    device().destroyTexture(blend.cubeMap0);
}

TEST_F(SkyWaterTest, NoiseTexturesHoldThePermutationAndTheGradients)
{
    Render::RenderableSky sky;
    sky.render(1, Platform::Matrix4::identity(), camera(), 1); // chooses and builds the shader
    auto& shader = shaderAt<Render::OGL20::SkyShader>(Renderer::kSkyShaderIndex);
    ASSERT_NE(0, shader.permutationTexture());
    ASSERT_NE(0, shader.gradientTexture());
    // The shader hands out device ids, while the pixels are read through OpenGL, so the ids are
    // turned into GL texture names first.
    const uint32_t permutation = device().textureHandle(shader.permutationTexture());
    const uint32_t gradient = device().textureHandle(shader.gradientTexture());
    const int firstValues[4] = {151, 160, 137, 91};
    for (int x = 0; x < 4; ++x) {
        const auto texel = texturePixel(GL_TEXTURE_2D, permutation, x, 0);
        EXPECT_EQ((std::array<uint8_t, 4>{static_cast<uint8_t>(firstValues[x]), 0, 0, 0}), texel) << x;
    }
    EXPECT_EQ(180, texturePixel(GL_TEXTURE_2D, permutation, 255, 0)[0]);
    // Components 1, -1 and 0 as 255, 0 and 128; alpha 0.
    EXPECT_EQ((std::array<uint8_t, 4>{255, 255, 128, 0}), texturePixel(GL_TEXTURE_2D, gradient, 0, 0));
    // By the same coding, texel 5 holds the vector (-1, 0, 1) and texel 15 below holds (0, -1,
    // -1).
    EXPECT_EQ((std::array<uint8_t, 4>{0, 128, 255, 0}), texturePixel(GL_TEXTURE_2D, gradient, 5, 0));
    EXPECT_EQ((std::array<uint8_t, 4>{128, 0, 0, 0}), texturePixel(GL_TEXTURE_2D, gradient, 15, 0));
}

TEST_F(SkyWaterTest, HorizonFrameFallsBackToTheIdentityWhereItHasNoEast)
{
    using Render::OGL20::horizonFrame;
    // The rows are east (r), up (u) and u x r. For the eye at (5, 0, 0), u is (1, 0, 0), r is (0,
    // 1, 0) and their product (0, 0, 1); the distance from the centre has no effect.
    struct Case {
        Platform::Vector3 eye;
        double rows[3][3];
    };
    // The last three eyes lie on the z axis, the origin included. There the z axis and the up
    // direction span no plane, so no east exists to normalise, and a frame computed regardless
    // would hold NaN.
    const Case cases[] = {
        // East of a point on the x axis is +y; f = u x r.
        {{5, 0, 0}, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}},
        {{0, -2, 0}, {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}},
        {{0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {{0, 0, 7}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {{0, 0, -7}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    };
    for (const Case& c : cases) {
        const Platform::Matrix4 frame = horizonFrame(c.eye);
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column)
                EXPECT_NEAR(c.rows[row][column], frame.at(row, column), 1e-12)
                    << "eye (" << c.eye.x << ", " << c.eye.y << ", " << c.eye.z << ") row " << row;
        }
    }
}

TEST_F(SkyWaterTest, SkyPixelsFollowTheScatteringAndSunFormulas)
{
    // The camera stands on the x axis, so on a globe the horizon frame maps a world direction d
    // to (d.y, d.x, d.z); a flat scene has z up wherever the camera is: (d.x, d.z, d.y).
    // The light option points towards the sun in either.
    const Vec eye{1000, 0, 0};
    // Already of unit length (0.36 + 0.64 = 1), so its dot products with unit rays are cosines
    // without normalising.
    const Vec light{0.6, 0.0, 0.8};
    struct Case {
        const char* name;
        bool globe;
        float height;
        Vec forward;
        Vec up;
    };
    // Both programs and both kinds of scene are covered: heights under 10.2 use scattering, the
    // two at 10.2 the sun's glow. "Towards the sun" and "in the sun" look exactly along the light,
    // at the sharp peak of the phase function.
    const Case cases[] = {
        {"zenith", true, 10.19f, {1, 0, 0}, {0, 0, 1}},
        {"horizon", true, 10.19f, {0, 1, 0}, {1, 0, 0}},
        {"towards the sun", true, 10.05f, {0.6, 0, 0.8}, {0, 1, 0}},
        {"half way up, flat scene", false, 10.19f, {0, 0.7071, 0.7071}, {0, 0, 1}},
        {"zenith, flat scene", false, 10.0f, {0, 0, 1}, {0, 1, 0}},
        {"just above the horizon, flat scene", false, 10.0f, {0, 1, 0.05}, {0, 0, 1}},
        {"sun program at the zenith", true, 10.2f, {1, 0, 0}, {0, 0, 1}},
        {"sun program in the sun", true, 10.2f, {0.6, 0, 0.8}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        Compositing::RenderOptions options;
        options.geocentric = c.globe;
        options.sunTime = 0;
        options.shadowMappingDirection = {static_cast<float>(light.x), static_cast<float>(light.y),
                                          static_cast<float>(light.z), 0.0f};
        // Some of the views, such as (0, 1, 0.05), are not of unit length, while the
        // expected-colour functions treat the ray as a unit vector.
        const Vec d = normalised(c.forward);
        const Vec ray = c.globe ? Vec{d.y, d.x, d.z} : Vec{d.x, d.z, d.y};
        const Vec sun = c.globe ? Vec{light.y, light.x, light.z} : Vec{light.x, light.z, light.y};
        // The float literal matters. 10.2f is slightly less than the double 10.2, so comparing
        // with a double would send the two 10.2f cases to the scattering formula; between floats
        // they are equal and take the sun's glow.
        const std::array<int, 3> expected =
            c.height < 10.2f ? atmosphereColour(c.height, ray, sun) : sunGlowColour(ray, sun);
        // The cloud amount changes nothing: the cloud term is switched off.
        for (float clouds : {0.0f, 0.8f}) {
            Render::RenderableSky sky;
            sky.passMask = 1;
            sky.flags = Render::Renderable::kDrawable;
            sky.cameraHeight = c.height;
            sky.cloudAmount = clouds;
            const auto pixel = drawAndRead(sky, lookingFrom(eye, c.forward, c.up), options);
            expectRgb(pixel, expected, 3, std::string(c.name) + ", clouds " + std::to_string(clouds));
        }
    }
}

TEST_F(SkyWaterTest, TheDaySkyIsBlueOverheadBrightAtTheHorizonAndLeavesTheGroundBlack)
{
    // A flat scene with the default light, the sun overhead, seen from well away from the origin:
    // a daylight sky, whose blue deepens upwards, and nothing drawn a little under the horizon.
    struct Case {
        const char* name;
        Vec forward;
        bool sky;
    };
    // The order counts: the first three entries are the sky views, and their positions index
    // `brightness` below, 0 being overhead and 2 the horizon. The steep views lean by 0.2 so that
    // they are not parallel to the z `up`.
    const Case cases[] = {
        {"overhead", {0, 0.2, 1}, true},
        {"45 degrees up", {0, 1, 1}, true},
        {"at the horizon", {0, 1, 0.01}, true},
        {"12 degrees down", {0, 1, -0.2126}, false},
        {"straight down", {0, 0.2, -1}, false},
    };
    int brightness[3] = {0, 0, 0};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Render::RenderableSky sky;
        sky.passMask = 1;
        sky.flags = Render::Renderable::kDrawable;
        sky.cameraHeight = 10.0f;
        const Vec d = normalised(c.forward);
        const auto pixel = drawAndRead(sky, lookingFrom({10.75, 59.9, 100}, c.forward, {0, 0, 1}));
        if (i < 3)
            brightness[i] = pixel[0] + pixel[1] + pixel[2];
        // Tolerance 0, because the ground must remain the clear colour itself and not merely be
        // dark.
        if (!c.sky) {
            expectRgb(pixel, {0, 0, 0}, 0, c.name);
            continue;
        }
        // In a flat scene z is up, so y and z change places to reach the y-up frame of the
        // formula, where the overhead sun is (0, 1, 0).
        expectRgb(pixel, atmosphereColour(10.0, Vec{d.x, d.z, d.y}, Vec{0, 1, 0}), 3, c.name);
        EXPECT_GT(pixel[2], pixel[0] + 10) << c.name << ": blue over red";
        EXPECT_GT(pixel[2], 60) << c.name << ": daylight";
    }
    EXPECT_GT(brightness[2], brightness[0] + 100) << "the haze brightens towards the horizon";
}

TEST_F(SkyWaterTest, CubeMapBlendCrossFadesAndStandsInForAMissingCube)
{
    const Render::TextureId red = uniformCube(200, 0, 0);
    const Render::TextureId green = uniformCube(0, 200, 0);
    struct Case {
        bool second;
        float blend;
        std::array<int, 3> rgb;
    };
    // `blend` is the weight of the first cube: 0.25 gives 200 * 0.25 = 50 of red and 200 * 0.75 =
    // 150 of green. Without a second cube the colour stays at full red even at blend 0, instead of
    // fading to black.
    const Case cases[] = {{false, 0.0f, {200, 0, 0}}, {false, 0.3f, {200, 0, 0}}, {false, 1.0f, {200, 0, 0}},
                          {true, 1.0f, {200, 0, 0}},  {true, 0.0f, {0, 200, 0}},  {true, 0.25f, {50, 150, 0}}};
    for (const Case& c : cases) {
        Render::RenderableCubeMapBlend blend;
        blend.passMask = 1;
        blend.flags = Render::Renderable::kDrawable;
        blend.cubeMap0 = red;
        blend.cubeMap1 = c.second ? green : 0;
        blend.blend = c.blend;
        const auto pixel = drawAndRead(blend, lookingFrom({3, 4, 5}, {1, 0, 0}, {0, 0, 1}));
        expectRgb(pixel, c.rgb, 2, "second cube " + std::to_string(c.second) + ", blend " + std::to_string(c.blend));
    }
    device().destroyTexture(red);
    device().destroyTexture(green);
}

TEST_F(SkyWaterTest, ReflectionCyclesThroughTheNormalMapsAndSurvivesAnEmptyList)
{
    testsupport::ServicesForTest& services = testsupport::sharedTestServices();
    // Three maps, 5000 / 3 ms each: at 2500 ms maps 1 and 2, and (2500 - 1666) / 1666.67 of the way.
    Render::OGL20::SkyCubeShader::WaterFrame frame;
    ASSERT_TRUE(Render::OGL20::SkyCubeShader::waterFrameAt(2500, 3, frame));
    EXPECT_EQ(1u, frame.first);
    EXPECT_EQ(2u, frame.second);
    EXPECT_NEAR(0.5004, frame.blend, 1e-4);
    // 14999 ms is 4999 ms into the third 5000 ms cycle, so the last map is showing and the next
    // one wraps round to map 0.
    ASSERT_TRUE(Render::OGL20::SkyCubeShader::waterFrameAt(14999, 3, frame));
    EXPECT_EQ(2u, frame.first);
    EXPECT_EQ(0u, frame.second);
    // With no maps there is no pair to pick and no time per map to divide by, so the call reports
    // false and `frame` is not looked at again.
    EXPECT_FALSE(Render::OGL20::SkyCubeShader::waterFrameAt(2500, 0, frame));

    const Render::TextureId sky = uniformCube(0, 0, 200);
    Render::RenderableCubeMapBlend blend;
    blend.passMask = 1;
    blend.flags = Render::Renderable::kDrawable;
    blend.cubeMap0 = sky;
    blend.blend = 0.75f;
    blend.reflectionA = blend.reflectionB = 1;
    // The three maps have the same contents, so the picture cannot show which are in use; the
    // uniforms and the bound texture names are checked instead.
    const uint8_t flat[4] = {128, 128, 255, 255};
    for (int i = 0; i < 3; ++i)
        blend.waterNormalMaps.push_back(rowTexture({flat[0], flat[1], flat[2], flat[3]}));
    // The services object is shared between tests, so the clock is put back at the end.
    const int64_t savedTime = services.time.load();
    services.time.store(1000000 + 2500); // a whole number of cycles plus 2500 ms

    const Platform::Camera cam = lookingFrom({0, 0, 10}, {1, 0, 0}, {0, 0, 1});
    // Drawn for its side effects: the uniforms and texture bindings read below are those this draw
    // leaves behind, so no other draw may come between.
    drawAndRead(blend, cam);
    auto& shader = shaderAt<Render::OGL20::SkyCubeShader>(Renderer::kSkyCubeShaderIndex);
    const GLuint program = device().nativeProgram(device().groupProgram(shader.reflectionProgram(), 0));
    ASSERT_NE(0u, program);
    // glGetUniformfv writes as many floats as the uniform has components, so the array has room
    // for a vec4 though two values are checked.
    GLfloat lerp[4] = {0, 0, 0, 0};
    glGetUniformfv(program, glGetUniformLocation(program, "lerpVal"), lerp);
    EXPECT_FLOAT_EQ(0.75f, lerp[0]);
    EXPECT_NEAR(0.5004f, lerp[1], 1e-4);
    // Unit 1 holds the current map and unit 2 the next. Unit and map numbers agree here just
    // because 2500 ms selects maps 1 and 2. The binding query answers for the active unit, hence
    // the glActiveTexture calls.
    for (int unit : {1, 2}) {
        glActiveTexture(GL_TEXTURE0 + unit);
        EXPECT_EQ(static_cast<GLint>(device().textureHandle(blend.waterNormalMaps[static_cast<size_t>(unit)])),
                  glInteger(GL_TEXTURE_BINDING_2D))
            << "unit " << unit;
    }
    glActiveTexture(GL_TEXTURE0);

    // No normal maps: the sky cube alone, drawn by the blend program.
    for (Render::TextureId map : blend.waterNormalMaps)
        device().destroyTexture(map);
    // The ids have just been destroyed, so they must leave the list before the renderable is drawn
    // again.
    blend.waterNormalMaps.clear();
    // Row 8 lies below the centre of a level view, where water would darken the reflection; the
    // full 200 shows that no water is drawn.
    expectRgb(drawAndRead(blend, cam, Compositing::RenderOptions(), 32, 8), {0, 0, 200}, 2, "below the horizon");
    services.time.store(savedTime);
    device().destroyTexture(sky);
}

TEST_F(SkyWaterTest, ReflectionShowsTheSkyAboveTheHorizonAndTheWaterBelowIt)
{
    // The faces the camera sees: +X straight ahead (sky), and, reflected in a flat sea, +X again
    // darkened by the Fresnel weight. Sampled as (x, z, y), so +X stays +X.
    const Render::TextureId sky = cubeMap({{{200, 40, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}});
    Render::RenderableCubeMapBlend blend;
    blend.passMask = 1;
    blend.flags = Render::Renderable::kDrawable;
    blend.cubeMap0 = sky;
    blend.reflectionA = blend.reflectionB = 1;
    const std::vector<uint8_t> flat = {128, 128, 255, 255};
    // Both maps are alike, so the result is the same whatever the clock says and the time need not
    // be set.
    blend.waterNormalMaps = {rowTexture(flat), rowTexture(flat)};

    // Pixel rows 31 and 30 look 0.9 and 2.7 thousandths below the horizon (z of the cube
    // coordinates on the x = 1 face): the sky reaches down to 1/800.
    const double t = 0.9 / 800.0 * 64.0;
    // t is the tangent of half the field, 0.072. Row 31 has its centre 1/64 of the half height
    // below the middle, a slope of 0.001125, just inside the limit of 1/800 = 0.00125; row 30 is
    // three times as far down, 0.003375, and falls in the water.
    const double fov = 2.0 * std::atan(t) * 180.0 / M_PI;
    const Platform::Camera cam = lookingFrom({0, 0, 10}, {1, 0, 0}, {0, 0, 1}, fov);
    Render::RenderList list;
    addItem(list, blend, 0, 0, blend.kind);
    drawFrame(list, Compositing::RenderOptions(), kBlack, cam);

    // Works out the water's colour at a pixel row in the middle column: row centre to view ray,
    // ray and normal to Fresnel term, and that to a weight on the +X face.
    auto waterColour = [&](int row) {
        const double ny = (row + 0.5) / 32.0 - 1.0;
        const Vec v = normalised(Vec{1.0, 0.0, ny * t});
        // A byte of 128 decodes to 0.0039 rather than 0, so the flat map leans slightly. At
        // grazing angles this counts, so the expected value includes it.
        const double n = 128.0 / 255.0 * 2.0 - 1.0;
        const Vec normal = normalised(Vec{n, n, 1.0});
        // The clamp is needed at row 30: the lean makes the dot product slightly negative
        // (-0.0005), so the power passes 1. The weight is then 0.9 and red 180. At row 2 the dot
        // product is 0.062, the Fresnel term 0.75 and red about 156.
        const double fresnel = std::min(1.0, 0.1 + 0.9 * std::pow(1.0 - dot(v * -1.0, normal), 5.0));
        const double weight = 0.9 * std::sqrt(fresnel);
        return std::array<int, 3>{toByte(200 / 255.0 * weight), toByte(40 / 255.0 * weight), 0};
    };
    expectRgb(pixelAt(32, 40), {200, 40, 0}, 2, "above the horizon");
    expectRgb(pixelAt(32, 31), {200, 40, 0}, 2, "0.9/800 below the horizon");
    expectRgb(pixelAt(32, 30), waterColour(30), 3, "2.7/800 below the horizon");
    expectRgb(pixelAt(32, 2), waterColour(2), 3, "far below the horizon");
    EXPECT_LT(pixelAt(32, 2)[0], 190) << "the water reflects less than the sky shows";

    for (Render::TextureId map : blend.waterNormalMaps)
        device().destroyTexture(map);
    device().destroyTexture(sky);
}

TEST_F(SkyWaterTest, TheWaterPlaneKeepsTheSkyTurnedAsWithoutIt)
{
    // Six faces of six colours: whichever face a view shows, with or without the water plane
    // above the horizon, must be the same one. Once in the scene's axes (z up), once in the
    // horizon frame of a camera on the x axis (up is +x there).
    const Render::TextureId sky = cubeMap({{{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {200, 200, 0}, {0, 200, 200},
                                            {200, 0, 200}}});
    const std::vector<uint8_t> flat = {128, 128, 255, 255};
    const Render::TextureId waves[2] = {rowTexture(flat), rowTexture(flat)};
    struct Case {
        bool horizonFrame;
        Vec eye;
        Vec up;
        Vec views[4];
    };
    // Each view rises 0.3 along the case's own up axis, about 17 degrees, so it clears the
    // horizon, while its main component of 1 keeps it on a side face.
    const Case cases[] = {
        {false, {0, 0, 10}, {0, 0, 1}, {{0, 1, 0.3}, {0, -1, 0.3}, {1, 0, 0.3}, {-1, 0, 0.3}}},
        {true, {1000, 0, 0}, {1, 0, 0}, {{0.3, 1, 0}, {0.3, -1, 0}, {0.3, 0, 1}, {0.3, 0, -1}}},
    };
    for (const Case& c : cases) {
        for (const Vec& forward : c.views) {
            std::array<uint8_t, 4> seen[2];
            // The same view without water, then with it. A new renderable is made each time so
            // that no setting carries over from the first draw.
            for (int water = 0; water < 2; ++water) {
                Render::RenderableCubeMapBlend blend;
                blend.passMask = 1;
                blend.flags = Render::Renderable::kDrawable;
                blend.cubeMap0 = sky;
                blend.firstInHorizonFrame = blend.secondInHorizonFrame = c.horizonFrame ? 1 : 0;
                blend.reflectionA = blend.reflectionB = static_cast<uint8_t>(water);
                if (water)
                    blend.waterNormalMaps = {waves[0], waves[1]};
                seen[water] = drawAndRead(blend, lookingFrom(c.eye, forward, c.up));
            }
            // Guards the comparison below, which two black pixels would also pass. The dimmest
            // face sums to 200.
            EXPECT_GT(seen[0][0] + seen[0][1] + seen[0][2], 150) << "a face, not the clear colour";
            // The channels must be exactly equal: both draws should read the same single texel,
            // with no filtering or water weight in between.
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(seen[0][ch], seen[1][ch]) << (c.horizonFrame ? "horizon frame, " : "scene axes, ")
                                                    << forward.x << ", " << forward.y << ", " << forward.z
                                                    << ": channel " << ch;
        }
    }
    for (Render::TextureId map : waves)
        device().destroyTexture(map);
    device().destroyTexture(sky);
}

// Adds a water quad and the textures it needs. Textures passed through track() are destroyed in
// TearDown, so a test can make several quads without cleaning up itself.
class WaterShaderTest : public SkyWaterTest {
protected:
    // A water quad over [x0, x1] x [y0, y1] at depth 0.5 with uniform 1x1 normal maps and outline.
    Render::RenderableMesh& waterQuad(float x0, float x1, const std::vector<uint8_t>& normal0,
                                      const std::vector<uint8_t>& normal1, uint8_t outlineAlpha, float blend)
    {
        Render::RenderableMesh& mesh = quadMesh(x0, -1, x1, 1, 0.5f, 1);
        Render::MeshPart& part = mesh.parts[0];
        part.material.shaderName = Render::ShaderNames::water;
        part.material.depthTest = 0;
        // Blending is off by default, so the reflected colour arrives undimmed whatever the alpha;
        // tests of alpha turn it on themselves.
        part.material.blendMode = BlendModes::None;
        part.layerTextures[0] = track(rowTexture(normal0));
        part.layerTextures[1] = track(rowTexture(normal1));
        // The outline is carried by the alpha channel, so the RGB is left white.
        part.texture = track(rowTexture({255, 255, 255, outlineAlpha}));
        part.secondTexture = m_cube;
        // The first layer opacity serves as the mix between the two normal maps: 0 is the first
        // map alone, 1 the second alone.
        part.layerOpacities[0] = blend;
        return mesh;
    }

    void SetUp() override
    {
        // The base has to be set up first, since making the cube map uses its device.
        SkyWaterTest::SetUp();
        // +Z red, -Z green, +X blue: what a view straight down the -z axis reflects off
        // normals along z, along x, and half way between.
        m_cube = cubeMap({{{0, 0, 255}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}}});
    }

    void TearDown() override
    {
        // The textures go before the base is torn down, while the device is still there. m_cube is
        // not in the list, so it is destroyed once, on its own.
        for (Render::TextureId texture : m_textures)
            device().destroyTexture(texture);
        device().destroyTexture(m_cube);
        SkyWaterTest::TearDown();
    }

    Render::TextureId track(Render::TextureId texture)
    {
        m_textures.push_back(texture);
        return texture;
    }

    std::array<uint8_t, 4> drawMesh(Render::RenderableMesh& mesh, const std::array<float, 4>& clear = kBlack)
    {
        Render::RenderList list;
        addItem(list, mesh);
        drawFrame(list, Compositing::RenderOptions(), clear);
        return pixelAt(32, 32);
    }

    // Decoded as byte / 255 * 2 - 1, these are close to (0, 0, 1) and (1, 0, 0).
    const std::vector<uint8_t> m_alongZ = {128, 128, 255, 255};
    const std::vector<uint8_t> m_alongX = {255, 128, 128, 255};
    Render::TextureId m_cube = 0;
    std::vector<Render::TextureId> m_textures;
};

TEST_F(WaterShaderTest, WaveBlendPicksTheNormalMapsItMixes)
{
    // The camera at the origin has no horizon frame: the identity, and no NaN, stands in.
    struct Case {
        float blend;
        std::array<int, 3> rgb;
    };
    // Looking along (0, 0, -1): a normal along z sends the view back to +Z, red; one along x
    // leaves it at -Z, green; the half-way normal (0.71, 0, 0.71) turns it to +X, blue. An
    // unnormalised mix would miss that last face.
    for (const Case& c : {Case{0.0f, {255, 0, 0}}, Case{1.0f, {0, 255, 0}}, Case{0.5f, {0, 0, 255}}}) {
        Render::RenderableMesh& mesh = waterQuad(-1, 1, m_alongZ, m_alongX, 255, c.blend);
        expectRgb(drawMesh(mesh), c.rgb, 2, "blend " + std::to_string(c.blend));
    }
}

TEST_F(WaterShaderTest, OutlineAndNormalAlphaMakeTheWatersAlpha)
{
    // alpha = max(o + o * normal alpha * 0.5, 0.1) with o = max(outline * 2 - 1, 0), seen as
    // how much of the red reflection covers black: at most 0.5 of outline is the floor 0.1,
    // and 1.5 is clamped to 1 by blending.
    struct Case {
        uint8_t outline;
        uint8_t normalAlpha;
        int red;
    };
    // Outline 191 gives o = 0.498: with normal alpha 255, 0.498 * 1.5 = 0.747, or 190 of red; with
    // normal alpha 0, 127. Outlines 128 and 60 give an o near or at 0, so the floor of 0.1 shows
    // as 26.
    const Case cases[] = {{128, 255, 26},  {60, 255, 26}, {255, 0, 255},
                          {191, 255, 190}, {191, 0, 127}, {255, 255, 255}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> normal = {128, 128, 255, c.normalAlpha};
        Render::RenderableMesh& mesh = waterQuad(-1, 1, normal, normal, c.outline, 0.0f);
        mesh.parts[0].material.blendMode = BlendModes::Alpha;
        expectRgb(drawMesh(mesh), {c.red, 0, 0}, 2,
                  "outline " + std::to_string(c.outline) + ", normal alpha " + std::to_string(c.normalAlpha));
    }
}

TEST_F(WaterShaderTest, InstancesLandWhereTheirMatricesPutThemAndOpaqueOnesDrawUnblended)
{
    // One narrow quad at x -0.125..0.125, placed twice; the faint outline gives alpha 0.1, so a
    // blended instance is dark and an unblended one shows the full reflection.
    struct Group : Render::RenderGroup {
        void releaseDeviceObjects() override {}
        Render::RenderableMesh* groupMesh(int list) override { return list == 0 ? mesh : nullptr; }
        Render::RenderableMesh* mesh = nullptr;
    } group;
    group.mesh = &waterQuad(-0.125f, 0.125f, m_alongZ, m_alongZ, 0, 0.0f);
    group.mesh->parts[0].material.blendMode = BlendModes::Alpha;
    // Red whichever way the slanted views reflect.
    const Render::TextureId red = track(uniformCube(255, 0, 0));
    group.mesh->parts[0].secondTexture = red;
    // Opacity 1 should draw unblended and 0.5 blended. The expected 26 is 255 * 0.1, not half of
    // it, so the opacity chooses blending here but does not scale the alpha.
    for (const auto& placement : {std::make_pair(-0.5, 1.0f), std::make_pair(0.5, 0.5f)}) {
        Render::RenderInstance instance;
        // Row 0, column 3 is the x translation. Places -0.5 and 0.5 fall on pixels 16 and 48 of
        // 64, and the quad reaches 4 pixels to either side, leaving pixel 32 empty.
        instance.worldMatrix.at(0, 3) = placement.first;
        instance.opacity = placement.second;
        group.instances[0].push_back(instance);
    }
    Render::RenderList list;
    addItem(list, group, 0, 0, Render::kKindRenderGroup);
    drawFrame(list, Compositing::RenderOptions(), kBlack);

    expectRgb(pixelAt(16, 32), {255, 0, 0}, 2, "the opaque instance at x -0.5");
    expectRgb(pixelAt(48, 32), {26, 0, 0}, 2, "the faded instance at x 0.5, blended");
    expectRgb(pixelAt(32, 32), {0, 0, 0}, 0, "nothing at the mesh's own place");
    // The last instance is a blended one, so this shows that its state does not leak into later
    // draws.
    EXPECT_FALSE(glIsEnabled(GL_BLEND)) << "blending is off after the run";
}

TEST_F(SkyWaterTest, UnhandledBlendModesWarnWithEachShadersOwnPrototype)
{
    Render::Material material;
    // A mode none of the three shaders handles, which makes each setMaterial print its warning.
    material.blendMode = BlendModes::Reserved6;
    struct Case {
        std::function<void()> apply;
        std::string text;
    };
    auto& water = shaderAt<Render::OGL20::WaterShader>(Renderer::kWaterShaderIndex);
    auto& skyCube = shaderAt<Render::OGL20::SkyCubeShader>(Renderer::kSkyCubeShaderIndex);
    auto& sky = shaderAt<Render::OGL20::SkyShader>(Renderer::kSkyShaderIndex);
    // The texts are matched letter for letter, spelling and signature included, so they have to
    // change together with the shaders' messages. The sky cube's ending differs from the other
    // two.
    const Case cases[] = {
        {[&] { water.setMaterial(material); },
         "void Render::OGL20::WaterShader::setMaterial(const Render::Material &, bool) Unhandeled Blend Mode"},
        {[&] { sky.setMaterial(material); },
         "void Render::OGL20::SkyShader::setMaterial(const Render::Material &, bool) Unhandeled Blend Mode"},
        {[&] { skyCube.setMaterial(material); },
         "void Render::OGL20::SkyCubeShader::setMaterial(const Render::Material &, bool) Unhandeled blend options"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so one shader's warning cannot satisfy the check for
        // another.
        testsupport::StdoutCapture capture;
        c.apply();
        const std::string printed = capture.text();
        EXPECT_NE(std::string::npos, printed.find("(GridalSDK) Warning: " + c.text)) << printed;
    }
}

} // namespace
