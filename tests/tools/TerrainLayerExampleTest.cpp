// The 3D terrain layer as a host meets it: examples/terrain-layer.txt run by gridal-render, the
// picture, height and terrain-encoded height pyramids served from a loopback server.
#include "HeightTilesSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>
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
               int64_t pictureDelayMs = 0, int64_t heightDelayMs = 0)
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
        testsupport::serveHeightTiles(server, "/h", dir.file(heights), 3, heightDelayMs);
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

testsupport::ChildRun render(testsupport::TempDir& dir, const std::string& name, const std::string& script,
                            int size = 256)
{
    const std::string path = dir.write(name + ".txt", script + "screenshot " + dir.file(name + ".png") + "\n");
    const std::string side = std::to_string(size);
    return testsupport::runRenderTool("--clock manual --size " + side + "x" + side + " --script '" + path + "'");
}

// The folders "raised" (the whole earth `metres` up) and "terrain" (flat, in the terrain
// encoding), levels 0 to 3 of 16 x 16 samples; false when the tool fails.
bool cutRaisedEarth(testsupport::TempDir& dir, float metres)
{
    return testsupport::cutTiles(dir, "raised", testsupport::gtxGrid(-180, 180, -90, 90, metres),
                                 " --levels 3 --size 16")
                   .status == 0 &&
           testsupport::cutTiles(dir, "terrain", testsupport::gtxGrid(0, 0, 0, 0, 0.0f),
                                 " --levels 3 --size 16 --encoding terrain")
                   .status == 0;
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

// The geoid of proj-data's EGM96 grid at a place, interpolated bilinearly in the grid as read
// from its file (big-endian: south latitude, west longitude, steps, rows, columns, then the
// rows from the south as floats).
struct Egm96 {
    double south = 0, west = 0, dLat = 0, dLon = 0;
    int rows = 0, columns = 0;
    std::vector<float> heights;

    bool read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        auto big = [&in](void* out, size_t size) {
            char bytes[8];
            in.read(bytes, static_cast<std::streamsize>(size));
            for (size_t i = 0; i < size; ++i)
                static_cast<char*>(out)[i] = bytes[size - 1 - i];
        };
        big(&south, 8), big(&west, 8), big(&dLat, 8), big(&dLon, 8);
        int32_t r = 0, c = 0;
        big(&r, 4), big(&c, 4);
        rows = r, columns = c;
        if (!in || rows <= 1 || columns <= 1 || rows > 10000 || columns > 10000)
            return false;
        heights.resize(static_cast<size_t>(rows) * columns);
        for (float& h : heights)
            big(&h, 4);
        return static_cast<bool>(in);
    }
    double at(double longitude, double latitude) const
    {
        double u = std::fmod(longitude - west + 720.0, 360.0) / dLon;
        const double v = (latitude - south) / dLat;
        const int i = static_cast<int>(u), j = std::min(static_cast<int>(v), rows - 2);
        auto h = [&](int col, int row) { return heights[static_cast<size_t>(row) * columns + col % columns]; };
        u -= i;
        const double f = v - j;
        return (1 - f) * ((1 - u) * h(i, j) + u * h(i + 1, j)) + f * ((1 - u) * h(i, j + 1) + u * h(i + 1, j + 1));
    }
};

// proj-data's EGM96 grid read, and cut into height tiles (levels 0-3, 256 samples a side) in
// the folder's "geoid".
void readAndCutGeoid(testsupport::TempDir& dir, Egm96& geoid)
{
    const char* const kGrid = "/usr/share/proj/egm96_15.gtx";
    ASSERT_TRUE(geoid.read(kGrid)) << "proj-data's EGM96 grid";
    ASSERT_EQ(0, testsupport::runCommand(std::string("\"") + GRIDAL_HEIGHT_TILES_PATH + "\" --grid " + kGrid +
                                         " --out '" + dir.file("geoid") + "' --levels 3 --size 256")
                     .status);
}

