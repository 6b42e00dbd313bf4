// Spherical panoramas as a host meets them: examples/panorama.txt run by gridal-render on the
// earth picture cut by gridal-pano-tiles, the panorama's pixels read back from its screenshots.
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include "PictureFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(PanoramaExample, ShowsTheEarthPictureAroundTheCamera)
{
    const char* earth = "/usr/share/xplanet/images/earth.jpg";
    testsupport::TempDir dir;
    const std::string folder = dir.file("pano");
    const testsupport::ChildRun cut = testsupport::runCommand(std::string("\"") + GRIDAL_PANO_TILES_PATH +
                                                              "\" --image " + earth + " --out '" + folder +
                                                              "' --levels 3 --tile-size 64 --zml");
    ASSERT_EQ(0, cut.status) << cut.output;

    std::string script = testsupport::exampleWithShotsIn(GRIDAL_EXAMPLES_DIR "/panorama.txt", dir.path() + "/");
    const std::string from = "\"build/pano/\"";
    const size_t at = script.find(from);
    ASSERT_NE(std::string::npos, at);
    script.replace(at, from.size(), "\"" + folder + "/\"");
    const std::string path = dir.write("panorama.txt", script);
    const testsupport::ChildRun run =
        testsupport::runRenderTool("--clock manual --size 256x256 --script '" + path + "'");
    ASSERT_EQ(0, run.status) << run.output;

    // The description was read and more than one tile drawn; the depth image's middle row is
    // grey 128 between near 5 and far 200.
    const std::vector<Json::Value> answers = testsupport::linesAfter(run.output, "answer true ");
    bool found = false;
    for (const Json::Value& answer : answers) {
        if (!answer.isObject() || !answer.isMember("ready"))
            continue;
        found = true;
        EXPECT_TRUE(answer["loaded"].asBool());
        EXPECT_TRUE(answer["ready"].asBool());
        EXPECT_NEAR(answer["depth"].asDouble(), 2000.0 / (205.0 - 195.0 * 128.0 / 257.0), 1.0);
    }
    EXPECT_TRUE(found) << run.output;

    tools::Picture picture;
    std::string error;
    ASSERT_TRUE(tools::readPicture(earth, picture, error)) << error;
    for (const auto& shot : {std::make_pair("panorama-pacific.png", 30.0), std::make_pair("panorama-africa.png", 200.0)}) {
        int width = 0;
        int height = 0;
        const std::vector<uint8_t> rows = testsupport::readPng(dir.file(shot.first), width, height);
        ASSERT_EQ(256, width) << run.output;
        uint8_t expected[3];
        picture.sample(shot.second / 360.0, 0.5, expected);
        const std::vector<int> seen = testsupport::pixelOf(rows, width, 128, 128);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(seen[c], expected[c], 24) << shot.first << " channel " << c;
    }
}
