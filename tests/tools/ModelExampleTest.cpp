// The model example as a host runs it: both models loaded and reported, the orbit moved by a
// pinch and a tilt, re-centred by a double tap on the block, each step checked by what the tool
// prints and by the screenshots' pixels.
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

namespace {

TEST(ModelExample, OrbitsTheModelsAndRecentresOnTheTappedBlock)
{
    testsupport::TempDir dir;
    const std::string path =
        dir.write("model.txt", testsupport::exampleWithShotsIn(GRIDAL_EXAMPLES_DIR "/model.txt", dir.file("")));
    const testsupport::ChildRun run = testsupport::runCommand(std::string("cd '") + GRIDAL_SOURCE_DIR + "' && '" +
                                                              GRIDAL_RENDER_PATH + "' --clock manual --script '" +
                                                              path + "'");
    ASSERT_EQ(0, run.status) << run.output;

    // The last box callback holds both models: the plate scaled to side 2 and the block.
    Json::Value complete;
    for (const Json::Value& callback : testsupport::linesAfter(run.output, "callback "))
        if (callback["action"] == "modelBoundingBox" && callback["complete"].asBool())
            complete = callback;
    ASSERT_FALSE(complete.isNull()) << run.output;
    EXPECT_EQ(-1.0, complete["aabb"]["min"][0].asDouble());
    EXPECT_EQ(0.0, complete["aabb"]["min"][2].asDouble());
    EXPECT_EQ(4.0, complete["aabb"]["max"][0].asDouble());
    EXPECT_EQ(2.0, complete["aabb"]["max"][2].asDouble());

    std::vector<Json::Value> positions;
    for (const Json::Value& answer : testsupport::linesAfter(run.output, "answer true "))
        if (answer.isObject() && answer.isMember("radius"))
            positions.push_back(answer);
    ASSERT_EQ(2u, positions.size()) << run.output;
    EXPECT_DOUBLE_EQ(8.0, positions[0]["radius"].asDouble()) << "pinched by 1.5";
    EXPECT_DOUBLE_EQ(5.0, positions[0]["yaw"].asDouble());
    EXPECT_DOUBLE_EQ(60.0, positions[0]["pitch"].asDouble());
    // The double tap hit the block's face towards the camera (y = -1), closer than its middle.
    EXPECT_NEAR(-1.0, positions[1]["y"].asDouble(), 1e-6);
    EXPECT_LT(positions[1]["radius"].asDouble(), 8.0);

    int width = 0, height = 0;
    const std::vector<uint8_t> start = testsupport::readPng(dir.file("model-start.png"), width, height);
    ASSERT_EQ(512, width);
    const uint8_t orange[3] = {255, 128, 0};
    EXPECT_TRUE(testsupport::shows(start, width, 256, 256, orange)) << "the block in the middle";
    const std::vector<uint8_t> end = testsupport::readPng(dir.file("model.png"), width, height);
    const uint8_t blue[3] = {0, 0, 255};
    EXPECT_TRUE(testsupport::shows(end, width, 256, 256, blue)) << "the marker on the tapped point";
    EXPECT_TRUE(testsupport::shows(end, width, 256 + 20, 256, orange)) << "the marker is small";
}

} // namespace
