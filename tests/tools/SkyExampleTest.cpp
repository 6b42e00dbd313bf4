// The sky example as a host runs it: the GPU sky, a procedural sky box through a day and two
// cube maps cross-faded by height, then the water plane, each checked by its screenshot's pixels.
#include "support/RenderToolSupport.h"
#include "support/SolarPosition.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

int brightness(const std::vector<int>& p) { return p[0] + p[1] + p[2]; }

// The sun's disc in a square shot, the pixels the scattering saturates to white among the top
// `rows` rows: a disc, centred within `tolerance` pixels of (sunX, sunY).
void expectSunDiscAt(const std::vector<uint8_t>& shot, int width, int rows, double sunX, double sunY,
                     double tolerance)
{
    double sumX = 0.0, sumY = 0.0;
    int count = 0;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x) {
            if (brightness(testsupport::pixelOf(shot, width, x, y)) >= 760) {
                sumX += x + 0.5;
                sumY += y + 0.5;
                ++count;
            }
        }
    }
    ASSERT_GT(count, 0) << "no sun in the sky";
    EXPECT_LT(count, width * width / 80) << "a disc, not the whole sky";
    EXPECT_NEAR(sumX / count, sunX, tolerance);
    EXPECT_NEAR(sumY / count, sunY, tolerance);
}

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
    const testsupport::ChildRun run = testsupport::runExampleWithShotsIn(dir, "sky.txt", "64x64");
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
    // below it; their hours are checked on their own below.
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