// A camera 2 km above (longitude, latitude), where the geoid lies below `below` metres: twelve
// points of its picture hit the ground there within 10 m of the geoid read from the grid.
void expectGroundOnTheGeoid(testsupport::TempDir& dir, const char* name, std::string script, const Egm96& geoid,
                            double longitude, double latitude, double below)
{
    script += "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setPosition\": {\"longitude\": " +
              std::to_string(longitude) + ", \"latitude\": " + std::to_string(latitude) +
              ", \"height\": 2000}}}}\nidle 20000\n";
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            script += "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"getPositionForScreenCoordinate\": {\"x\": " +
                      std::to_string(32 + 64 * column) + ", \"y\": " + std::to_string(48 + 80 * row) + "}}}}\n";
    const testsupport::ChildRun run = render(dir, name, script);
    ASSERT_EQ(0, run.status) << run.output;
    std::vector<Json::Value> answers = testsupport::linesAfter(run.output, "answer true ");
    ASSERT_GE(answers.size(), 12u) << run.output;
    answers.erase(answers.begin(), answers.end() - 12);
    for (const Json::Value& hit : answers) {
        ASSERT_TRUE(hit.isObject() && hit.isMember("height")) << "a point of the picture meets no ground: " << hit;
        const double lon = hit["longitude"].asDouble(), lat = hit["latitude"].asDouble();
        EXPECT_NEAR(longitude, lon, 0.05) << hit;
        EXPECT_NEAR(latitude, lat, 0.05) << hit;
        const double expected = geoid.at(lon, lat);
        EXPECT_LT(expected, below) << "the geoid there lies below " << below << " m";
        EXPECT_NEAR(expected, hit["height"].asDouble(), 10.0) << hit;
    }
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

// The ground under a camera 2 km up lies on the geoid it was cut from: the walk refines the ground
// below the pictures' deepest level until the meshes follow the height tiles, and the answered
// height is the hit's own, below the ellipsoid too.
// A suite of its own: the example's longest case, so the example's suite stays far from its
// time limit on a busy machine.
TEST(TerrainLayerGeoid, TheGroundUnderALowCameraLiesOnTheGeoidItWasCutFrom)
{
    testsupport::TempDir dir;
    Egm96 geoid;
    ASSERT_NO_FATAL_FAILURE(readAndCutGeoid(dir, geoid));
    ASSERT_EQ(0, testsupport::cutTiles(dir, "terrain", testsupport::gtxGrid(0, 0, 0, 0, 0.0f),
                                       " --levels 3 --size 16 --encoding terrain")
                     .status);
    ServedExample served;
    ASSERT_TRUE(served.start(dir, "geoid", "terrain"));
    std::string script = testsupport::replaced(served.script, "\"height-scale\": 10000", "\"height-scale\": 1");
    ASSERT_FALSE(script.empty());
    // Over the Arabian Sea, where the geoid lies about 60 m below the ellipsoid.
    expectGroundOnTheGeoid(dir, "low", script, geoid, 60.3, 10.2, -40.0);
    // A jump across the globe from a low camera over the Pacific: the one wait after it returns
    // with the ground over the Laccadive Sea settled, not with the coarser tiles standing in.
    script += "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setPosition\": {\"longitude\": -100, "
              "\"latitude\": -40, \"height\": 2000}}}}\nidle 20000\n";
    expectGroundOnTheGeoid(dir, "jump", script, geoid, 78.3, 5.3, -80.0);
}

// The heights' cases are a suite of their own, so that neither half of the example's cases
// nears its time limit on a busy machine.

// The terrain layer over the geoid's height tiles alone (no map geometry, no pictures): once
// settled, the ground under a camera 2 km up lies on the grid the tiles were cut from; also
// after a jump to the far side of the globe from a low camera, whose tiles lie under the new
// place on the other side of the earth (the camera stays 2 km above the ground here, not above
// those). Over the pyramid `make run` builds (64 samples a side) and a finer one: the ground
// between the samples follows the curved earth as closely over either (one test each, each its
// own process).
class TerrainHeightsAlone : public ::testing::TestWithParam<int> {};

TEST_P(TerrainHeightsAlone, TheGroundOfHeightTilesAloneLiesOnTheirGrid)
{
    Egm96 geoid;
    ASSERT_TRUE(geoid.read("/usr/share/proj/egm96_15.gtx"));
    const int size = GetParam();
    testsupport::TempDir dir;
    ASSERT_EQ(0, testsupport::runCommand(std::string("\"") + GRIDAL_HEIGHT_TILES_PATH +
                                         "\" --grid /usr/share/proj/egm96_15.gtx --out '" + dir.file("geoid") +
                                         "' --levels 3 --size " + std::to_string(size) + " --encoding terrain")
                     .status);
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    testsupport::serveHeightTiles(server, "/t", dir.file("geoid"), 3);
    const std::string script =
        "{\"setProjection\": {\"projection\": \"EPSG:4978\"}}\n"
        "{\"createLayer\": {\"type\": \"Map3DInput\", \"id\": 1}}\n"
        "{\"createLayer\": {\"type\": \"Map3DTerrain\", \"id\": 5}}\n"
        "{\"executeOnLayer\": {\"id\": 5, \"query\": {\"configure\": {\"sources\": {\"geoid\": {\"name\": \"geoid\", "
        "\"type\": \"GEOTIFF\", \"urlscheme\": \"openstreetmap\", \"baseurl\": \"" +
        server.url("/t/%l/%x/%y.tif") + "\", \"minlevel\": 0, \"maxlevel\": 3, \"priority\": 5}}}}}}\n";
    expectGroundOnTheGeoid(dir, "heights-alone", script, geoid, 78.3, 5.3, -80.0);
    // Off the Azores, whose tiles reach the far side of the Tasman Sea, where the ground lies
    // lower than there.
    const std::string away = script +
                             "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setPosition\": {\"longitude\": "
                             "-30, \"latitude\": 40, \"height\": 2000}}}}\nidle 20000\n";
    expectGroundOnTheGeoid(dir, "heights-alone-jump", away, geoid, 150, -30, 100.0);
}

INSTANTIATE_TEST_SUITE_P(Samples, TerrainHeightsAlone, ::testing::Values(64, 256));

// The height of the ground the camera's central ray meets, as the terrain answers it.
double groundHeightAtCentre(const testsupport::ChildRun& run)
{
    const std::vector<Json::Value> answers = testsupport::linesAfter(run.output, "answer true ");
    if (answers.empty() || !answers.back().isMember("height"))
        return -1e9;
    return answers.back()["height"].asDouble();
}

// The script with each of the example's waits for the complete picture given two minutes: a
// wait ends as soon as nothing is loading, and a machine busy with other work may take longer
// than the example's 20 s over a ground built twice.
std::string patient(std::string script)
{
    for (size_t at = script.find("idle 20000\n"); at != std::string::npos; at = script.find("idle 20000\n", at))
        script.replace(at, 10, "idle 120000");
    return script;
}

// Built ground follows its heights: heights that arrive after the pictures raise it, and a new
// "height-scale" builds it again, both to where heights there from the start put it.
TEST(TerrainLayerHeights, TheGroundFollowsLateHeightsAndANewHeightScale)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(cutRaisedEarth(dir, 40.0f));
    const std::string query =
        "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"getPositionForScreenCoordinate\": {\"x\": 128, \"y\": 128}}}}\n";
    const std::string scale2 = "\"height-scale\": 20000";

    // Heights there before the terrain, already at the scale looked for.
    ServedExample early;
    ASSERT_TRUE(early.start(dir, "raised", "terrain"));
    const std::string earlyScript = patient(testsupport::replaced(early.script, "\"height-scale\": 10000", scale2));
    const testsupport::ChildRun reference = render(dir, "early", earlyScript + query);
    ASSERT_EQ(0, reference.status) << reference.output;
    const double expected = groundHeightAtCentre(reference);
    // 40 m x 20000, less the chords of the coarse tiles seen from 18000 km.
    ASSERT_GT(expected, 600000.0) << reference.output;

    // The heights answered a second after the pictures; the terrain made before any arrive.
    ServedExample late;
    ASSERT_TRUE(late.start(dir, "raised", "terrain", 0, 1000));
    std::string lateScript = testsupport::replaced(late.script, "\"height-scale\": 10000", scale2);
    lateScript = testsupport::replaced(lateScript, "idle 20000\n", "");
    ASSERT_FALSE(lateScript.empty());
    const testsupport::ChildRun raised = render(dir, "late", patient(lateScript) + query);
    ASSERT_EQ(0, raised.status) << raised.output;
    EXPECT_NEAR(expected, groundHeightAtCentre(raised), 1.0) << raised.output;

    // Built at half the scale, then given the scale looked for.
    ServedExample rescaled;
    ASSERT_TRUE(rescaled.start(dir, "raised", "terrain"));
    const testsupport::ChildRun scaled = render(
        dir, "rescaled",
        patient(rescaled.script + "{\"executeOnLayer\": {\"id\": 3, \"query\": {\"configure\": {" + scale2 +
                "}}}}\nadvance 200\nadvance 200\nidle 20000\n") +
            query);
    ASSERT_EQ(0, scaled.status) << scaled.output;
    EXPECT_NEAR(expected, groundHeightAtCentre(scaled), 1.0) << scaled.output;
}

