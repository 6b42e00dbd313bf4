// The panorama viewer as a host meets it: examples/panorama.txt run by gridal-render on the earth
// and night pictures cut by gridal-pano-tiles; the views read back from its screenshots, and
// its answers and callbacks.
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include "PictureFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int kSize = 256;

// The picture's colour where a camera at the panorama's centre looks at the horizon: yaw 0
// faces the picture's middle column.
std::vector<int> pictureAt(const tools::Picture& picture, double yaw)
{
    double u = std::fmod((180.0 + yaw) / 360.0, 1.0);
    if (u < 0.0)
        u += 1.0;
    uint8_t rgb[3];
    picture.sample(u, 0.5, rgb);
    return {rgb[0], rgb[1], rgb[2]};
}

std::vector<uint8_t> shot(const testsupport::TempDir& dir, const char* name)
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rows = testsupport::readPng(dir.file(name), width, height);
    EXPECT_EQ(kSize, width) << name;
    return rows;
}

::testing::AssertionResult centreShows(const std::vector<uint8_t>& rows, const std::vector<int>& expected)
{
    if (rows.empty())
        return ::testing::AssertionFailure() << "no screenshot";
    const std::vector<int> seen = testsupport::pixelOf(rows, kSize, kSize / 2, kSize / 2);
    for (int c = 0; c < 3; ++c)
        if (std::abs(seen[c] - expected[c]) > 24)
            return ::testing::AssertionFailure() << "channel " << c << ": " << seen[c] << " for " << expected[c];
    return ::testing::AssertionSuccess();
}

TEST(PanoramaExample, ShowsTheEarthTurnsItByDragAndCrossFadesToTheNight)
{
    testsupport::TempDir dir;
    const std::string root = dir.file("pano");
    tools::Picture earth, night;
    std::string error;
    for (const auto& cut : {std::make_pair("earth", &earth), std::make_pair("night", &night)}) {
        const std::string image = std::string("/usr/share/xplanet/images/") + cut.first + ".jpg";
        const testsupport::ChildRun run = testsupport::runCommand(std::string("\"") + GRIDAL_PANO_TILES_PATH +
                                                                  "\" --image " + image + " --out '" + root + "/" +
                                                                  cut.first + "' --levels 3 --tile-size 64 --zml");
        ASSERT_EQ(0, run.status) << run.output;
        ASSERT_TRUE(tools::readPicture(image, *cut.second, error)) << error;
    }

    std::string script = testsupport::exampleWithShotsIn(GRIDAL_EXAMPLES_DIR "/panorama.txt", dir.path() + "/");
    const std::string from = "\"imageroot\": \"build/pano\"";
    const size_t at = script.find(from);
    ASSERT_NE(std::string::npos, at);
    script.replace(at, from.size(), "\"imageroot\": \"" + root + "\"");
    const std::string path = dir.write("panorama.txt", script);
    const testsupport::ChildRun run = testsupport::runRenderTool("--clock manual --size 256x256 --script '" + path + "'");
    ASSERT_EQ(0, run.status) << run.output;

    // The camera's heading at each screenshot: the given -150 degrees, then 150 of 256 pixels
    // of a 70 degree view further, kept through the cross-fade.
    std::vector<double> yaws;
    for (const Json::Value& answer : testsupport::linesAfter(run.output, "answer true "))
        if (answer.isObject() && answer["type"].asString() == "PanoInput")
            yaws.push_back(answer["yaw"].asDouble());
    ASSERT_EQ(yaws.size(), 3u) << run.output;
    EXPECT_NEAR(yaws[0], 210.0, 1e-9);
    EXPECT_NEAR(yaws[1], 210.0 + 150.0 * 70.0 / 256.0, 1e-9);
    EXPECT_NEAR(yaws[2], yaws[1], 1e-9);

    const std::vector<uint8_t> first = shot(dir, "panorama-earth.png");
    const std::vector<uint8_t> turned = shot(dir, "panorama-turned.png");
    const std::vector<uint8_t> blend = shot(dir, "panorama-blend.png");
    const std::vector<uint8_t> last = shot(dir, "panorama-night.png");
    EXPECT_TRUE(centreShows(first, pictureAt(earth, yaws[0])));
    EXPECT_TRUE(centreShows(turned, pictureAt(earth, yaws[1])));
    EXPECT_TRUE(centreShows(last, pictureAt(night, yaws[2])));

    // Halfway through the cross-fade every pixel where the two pictures differ clearly lies
    // between them.
    ASSERT_EQ(turned.size(), blend.size());
    ASSERT_EQ(last.size(), blend.size());
    size_t compared = 0, between = 0;
    for (size_t i = 0; i < blend.size(); ++i) {
        if (i % 4 == 3)
            continue;
        const int a = turned[i], b = last[i];
        if (std::abs(a - b) < 60)
            continue;
        ++compared;
        const int margin = std::abs(a - b) / 10;
        if (blend[i] > std::min(a, b) + margin && blend[i] < std::max(a, b) - margin)
            ++between;
    }
    EXPECT_GT(compared, 200u);
    EXPECT_GT(between, compared * 9 / 10) << between << " of " << compared;

    // One callback per loaded panorama once it is drawn, and one for the transition, whose
    // camera move takes the blending time / 1.1 at a field of view of at least 70 degrees.
    const std::vector<Json::Value> loaded = testsupport::linesWithAction(run.output, "callback ", "panoLoaded");
    ASSERT_EQ(loaded.size(), 2u) << run.output;
    EXPECT_EQ(loaded[0]["options"]["url"].asString(), "earth/");
    EXPECT_EQ(loaded[1]["options"]["url"].asString(), "night/");
    EXPECT_TRUE(loaded[1]["options"]["from-json-setimage"].asBool());
    EXPECT_EQ(loaded[1]["options"]["height"].asInt(), -1);
    const std::vector<Json::Value> started =
        testsupport::linesWithAction(run.output, "callback ", "panoTransitionStart");
    ASSERT_EQ(started.size(), 1u) << run.output;
    const Json::Value& options = started[0]["options"];
    EXPECT_NEAR(options["time"].asDouble(), 1e9 / 1.1, 1e-3);
    EXPECT_EQ(options["zoom"].asDouble(), 70.0);
    EXPECT_EQ(options["url"].asString(), root + "/night/");
    EXPECT_FALSE(options.isMember("yaw"));
    EXPECT_EQ(testsupport::linesWithAction(run.output, "callback ", "animationFinished").size(), 1u);
    EXPECT_LT(run.output.find("panoTransitionStart"), run.output.find("\"url\":\"night/\""));
}

} // namespace
