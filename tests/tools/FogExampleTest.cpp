// The fog example as a host runs it: the fog's colour at the horizon, thinner upward, and the
// bloom's glow around the white tower, each checked by its screenshot's pixels.
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kSize = 256;
constexpr int kMiddle = kSize / 2;
constexpr int kBeside = 40; // a column left of the tower

int blue(const std::vector<uint8_t>& rows, int x, int y) { return testsupport::pixelOf(rows, kSize, x, y)[2]; }

TEST(FogExample, ShowsTheFogColourAtTheHorizonAndBloomAroundTheTower)
{
    testsupport::TempDir dir;
    const testsupport::ChildRun run = testsupport::runExampleWithShotsIn(dir, "fog.txt", "256x256");
    ASSERT_EQ(0, run.status) << run.output;

    int width = 0;
    int height = 0;
    auto shot = [&](const char* name) {
        std::vector<uint8_t> rows = testsupport::readPng(dir.file(name), width, height);
        EXPECT_EQ(kSize, width) << name << "\n" << run.output;
        return rows;
    };
    const std::vector<uint8_t> clear = shot("fog-clear.png");
    const std::vector<uint8_t> fog = shot("fog.png");
    const std::vector<uint8_t> bloom = shot("fog-bloom.png");
    ASSERT_EQ(kSize, width);
    ASSERT_EQ(kSize, height);
    EXPECT_EQ(0, blue(clear, kBeside, kMiddle)) << "no fog, no colour";

    // The level view's horizon is the middle of the picture: there the rays run through fog to
    // the far end and the black world takes the fog's colour (0.2, 0.3, 0.5) in full.
    int horizon = 0;
    for (int y = 1; y < kSize; ++y) {
        if (blue(fog, kBeside, y) > blue(fog, kBeside, horizon))
            horizon = y;
    }
    EXPECT_NEAR(kMiddle, horizon, 3);
    const std::vector<int> thick = testsupport::pixelOf(fog, width, kBeside, horizon);
    EXPECT_NEAR(51, thick[0], 3);
    EXPECT_NEAR(77, thick[1], 3);
    EXPECT_NEAR(128, thick[2], 3);
    // Looking up, rays leave the fog at its ceiling.
    EXPECT_LT(blue(fog, kBeside, 1), 30);

    // The tower's left edge in the upper half, where the fog is thin.
    const int row = kMiddle - 30;
    int edge = 0;
    while (edge < kSize && testsupport::pixelOf(clear, width, edge, row)[0] < 200)
        ++edge;
    ASSERT_GT(edge, kBeside);
    ASSERT_LT(edge, kMiddle);
    // Bloom: the white tower glows into the dark beside it, and nothing gets darker.
    EXPECT_GT(testsupport::pixelOf(bloom, width, edge - 3, row)[0],
              testsupport::pixelOf(fog, width, edge - 3, row)[0] + 10);
    for (size_t i = 0; i < fog.size(); ++i)
        ASSERT_GE(bloom[i], fog[i]) << "byte " << i;
}

} // namespace
