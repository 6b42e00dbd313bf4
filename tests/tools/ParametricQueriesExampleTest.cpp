// Questions about a parametric model as a host meets them: examples/parametric-queries.txt run by
// gridal-render over the model folder gridal-samples writes; the answers carry the version text,
// the model box, names both ways, the "metas" callback and the composed matrices.
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

Json::Value parsed(const std::string& json)
{
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(json, value)) << json;
    return value;
}

TEST(ParametricQueriesExample, AnswersVersionBoxNamesMetasAndMatrices)
{
    // The example names its files relative to the folder it runs in.
    testsupport::TempDir dir;
    const testsupport::ChildRun samples =
        testsupport::runCommand("\"" GRIDAL_SAMPLES_PATH "\" --out '" + dir.file("build/samples") + "'");
    ASSERT_EQ(0, samples.status) << samples.output;
    const testsupport::ChildRun run = testsupport::runCommand(
        "cd '" + dir.path() + "' && \"" GRIDAL_RENDER_PATH "\" --clock manual --script '" GRIDAL_EXAMPLES_DIR
        "/parametric-queries.txt'");
    ASSERT_EQ(0, run.status) << run.output;

    const std::vector<Json::Value> answers = testsupport::linesAfter(run.output, "answer true ");
    const std::vector<Json::Value> expected = {
        parsed(R"({"version-string": {"major": 4, "minor": 1}})"),
        parsed(R"([{"complete": true}, {"min": [-1.0, -1.0, 0.0], "max": [1.0, 1.0, 2.0]}])"),
        parsed("{\"complete\": true, \"moniker\": \"caf\xC3\xA9\"}"),
        parsed(R"({"complete": true, "id": [3]})"),
    };
    for (const Json::Value& answer : expected)
        EXPECT_NE(answers.end(), std::find(answers.begin(), answers.end(), answer)) << answer << run.output;

    const std::vector<Json::Value> callbacks = testsupport::linesAfter(run.output, "callback ");
    const Json::Value metas = parsed(R"({"action": "metas", "failed": false, "layer-id": 1, "success": true,
        "options": {"meta": {"id": 74565, "keys": {"Name": "Wall", "Height": "3 m", "LabelProperty_02": "load-bearing"}}}})");
    EXPECT_NE(callbacks.end(), std::find(callbacks.begin(), callbacks.end(), metas)) << run.output;

    bool matrix = false;
    bool camera = false;
    for (const Json::Value& answer : answers) {
        if (answer.isObject() && answer.isMember("matrix")) {
            const Json::Value& m = answer["matrix"];
            // Yaw turns y onto z; the translation in elements 12 to 14.
            matrix = m.size() == 16 && std::abs(m[6].asDouble() - 1.0) < 1e-12 && m[12] == 1.0 && m[13] == 2.0 &&
                     m[14] == 3.0;
        }
        if (answer.isObject() && answer.isMember("cameraMatrix")) {
            const Json::Value& m = answer["cameraMatrix"];
            camera = m.size() == 16 && m[12] == -1.0 && m[13] == -2.0 && m[14] == -3.0;
        }
    }
    EXPECT_TRUE(matrix) << run.output;
    EXPECT_TRUE(camera) << run.output;
}

} // namespace
