// The 3D terrain layer as a host meets it: examples/terrain-layer.txt run by gridal-render, the
// picture, height and terrain-encoded height pyramids served from a loopback server.
#include "HeightTilesSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

namespace {

const uint8_t kGreen[3] = {40, 200, 60};
const char* const kWorldProvider = "World picture (gridal-world-tiles)";

// The example with every local folder served: pictures at "/l/x/y.png" (answered after
// `pictureDelayMs`), heights in metres under "/h", terrain-encoded heights under "/t".
struct ServedExample {
    testsupport::LoopbackHttpServer server;
    std::string script;

    bool start(testsupport::TempDir& dir, const std::string& heights, const std::string& terrain,
               int64_t pictureDelayMs = 0)
    {
        if (!server.start())
            return false;
        for (int level = 0; level <= 3; ++level)
            for (int x = 0; x < (1 << level); ++x)
                for (int y = 0; y < (1 << level); ++y) {
                    testsupport::LoopbackHttpServer::Reply reply = testsupport::typedReply(testsupport::solidPng(kGreen));
                    reply.delayMs = pictureDelayMs;
                    server.setReply("/" + std::to_string(level) + "/" + std::to_string(x) + "/" + std::to_string(y) +
                                        ".png",
                                    reply);
                }
        testsupport::serveHeightTiles(server, "/h", dir.file(heights), 3);
        testsupport::serveHeightTiles(server, "/t", dir.file(terrain), 3);
        script = testsupport::servedExample("terrain-layer.txt", server);
        script = testsupport::replaced(script, "build/height-tiles/%l/%x/%y.tif", server.url("/h/%l/%x/%y.tif"));
        script = testsupport::replaced(script, "build/terrain-tiles/%l/%x/%y.tif", server.url("/t/%l/%x/%y.tif"));
        return !script.empty();
    }
    bool asked(const std::string& prefix, const std::string& suffix = "")
    {
        for (const testsupport::LoopbackHttpServer::Received& request : server.requests())
            if (request.path.rfind(prefix, 0) == 0 && request.path.size() >= suffix.size() &&
                request.path.compare(request.path.size() - suffix.size(), suffix.size(), suffix) == 0)
                return true;
        return false;
    }
};

testsupport::ChildRun render(testsupport::TempDir& dir, const std::string& name, const std::string& script)
{
    const std::string path = dir.write(name + ".txt", script + "screenshot " + dir.file(name + ".png") + "\n");
    return testsupport::runRenderTool("--clock manual --size 256x256 --script '" + path + "'");
}

std::vector<std::string> providerLists(const std::string& output)
{
    std::vector<std::string> lists;
    for (const Json::Value& callback : testsupport::linesWithAction(output, "callback ", "providers")) {
        std::string list;
        for (const Json::Value& provider : callback["providers"])
            list += provider.asString() + ";";
        lists.push_back(list);
    }
    return lists;
}

TEST(HeightTilesTool, WritesTheTerrainEncodingOnRequest)
{
    testsupport::TempDir dir;
    const std::string grid = testsupport::gtxGrid(-180, 180, -90, 90, 50.0f);
    ASSERT_EQ(0, testsupport::cutTiles(dir, "terrain", grid, " --levels 0 --size 4 --encoding terrain").status);
    int side = 0;
    const std::vector<float> samples = testsupport::heightsOf(dir.file("terrain") + "/0/0/0.tif", side);
    ASSERT_EQ(4, side);
    EXPECT_FLOAT_EQ(static_cast<float>(50.0 / 3.28084 + 3047.7014), samples[5]);
    EXPECT_EQ(2, testsupport::cutTiles(dir, "bad", grid, " --encoding feet").status);
}

TEST(TerrainLayerExample, DrapesThePictureOverTheReliefAndReportsItsProvider)
{
    testsupport::TempDir dir;
    // Flat heights, and heights raised along the east limb of the example's view (around 140 east).
    const std::string flat = testsupport::gtxGrid(0, 0, 0, 0, 0.0f);
    const std::string raised = testsupport::gtxGrid(100, 179, -40, 40, 60.0f);
    for (const char* name : {"flat", "raised"})
        ASSERT_EQ(0, testsupport::cutTiles(dir, name, name[0] == 'f' ? flat : raised, " --levels 3 --size 16").status);
    ASSERT_EQ(0, testsupport::cutTiles(dir, "terrain", flat, " --levels 3 --size 16 --encoding terrain").status);

    std::vector<int> edges;
    for (const char* heights : {"flat", "raised"}) {
        ServedExample served;
        ASSERT_TRUE(served.start(dir, heights, "terrain")) << "the example reads the three local folders";
        // The camera's ray through the middle meets the terrain (the only ground drawn there).
        const testsupport::ChildRun run =
            render(dir, heights,
                   served.script + "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"getPositionForScreenCoordinate\": "
                                   "{\"x\": 128, \"y\": 128}}}}\n");
        ASSERT_EQ(0, run.status) << run.output;
        EXPECT_NE(std::string::npos,
                  run.output.find("(GridalSDK) Warning: Map3D/Map3DTerrain is deprecated. Use SmartTileService instead."));
        // The picture source stands in front: its provider once, the height tiles never asked for.
        EXPECT_EQ(std::vector<std::string>{std::string(kWorldProvider) + ";"}, providerLists(run.output)) << heights;
        EXPECT_TRUE(served.asked("/h/")) << heights;
        EXPECT_FALSE(served.asked("/t/")) << heights;
        // getSources: both sources, highest priority first.
        const std::vector<Json::Value> answers = testsupport::linesAfter(run.output, "answer true ");
        ASSERT_GE(answers.size(), 2u) << run.output;
        const Json::Value& sources = answers[answers.size() - 2];
        ASSERT_EQ(2u, sources.size()) << run.output;
        EXPECT_EQ("world", sources[0]["name"].asString());
        EXPECT_EQ("geoid", sources[1]["name"].asString());
        EXPECT_EQ(2, sources[1]["type"].asInt());
        const Json::Value& ground = answers.back();
        EXPECT_NEAR(60.0, ground["longitude"].asDouble(), 1.0) << ground;
        EXPECT_NEAR(0.0, ground["latitude"].asDouble(), 1.0) << ground;
        EXPECT_NEAR(18000000.0, ground["distance"].asDouble(), 100000.0) << ground;

        int width = 0, height = 0;
        const std::vector<uint8_t> rows = testsupport::readPng(dir.file(std::string(heights) + ".png"), width, height);
        ASSERT_EQ(256, width) << run.output;
        EXPECT_TRUE(testsupport::shows(rows, width, 128, 128, kGreen)) << heights;
        edges.push_back(testsupport::rightmostGround(rows, width, height));
    }
    ASSERT_GT(edges[0], 128);
    EXPECT_GE(edges[1], edges[0] + 5) << "the raised limb reaches further out: " << edges[0] << " vs " << edges[1];
}

// The map geometry layer goes while the picture tiles are still on their way: their loaders
// finish without it, the picture source gives up its tiles and the height tiles stand in.
TEST(TerrainLayerExample, RemovingTheMapGeometryWhilePicturesLoadFallsBackToTheHeightTiles)
{
    testsupport::TempDir dir;
    const std::string flat = testsupport::gtxGrid(0, 0, 0, 0, 0.0f);
    ASSERT_EQ(0, testsupport::cutTiles(dir, "flat", flat, " --levels 3 --size 16").status);
    ASSERT_EQ(0, testsupport::cutTiles(dir, "terrain", flat, " --levels 3 --size 16 --encoding terrain").status);
    ServedExample served;
    ASSERT_TRUE(served.start(dir, "flat", "terrain", 400));
    // Two frames walk and ask for pictures; the geometry goes before they can have arrived.
    const std::string configure = "{\"executeOnLayer\": {\"id\": 5, \"query\": {\"configure\"";
    const size_t at = served.script.find('\n', served.script.find(configure));
    ASSERT_NE(std::string::npos, at);
    std::string script = served.script;
    script.insert(at + 1, "render\nrender\n{\"destroyLayer\": {\"id\": 2}}\nrender\nrender\n");
    const testsupport::ChildRun run = render(dir, "removed", script);
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("AddressSanitizer"));
    EXPECT_TRUE(served.asked("/", ".png"));
    EXPECT_TRUE(served.asked("/t/"));
    const std::vector<std::string> lists = providerLists(run.output);
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ("Geoid heights (gridal-height-tiles);", lists.back());

    int width = 0, height = 0;
    const std::vector<uint8_t> rows = testsupport::readPng(dir.file("removed.png"), width, height);
    ASSERT_EQ(256, width) << run.output;
    EXPECT_FALSE(testsupport::shows(rows, width, 128, 128, kGreen));
    EXPECT_GT(testsupport::rightmostGround(rows, width, height), 128) << "the height tiles draw the globe";
}

} // namespace