// With every source of the terrain failing, the host is told so: a log line and a callback
// naming the sources, once.
TEST(TerrainLayerExample, EverySourceFailingIsToldInALogLineAndACallback)
{
    testsupport::TempDir dir;
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    std::string script = testsupport::servedExample("terrain-layer.txt", server);
    script = testsupport::replaced(script, "build/height-tiles/%l/%x/%y.tif", server.url("/h/%l/%x/%y.tif"));
    script = testsupport::replaced(script, "build/terrain-tiles/%l/%x/%y.tif", server.url("/t/%l/%x/%y.tif"));
    ASSERT_FALSE(script.empty());
    const testsupport::ChildRun run = render(dir, "failing", script + "idle 20000\n");
    ASSERT_EQ(0, run.status) << run.output;
    const std::string line =
        "(GridalSDK) Warning: Terrain layer 5 could not load any tile from its sources (\"geoid\", \"world\"): "
        "nothing is drawn.";
    const size_t at = run.output.find(line);
    EXPECT_NE(std::string::npos, at) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find(line, at + 1)) << "told once";
    const std::vector<Json::Value> failures = testsupport::linesWithAction(run.output, "callback ", "loadingInformation");
    std::vector<Json::Value> terrain;
    for (const Json::Value& callback : failures)
        if (callback.isMember("loadingFailed"))
            terrain.push_back(callback["loadingFailed"]);
    ASSERT_EQ(1u, terrain.size()) << run.output;
    EXPECT_EQ("geoid", terrain[0]["name"][0].asString());
    EXPECT_EQ("world", terrain[0]["name"][1].asString());
    EXPECT_EQ(5, terrain[0]["id"][0].asInt());
}

