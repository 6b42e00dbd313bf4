// The sky example as a host runs it: the GPU sky, a procedural sky box through a day and two
// cube maps cross-faded by height, then the water plane, each checked by its screenshot's pixels.
#include "support/RenderToolSupport.h"
#include "support/SolarPosition.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int brightness(const std::vector<int>& p) { return p[0] + p[1] + p[2]; }

// A level view to the north-east over Oslo (a flat scene: x, y are longitude and latitude) of a
// computed sky drawn as a cube map, once its first computation is in.
const char* const kNorthEastComputedSky =
    "{\"setCameraPerspective\": {\"fov\": 90, \"near\": 0.01, \"far\": 100}}\n"
    "{\"setCameraLookAt\": {\"position\": [10.75, 59.9, 100], \"target\": [11.75, 60.9, 100], "
    "\"up\": [0, 0, 1]}}\n"
    "{\"createLayer\": {\"type\": \"SkyBox\", \"id\": 3}}\n"
    "{\"executeOnLayer\": {\"id\": 3, \"query\": {\"configure\": {\"skyboxes\": [{\"procedural\": true}], "
    "\"enable-shader\": false}}}}\n"
    "idle 1500\n";

TEST(SkyExample, DrawsTheShaderSkyAProceduralDayAndAHeightFade)
{
    testsupport::TempDir dir;
    const std::string path =
        dir.write("sky.txt", testsupport::exampleWithShotsIn(GRIDAL_EXAMPLES_DIR "/sky.txt", dir.file("")));
    const testsupport::ChildRun run =
        testsupport::runCommand(std::string("cd '") + GRIDAL_SOURCE_DIR + "' && '" + GRIDAL_RENDER_PATH +
                                "' --clock manual --size 64x64 --script '" + path + "'");
    ASSERT_EQ(0, run.status) << run.output;

    int width = 0;
    int height = 0;
    auto shot = [&](const char* name) {
        std::vector<uint8_t> rows = testsupport::readPng(dir.file(name), width, height);
        EXPECT_EQ(64, width) << name << "\n" << run.output;
        return rows;
    };

    // The shader's sky: the colour changes from the top of the view to the bottom.
    const std::vector<uint8_t> shader = shot("sky-shader.png");
    ASSERT_EQ(64, width);
    const std::vector<int> top = testsupport::pixelOf(shader, width, 32, 2);
    const std::vector<int> bottom = testsupport::pixelOf(shader, width, 32, 60);
    EXPECT_GT(brightness(top) + brightness(bottom), 0);
    EXPECT_NE(top, bottom);
    // A day sky (the light option's sun is overhead): blue above, the ground under it not drawn.
    EXPECT_GT(top[2], top[0] + 10);
    EXPECT_GT(top[2], 60);
    EXPECT_EQ(brightness(bottom), 0);

    // The procedural skies are drawn (not the black clear colour) above the horizon and black
    // below it. Which computation each shows depends on when the layer's thread finished, so
    // their colours are not compared.
    for (const char* name : {"sky-morning.png", "sky-noon.png", "sky-evening.png"}) {
        const std::vector<uint8_t> rows = shot(name);
        ASSERT_EQ(64, width);
        EXPECT_GT(brightness(testsupport::pixelOf(rows, width, 32, 32)), 0) << name;
        EXPECT_EQ(brightness(testsupport::pixelOf(rows, width, 32, 62)), 0) << name;
    }

    // Height fade: the low cube map alone, half and half at 900, the red high one alone.
    const std::vector<int> lowSky = testsupport::pixelOf(shot("sky-low.png"), width, 32, 32);
    const std::vector<int> fade = testsupport::pixelOf(shot("sky-fade.png"), width, 32, 32);
    const std::vector<int> high = testsupport::pixelOf(shot("sky-high.png"), width, 32, 32);
    EXPECT_NEAR(high[0], 230, 4);
    EXPECT_NEAR(high[1], 60, 4);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(fade[c], (lowSky[c] + high[c]) / 2.0, 6) << c;

    // The same low cube map with the water plane: the bottom of the view is water now.
    const std::vector<int> plain = testsupport::pixelOf(shot("sky-low.png"), width, 32, 60);
    const std::vector<int> water = testsupport::pixelOf(shot("sky-water.png"), width, 32, 60);
    EXPECT_GT(std::abs(water[0] - plain[0]) + std::abs(water[1] - plain[1]) + std::abs(water[2] - plain[2]), 30);
    // Above the horizon (16.7 degrees under the view's centre, row 42) the sky is the same.
    const std::vector<uint8_t> low = shot("sky-low.png");
    const std::vector<uint8_t> withWater = shot("sky-water.png");
    for (int y = 0; y < 38; y += 3) {
        for (int x = 0; x < 64; x += 9)
            EXPECT_EQ(testsupport::pixelOf(low, width, x, y), testsupport::pixelOf(withWater, width, x, y))
                << x << ", " << y;
    }
}

