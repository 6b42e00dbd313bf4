// The feature layer as a host meets it, through gridal-render: the loading report of an empty
// layer, and a selection pick of the composite reported by the layer's next update.
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>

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

} // namespace