// The relief closes across the 180 degree meridian: with the camera over 160 east and the ground
// raised on both sides, the middle row shows ground from limb to limb without a gap.
TEST(TerrainLayerExample, TheReliefClosesAcrossTheMeridian)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(cutRaisedEarth(dir, 30.0f));
    ServedExample served;
    ASSERT_TRUE(served.start(dir, "raised", "terrain"));
    const std::string script = testsupport::replaced(served.script, "\"longitude\": 60, \"latitude\": 0",
                                                     "\"longitude\": 160, \"latitude\": 0");
    ASSERT_FALSE(script.empty());
    const testsupport::ChildRun run = render(dir, "meridian", script);
    ASSERT_EQ(0, run.status) << run.output;
    int width = 0, height = 0;
    const std::vector<uint8_t> rows = testsupport::readPng(dir.file("meridian.png"), width, height);
    ASSERT_EQ(256, width) << run.output;
    const int right = testsupport::rightmostGround(rows, width, height);
    ASSERT_GT(right, 160);
    int left = 0;
    auto background = [&](int x) {
        const uint8_t* p = &rows[(static_cast<size_t>(height / 2) * width + x) * 4];
        return p[0] + p[1] + p[2] <= 60;
    };
    while (left < width && background(left))
        ++left;
    ASSERT_LT(left, 96);
    for (int x = left; x <= right; ++x)
        EXPECT_FALSE(background(x)) << "a gap in the ground at x " << x << " (" << left << " to " << right << ")";
}