TEST(SkyExample, TheComputedSkysEdgeFollowsTheCutAcrossAFaceSeam)
{
    // Looking north-east, level, over a flat scene: the cube's +x and -y faces meet in the middle
    // of the view. The sky ends where directions fall 0.1 below the horizon; in view coordinates
    // (x right, y up, forward 1) that is y = -0.1 sqrt(1 + x^2) / sqrt(0.99), a smooth curve.
    testsupport::TempDir dir;
    const std::string script =
        dir.write("seam.txt", std::string(kNorthEastComputedSky) + "screenshot " + dir.file("seam.png") + "\n");
    const testsupport::ChildRun run =
        testsupport::runRenderTool("--clock manual --size 256x256 --script '" + script + "'");
    ASSERT_EQ(0, run.status) << run.output;
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rows = testsupport::readPng(dir.file("seam.png"), width, height);
    ASSERT_EQ(256, width);
    ASSERT_EQ(256, height);

    double worst = 0.0;
    int worstColumn = -1;
    for (int x = 4; x < 252; x += 2) {
        const double vx = (x + 0.5 - 128.0) / 128.0;
        const double vy = -0.1 * std::sqrt(1.0 + vx * vx) / std::sqrt(0.99);
        const double expected = 128.0 - vy * 128.0; // in pixel rows, pixel centres at row + 0.5
        // The edge: where the brightness falls through half of the sky's just above it.
        const int above = static_cast<int>(expected) - 6;
        const double half = brightness(testsupport::pixelOf(rows, width, x, above)) / 2.0;
        ASSERT_GT(half, 100) << "column " << x << ": the haze above the edge";
        double edge = -1.0;
        for (int y = above; y < above + 12; ++y) {
            const double b0 = brightness(testsupport::pixelOf(rows, width, x, y));
            const double b1 = brightness(testsupport::pixelOf(rows, width, x, y + 1));
            if (b0 >= half && b1 < half) {
                edge = y + 0.5 + (b0 - half) / (b0 - b1);
                break;
            }
        }
        ASSERT_GE(edge, 0.0) << "column " << x << ": no edge near row " << expected;
        if (std::fabs(edge - expected) > worst) {
            worst = std::fabs(edge - expected);
            worstColumn = x;
        }
    }
    EXPECT_LT(worst, 1.0) << "the edge is " << worst << " pixels off the cut at column " << worstColumn;
}

TEST(SkyExample, EachSkyTimeSetIsShownByTheIdleThatFollowsIt)
{
    // A level view to the north-east over Oslo at 03:00 UTC on midsummer's day, when the sun has
    // just risen there; then 23:00, when it is below the horizon; then 03:00 again. The host
    // draws only when asked, so each sky is shown only if the layer asks for the frames that
    // bring it in.
    const double longitude = 10.75, latitude = 59.9;
    const int64_t morning = 1782010800000LL; // 2026-06-21 03:00 UTC
    const int64_t night = 1782082800000LL;   // 2026-06-21 23:00 UTC
    testsupport::TempDir dir;
    std::string script = kNorthEastComputedSky;
    const int64_t times[3] = {morning, night, morning};
    for (int i = 0; i < 3; ++i)
        script += "{\"setRenderOption\": {\"sun-time\": " + std::to_string(times[i]) + "}}\nidle 60000\nscreenshot " +
                  dir.file("sky-" + std::to_string(i) + ".png") + "\n";
    const testsupport::ChildRun run =
        testsupport::runRenderTool("--clock manual --size 128x128 --script '" + dir.write("times.txt", script) + "'");
    ASSERT_EQ(0, run.status) << run.output;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> shots[3];
    for (int i = 0; i < 3; ++i) {
        shots[i] = testsupport::readPng(dir.file("sky-" + std::to_string(i) + ".png"), width, height);
        ASSERT_EQ(128, width);
    }

    // Morning: the sun's disc (the pixels the scattering saturates to white) where the solar
    // position equations put the sun: elevation e, azimuth a seen from a level camera facing
    // azimuth 45.
    double elevation = 0.0, azimuth = 0.0;
    testsupport::noaaSun(longitude, latitude, morning, elevation, azimuth);
    ASSERT_GT(elevation, 1.0);
    const double e = elevation * M_PI / 180.0, a = (azimuth - 45.0) * M_PI / 180.0;
    const double forward = std::cos(e) * std::cos(a);
    const double sunX = 64.0 + 64.0 * std::cos(e) * std::sin(a) / forward;
    const double sunY = 64.0 - 64.0 * std::sin(e) / forward;
    double sumX = 0.0, sumY = 0.0;
    int count = 0;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            if (brightness(testsupport::pixelOf(shots[0], width, x, y)) >= 760) {
                sumX += x + 0.5;
                sumY += y + 0.5;
                ++count;
            }
        }
    }
    ASSERT_GT(count, 0) << "no sun in the morning sky";
    EXPECT_LT(count, 200) << "a disc, not the whole sky";
    EXPECT_NEAR(sumX / count, sunX, 4.0) << "sun at azimuth " << azimuth;
    EXPECT_NEAR(sumY / count, sunY, 4.0) << "sun at elevation " << elevation;

    // Night: the sun is below the horizon, and the sky well above the horizon is dark.
    testsupport::noaaSun(longitude, latitude, night, elevation, azimuth);
    ASSERT_LT(elevation, 0.0);
    for (int x : {16, 64, 112}) {
        const int day = brightness(testsupport::pixelOf(shots[0], width, x, 20));
        const int dark = brightness(testsupport::pixelOf(shots[1], width, x, 20));
        EXPECT_LT(dark * 2, day) << "column " << x;
    }
    // The morning again: the same sky as the first time, not the night's.
    EXPECT_EQ(shots[0], shots[2]);
}

} // namespace
