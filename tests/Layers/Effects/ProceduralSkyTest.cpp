// The CPU sky: the faces' black regions, the cloud rule, the gradient table's bound, and the sun
// direction against the formulas worked by hand.
#include "Effects/ProceduralSky.h"
#include "support/SolarPosition.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <limits>

namespace {

using Effects::SkyVec3;
namespace Sky = Effects::ProceduralSky;

const uint8_t* pixel(const Foundation::Bitmap& face, int row, int column)
{
    return face.pixels.data() + (static_cast<size_t>(row) * Sky::kFaceSize + column) * 3;
}

TEST(ProceduralSky, FacesAreSixRgbSquaresWithTheUnusedFaceAndTheGroundBlack)
{
    std::vector<Foundation::Bitmap> faces;
    const std::atomic<bool> never{false};
    Sky::computeFaces(Sky::kConfigureSun, faces, never);
    ASSERT_EQ(faces.size(), 6u);
    for (const Foundation::Bitmap& face : faces) {
        EXPECT_EQ(face.width, 64);
        EXPECT_EQ(face.height, 64);
        EXPECT_EQ(face.channels, 3u);
    }
    // Face 3 is never computed; face 2 (its directions are -n + ..., so straight up) is all sky.
    for (uint8_t byte : faces[3].pixels)
        ASSERT_EQ(byte, 0);
    for (int i = 0; i < 64 * 64; ++i) {
        const uint8_t* p = faces[2].pixels.data() + i * 3;
        ASSERT_GT(p[0] + p[1] + p[2], 0) << i;
    }
    // A side face: the top row is sky, the bottom row (D.y about -1/sqrt(2)) black.
    const uint8_t* top = pixel(faces[0], 0, 32);
    EXPECT_GT(top[0] + top[1] + top[2], 0);
    const uint8_t* bottom = pixel(faces[0], 63, 32);
    EXPECT_EQ(bottom[0] + bottom[1] + bottom[2], 0);
    // The side pixel equals the colour of its own direction.
    const float v = 31.5f, w = 0.5f;
    SkyVec3 d{32.0f, v, -w}; // -32 n + v U + w R for n = (-1, 0, 0), U = (0, 1, 0), R = (0, 0, -1)
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    d = {d.x / len, d.y / len, d.z / len};
    uint8_t expected[3];
    Sky::pixelColour(d, Sky::kConfigureSun, expected);
    EXPECT_EQ(top[0], expected[0]);
    EXPECT_EQ(top[1], expected[1]);
    EXPECT_EQ(top[2], expected[2]);
}

TEST(ProceduralSky, AStopLeavesTheRestBlackButStillMakesSixFaces)
{
    std::vector<Foundation::Bitmap> faces;
    const std::atomic<bool> stopped{true};
    Sky::computeFaces(Sky::kConfigureSun, faces, stopped);
    ASSERT_EQ(faces.size(), 6u);
    for (const Foundation::Bitmap& face : faces)
        for (uint8_t byte : face.pixels)
            ASSERT_EQ(byte, 0);
}

TEST(ProceduralSky, CloudsOnlyBrightenPixelsAboveOneTenth)
{
    EXPECT_FLOAT_EQ(Sky::cloudThreshold(Sky::kConfigureSun), 0.4f - 0.70710677f);
    // Straight up towards a high sun the scattered colour is dim: no cloud term.
    const SkyVec3 up{0.0f, 1.0f, 0.0f};
    const Sky::Scatter scatter = Sky::scattering(up, Sky::kConfigureSun);
    const float b = (scatter.colour.x + scatter.colour.y + scatter.colour.z) * 0.5f;
    uint8_t out[3];
    Sky::pixelColour(up, Sky::kConfigureSun, out);
    if (b <= 0.1f) {
        EXPECT_EQ(out[0], static_cast<int>(scatter.colour.x * 255.0f));
        EXPECT_EQ(out[2], static_cast<int>(scatter.colour.z * 255.0f));
    }
    // Blue dominates a clear sky; the colour stays within 0..1.
    EXPECT_GT(scatter.colour.z, scatter.colour.x);
    EXPECT_GE(scatter.colour.x, 0.0f);
    EXPECT_LE(scatter.colour.z, 1.0f);
    // The far point lies on the atmosphere's outer sphere.
    const SkyVec3& f = scatter.farPoint;
    EXPECT_NEAR(std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z), 10.25f, 1e-4f);
    // Cloud amount is 0 wherever the noise sum stays under the threshold.
    EXPECT_EQ(Sky::cloudValue({0.0f, 0.0f, 0.0f}, 100.0f), 0.0f);
}

