// The generic map layer as a host meets it: examples/map-layer.txt run by gridal-render, its
// tile pyramid served from a loopback server in place of the local tile folder.
#include "support/LoopbackHttpServer.h"
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A colour of its own for every tile of levels 0 to 3.
std::vector<uint8_t> tileColour(int level, int x, int y)
{
    return {static_cast<uint8_t>(20 + 30 * x), static_cast<uint8_t>(20 + 30 * y), static_cast<uint8_t>(60 * level)};
}

TEST(MapLayerExample, DrawsTheServedPyramidAtTheAskedLevelAndReportsLoading)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    for (int level = 0; level <= 3; ++level) {
        for (int x = 0; x < (1 << level); ++x) {
            for (int y = 0; y < (1 << level); ++y) {
                const std::vector<uint8_t> colour = tileColour(level, x, y);
                server.setReply("/" + std::to_string(level) + "/" + std::to_string(x) + "/" + std::to_string(y) +
                                    ".png",
                                testsupport::typedReply(testsupport::solidPng(colour.data())));
            }
        }
    }
    std::string script = testsupport::servedExample("map-layer.txt", server);
    ASSERT_FALSE(script.empty()) << "the example reads the local tile folder";

    testsupport::TempDir dir;
    const std::string loaded = dir.file("loaded.png");
    const std::string reloading = dir.file("reloading.png");
    // A reload blanks the map in the very next frame: its new tiles are only requested then.
    script += "screenshot " + loaded +
              "\n{\"executeOnLayer\": {\"id\": 1, \"query\": {\"reloadTiles\": {}}}}\nrender\nscreenshot " +
              reloading + "\n";
    const std::string path = dir.write("map-layer.txt", script);
    const testsupport::ChildRun run =
        testsupport::runRenderTool("--clock manual --size 512x512 --script '" + path + "'");
    ASSERT_EQ(0, run.status) << run.output;

    int width = 0;
    int height = 0;
    std::vector<uint8_t> rows = testsupport::readPng(loaded, width, height);
    ASSERT_EQ(512, width) << run.output;
    // 30 degrees west, 45 north at level 2: tile (1, 1) under the middle, which spans about
    // pixels 85 to 341 across and 143 to 399 down; its neighbours beside and below it.
    struct Pixel {
        int x, y, tileX, tileY;
    };
    for (const Pixel& p : {Pixel{256, 256, 1, 1}, Pixel{100, 160, 1, 1}, Pixel{400, 256, 2, 1}, Pixel{20, 256, 0, 1},
                           Pixel{256, 450, 1, 2}, Pixel{256, 100, 1, 0}}) {
        EXPECT_TRUE(testsupport::shows(rows, width, p.x, p.y, tileColour(2, p.tileX, p.tileY).data()))
            << "tile " << p.tileX << ", " << p.tileY;
    }

    rows = testsupport::readPng(reloading, width, height);
    ASSERT_EQ(512, width) << run.output;
    for (const Pixel& p : {Pixel{256, 256, 1, 1}, Pixel{400, 256, 2, 1}})
        EXPECT_FALSE(testsupport::shows(rows, width, p.x, p.y, tileColour(2, p.tileX, p.tileY).data()));

    // The levels down to the asked one came over HTTP, none finer.
    bool levelTwo = false;
    for (const testsupport::LoopbackHttpServer::Received& request : server.requests()) {
        EXPECT_NE(0u, request.path.rfind("/3/", 0)) << request.path;
        levelTwo = levelTwo || request.path == "/2/1/1.png";
    }
    EXPECT_TRUE(levelTwo);

    // Loading starts, ends, starts again with the reload.
    const size_t inProgress = run.output.find(
        "callback {\"action\":\"loadingInformation\",\"loadingInProgress\":{\"id\":[2],\"name\":[\"OpenStreetMapService\"]}}");
    const size_t complete = run.output.find(
        "callback {\"action\":\"loadingInformation\",\"loadingComplete\":{\"id\":[2],\"name\":[\"OpenStreetMapService\"]}}");
    ASSERT_NE(std::string::npos, inProgress) << run.output;
    ASSERT_NE(std::string::npos, complete) << run.output;
    EXPECT_LT(inProgress, complete);
    server.stop();
}

} // namespace
