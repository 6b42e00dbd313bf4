// The scene graph example as a host runs it: two blocks of a model layer placed by their nodes,
// then moved together by moving their parent node, checked by what the tool prints (the node's
// world matrix, the models' positions) and by the screenshots' pixels.
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

namespace {

TEST(SceneGraphExample, MovingTheParentNodeMovesBothModels)
{
    testsupport::TempDir dir;
    const std::string path = dir.write(
        "scene-graph.txt", testsupport::exampleWithShotsIn(GRIDAL_EXAMPLES_DIR "/scene-graph.txt", dir.file("")));
    const testsupport::ChildRun run = testsupport::runCommand(std::string("cd '") + GRIDAL_SOURCE_DIR + "' && '" +
                                                              GRIDAL_RENDER_PATH + "' --clock manual --script '" +
                                                              path + "'");
    ASSERT_EQ(0, run.status) << run.output;
    // The parent stands for no object on purpose: nothing is sent to its layer id, so nothing fails.
    EXPECT_EQ(std::string::npos, run.output.find("Error:")) << run.output;

    Json::Value matrix;
    std::vector<Json::Value> positions;
    for (const Json::Value& answer : testsupport::linesAfter(run.output, "answer true ")) {
        if (answer.isObject() && answer.isMember("matrix"))
            matrix = answer["matrix"];
        if (answer.isObject() && answer.isMember("x"))
            positions.push_back(answer);
    }
    // The first block's node: 6 to the left under its parent, which stands 4 up.
    const double expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -6, 4, 0, 1};
    ASSERT_EQ(16u, matrix.size()) << run.output;
    for (Json::ArrayIndex i = 0; i < 16; ++i)
        EXPECT_DOUBLE_EQ(expected[i], matrix[i].asDouble()) << i;
    ASSERT_EQ(2u, positions.size()) << run.output;
    const double where[2][3] = {{-6, 4, 0}, {0, 4, 0}};
    for (int model = 0; model < 2; ++model) {
        EXPECT_DOUBLE_EQ(where[model][0], positions[model]["x"].asDouble()) << model;
        EXPECT_DOUBLE_EQ(where[model][1], positions[model]["y"].asDouble()) << model;
        EXPECT_DOUBLE_EQ(where[model][2], positions[model]["z"].asDouble()) << model;
    }

    // Seen from 20 above with 60 degrees, a unit at the blocks' tops (z = 2) is about 24.6
    // pixels: the blocks' middles (x -3 and 3) at columns 182 and 330, y 0 at row 256 and y 4
    // at row 158.
    const uint8_t orange[3] = {255, 128, 0};
    const uint8_t background[3] = {26, 26, 38};
    int width = 0, height = 0;
    const std::vector<uint8_t> start = testsupport::readPng(dir.file("scene-graph-start.png"), width, height);
    ASSERT_EQ(512, width);
    const std::vector<uint8_t> end = testsupport::readPng(dir.file("scene-graph.png"), width, height);
    ASSERT_EQ(512, width);
    for (int column : {182, 330}) {
        EXPECT_TRUE(testsupport::shows(start, width, column, 256, orange)) << "placed by its node";
        EXPECT_TRUE(testsupport::shows(start, width, column, 158, background));
        EXPECT_TRUE(testsupport::shows(end, width, column, 158, orange)) << "moved with the parent";
        EXPECT_TRUE(testsupport::shows(end, width, column, 256, background));
    }
}

} // namespace
