// The parametrics example as a host runs it, its model folder served over loopback HTTP: the
// layer's answers, the tree and index requested with the model's credentials, then the leaf in
// view requested without them, and no credential in the output.
#include "support/LoopbackHttpServer.h"
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Reads the file in binary, so the model's bytes reach the server unchanged. A file that cannot be
// opened gives an empty string, which for the script shows up as a failed search for its folder
// below.
std::string exampleFile(const std::string& name)
{
    std::ifstream in(std::string(GRIDAL_EXAMPLES_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ParametricsExample, StreamsTheServedModelAndSendsCredentialsToTheTreeOnly)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    // The doubled slash belongs to the path the layer asks for, as the loop over the requests
    // shows; the leaf's path has a single one.
    server.setReply("/model//tree0000.bin", testsupport::typedReply(exampleFile("parametrics/tree0000.bin"),
                                                                    "application/octet-stream"));
    server.setReply("/model/leaf/0/0/0.bin", testsupport::typedReply(exampleFile("parametrics/leaf/0/0/0.bin"),
                                                                     "application/octet-stream"));

    std::string script = exampleFile("parametrics.txt");
    const std::string local = "\"examples/parametrics/\"";
    const size_t at = script.find(local);
    ASSERT_NE(std::string::npos, at);
    script.replace(at, local.size(), "\"" + server.url("/model/") + "\"");
    const std::string add = "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"add\"";
    // The credentials go in right before the layer's "add", so they are configured by the time the
    // tree is requested. A script without such a line ends the test with std::out_of_range.
    script.insert(script.find(add),
                  "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"configure\": {\"username\": \"ann\", "
                  "\"password\": \"secret\"}}}}\n");
    testsupport::TempDir dir;
    const std::string path = dir.write("parametrics.txt", script);
    const testsupport::ChildRun run = testsupport::runRenderTool("--clock manual --script '" + path + "'");
    ASSERT_EQ(0, run.status) << run.output;

    std::vector<Json::Value> answers = testsupport::linesAfter(run.output, "answer true ");
    const std::vector<Json::Value> refused = testsupport::linesAfter(run.output, "answer false ");
    // Exactly one refusal is expected; a second would mean that another command of the example had
    // failed.
    ASSERT_EQ(1u, refused.size()) << "\"remove\" removes nothing\n" << run.output;
    bool warned = false;
    for (const Json::Value& answer : answers)
        warned = warned || (answer.size() == 2 && answer[1]["warning"] == "value \"lods\" holds no level; the table is kept.");
    EXPECT_TRUE(warned) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("secret"));

    // Basic authentication builds this value from the user name and password, so it changes with
    // the pair configured above.
    const std::string basic = "Basic YW5uOnNlY3JldA==";
    // The header checks run only for requests that arrived. These flags make a request that never
    // came fail the test instead of passing unnoticed.
    bool tree = false, index = false, leaf = false;
    for (const testsupport::LoopbackHttpServer::Received& request : server.requests()) {
        if (request.path == "/model//tree0000.bin") {
            tree = true;
            EXPECT_EQ(basic, request.header("Authorization"));
        } else if (request.path == "/model//tree0000.idx.bin") {
            index = true;
            EXPECT_EQ(basic, request.header("Authorization"));
        } else if (request.path == "/model/leaf/0/0/0.bin") {
            leaf = true;
            EXPECT_FALSE(request.hasHeader("Authorization"));
        }
    }
    EXPECT_TRUE(tree && index && leaf) << run.output;
}

} // namespace