// The globe example's set-up (the map geometry with a height-map layer and the map layer over the
// pictures), its heights the EGM96 geoid at scale 1: the ground under a camera 2 km up lies on
// the grid, as the terrain layer's does. Over the Laccadive Sea, where the geoid is about 100 m
// below the ellipsoid.
TEST(TerrainGlobeExample, TheGroundUnderALowCameraLiesOnTheGeoidItWasCutFrom)
{
    testsupport::TempDir dir;
    Egm96 geoid;
    ASSERT_NO_FATAL_FAILURE(readAndCutGeoid(dir, geoid));
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    // The pictures' deepest level (3) in blue but for the tile over the place, red; the coarser
    // levels green. The ground below the camera, refined past level 3, shows its part of the red one.
    const double longitude = 78.3, latitude = 5.3;
    const int column = int(std::floor((longitude + 180) / 360 * 8));
    const int row = int(std::floor((1 - std::asinh(std::tan(latitude * M_PI / 180)) / M_PI) / 2 * 8));
    const uint8_t red[3] = {220, 40, 40}, blue[3] = {40, 60, 220};
    for (int level = 0; level <= 3; ++level)
        for (int x = 0; x < (1 << level); ++x)
            for (int y = 0; y < (1 << level); ++y)
                server.setReply("/" + std::to_string(level) + "/" + std::to_string(x) + "/" + std::to_string(y) + ".png",
                                testsupport::typedReply(testsupport::solidPng(
                                    level < 3 ? kGreen : x == column && y == row ? red : blue)));
    testsupport::serveHeightTiles(server, "/h", dir.file("geoid"), 3);
    std::string script = testsupport::servedExample("terrain-globe.txt", server);
    script = testsupport::replaced(script, "build/height-tiles/%l/%x/%y.tif", server.url("/h/%l/%x/%y.tif"));
    script = testsupport::replaced(script, "\"height-scale\": 10000", "\"height-scale\": 1");
    // Without the example's bump.
    script = testsupport::replaced(script, "\"value\": 1000000", "\"value\": 0");
    ASSERT_FALSE(script.empty());
    expectGroundOnTheGeoid(dir, "globe-low", script, geoid, longitude, latitude, -80.0);
    int width = 0, height = 0;
    const std::vector<uint8_t> rows = testsupport::readPng(dir.file("globe-low.png"), width, height);
    ASSERT_EQ(256, width);
    for (const int x : {32, 128, 224})
        EXPECT_TRUE(testsupport::shows(rows, width, x, 128, red)) << "the picture of level 3's tile " << column << "/" << row;
}

// The terrain takes its ground from the map geometry, whose heights only a "Map" layer loads:
// without one it says so, once, in a warning and a callback naming the geometry; with one (the
// example as it is) it says nothing of the kind.
TEST(TerrainLayerWithoutMap, TheTerrainSaysItsGroundHasNoHeights)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(cutRaisedEarth(dir, 1000.0f));
    ServedExample served;
    ASSERT_TRUE(served.start(dir, "raised", "terrain"));
    const std::string warning = "whose heights only a \"Map\" layer loads, and the composite has none";
    const std::string withoutMap =
        testsupport::replaced(served.script, "{\"createLayer\": {\"type\": \"Map\", \"id\": 4}}\n", "");
    ASSERT_FALSE(withoutMap.empty());
    for (const bool mapLayer : {false, true}) {
        SCOPED_TRACE(mapLayer ? "with a map layer" : "without a map layer");
        const testsupport::ChildRun run =
            render(dir, mapLayer ? "with" : "without", mapLayer ? served.script : withoutMap);
        ASSERT_EQ(0, run.status) << run.output;
        size_t told = 0;
        for (size_t at = run.output.find(warning); at != std::string::npos; at = run.output.find(warning, at + 1))
            ++told;
        EXPECT_EQ(mapLayer ? 0u : 1u, told) << run.output;
        bool named = false;
        for (const Json::Value& callback : testsupport::linesWithAction(run.output, "callback ", "loadingInformation"))
            for (const Json::Value& name : callback["loadingFailed"]["name"])
                named = named || name.asString() == "MapGeometry";
        EXPECT_EQ(!mapLayer, named) << run.output;
    }
}

} // namespace