TEST(ProceduralSky, NoiseStaysInsideTheGradientTableEverywhere)
{
    // Sweeps lattice and in-between points; with the index masked no read leaves the table
    // (the address sanitizer would stop on one) and the values stay bounded.
    for (int i = -300; i <= 300; ++i) {
        const float p = static_cast<float>(i) * 0.37f;
        const float n = Sky::noise(p, p * 0.5f + 1.0f, -p);
        ASSERT_TRUE(std::isfinite(n));
        ASSERT_LE(std::fabs(n), 3.0f);
    }
    EXPECT_EQ(Sky::noise(0.0f, 0.0f, 0.0f), 0.0f); // every gradient dotted with (0, 0, 0)
}

TEST(ProceduralSky, TheSunStandsWhereTheSolarPositionEquationsPutIt)
{
    struct Case {
        const char* name;
        double longitude, latitude;
        int64_t time;
    };
    const Case cases[] = {
        {"Oslo, midsummer midnight", 10.75, 59.91, 1782000000000LL}, // 2026-06-21 00:00 UTC
        {"Oslo, midsummer 06:00", 10.75, 59.91, 1782021600000LL},
        {"Oslo, midsummer 12:00", 10.75, 59.91, 1782043200000LL},
        {"Oslo, midsummer 19:00", 10.75, 59.91, 1782068400000LL},
        {"Sydney, midwinter morning", 151.2, -33.87, 1781992800000LL}, // 2026-06-20 22:00 UTC
        {"Quito, equinox noon", -78.5, -0.2, 1773946800000LL},        // 2026-03-19 19:00 UTC
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SkyVec3 sun;
        ASSERT_TRUE(Sky::sunDirection(c.longitude, c.latitude, c.time, sun));
        double elevation = 0.0, azimuth = 0.0;
        testsupport::noaaSun(c.longitude, c.latitude, c.time, elevation, azimuth);
        // The direction's frame: x east, y up, z north.
        EXPECT_NEAR(std::asin(sun.y) * 180.0 / M_PI, elevation, 0.5);
        const double east = std::sin(azimuth * M_PI / 180.0), north = std::cos(azimuth * M_PI / 180.0);
        const double horizontal = std::hypot(sun.x, sun.z);
        EXPECT_NEAR(sun.x / horizontal, east, 0.02);
        EXPECT_NEAR(sun.z / horizontal, north, 0.02);
    }
    // Midsummer midnight in Oslo: the sun is below the horizon.
    SkyVec3 midnight;
    ASSERT_TRUE(Sky::sunDirection(10.75, 59.91, 1782000000000LL, midnight));
    EXPECT_LT(midnight.y, 0.0f);
}

TEST(ProceduralSky, SunDirectionFollowsTheFormulasAndKeepsTheLastOnBadInput)
{
    // 2000-01-01 12:00: d = 0.
    SkyVec3 sun;
    ASSERT_TRUE(Sky::sunDirection(0.0, 0.0, 946728000000LL, sun));
    const double rad = 0.017453292519943295;
    const double M = 357.5291 * rad;
    const double C = (1.9148 * std::sin(M) + 0.02 * std::sin(2 * M) + 0.0003 * std::sin(3 * M)) * rad;
    const double L = M + C + 1.796593062783907 + M_PI;
    const double delta = std::asin(std::sin(L) * 0.39778370349342274);
    const double alpha = std::atan2(std::sin(L) * 0.9174792233260962, std::cos(L));
    const double H = 280.16 * rad - alpha;
    const float A = static_cast<float>(std::atan2(std::sin(H), -std::tan(delta)));
    const float h = static_cast<float>(std::asin(std::cos(delta) * std::cos(H)));
    EXPECT_NEAR(sun.x, -std::sin(A) * std::cos(h), 1e-6);
    EXPECT_NEAR(sun.y, std::sin(h), 1e-6);
    EXPECT_NEAR(sun.z, -std::cos(A) * std::cos(h), 1e-6);
    EXPECT_NEAR(sun.x * sun.x + sun.y * sun.y + sun.z * sun.z, 1.0f, 1e-5);

    // Noon stands higher than 06:00 (UTC+1 place: 11:00 and 05:00 UTC on 2026-06-21).
    SkyVec3 noon, morning;
    ASSERT_TRUE(Sky::sunDirection(15.0, 60.0, 1782039600000LL, noon));
    ASSERT_TRUE(Sky::sunDirection(15.0, 60.0, 1782018000000LL, morning));
    EXPECT_GT(noon.y, morning.y);
    EXPECT_GT(noon.y, 0.8f);

    const SkyVec3 before = noon;
    EXPECT_FALSE(Sky::sunDirection(std::numeric_limits<double>::quiet_NaN(), 60.0, 1782039600000LL, noon));
    EXPECT_FALSE(Sky::sunDirection(15.0, std::numeric_limits<double>::infinity(), 1782039600000LL, noon));
    EXPECT_EQ(noon.x, before.x);
    EXPECT_EQ(noon.y, before.y);
    EXPECT_EQ(noon.z, before.z);
}

} // namespace
