// A 2D map drawn from a SmartTile service by the render tool: PNG tiles served under their
// .orvex file names from a loopback server, rows flipped in the paths, each tile in its place.
#include "support/LoopbackHttpServer.h"
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A 256-pixel tile of one colour.
std::string solidPng(uint8_t r, uint8_t g, uint8_t b)
{
    const uint8_t colour[3] = {r, g, b};
    return testsupport::solidPng(colour);
}

using testsupport::readPng;

} // namespace

TEST(SmartTileRender, TheMapDrawsEachFlippedTileInItsPlace)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    // Level 1 as the files count rows: row 0 is the north.
    const struct {
        const char* path;
        uint8_t r, g, b;
    } tiles[] = {
        {"/st/1/0/map_1_0_0.orvex", 255, 0, 0},     // north-west
        {"/st/1/1/map_1_1_0.orvex", 0, 255, 0},     // north-east
        {"/st/1/0/map_1_0_1.orvex", 0, 0, 255},     // south-west
        {"/st/1/1/map_1_1_1.orvex", 255, 255, 255}, // south-east
    };
    for (const auto& tile : tiles) {
        testsupport::LoopbackHttpServer::Reply reply;
        reply.body = solidPng(tile.r, tile.g, tile.b);
        ASSERT_FALSE(reply.body.empty());
        server.setReply(tile.path, reply);
    }

    testsupport::TempDir dir;
    const std::string script = dir.write(
        "smarttile.txt",
        "{\"setProjection\": {\"projection\": \"EPSG:3857\"}}\n"
        "{\"createLayer\": {\"type\": \"SmartTileService\", \"id\": 2}}\n"
        "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"configure\": {\"min-lod\": 1, \"servers\": [{\"urls\": [\"" +
            server.url("/st/") +
            "\"]}]}}}}\n"
            "{\"createLayer\": {\"type\": \"Map2D\", \"id\": 1}}\n"
            "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setPosition\": {\"longitude\": 0, \"latitude\": 0, "
            "\"lod\": 1}}}}\n"
            "idle 20000\n");
    const std::string shot = dir.path() + "/smarttile.png";
    const testsupport::ChildRun run =
        testsupport::runRenderTool("--size 64x48 --script '" + script + "' --screenshot '" + shot + "'");
    server.stop();
    ASSERT_EQ(0, run.status) << run.output;

    std::vector<std::string> seen;
    for (const auto& received : server.requests())
        seen.push_back(received.path);
    for (const auto& tile : tiles)
        EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), tile.path)) << tile.path << "\n" << run.output;

    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rows = readPng(shot, width, height);
    ASSERT_EQ(64, width);
    ASSERT_EQ(48, height);
    // Rows of the shot come top first; each quarter of the view shows its tile's colour.
    const struct {
        int x, y;
        int r, g, b;
    } probes[] = {{12, 10, 255, 0, 0}, {52, 10, 0, 255, 0}, {12, 38, 0, 0, 255}, {52, 38, 255, 255, 255}};
    for (const auto& probe : probes) {
        const uint8_t* p = &rows[(static_cast<size_t>(probe.y) * 64 + probe.x) * 4];
        EXPECT_LE(std::abs(p[0] - probe.r), 3) << probe.x << "," << probe.y;
        EXPECT_LE(std::abs(p[1] - probe.g), 3) << probe.x << "," << probe.y;
        EXPECT_LE(std::abs(p[2] - probe.b), 3) << probe.x << "," << probe.y;
    }
}
