// The viewshed examples as a host runs them: a directional viewshed turned over half a second on
// the manual clock, checked by the "viewshedUpdated" callbacks the tool prints; a dome and its
// horizon ring, checked by the screenshots' pixels.
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

TEST(ViewshedExample, AnimatedUpdateReportsItsStartStepsAndEnd)
{
    testsupport::TempDir dir;
    const std::string path = dir.write(
        "viewshed.txt", testsupport::exampleWithShotsIn(GRIDAL_EXAMPLES_DIR "/viewshed.txt", dir.file("")));
    const testsupport::ChildRun run = testsupport::runCommand(std::string("cd '") + GRIDAL_SOURCE_DIR + "' && '" +
                                                              GRIDAL_RENDER_PATH + "' --clock manual --script '" +
                                                              path + "'");
    ASSERT_EQ(0, run.status) << run.output;

    std::vector<Json::Value> updates;
    for (const Json::Value& callback : testsupport::linesAfter(run.output, "callback ")) {
        if (callback["action"].asString() != "viewshedUpdated")
            continue;
        EXPECT_EQ(2, callback["options"]["layer-id"].asInt());
        updates.push_back(callback["options"]["viewshed"]);
    }
    // One frame every 100 ms over 500 ms: the start, four steps and the end, each with the
    // id and only what the update animates.
    ASSERT_EQ(6u, updates.size()) << run.output;
    for (size_t i = 0; i < updates.size(); ++i) {
        const Json::Value& update = updates[i];
        EXPECT_EQ((std::vector<std::string>{"dir", "fov", "id"}), update.getMemberNames()) << i;
        EXPECT_EQ(1, update["id"].asInt());
        EXPECT_NEAR(60.0 - 3.0 * static_cast<double>(i), update["fov"].asDouble(), 1e-9) << i;
        EXPECT_NEAR(0.05 * static_cast<double>(i), update["dir"]["y"].asDouble(), 1e-9) << i;
        EXPECT_EQ(1.0, update["dir"]["x"].asDouble());
    }

    int width = 0, height = 0;
    EXPECT_FALSE(testsupport::readPng(dir.file("viewshed.png"), width, height).empty());
    EXPECT_EQ(512, width);
}

TEST(ViewshedExample, DomeTintsTheGroundItSeesAndItsRingFollows)
{
    constexpr int kSize = 256;
    testsupport::TempDir dir;
    const testsupport::ChildRun run = testsupport::runExampleWithShotsIn(dir, "viewshed-dome.txt", "256x256");
    ASSERT_EQ(0, run.status) << run.output;
    int width = 0;
    int height = 0;
    const auto shot = [&](const char* name) {
        std::vector<uint8_t> rows = testsupport::readPng(dir.file(name), width, height);
        EXPECT_EQ(kSize, width) << name << "\n" << run.output;
        return rows;
    };
    const std::vector<uint8_t> plain = shot("viewshed-plain.png");
    const std::vector<uint8_t> dome = shot("viewshed-dome.png");
    const std::vector<uint8_t> ring = shot("viewshed-ring.png");
    ASSERT_EQ(kSize, width);
    ASSERT_EQ(kSize, height);

    // Straight down from 24 with 60 degrees: a ground point (x, y) is pixel (128 + 9.24 x,
    // 128 - 9.24 y). Half of the band's colour over the ground (the alpha is capped at 0.5).
    const auto pixel = [](double x, double y) {
        const double scale = 128.0 / (24.0 * std::tan(M_PI / 6.0));
        return std::array<int, 2>{static_cast<int>(128.0 + scale * x), static_cast<int>(128.0 - scale * y)};
    };
    struct Case {
        const char* what;
        double x, y;
        std::array<double, 3> tint; // none: all negative
    };
    const Case cases[] = {
        {"seen, band 0", -5.0, 0.5, {0.0, 1.0, 0.0}},
        {"behind the block", 7.0, 0.0, {1.0, 0.0, 0.0}},
        {"seen past the block's side, band 2", 7.0, 6.0, {1.0, 0.5, 0.0}},
        {"beyond the range", 9.5, 9.5, {-1.0, -1.0, -1.0}},
    };
    for (const Case& c : cases) {
        const std::array<int, 2> at = pixel(c.x, c.y);
        const std::vector<int> before = testsupport::pixelOf(plain, kSize, at[0], at[1]);
        const std::vector<int> after = testsupport::pixelOf(dome, kSize, at[0], at[1]);
        for (int channel = 0; channel < 3; ++channel) {
            const double expected =
                c.tint[0] < 0.0 ? before[channel] : 0.5 * before[channel] + 0.5 * 255.0 * c.tint[channel];
            EXPECT_NEAR(expected, after[channel], 4.0) << c.what << ", channel " << channel;
        }
    }
    // The ring lies over the ground round the dome: bluer than without it.
    const std::array<int, 2> near = pixel(-5.0, 0.5);
    EXPECT_GT(testsupport::pixelOf(ring, kSize, near[0], near[1])[2],
              testsupport::pixelOf(dome, kSize, near[0], near[1])[2] + 40);
}

} // namespace
