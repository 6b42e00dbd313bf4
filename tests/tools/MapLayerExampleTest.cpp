// The generic map layer as a host meets it: examples/map-layer.txt run by gridal-render, its
// tile pyramid served from a loopback server in place of the local tile folder.
#include "Foundation/StringUtils.h"
#include "support/LoopbackHttpServer.h"
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A colour of its own for every tile of levels 0 to 3.
std::vector<uint8_t> tileColour(int level, int x, int y)
{
    return {static_cast<uint8_t>(20 + 30 * x), static_cast<uint8_t>(20 + 30 * y), static_cast<uint8_t>(60 * level)};
}

// Every object with a "url" inside a printed answer, in order.
void collectTiles(const Json::Value& value, std::vector<Json::Value>& tiles)
{
    if (value.isObject() && value.isMember("url"))
        tiles.push_back(value);
    else if (value.isArray())
        for (const Json::Value& element : value)
            collectTiles(element, tiles);
}

// The example's view: 30 degrees west, 45 north in Web-Mercator metres, level-2 tiles 256 pixels
// wide on screen, window points counted from the lower left of the 512-pixel window.
struct TileUnder {
    int x, y;
    double i, j;
    double bounds[4];
};
TileUnder tileUnder(int windowX, int windowY)
{
    const double pi = 3.14159265358979323846;
    const double half = pi * 6378137.0;
    const double tileSize = half / 2.0;
    const double centreX = -30.0 / 180.0 * half;
    const double centreY = 6378137.0 * std::log(std::tan(pi / 4.0 + 45.0 / 360.0 * pi));
    const double x = centreX + (windowX - 256) * tileSize / 256.0;
    const double y = centreY + (windowY - 256) * tileSize / 256.0;
    TileUnder tile;
    tile.x = static_cast<int>(std::floor((x + half) / tileSize));
    tile.y = static_cast<int>(std::floor((half - y) / tileSize));
    tile.bounds[0] = -half + tile.x * tileSize;
    tile.bounds[1] = half - (tile.y + 1) * tileSize;
    tile.bounds[2] = tile.bounds[0] + tileSize;
    tile.bounds[3] = tile.bounds[1] + tileSize;
    tile.i = std::trunc(255.0 * (x - tile.bounds[0]) / tileSize);
    tile.j = 255.0 - std::trunc(255.0 * (y - tile.bounds[1]) / tileSize);
    return tile;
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

    // "getTilesAt" under the middle and near the lower-left corner: the level-2 tile served there.
    std::vector<Json::Value> tiles;
    for (const Json::Value& answer : testsupport::linesAfter(run.output, "answer true "))
        collectTiles(answer, tiles);
    ASSERT_EQ(2u, tiles.size()) << run.output;
    const TileUnder expected[] = {tileUnder(256, 256), tileUnder(20, 20)};
    for (size_t n = 0; n < 2; ++n) {
        const Json::Value& tile = tiles[n];
        const TileUnder& under = expected[n];
        EXPECT_EQ(2, tile["layer-id"].asInt());
        EXPECT_EQ("OpenStreetMapService", tile["layer-type"].asString());
        EXPECT_EQ(server.url("/2/" + std::to_string(under.x) + "/" + std::to_string(under.y) + ".png"),
                  tile["url"].asString());
        EXPECT_EQ(256, tile["width"].asInt());
        EXPECT_EQ(256, tile["height"].asInt());
        // The view's own rounding may move the point by a fraction of a pixel.
        EXPECT_NEAR(under.i, tile["i"].asInt(), 1.0) << n;
        EXPECT_NEAR(under.j, tile["j"].asInt(), 1.0) << n;
        const std::string bbox = tile["bbox"].asString();
        const char* text = bbox.c_str();
        for (int k = 0; k < 4; ++k) {
            char* end = nullptr;
            const double value = std::strtod(text, &end);
            EXPECT_NEAR(under.bounds[k], value, 1e-6) << bbox;
            // Written in full (24 significant digits), not cut to a shorter form.
            EXPECT_EQ(Foundation::toString(value), std::string(text, static_cast<size_t>(end - text))) << bbox;
            text = *end == ',' ? end + 1 : end;
        }
        EXPECT_EQ('\0', *text) << bbox;
    }
    server.stop();
}

} // namespace