namespace {

// The pixels of a screenshot in the background's colour (the default clear colour, near black)
// that are not sky: not joined to the picture's top row through other background pixels.
int backgroundPixelsBelowTheSky(const std::vector<uint8_t>& rows, int width, int height)
{
    std::vector<char> state(static_cast<size_t>(width) * height, 0); // 1 background, 2 sky
    for (size_t i = 0; i < state.size(); ++i)
        state[i] = rows[i * 4] + rows[i * 4 + 1] + rows[i * 4 + 2] <= 60 ? 1 : 0;
    std::vector<int> stack;
    for (int x = 0; x < width; ++x)
        if (state[static_cast<size_t>(x)] == 1)
            state[static_cast<size_t>(x)] = 2, stack.push_back(x);
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        const int x = at % width, y = at / width;
        for (const int next : {x > 0 ? at - 1 : -1, x + 1 < width ? at + 1 : -1, y > 0 ? at - width : -1,
                               y + 1 < height ? at + width : -1})
            if (next >= 0 && state[static_cast<size_t>(next)] == 1)
                state[static_cast<size_t>(next)] = 2, stack.push_back(next);
    }
    return static_cast<int>(std::count(state.begin(), state.end(), 1));
}

// Web Mercator tiles stop at 85.05 degrees: each terrain set-up closes the poles. The geoid at the
// examples' scale (10000 times, so the ground near the poles lies 140 km above and 300 km below
// the ellipsoid) over a green world, served for the terrain layer's example, the globe example
// and the terrain layer over its height tiles alone.
struct PoleSetUps {
    testsupport::TempDir dir;
    ServedExample served;
    std::string globe, heightsAlone;

    void make()
    {
        Egm96 geoid;
        ASSERT_NO_FATAL_FAILURE(readAndCutGeoid(dir, geoid));
        ASSERT_EQ(0, testsupport::runCommand(std::string("\"") + GRIDAL_HEIGHT_TILES_PATH +
                                             "\" --grid /usr/share/proj/egm96_15.gtx --out '" +
                                             dir.file("geoid-terrain") + "' --levels 3 --size 64 --encoding terrain")
                         .status);
        ASSERT_TRUE(served.start(dir, "geoid", "geoid-terrain"));
        globe = testsupport::servedExample("terrain-globe.txt", served.server);
        globe = testsupport::replaced(globe, "build/height-tiles/%l/%x/%y.tif", served.server.url("/h/%l/%x/%y.tif"));
        globe = testsupport::replaced(globe, "\"value\": 1000000", "\"value\": 0");
        ASSERT_FALSE(globe.empty());
        // No map geometry.
        heightsAlone =
            "{\"setProjection\": {\"projection\": \"EPSG:4978\"}}\n"
            "{\"createLayer\": {\"type\": \"Map3DInput\", \"id\": 1}}\n"
            "{\"createLayer\": {\"type\": \"Map3DTerrain\", \"id\": 5}}\n"
            "{\"executeOnLayer\": {\"id\": 5, \"query\": {\"configure\": {\"sources\": {\"geoid\": {\"name\": "
            "\"geoid\", \"type\": \"GEOTIFF\", \"urlscheme\": \"openstreetmap\", \"baseurl\": \"" +
            served.server.url("/t/%l/%x/%y.tif") + "\", \"minlevel\": 0, \"maxlevel\": 3, \"priority\": 5}}}}}}\n";
    }

    struct View {
        const char* name;
        double longitude, latitude, height, pitch, yaw = 0;
    };
    // The set-up's script seen from the view in a picture `size` pixels a side: no background
    // shows anywhere but the sky above the horizon.
    void expectClosed(const std::string& name, const std::string& script, const View& view, int size = 256)
    {
        SCOPED_TRACE(name);
        char position[200];
        std::snprintf(position, sizeof position,
                      "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setPosition\": {\"longitude\": %g, "
                      "\"latitude\": %g, \"height\": %g, \"pitch\": %g, \"yaw\": %g}}}}\nidle 20000\n",
                      view.longitude, view.latitude, view.height, view.pitch, view.yaw);
        const testsupport::ChildRun run = render(dir, name, script + position, size);
        ASSERT_EQ(0, run.status) << run.output;
        int width = 0, height = 0;
        const std::vector<uint8_t> rows = testsupport::readPng(dir.file(name + ".png"), width, height);
        ASSERT_EQ(size, width) << run.output;
        EXPECT_EQ(0, backgroundPixelsBelowTheSky(rows, width, height));
    }
};

