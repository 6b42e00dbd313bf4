// What layers answer and report to a host through gridal-render: refusals that name their
// command, the camera report of a panorama view that does not move, and an empty model box.
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

namespace {

testsupport::ChildRun runScript(const std::string& script, const std::string& options = std::string())
{
    testsupport::TempDir dir;
    const std::string path = dir.write("script.txt", script);
    return testsupport::runRenderTool(options + " --script '" + path + "'");
}

TEST(LayerAnswers, ACommandNoLayerHasIsRefusedWithItsName)
{
    const testsupport::ChildRun run = runScript(
        "{\"createLayer\": {\"type\": \"Model\", \"id\": 1}}\n"
        "{\"createLayer\": {\"type\": \"Map3DInput\", \"id\": 2}}\n"
        // To one layer, to every layer, and beside a command the layer has.
        "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"frobnicate\": {}}}}\n"
        "{\"executeOnLayer\": {\"query\": {\"frobnicate\": {}}}}\n"
        "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"getModelsBoundingBox\": {}, \"frobnicate\": {}}}}\n"
        // A broadcast that one layer takes answers true without a word from the others.
        "{\"executeOnLayer\": {\"query\": {\"getModelsBoundingBox\": {}}}}\n"
        // A command the layer has but refuses keeps its own answer.
        "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"setPosition\": \"north\"}}}\n");
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(run.output.find("answer false {\"error\":\"executeOnLayer refused: the layer 1 has no command "
                              "\\\"frobnicate\\\".\"}\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("answer false {\"error\":\"executeOnLayer refused: no layer has the command "
                              "\\\"frobnicate\\\".\"}\n"),
              std::string::npos)
        << run.output;
    const size_t mixed = run.output.find("answer false [{\"aabb\":null");
    ASSERT_NE(mixed, std::string::npos) << run.output;
    EXPECT_NE(run.output.find("the layer 1 has no command \\\"frobnicate\\\"", mixed), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("answer true {\"aabb\":null"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("has no command \\\"setPosition\\\""), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("has no command \\\"getModelsBoundingBox\\\""), std::string::npos) << run.output;
}

TEST(LayerAnswers, APanoramaViewThatDoesNotMoveIsReportedOnce)
{
    // The same place and direction again, eased over two seconds: the camera does not move, so
    // the frames of the glide report nothing new.
    const std::string place = "\"longitude\": 10.7312345, \"latitude\": 59.9123456, \"height\": 2.5, "
                              "\"yaw\": 33.3, \"pitch\": 12.7";
    std::string script = "{\"setProjection\": {\"projection\": \"EPSG:4978\"}}\n"
                         "{\"createLayer\": {\"type\": \"PanoInput\", \"id\": 1}}\n"
                         "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setPosition\": {" + place + "}}}}\n"
                         "render 2\n"
                         "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setPosition\": {" + place +
                         ", \"time\": 2000}}}}\n";
    for (int i = 0; i < 60; ++i)
        script += "advance 40\nrender\n";
    const testsupport::ChildRun run = runScript(script, "--clock manual --size 128x128");
    ASSERT_EQ(0, run.status) << run.output;
    const std::vector<Json::Value> reports =
        testsupport::linesWithAction(run.output, "callback ", "cameraPositionChange");
    ASSERT_GE(reports.size(), 1u) << run.output;
    EXPECT_EQ(1u, reports.size()) << run.output;
    EXPECT_NEAR(33.3, reports[0]["options"]["yaw"].asDouble(), 1e-9);
    EXPECT_EQ(1u, testsupport::linesWithAction(run.output, "callback ", "animationFinished").size()) << run.output;
}

TEST(LayerAnswers, AParametricModelWithNothingToBoundAnswersANullBox)
{
    testsupport::TempDir dir;
    // The model's picking tree never comes: its folder is empty.
    const testsupport::ChildRun run = runScript(
        "{\"createLayer\": {\"type\": \"Parametrics\", \"id\": 1}}\n"
        "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"add\": {\"kdop-url-base\": \"" + dir.path() +
            "/\", \"matrix\": [0, 0, 0, 1]}}}}\n"
            "idle 2000\n"
            "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"getBoundingBox\": {}}}}\n",
        "--clock manual");
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(run.output.find("answer false [{\"complete\":false},null]\n"), std::string::npos) << run.output;
}

} // namespace
