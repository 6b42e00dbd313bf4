// The shadows example as a host runs it: the block's shadow darker than the lit yard by the
// lighting's factor, the sky in full light, and the crease at the block's foot darkened by
// ambient occlusion, each checked by its screenshot's pixels.
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <string>
#include <vector>

namespace {

constexpr int kSize = 256;

int grey(const std::vector<uint8_t>& rows, int x, int y) { return testsupport::pixelOf(rows, kSize, x, y)[1]; }

TEST(ShadowsExample, ShowsTheBlocksShadowAndTheCreaseAtItsFoot)
{
    testsupport::TempDir dir;
    const testsupport::ChildRun run = testsupport::runExampleWithShotsIn(dir, "shadows.txt", "256x256");
    ASSERT_EQ(0, run.status) << run.output;

    int width = 0;
    int height = 0;
    auto shot = [&](const char* name) {
        std::vector<uint8_t> rows = testsupport::readPng(dir.file(name), width, height);
        EXPECT_EQ(kSize, width) << name << "\n" << run.output;
        EXPECT_EQ(kSize, height) << name;
        return rows;
    };
    const std::vector<uint8_t> plain = shot("shadows-plain.png");
    const std::vector<uint8_t> shadows = shot("shadows.png");
    const std::vector<uint8_t> occlusion = shot("shadows-occlusion.png");
    ASSERT_EQ(kSize, width);

    // Yard points 7 units either side of the block (on the middle row): (-7, 0) lies in its
    // shadow, (7, 0) in the sun. The white yard is drawn alike at both without shadows.
    const int shadowX = 88;
    const int litX = 168;
    const int row = 128;
    // The yard is lit by the viewer's light, 0.3 + 0.7 n.l: its normal, seen by the camera at
    // (0, -30, 25) looking at the origin, against the light from above-left-behind the eye.
    const double pitch = std::atan2(25.0, 30.0);
    const double light[3] = {-0.35, 0.6, 0.72};
    const double facing = (light[1] * std::cos(pitch) + light[2] * std::sin(pitch)) /
                          std::sqrt(light[0] * light[0] + light[1] * light[1] + light[2] * light[2]);
    const double yard = 255.0 * (0.3 + 0.7 * facing);
    EXPECT_NEAR(yard, grey(plain, shadowX, row), 1) << run.output;
    EXPECT_EQ(grey(plain, litX, row), grey(plain, shadowX, row));
    // With shadows cast the yard takes its light from their sun, (1, 0, 1): 0.3 + 0.7 n.l with
    // its normal straight up. The filter's colour c sqrt(light + 0.5): in the sun c sqrt(1.5), in
    // the shadow c sqrt(0.5).
    const double sunnyYard = 255.0 * (0.3 + 0.7 * std::sqrt(0.5));
    const double inTheSun = std::min(255.0, sunnyYard * std::sqrt(1.5));
    EXPECT_NEAR(inTheSun, grey(shadows, litX, row), 2);
    EXPECT_NEAR(sunnyYard * std::sqrt(0.5), grey(shadows, shadowX, row), 3);
    // The sky: full light, sqrt(1.5) times the clear grey 0.4.
    EXPECT_NEAR(125, grey(shadows, 128, 2), 3);
    // No speckles of self-shadow on the open yard in front of the block.
    for (int y = 160; y < kSize; y += 4) {
        for (int x = 0; x < kSize; x += 4)
            ASSERT_NEAR(inTheSun, grey(shadows, x, y), 2) << x << ", " << y;
    }

    // Occlusion: the crease in front of the block darkens; the open yard further forward keeps
    // its light, and the shadow stays.
    const int creaseY = 143; // (0, -3.8)
    const int openY = 173;   // (0, -10)
    EXPECT_LT(grey(occlusion, 128, creaseY) + 30, grey(shadows, 128, creaseY));
    EXPECT_NEAR(grey(shadows, 128, openY), grey(occlusion, 128, openY), 3);
    EXPECT_NEAR(grey(shadows, shadowX, row), grey(occlusion, shadowX, row), 3);
}

} // namespace