// Seen from 3,000 km straight over each pole and from 1,000 km over 89 north, in each terrain
// set-up (one test each, each its own process: a set-up's three views take minutes on a busy
// machine).
enum class PoleSetUp { TerrainLayer, TerrainGlobe, HeightsAlone };
const PoleSetUps::View kPoleViews[] = {
    {"north", 20, 90, 3000000, 0}, {"south", 20, -90, 3000000, 0}, {"near-north", 20, 89, 1000000, 0}};

class TerrainPoles : public ::testing::TestWithParam<std::tuple<PoleSetUp, int>> {};

TEST_P(TerrainPoles, ThePolesAreClosedInEveryTerrainSetUp)
{
    PoleSetUps setUps;
    ASSERT_NO_FATAL_FAILURE(setUps.make());
    const std::pair<const char*, std::string> scripts[] = {
        {"terrain-layer", setUps.served.script}, {"terrain-globe", setUps.globe}, {"heights-alone", setUps.heightsAlone}};
    const auto& script = scripts[static_cast<int>(std::get<0>(GetParam()))];
    const PoleSetUps::View& view = kPoleViews[std::get<1>(GetParam())];
    setUps.expectClosed(std::string(script.first) + "-" + view.name, script.second, view);
}

std::string poleSetUpName(const ::testing::TestParamInfo<std::tuple<PoleSetUp, int>>& info)
{
    static const char* const names[] = {"TerrainLayer", "TerrainGlobe", "HeightsAlone"};
    static const char* const views[] = {"North", "South", "NearNorth"};
    return std::string(names[static_cast<int>(std::get<0>(info.param))]) + views[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(SetUps, TerrainPoles,
                         ::testing::Combine(::testing::Values(PoleSetUp::TerrainLayer, PoleSetUp::TerrainGlobe,
                                                              PoleSetUp::HeightsAlone),
                                            ::testing::Values(0, 1, 2)),
                         poleSetUpName);

// Where cap and tiles meet. From 1,000 km over 89 south looking 45 degrees across the rim, where
// the ground along it rises and falls by kilometres between the cap's rim points, in the two
// examples' set-ups; the globe's south cap from the side, 3,000 km over 86 south, where its ground
// lies hundreds of kilometres below the ellipsoid (a cap left on the ellipsoid floats over it,
// the sky showing beneath its rim); and the globe at scale 1 from 3,000 km over the north pole in
// a larger picture, where the tiles' seams run into the cap's skirt.
TEST(TerrainPoleRims, NoBackgroundShowsWhereCapAndTilesMeet)
{
    PoleSetUps setUps;
    ASSERT_NO_FATAL_FAILURE(setUps.make());
    const PoleSetUps::View across = {"across-the-south-rim", 110, -89, 1000000, 45};
    setUps.expectClosed("terrain-layer-across", setUps.served.script, across);
    setUps.expectClosed("terrain-globe-across", setUps.globe, across);
    setUps.expectClosed("terrain-globe-south-side", setUps.globe, {"south-side", 200, -86, 3000000, 60, 250}, 512);
    const std::string globeAtScale1 =
        testsupport::replaced(setUps.globe, "\"height-scale\": 10000", "\"height-scale\": 1");
    ASSERT_FALSE(globeAtScale1.empty());
    setUps.expectClosed("terrain-globe-scale-1-north", globeAtScale1, {"north", 20, 90, 3000000, 0}, 512);
}

// Between the tiles. Seen at a slant from 500 km (pitch 80) the tiles' edges leave hairline
// cracks that the skirts under them fill: the terrain layer drew its skirts one-sided, so half
// of them were culled, and the globe's pictures drawn without the depth test left their skirts
// out (48 and 23 background pixels in these two views).
TEST(TerrainTileSeams, NoBackgroundShowsBetweenTheTilesSeenAtASlant)
{
    PoleSetUps setUps;
    ASSERT_NO_FATAL_FAILURE(setUps.make());
    setUps.expectClosed("terrain-layer-slant", setUps.served.script, {"slant", 200, -75, 500000, 80, 90}, 512);
    setUps.expectClosed("terrain-globe-slant", setUps.globe, {"slant", 200, 75, 500000, 80, 0}, 512);
}

} // namespace
