// The map examples as a host runs them, the map's tiles served from a loopback server in place
// of the local tile folder: animated water over the 2D map (examples/water.txt), and the world
// map smoothed under the build banner (examples/world-map.txt).
#include "support/LoopbackHttpServer.h"
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Every tile near a point, at every level the map may ask for, as one sand-coloured picture.
void serveTilesAround(testsupport::LoopbackHttpServer& server, double longitude, double latitude,
                      const std::string& body)
{
    const double phi = latitude * M_PI / 180.0;
    for (int level = 0; level <= 19; ++level) {
        const double n = std::ldexp(1.0, level);
        const int cx = static_cast<int>((longitude + 180.0) / 360.0 * n);
        const int cy = static_cast<int>((1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / M_PI) / 2.0 * n);
        for (int x = cx - 3; x <= cx + 3; ++x) {
            for (int y = cy - 2; y <= cy + 2; ++y) {
                if (x < 0 || y < 0 || x >= n || y >= n)
                    continue;
                const std::string path =
                    "/" + std::to_string(level) + "/" + std::to_string(x) + "/" + std::to_string(y) + ".png";
                server.setReply(path, testsupport::typedReply(body));
            }
        }
    }
}

using testsupport::servedExample;

TEST(WaterExample, DrawsAnimatedWaterOverTheMap)
{
    const uint8_t sand[3] = {200, 180, 120};
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    serveTilesAround(server, 24.955, 60.163, testsupport::solidPng(sand));

    std::string script = servedExample("water.txt", server);
    ASSERT_FALSE(script.empty()) << "the example reads the local tile folder";

    testsupport::TempDir dir;
    const std::string first = dir.file("first.png");
    const std::string second = dir.file("second.png");
    script += "screenshot " + first + "\nadvance 250\nscreenshot " + second + "\n";
    const std::string path = dir.write("water.txt", script);
    // The example names its pictures from the repository root.
    const testsupport::ChildRun run =
        testsupport::runCommand(std::string("cd '") + GRIDAL_SOURCE_DIR + "' && '" + GRIDAL_RENDER_PATH +
                                "' --clock manual --size 512x256 --script '" + path + "'");
    ASSERT_EQ(0, run.status) << run.output;

    int width = 0;
    int height = 0;
    const std::vector<uint8_t> before = testsupport::readPng(first, width, height);
    ASSERT_EQ(512, width) << run.output;
    const std::vector<uint8_t> after = testsupport::readPng(second, width, height);
    ASSERT_EQ(512, width) << run.output;

    // Around the basin the map's tiles show; the basin is blue water.
    EXPECT_TRUE(testsupport::shows(after, width, 8, 8, sand));
    EXPECT_TRUE(testsupport::shows(after, width, 503, 247, sand));
    int changed = 0;
    for (int x = 200; x < 320; x += 8) {
        for (int y = 100; y < 160; y += 8) {
            const std::vector<int> a = testsupport::pixelOf(before, width, x, y);
            const std::vector<int> b = testsupport::pixelOf(after, width, x, y);
            EXPECT_GT(b[2], b[0] + 40) << "blue water at " << x << ", " << y;
            if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 3)
                ++changed;
        }
    }
    EXPECT_GT(changed, 0) << "the waves move between the two frames 250 ms apart";
    server.stop();
}

TEST(WorldMapExample, ShowsTheBuildBannerInTheTopLeftCorner)
{
    const uint8_t sand[3] = {200, 180, 120};
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    serveTilesAround(server, 20, 58, testsupport::solidPng(sand));
    std::string script = servedExample("world-map.txt", server);
    ASSERT_FALSE(script.empty()) << "the example reads the local tile folder";

    testsupport::TempDir dir;
    const std::string shot = dir.file("world.png");
    script += "screenshot " + shot + "\n";
    const std::string path = dir.write("world-map.txt", script);
    const testsupport::ChildRun run = testsupport::runCommand(std::string("cd '") + GRIDAL_SOURCE_DIR + "' && '" +
                                                              GRIDAL_RENDER_PATH + "' --size 256x128 --script '" +
                                                              path + "'");
    ASSERT_EQ(0, run.status) << run.output;
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rows = testsupport::readPng(shot, width, height);
    ASSERT_EQ(256, width) << run.output;

    // White text and its black shadow in the three lines' cells (rows 32 to 56 from the top, one
    // cell in from the left); the map's sand everywhere else in the corner.
    int white = 0;
    int shadow = 0;
    int outside = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 128; ++x) {
            const std::vector<int> p = testsupport::pixelOf(rows, width, x, y);
            const bool isWhite = p[0] == 255 && p[1] == 255 && p[2] == 255;
            const bool isShadow = p[0] == 0 && p[1] == 0 && p[2] == 0;
            const bool inBanner = y >= 32 && y < 57 && x >= 8;
            white += isWhite && inBanner ? 1 : 0;
            shadow += isShadow && inBanner ? 1 : 0;
            outside += (isWhite || isShadow) && !inBanner ? 1 : 0;
        }
    }
    EXPECT_GT(white, 100);
    EXPECT_GT(shadow, 50);
    EXPECT_EQ(0, outside);
    EXPECT_TRUE(testsupport::shows(rows, width, 200, 100, sand)) << "the map under the banner";
    server.stop();
}

} // namespace
