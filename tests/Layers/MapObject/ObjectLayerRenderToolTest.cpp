// End to end with gridal-samples and gridal-render: the objects example over the globe draws the
// red box of its binary object file and the green box of its commands, its tap on the red box
// is answered with "objectClicked", and an object added afterwards is drawn.
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

TEST(ObjectLayerRenderTool, TheExampleDrawsBothBoxesAndAnswersTheTap)
{
    // The example names its files relative to the folder it runs in.
    testsupport::TempDir dir;
    const testsupport::ChildRun samples =
        testsupport::runCommand("\"" GRIDAL_SAMPLES_PATH "\" --out '" + dir.file("build/samples") + "'");
    ASSERT_EQ(0, samples.status) << samples.output;
    // The example, then one more object added by command: a host that draws only when asked
    // must be asked to show it.
    const std::string script = dir.write(
        "objects.txt", testsupport::TempDir::read(GRIDAL_EXAMPLES_DIR "/objects.txt") +
                           "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"addObjects\": {\"group\": \"green\", "
                           "\"objects\": {\"id\": 8, \"longitude\": 10.7, \"latitude\": 59.9}}}}}\n"
                           "idle 20000\nscreenshot build/more.png\n");
    const testsupport::ChildRun run = testsupport::runCommand("cd '" + dir.path() + "' && \"" GRIDAL_RENDER_PATH
                                                              "\" --clock manual --size 256x256 --script '" +
                                                              script + "'");
    ASSERT_EQ(0, run.status) << run.output;

    const std::vector<Json::Value> clicked = testsupport::linesWithAction(run.output, "callback ", "objectClicked");
    ASSERT_EQ(1u, clicked.size()) << run.output;
    EXPECT_EQ(101u, clicked[0]["id"].asUInt());
    EXPECT_EQ("box", clicked[0]["options"]["group"].asString());
    EXPECT_EQ("Objects", clicked[0]["type"].asString());
    EXPECT_NEAR(10.699, clicked[0]["hit-longitude"].asDouble(), 3e-4);
    EXPECT_NEAR(59.9, clicked[0]["hit-latitude"].asDouble(), 3e-4);
    // The lid of the 30 m box (the hit point travels as floats).
    EXPECT_NEAR(30.0, clicked[0]["hit-height"].asDouble(), 1.0);

    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rows = testsupport::readPng(dir.file("build/objects.png"), width, height);
    ASSERT_EQ(256, width);
    ASSERT_EQ(256, height);
    const std::vector<int> red = testsupport::pixelOf(rows, width, 88, 128);
    const std::vector<int> green = testsupport::pixelOf(rows, width, 168, 128);
    const std::vector<int> between = testsupport::pixelOf(rows, width, 128, 128);
    EXPECT_GT(red[0], 180);
    EXPECT_LT(red[1], 60);
    EXPECT_GT(green[1], 180);
    EXPECT_LT(green[0], 60);
    EXPECT_LT(between[0] + between[1], 60);

    const std::vector<uint8_t> more = testsupport::readPng(dir.file("build/more.png"), width, height);
    ASSERT_EQ(256, width);
    EXPECT_GT(testsupport::pixelOf(more, width, 128, 128)[1], 180);
}
