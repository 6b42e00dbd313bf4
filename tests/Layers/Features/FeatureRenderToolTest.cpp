// The feature layer as a host meets it, through gridal-render: the loading report of an empty
// layer, and a selection pick of the composite reported by the layer's next update.
#include "FeatureBlobWriter.h"
#include "support/ChildProcess.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The callbacks the tool printed, in order.
std::vector<Json::Value> callbacks(const std::string& output)
{
    std::vector<Json::Value> found;
    const std::string marker = "callback ";
    size_t at = 0;
    while ((at = output.find(marker, at)) != std::string::npos) {
        const size_t end = output.find('\n', at);
        Json::Value value;
        if (Json::Reader().parse(output.substr(at + marker.size(), end - at - marker.size()), value))
            found.push_back(value);
        at = end;
    }
    return found;
}

TEST(FeatureRenderTool, AnEmptyLayerReportsLoadedOnceAndAPickOverNothingIsAnElementClicked)
{
    testsupport::TempDir dir;
    // The demo layer asks the selection pass for a pick over empty sea; the feature layer,
    // updated every frame and before it, collects the composite's result.
    const std::string script = dir.write(
        "features.txt",
        "{\"createLayer\": {\"type\": \"Features\", \"id\": 2, \"name\": \"harbour\", \"priority\": 0}}\n"
        "{\"createLayer\": {\"type\": \"RenderToolDemo\", \"id\": 1, \"priority\": 1}}\n"
        "{\"setLayerUpdateRate\": {\"id\": 2, \"update-rate\": 0}}\n"
        "render 10\n"
        "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"showBuoy\": {\"id\": 77}}}}\n"
        "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"pick\": {\"x0\": 1, \"y0\": 1, \"x1\": 3, \"y1\": 3}}}}\n"
        "render 10\n");
    const testsupport::ChildRun run = testsupport::runCommand(std::string("\"") + GRIDAL_RENDER_PATH +
                                                              "\" --clock manual --size 64x64 --script '" + script + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<Json::Value> sent = callbacks(run.output);
    Json::Value loaded;
    loaded["action"] = "loadingInformation";
    loaded["loadingComplete"]["name"].append("harbour");
    loaded["loadingComplete"]["id"].append(2);
    Json::Value clicked;
    clicked["action"] = "elementClicked";
    EXPECT_EQ(sent, (std::vector<Json::Value>{loaded, clicked})) << run.output;
}

TEST(FeatureRenderTool, TilesComeFromTheVectorServerOfTheConfigureCall)
{
    FeatureBlob::Blob blob;
    blob.layerNames = {"piers"};
    FeatureBlob::Record pier;
    pier.type = 1; // a line
    pier.id = "pier";
    pier.points = {{{-10.0, -10.0, 0.0}}, {{10.0, 10.0, 0.0}}};
    blob.records.push_back(pier);
    const std::vector<uint8_t> bytes = FeatureBlob::write(blob);
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    testsupport::LoopbackHttpServer::Reply reply;
    reply.body.assign(bytes.begin(), bytes.end());
    server.setReply("/get", reply);

    testsupport::TempDir dir;
    const std::string script = dir.write(
        "tiles.txt",
        "{\"createLayer\": {\"type\": \"Features\", \"id\": 2, \"name\": \"harbour\"}}\n"
        "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"configure\": {"
        "\"styles\": {\"key\": \"piers\", \"line-inner-size\": 4}, "
        "\"vector-server\": {\"address\": \"" + server.url("") + "\", \"name\": \"sea\", "
        "\"query-type\": \"Orvex\", \"filters\": {\"lod\": 3, \"data-types\": [\"piers\"]}}}}}}\n"
        "idle 5000\n"
        "advance 200\n"
        "render 2\n"
        "idle 1000\n");
    const testsupport::ChildRun run = testsupport::runCommand(std::string("\"") + GRIDAL_RENDER_PATH +
                                                              "\" --clock manual --size 64x64 --script '" + script + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<testsupport::LoopbackHttpServer::Received> seen = server.requests();
    ASSERT_FALSE(seen.empty()) << run.output;
    std::set<std::string> queries;
    for (const auto& request : seen) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, "/get");
        EXPECT_EQ(request.query.rfind("bbox=", 0), 0u) << request.query;
        EXPECT_NE(request.query.find("&compress=true&nv=4&wv=2&filters=piers"), std::string::npos) << request.query;
        queries.insert(request.query);
    }
    EXPECT_EQ(queries.size(), seen.size()) << "each tile asked once";
    Json::Value loaded;
    loaded["action"] = "loadingInformation";
    loaded["loadingComplete"]["name"].append("sea");
    loaded["loadingComplete"]["id"].append(2);
    const std::vector<Json::Value> sent = callbacks(run.output);
    ASSERT_FALSE(sent.empty()) << run.output;
    EXPECT_EQ(sent.back(), loaded) << run.output;
}

} // namespace
