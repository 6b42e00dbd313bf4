// Terrain as a host meets it: gridal-height-tiles on a small made height grid, and
// examples/terrain-globe.txt run by gridal-render with the height and picture pyramids served
// from a loopback server, where a raised region stands out of the globe's outline.
#include "HeightTilesSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using testsupport::cutTiles;
using testsupport::gtxGrid;
using testsupport::heightsOf;
using testsupport::rightmostGround;

TEST(HeightTilesTool, CutsAGridIntoFloatTiffTilesWithItsRaisedAndSunkenRegions)
{
    testsupport::TempDir dir;
    // Raised north-east of the middle (10 to 60 east, 20 to 60 north), sunk in the mirror region.
    const testsupport::ChildRun run = cutTiles(dir, "tiles", gtxGrid(10, 60, 20, 60, 50.0f, -70.0f),
                                               " --levels 1 --size 16");
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("5 tiles")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("heights -70.0 to 50.0")) << run.output;

    struct Case {
        const char* tile;
        float lowest, highest;
    };
    // Rows count from the north: 1/1/0 is the north-east quarter, 1/0/1 the south-west one.
    for (const Case& c : {Case{"1/1/0", 0.0f, 50.0f}, Case{"1/0/1", -70.0f, 0.0f}, Case{"0/0/0", -70.0f, 50.0f}}) {
        int side = 0;
        const std::vector<float> heights = heightsOf(dir.file("tiles") + "/" + c.tile + ".tif", side);
        ASSERT_EQ(16, side) << c.tile;
        EXPECT_FLOAT_EQ(c.lowest, *std::min_element(heights.begin(), heights.end())) << c.tile;
        EXPECT_FLOAT_EQ(c.highest, *std::max_element(heights.begin(), heights.end())) << c.tile;
    }
    // Within the raised quarter: row 11 of 16 from the north of 1/1/0 is about 41 north, column 4
    // about 45 east (sample a stands a / 16 across the tile).
    int side = 0;
    const std::vector<float> north = heightsOf(dir.file("tiles") + "/1/1/0.tif", side);
    ASSERT_EQ(16, side);
    EXPECT_FLOAT_EQ(50.0f, north[11 * 16 + 4]);
    EXPECT_FLOAT_EQ(0.0f, north[15 * 16 + 15]) << "near the equator, far east";

    for (const std::string& bad : {std::string(" --levels 99"), std::string(" --size 1")})
        EXPECT_EQ(2, cutTiles(dir, "bad", gtxGrid(0, 0, 0, 0, 0.0f), bad).status) << bad;
    EXPECT_EQ(1, cutTiles(dir, "short", "GTX").status);
}

TEST(TerrainGlobeExample, ARaisedRegionStandsOutOfTheGlobesOutline)
{
    testsupport::TempDir dir;
    // Flat heights, and heights raised along the east limb of the example's view (around 140 east).
    ASSERT_EQ(0, cutTiles(dir, "flat", gtxGrid(0, 0, 0, 0, 0.0f), " --levels 3 --size 16").status);
    ASSERT_EQ(0, cutTiles(dir, "raised", gtxGrid(100, 179, -40, 40, 60.0f), " --levels 3 --size 16").status);

    std::vector<int> edges;
    for (const char* heights : {"flat", "raised"}) {
        testsupport::LoopbackHttpServer server;
        ASSERT_TRUE(server.start());
        const uint8_t green[3] = {40, 200, 60};
        for (int level = 0; level <= 3; ++level)
            for (int x = 0; x < (1 << level); ++x)
                for (int y = 0; y < (1 << level); ++y)
                    server.setReply("/" + std::to_string(level) + "/" + std::to_string(x) + "/" + std::to_string(y) +
                                        ".png",
                                    testsupport::typedReply(testsupport::solidPng(green)));
        testsupport::serveHeightTiles(server, "/h", dir.file(heights), 3);
        std::string script = testsupport::servedExample("terrain-globe.txt", server);
        ASSERT_FALSE(script.empty()) << "the example reads the local picture folder";
        script = testsupport::replaced(script, "build/height-tiles/%l/%x/%y.tif", server.url("/h/%l/%x/%y.tif"));
        ASSERT_FALSE(script.empty()) << "the example reads the local height folder";
        const std::string shot = dir.file(std::string(heights) + ".png");
        script += "screenshot " + shot + "\n";
        const std::string path = dir.write(std::string(heights) + ".txt", script);
        const testsupport::ChildRun run =
            testsupport::runRenderTool("--clock manual --size 256x256 --script '" + path + "'");
        ASSERT_EQ(0, run.status) << run.output;
        bool heightsAsked = false;
        for (const testsupport::LoopbackHttpServer::Received& request : server.requests())
            heightsAsked = heightsAsked || request.path.rfind("/h/", 0) == 0;
        EXPECT_TRUE(heightsAsked) << heights;

        int width = 0, height = 0;
        const std::vector<uint8_t> rows = testsupport::readPng(shot, width, height);
        ASSERT_EQ(256, width) << run.output;
        // The middle of the globe shows the served picture.
        EXPECT_TRUE(testsupport::shows(rows, width, 128, 128, green)) << heights;
        edges.push_back(rightmostGround(rows, width, height));
    }
    ASSERT_GT(edges[0], 128);
    EXPECT_GE(edges[1], edges[0] + 5) << "the raised limb reaches further out: " << edges[0] << " vs " << edges[1];
}

} // namespace
