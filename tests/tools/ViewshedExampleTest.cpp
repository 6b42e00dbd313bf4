// The viewshed example as a host runs it: a directional viewshed turned over half a second on
// the manual clock, checked by the "viewshedUpdated" callbacks the tool prints.
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>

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

} // namespace
