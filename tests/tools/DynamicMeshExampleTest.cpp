// The dynamic mesh example as a host runs it: a coloured square with edges and points, a
// textured square and a square loaded from typed-array files, then vertices rewritten in place
// by a command and by an update array, each checked by the screenshots' pixels and the
// "loadingInformation" callbacks.
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

namespace {

TEST(DynamicMeshExample, DrawsTheThreeMeshesAndRewritesThemInPlace)
{
    testsupport::TempDir dir;
    const testsupport::ChildRun run = testsupport::runExampleWithShotsIn(dir, "dynamic-mesh.txt", "96x96");
    ASSERT_EQ(0, run.status) << run.output;

    // Vertices before triangles, then the update; the three from layer 3.
    std::vector<std::string> loaded;
    for (const Json::Value& callback : testsupport::linesWithAction(run.output, "callback ", "loadingInformation")) {
        EXPECT_EQ(callback["loadingComplete"]["id"][0].asInt(), 3);
        loaded.push_back(callback["loadingComplete"]["name"][0].asString());
    }
    EXPECT_EQ(loaded, (std::vector<std::string>{"coloredvertices", "triangleindices", "coloredvertices"}))
        << run.output;

    // The window shows x and y from -3 to 3: 16 pixels a unit, y = 0 on row 48.
    int width = 0, height = 0;
    const std::vector<uint8_t> first = testsupport::readPng(dir.file("dynamic-mesh.png"), width, height);
    ASSERT_EQ(96, width);
    const uint8_t red[3] = {255, 0, 0};
    const uint8_t plate[3] = {200, 80, 40};
    const uint8_t orange[3] = {255, 128, 0};
    const uint8_t black[3] = {0, 0, 0};
    EXPECT_TRUE(testsupport::shows(first, width, 5, 59, red)) << "the red corner's point";
    EXPECT_TRUE(testsupport::shows(first, width, 48, 48, plate)) << "the textured square";
    EXPECT_TRUE(testsupport::shows(first, width, 80, 48, orange)) << "the square of typed arrays";
    EXPECT_TRUE(testsupport::shows(first, width, 48, 10, black)) << "nothing above the squares";
    // The edge along the left square's top runs from yellow to blue.
    const std::vector<int> top = testsupport::pixelOf(first, width, 16, 35);
    EXPECT_GT(top[0] + top[1] + top[2], 200);

    const std::vector<uint8_t> second = testsupport::readPng(dir.file("dynamic-mesh-modified.png"), width, height);
    const uint8_t white[3] = {255, 255, 255};
    const uint8_t blue[3] = {0, 0, 255};
    EXPECT_TRUE(testsupport::shows(second, width, 5, 37, white)) << "the rewritten top corner";
    EXPECT_TRUE(testsupport::shows(second, width, 5, 59, red)) << "the bottom corner kept";
    EXPECT_TRUE(testsupport::shows(second, width, 92, 48, blue)) << "the updated right corners";
    EXPECT_TRUE(testsupport::shows(second, width, 48, 48, plate));
}

} // namespace