// The example's morning, noon and evening are taken at the hours it names (07:00, 12:00 and 19:00
// UTC on 2026-06-21), on any machine: each picture is the one a script that sets that hour and
// waits shows, pixel for pixel.
TEST(SkyExample, TheDaysPicturesAreTakenAtTheHoursTheyName)
{
    testsupport::TempDir dir;
    const testsupport::ChildRun run = testsupport::runExampleWithShotsIn(dir, "sky.txt", "64x64");
    ASSERT_EQ(0, run.status) << run.output;

    const int64_t midnight = 1782000000000LL; // 2026-06-21 00:00 UTC
    const std::pair<const char*, int> named[] = {{"sky-morning.png", 7}, {"sky-noon.png", 12}, {"sky-evening.png", 19}};
    std::string script =
        "{\"configure\": {\"clear-r\": 0.0, \"clear-g\": 0.0, \"clear-b\": 0.0, \"clear-a\": 1.0, \"clear\": true}}\n"
        "{\"setCameraPerspective\": {\"fov\": 90, \"near\": 0.01, \"far\": 100}}\n"
        "{\"setCameraLookAt\": {\"position\": [10.75, 59.9, 100], \"target\": [10.75, 60.9, 100.3], \"up\": [0, 0, "
        "1]}}\n"
        "{\"createLayer\": {\"type\": \"SkyBox\", \"id\": 3}}\n"
        "{\"executeOnLayer\": {\"id\": 3, \"query\": {\"configure\": {\"skyboxes\": [{\"procedural\": true}], "
        "\"enable-shader\": false}}}}\n";
    for (const auto& shot : named)
        script += "{\"setRenderOption\": {\"sun-time\": " + std::to_string(midnight + shot.second * 3600000LL) +
                  "}}\nidle\nscreenshot " + dir.file(std::string("at-") + shot.first) + "\n";
    const testsupport::ChildRun direct = testsupport::runRenderTool(
        "--clock manual --size 64x64 --script '" + dir.write("hours.txt", script) + "'");
    ASSERT_EQ(0, direct.status) << direct.output;

    std::vector<uint8_t> previous;
    for (const auto& shot : named) {
        SCOPED_TRACE(shot.first);
        int width = 0, height = 0;
        const std::vector<uint8_t> taken = testsupport::readPng(dir.file(shot.first), width, height);
        ASSERT_EQ(64, width);
        const std::vector<uint8_t> expected = testsupport::readPng(dir.file(std::string("at-") + shot.first), width, height);
        ASSERT_EQ(taken.size(), expected.size());
        int worst = 0;
        for (size_t i = 0; i < taken.size(); ++i)
            worst = std::max(worst, std::abs(int(taken[i]) - int(expected[i])));
        EXPECT_LE(worst, 1);
        // Three different hours: three different skies.
        EXPECT_NE(previous, taken);
        previous = taken;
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
    {
        SCOPED_TRACE("the morning sun");
        expectSunDiscAt(shots[0], width, 128, sunX, sunY, 4.0);
    }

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

TEST(SkyExample, TheSunTimePutsTheSkysSunAndTheShadowsWhereTheFormulaPutsTheSun)
{
    // A flat scene over Oslo (x, y are longitude and latitude) on midsummer's day: at 05:00 UTC
    // the sun stands in the east-north-east, at 17:00 UTC in the west. The GPU sky is seen level
    // towards the east, then the west; a 6-unit block on a yard, from straight above with shadows.
    const double longitude = 10.75, latitude = 59.9;
    struct Case {
        int64_t time;
        double facing; // azimuth the sky view looks along
    };
    const Case cases[] = {{1782018000000LL, 90.0}, {1782061200000LL, 270.0}};
    testsupport::TempDir dir;
    // The shadows example's yard and block, moved to the place.
    std::string yard = "v 0 0 0\n"; // so the faces' indices below start at 2
    const int corners[12][3] = {{-100, -100, 0}, {100, -100, 0}, {100, 100, 0}, {-100, 100, 0},
                                {-3, -3, 0},     {3, -3, 0},     {3, 3, 0},     {-3, 3, 0},
                                {-3, -3, 6},     {3, -3, 6},     {3, 3, 6},     {-3, 3, 6}};
    for (const auto& c : corners)
        yard += "v " + std::to_string(longitude + c[0]) + " " + std::to_string(latitude + c[1]) + " " +
                std::to_string(c[2]) + "\n";
    yard += "vn 0 0 1\nvn 0 -1 0\nvn 1 0 0\nvn 0 1 0\nvn -1 0 0\n"
            "f 2//1 3//1 4//1\nf 2//1 4//1 5//1\nf 10//1 11//1 12//1\nf 10//1 12//1 13//1\n"
            "f 6//2 7//2 11//2\nf 6//2 11//2 10//2\nf 7//3 8//3 12//3\nf 7//3 12//3 11//3\n"
            "f 8//4 9//4 13//4\nf 8//4 13//4 12//4\nf 9//5 6//5 10//5\nf 9//5 10//5 13//5\n";
    const std::string yardPath = dir.write("yard.obj", yard);

    for (const Case& c : cases) {
        SCOPED_TRACE("sun-time " + std::to_string(c.time));
        double elevation = 0.0, azimuth = 0.0;
        testsupport::noaaSun(longitude, latitude, c.time, elevation, azimuth);
        ASSERT_GT(elevation, 10.0);
        const double facing = c.facing * M_PI / 180.0;
        char look[160];
        std::snprintf(look, sizeof look, "[%.2f, %.2f, 100]", longitude + std::sin(facing), latitude + std::cos(facing));
        const std::string script =
            "{\"setRenderOption\": {\"sun-time\": " + std::to_string(c.time) + "}}\n"
            "{\"setCameraPerspective\": {\"fov\": 90, \"near\": 0.01, \"far\": 100}}\n"
            "{\"setCameraLookAt\": {\"position\": [10.75, 59.9, 100], \"target\": " + look + ", \"up\": [0, 0, 1]}}\n"
            "{\"createLayer\": {\"type\": \"SkyBox\", \"id\": 3}}\n"
            "{\"executeOnLayer\": {\"id\": 3, \"query\": {\"configure\": {\"cloud-cover\": 0}}}}\n"
            "render 2\nscreenshot " + dir.file("sky.png") + "\n"
            "{\"destroyLayer\": {\"id\": 3}}\n"
            "{\"configure\": {\"clear-r\": 0.4, \"clear-g\": 0.4, \"clear-b\": 0.4, \"clear-a\": 1.0, \"clear\": true}}\n"
            "{\"setCameraPerspective\": {\"fov\": 60, \"near\": 1, \"far\": 1000}}\n"
            "{\"setCameraLookAt\": {\"position\": [10.75, 59.9, 60], \"target\": [10.75, 59.9, 0], \"up\": [0, 1, 0]}}\n"
            "{\"createLayer\": {\"type\": \"Model\", \"id\": 1}}\n"
            "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"loadData\": {\"url\": \"" + yardPath + "\", \"id\": 1}}}}\n"
            "idle\n{\"setRenderOption\": {\"shadow-mapping\": true}}\nrender 2\nscreenshot " + dir.file("shadow.png") + "\n";
        const testsupport::ChildRun run =
            testsupport::runRenderTool("--clock manual --size 256x256 --script '" + dir.write("sun.txt", script) + "'");
        ASSERT_EQ(0, run.status) << run.output;
        int width = 0;
        int height = 0;

        // The sun's disc (pixels the scattering saturates to white), seen by a level camera; the
        // haze along the horizon (row 128 and below) saturates too and is left out.
        const std::vector<uint8_t> sky = testsupport::readPng(dir.file("sky.png"), width, height);
        ASSERT_EQ(256, width);
        const double e = elevation * M_PI / 180.0, a = (azimuth - c.facing) * M_PI / 180.0;
        const double sunX = 128.0 + 128.0 * std::tan(a);
        const double sunY = 128.0 - 128.0 * std::tan(e) / std::cos(a);
        ASSERT_LT(sunY, 100.0);
        expectSunDiscAt(sky, width, 112, sunX, sunY, 3.0);

        // The shadow, seen from above: yard pixels darker than the lit yard, outside the block's
        // own square (drawn alike in any light). What is left out is symmetric about the block's
        // centre, so the shadow's centroid lies on the line the shadow falls along.
        const std::vector<uint8_t> shadow = testsupport::readPng(dir.file("shadow.png"), width, height);
        ASSERT_EQ(256, width);
        const int lit = testsupport::pixelOf(shadow, width, 4, 4)[1];
        const double unitsPerPixel = std::tan(M_PI / 6.0) * 60.0 / 128.0;
        const double d[2] = {-std::sin(azimuth * M_PI / 180.0), -std::cos(azimuth * M_PI / 180.0)};
        double sx = 0.0, sy = 0.0, reach = 0.0;
        int count = 0;
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                if (std::abs(x - 128) <= 14 && std::abs(y - 128) <= 14)
                    continue;
                if (testsupport::pixelOf(shadow, width, x, y)[1] > lit - 30)
                    continue;
                const double east = (x + 0.5 - 128.0) * unitsPerPixel, north = (128.0 - y - 0.5) * unitsPerPixel;
                sx += east;
                sy += north;
                reach = std::max(reach, east * d[0] + north * d[1]);
                ++count;
            }
        }
        ASSERT_GT(count, 50) << "no shadow on the yard";
        const double falls = std::fmod(std::atan2(sx, sy) * 180.0 / M_PI + 360.0, 360.0);
        EXPECT_NEAR(falls, std::fmod(azimuth + 180.0, 360.0), 2.0) << "the shadow falls away from the sun";
        // Its far end: the block's top edge cast 6 / tan(e) along the ground, plus the square's
        // half-width along that direction.
        const double expectedReach = 6.0 / std::tan(e) + 3.0 * (std::fabs(d[0]) + std::fabs(d[1]));
        EXPECT_NEAR(reach, expectedReach, 1.0) << "the shadow's length for elevation " << elevation;
    }
}

} // namespace
