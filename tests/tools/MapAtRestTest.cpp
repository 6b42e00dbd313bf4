// The 2D map on a host that draws only when the engine asks: gridal-render under the manual
// clock, the map layer at its own update rate. A change made while the map rests must show
// after "idle", an offline region must download to its end, and tiles must stay in the world.
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

using testsupport::ChildRun;
using testsupport::LoopbackHttpServer;

// Type 0 ("/a/") has one colour per level; type 1 ("/b/") is magenta at every level.
const uint8_t kLevelColours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
const uint8_t kOtherType[3] = {255, 0, 255};
const uint8_t kBlack[3] = {0, 0, 0};
constexpr int kTopLevel = 3;
constexpr int kSide = 128;

void servePyramids(LoopbackHttpServer& server)
{
    for (int level = 0; level <= kTopLevel; ++level) {
        const LoopbackHttpServer::Reply a = testsupport::typedReply(testsupport::solidPng(kLevelColours[level]));
        const LoopbackHttpServer::Reply b = testsupport::typedReply(testsupport::solidPng(kOtherType));
        for (int x = 0; x < (1 << level); ++x) {
            for (int y = 0; y < (1 << level); ++y) {
                const std::string tile = std::to_string(level) + "/" + std::to_string(x) + "/" + std::to_string(y);
                server.setReply("/a/" + tile + ".png", a);
                server.setReply("/b/" + tile + ".png", b);
            }
        }
    }
}

std::string serviceConfiguration(const LoopbackHttpServer& server, int maxLevel)
{
    return "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"configure\": {\"max-lod\": " +
           std::to_string(maxLevel) + ", \"servers\": [{\"type\": 0, \"urls\": [\"" +
           server.url("/a/%l/%x/%y.png") + "\"]}, {\"type\": 1, \"urls\": [\"" + server.url("/b/%l/%x/%y.png") +
           "\"]}]}}}}\n";
}

std::string serviceLines(const LoopbackHttpServer& server)
{
    return "{\"createLayer\": {\"type\": \"OpenStreetMapService\", \"id\": 2}}\n" +
           serviceConfiguration(server, kTopLevel);
}

// The map layer at its default update rate (not every frame), tiles shown without a fade, at
// level 1 over (0, 0): a zoom just inside level 1, which needs no service to know its levels.
std::string mapLines()
{
    return "{\"createLayer\": {\"type\": \"Map2D\", \"id\": 1}}\n"
           "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"configure\": {\"blending-time\": 0}}}}\n"
           "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setPosition\": "
           "{\"longitude\": 0, \"latitude\": 0, \"zoom\": 78000}}}}\n";
}

std::string onMap(const std::string& command)
{
    return "{\"executeOnLayer\": {\"id\": 1, \"query\": " + command + "}}\n";
}

ChildRun runScript(testsupport::TempDir& dir, const std::string& lines, const std::string& extra = std::string())
{
    const std::string script = dir.write("script.txt", lines);
    return testsupport::runRenderTool("--clock manual --size " + std::to_string(kSide) + "x" + std::to_string(kSide) +
                                      " " + extra + "--script '" + script + "'");
}

// The tool's options for an engine with its caches in the test's folder.
std::string cacheOptions(testsupport::TempDir& dir)
{
    const std::string config =
        dir.write("config.json", "{\"cachePath\": \"" + dir.file("cache") + "\", \"permanentCachePath\": \"" +
                                     dir.file("offline") + "\"}");
    return "--config '" + config + "' ";
}

// The four corners and the centre of a screenshot show one colour.
::testing::AssertionResult showsEverywhere(const std::string& png, const uint8_t* colour)
{
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rows = testsupport::readPng(png, width, height);
    if (width != kSide)
        return ::testing::AssertionFailure() << "no screenshot " << png;
    for (const auto& p : {std::pair<int, int>{3, 3}, {kSide - 4, 3}, {3, kSide - 4}, {kSide - 4, kSide - 4},
                          {kSide / 2 + 5, kSide / 2 + 5}}) {
        ::testing::AssertionResult one = testsupport::shows(rows, width, p.first, p.second, colour);
        if (!one)
            return one;
    }
    return ::testing::AssertionSuccess();
}

std::vector<Json::Value> callbacksWithAction(const std::string& output, const std::string& action)
{
    std::vector<Json::Value> found;
    size_t start = 0;
    const std::string prefix = "callback ";
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        Json::Value value;
        const std::string line = output.substr(start, end - start);
        if (line.compare(0, prefix.size(), prefix) == 0 && Json::Reader().parse(line.substr(prefix.size()), value) &&
            value.isObject() && value["action"].asString() == action)
            found.push_back(value);
        start = end + 1;
    }
    return found;
}

TEST(MapAtRest, AChangeMadeWhileTheMapRestsShowsAfterIdle)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    ASSERT_NO_FATAL_FAILURE(servePyramids(server));
    const std::string setType1 = onMap("{\"setMapType\": {\"type\": 1}}") + "idle 20000\n";
    struct Case {
        const char* name;
        bool serviceFirst;
        std::string change;
        const uint8_t* colour;
    };
    const Case cases[] = {
        {"the map type changes", true, onMap("{\"setMapType\": {\"type\": 1}}"), kOtherType},
        {"the service is hidden", true, "{\"setLayerVisible\": {\"id\": 2, \"visible\": false}}\n", kBlack},
        {"a service comes after the map", false, serviceLines(server), kLevelColours[1]},
        {"the service's levels change", true, serviceConfiguration(server, 0), kLevelColours[0]},
        {"a configuration without a type keeps the type", true,
         setType1 + onMap("{\"configure\": {\"blending-time\": 0}}"), kOtherType},
        {"a configuration with a type drops the other type's tiles", true,
         setType1 + onMap("{\"configure\": {\"type\": 0}}"), kLevelColours[1]},
        // One new tile per update: the map asks for frames until the whole view is at level 2.
        {"the view moves and loads one tile per update", true,
         onMap("{\"configure\": {\"tile-load-max-query\": 1}}") +
             onMap("{\"setPosition\": {\"longitude\": 0, \"latitude\": 0, \"lod\": 2}}"),
         kLevelColours[2]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string before = dir.file("before.png");
        const std::string after = dir.file("after.png");
        const ChildRun run =
            runScript(dir, "{\"setProjection\": {\"projection\": \"EPSG:3857\"}}\n" +
                               (c.serviceFirst ? serviceLines(server) : std::string()) + mapLines() +
                               "advance 16\nidle 20000\nscreenshot " + before + "\n" + c.change +
                               "idle 20000\nscreenshot " + after + "\n");
        ASSERT_EQ(0, run.status) << run.output;
        EXPECT_TRUE(showsEverywhere(before, c.serviceFirst ? kLevelColours[1] : kBlack)) << run.output;
        EXPECT_TRUE(showsEverywhere(after, c.colour)) << run.output;
    }
    server.stop();
}

TEST(MapAtRest, AFailedTileIsAskedForAgainWhenItsRetryIsDueWithoutAnyOtherFrame)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    ASSERT_NO_FATAL_FAILURE(servePyramids(server));
    // The view's level-1 tiles fail once; their level-0 parent stands in meanwhile.
    LoopbackHttpServer::Reply failure;
    failure.status = 500;
    const LoopbackHttpServer::Reply tile = testsupport::typedReply(testsupport::solidPng(kLevelColours[1]));
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y)
            server.setReplies("/a/1/" + std::to_string(x) + "/" + std::to_string(y) + ".png", {failure, tile});
    testsupport::TempDir dir;
    const std::string failed = dir.file("failed.png");
    const std::string recovered = dir.file("recovered.png");
    // The first wait is shorter than the half minute a failed address is refused; the second
    // one spans it, and the tool draws only the frames the engine asks for.
    const ChildRun run = runScript(dir, "{\"setProjection\": {\"projection\": \"EPSG:3857\"}}\n" + serviceLines(server) +
                                            mapLines() + "advance 16\nidle 20000\nscreenshot " + failed +
                                            "\nidle 40000\nscreenshot " + recovered + "\n");
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_TRUE(showsEverywhere(failed, kLevelColours[0])) << run.output;
    EXPECT_TRUE(showsEverywhere(recovered, kLevelColours[1])) << run.output;
    EXPECT_EQ(2u, server.requestCount("/a/1/0/0.png"));
    server.stop();
}

// Level, column and row (counted from the north) of a tile path "/a/L/X/Y.png"; false for others.
bool tileOfPath(const std::string& path, int& level, int& x, int& y)
{
    return std::sscanf(path.c_str(), "/%*c/%d/%d/%d.png", &level, &x, &y) == 3;
}

::testing::AssertionResult everyRequestInsideTheWorld(LoopbackHttpServer& server)
{
    for (const LoopbackHttpServer::Received& request : server.requests()) {
        int level = 0;
        int x = 0;
        int y = 0;
        if (!tileOfPath(request.path, level, x, y))
            return ::testing::AssertionFailure() << "not a tile: " << request.path;
        if (x < 0 || y < 0 || x >= (1 << level) || y >= (1 << level))
            return ::testing::AssertionFailure() << "outside the world: " << request.path;
    }
    return ::testing::AssertionSuccess();
}

// The lines of a run's output from the first that starts with `from` (none found: none).
std::vector<std::string> linesFrom(const std::string& output, const std::string& from)
{
    std::vector<std::string> lines;
    size_t start = 0;
    bool found = false;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        found = found || line.compare(0, from.size(), from) == 0;
        if (found)
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The resolution of a 256-pixel Web Mercator level, in metres a pixel at the equator.
double levelResolution(int level)
{
    return 2.0 * 3.141592653589793 * 6378137.0 / 256.0 / static_cast<double>(1 << level);
}

// Whatever ends a motion, the camera's resting place is told once, after the motion's end and
// never while it runs, on a host that draws only the frames the engine asks for. A pinch holds
// the report back for half a second, as does a camera made less than half a second ago (the
// map opening at the place left): nothing but the camera asks for the frame that tells it.
TEST(MapAtRest, TheCameraIsToldOnceWhereItCameToRestWhateverEndedItsMove)
{
    const std::string map2d = "{\"createLayer\": {\"type\": \"OpenStreetMapService\", \"id\": 2}}\n"
                              "{\"createLayer\": {\"type\": \"Map2D\", \"id\": 1}}\n";
    const std::string settled2d = map2d + onMap("{\"setPosition\": {\"longitude\": 10, \"latitude\": 50, \"lod\": 10}}") +
                                  "advance 600\nadvance 16\n";
    const std::string settledOrtho =
        "{\"createLayer\": {\"type\": \"OrthoInput\", \"id\": 1}}\n" +
        onMap("{\"setPosition\": {\"longitude\": 10.7, \"latitude\": 59.9, \"zoom\": 100}}") + "advance 16\nadvance 16\n";
    const std::string harbour = "{\"setPosition\": {\"longitude\": 24.95, \"latitude\": 60.16, \"lod\": 12";
    // A pinch about the view's middle keeps the centre and divides the zoom by the scale.
    const std::string pinch = "input 8 64 64 0 0 0\ninput 4 64 64 0 0 2.5\nadvance 16\ninput 7 64 64 0 0 0\n";
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::string before; // the layers, at rest
        std::string move;
        double longitude, latitude, zoom, rotation; // NaN: not known beforehand
    };
    const Case cases[] = {
        {"an instant jump as the map opens", map2d, onMap(harbour + "}}"), 24.95, 60.16, levelResolution(12) - 0.001, 0},
        {"an animated jump", settled2d, onMap(harbour + ", \"time\": 300}}"), 24.95, 60.16, levelResolution(12) - 0.001, 0},
        {"an instant jump", settled2d, onMap(harbour + "}}"), 24.95, 60.16, levelResolution(12) - 0.001, 0},
        {"a fling's glide", settled2d,
         "input 8 64 64 0 0 0\ninput 3 64 64 20 0 0\nadvance 16\ninput 3 64 64 20 0 0\nadvance 16\n"
         "input 7 64 64 0 0 0\n",
         nan, 50, levelResolution(10) - 0.001, 0},
        {"a pinch, after its quiet time", settled2d, pinch, 10, 50, (levelResolution(10) - 0.001) / 2.5, 0},
        // The other top-down camera: a pinch, and a turn that lands at once.
        {"a pinch of the plain camera", settledOrtho, pinch, 10.7, 59.9, 100 / 2.5, 0},
        {"an instant turn of the plain camera", settledOrtho, onMap("{\"setRotation\": {\"value\": 30}}"), 10.7, 59.9,
         100, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const ChildRun run = runScript(dir, "{\"setProjection\": {\"projection\": \"EPSG:3857\"}}\n" + c.before +
                                                onMap("{\"getRotation\": {}}") + c.move + "idle\n" +
                                                onMap("{\"getPosition\": {}}"));
        ASSERT_EQ(0, run.status) << run.output;
        // From the marker's answer to the last answer, that of the place asked for after the wait.
        std::vector<std::string> lines = linesFrom(run.output, "answer true {\"value\"");
        ASSERT_GE(lines.size(), 2u) << run.output;
        Json::Value place;
        ASSERT_TRUE(Json::Reader().parse(lines.back().substr(std::string("answer true ").size()), place)) << run.output;
        lines.pop_back();
        std::string after;
        for (const std::string& line : lines)
            after += line + "\n";
        const std::vector<Json::Value> reports = callbacksWithAction(after, "cameraPositionChange");
        if (reports.size() != 1u) {
            ADD_FAILURE() << reports.size() << " reports\n" << run.output;
            continue;
        }
        // Nothing of the move follows its report: not its end, not an answer.
        const std::string& last = lines.back();
        EXPECT_NE(std::string::npos, last.find("cameraPositionChange")) << run.output;

        const Json::Value& told = reports[0]["options"];
        EXPECT_NEAR(place["longitude"].asDouble(), told["longitude"].asDouble(), 1e-9) << run.output;
        EXPECT_NEAR(place["latitude"].asDouble(), told["latitude"].asDouble(), 1e-9) << run.output;
        EXPECT_EQ(place["lod"].asInt(), told["z"].asInt()) << run.output;
        if (!std::isnan(c.longitude))
            EXPECT_NEAR(c.longitude, told["longitude"].asDouble(), 1e-6) << run.output;
        else
            EXPECT_GT(told["longitude"].asDouble(), 10.001) << run.output; // the glide went east
        EXPECT_NEAR(c.latitude, told["latitude"].asDouble(), 1e-6) << run.output;
        EXPECT_NEAR(c.zoom, told["zoom"].asDouble(), 1e-6 * c.zoom) << run.output;
        EXPECT_NEAR(c.rotation, told["rotation"].asDouble(), 1e-9) << run.output;
    }
}

TEST(MapAtRest, AnOfflineRegionDownloadsToItsEndPastTheServicesTopLevel)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    ASSERT_NO_FATAL_FAILURE(servePyramids(server));
    testsupport::TempDir dir;
    // The whole world, levels 0 to 9 of a service that stops at 3: 1 + 4 + 16 + 64 tiles,
    // asked for once the map rests.
    const std::string download =
        onMap("{\"startPermanentCaching\": {\"id\": 5, \"bbmin\": [-179.9, -85], \"bbmax\": [179.9, 85], "
              "\"min-lod\": 0, \"max-lod\": 9}}");
    const ChildRun run = runScript(
        dir,
        "{\"setProjection\": {\"projection\": \"EPSG:3857\"}}\n" + serviceLines(server) + mapLines() +
            "advance 16\nidle 20000\n" +
            download + "idle 20000\n",
        cacheOptions(dir));
    ASSERT_EQ(0, run.status) << run.output;
    const std::vector<Json::Value> progress = callbacksWithAction(run.output, "caching-progress");
    ASSERT_FALSE(progress.empty()) << run.output;
    EXPECT_TRUE(progress.back()["finished"].asBool()) << run.output;
    EXPECT_EQ(85u, progress.back()["total"].asUInt64());
    EXPECT_EQ(85u, progress.back()["current"].asUInt64());
    EXPECT_EQ(0, progress.back()["error"].asInt());
    std::set<std::string> region;
    for (const LoopbackHttpServer::Received& request : server.requests())
        region.insert(request.path);
    for (int level = 0; level <= kTopLevel; ++level)
        for (int x = 0; x < (1 << level); ++x)
            for (int y = 0; y < (1 << level); ++y)
                EXPECT_TRUE(region.count("/a/" + std::to_string(level) + "/" + std::to_string(x) + "/" +
                                         std::to_string(y) + ".png"))
                    << level << "/" << x << "/" << y;
    EXPECT_TRUE(everyRequestInsideTheWorld(server));
    server.stop();
}

TEST(MapAtRest, ADownloadFromADeadServerEndsEveryTime)
{
    // Nothing is served. The second download's fetches fail at once, without a load, while
    // the resource manager remembers the failed addresses: only the download's own requests
    // for frames carry it on.
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    testsupport::TempDir dir;
    const std::string download =
        onMap("{\"startPermanentCaching\": {\"id\": 5, \"bbmin\": [-179.9, -85], \"bbmax\": [179.9, 85], "
              "\"min-lod\": 0, \"max-lod\": 2}}") +
        "idle 20000\n";
    const ChildRun run = runScript(dir,
                                   "{\"setProjection\": {\"projection\": \"EPSG:3857\"}}\n" + serviceLines(server) +
                                       mapLines() + "advance 16\nidle 20000\n" + download + download,
                                   cacheOptions(dir));
    ASSERT_EQ(0, run.status) << run.output;
    std::vector<Json::Value> finished;
    for (const Json::Value& message : callbacksWithAction(run.output, "caching-progress"))
        if (message["finished"].asBool())
            finished.push_back(message);
    ASSERT_EQ(2u, finished.size()) << run.output;
    for (const Json::Value& message : finished) {
        EXPECT_EQ(21u, message["total"].asUInt64()) << message;
        EXPECT_EQ(21, message["error"].asInt()) << message;
    }
    server.stop();
}

TEST(MapAtRest, ADownloadIntoACacheFolderThatCannotBeMadeIsRefused)
{
    // A regular file stands where the permanent root, or the region's own folder, would go:
    // every tile fetched would be lost, so the start fails and nothing counts as cached.
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    ASSERT_NO_FATAL_FAILURE(servePyramids(server));
    for (const bool underRoot : {false, true}) {
        SCOPED_TRACE(underRoot ? "a file named for the region" : "a file above the root");
        testsupport::TempDir dir;
        std::string root = dir.file("offline");
        if (underRoot) {
            ASSERT_EQ(0, mkdir(root.c_str(), 0777));
            dir.write("offline/5", "not a folder");
        } else {
            root = dir.write("blocker", "not a folder") + "/offline";
        }
        const std::string config = dir.write(
            "config.json", "{\"cachePath\": \"" + dir.file("cache") + "\", \"permanentCachePath\": \"" + root + "\"}");
        const ChildRun run = runScript(
            dir,
            "{\"setProjection\": {\"projection\": \"EPSG:3857\"}}\n" + serviceLines(server) + mapLines() +
                "advance 16\nidle 20000\n" +
                onMap("{\"startPermanentCaching\": {\"id\": 5, \"bbmin\": [-179.9, -85], \"bbmax\": [179.9, 85], "
                      "\"min-lod\": 0, \"max-lod\": 2}}") +
                "idle 20000\n",
            "--config '" + config + "' ");
        ASSERT_EQ(0, run.status) << run.output;
        EXPECT_NE(std::string::npos,
                  run.output.find("Error: permanent cache 5 cannot store tiles; nothing is fetched.\nanswer false "
                                  "{\"error\":\"permanent cache 5 cannot store tiles; nothing is fetched.\"}"))
            << run.output;
        EXPECT_TRUE(callbacksWithAction(run.output, "caching-progress").empty()) << run.output;
    }
    // The view shows level 1; the region's deepest level was never asked for.
    for (const LoopbackHttpServer::Received& request : server.requests())
        EXPECT_NE(0u, request.path.find("/a/2/")) << request.path;
    server.stop();
}

TEST(MapAtRest, TilesAreAskedForInsideTheWorldOnlyAndTheExtentIsTheWorld)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    ASSERT_NO_FATAL_FAILURE(servePyramids(server));
    testsupport::TempDir dir;
    // Level 3 over Europe: the parent pass (level 1) with its border ring reaches past the
    // world's east edge.
    const ChildRun run = runScript(dir, "{\"setProjection\": {\"projection\": \"EPSG:3857\"}}\n" +
                                            serviceLines(server) + mapLines() + "advance 16\nidle 20000\n" +
                                            onMap("{\"setPosition\": {\"longitude\": 10, \"latitude\": 50, "
                                                  "\"lod\": 3}}") +
                                            "idle 20000\n"
                                            "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"getExtents\": {}}}}\n");
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_TRUE(everyRequestInsideTheWorld(server));
    bool parents = false;
    for (const LoopbackHttpServer::Received& request : server.requests())
        parents = parents || request.path.compare(0, 5, "/a/1/") == 0;
    EXPECT_TRUE(parents) << "the parent pass ran";

    const size_t at = run.output.find("\"aabb\"");
    ASSERT_NE(std::string::npos, at) << run.output;
    const size_t start = run.output.rfind("answer true ", at);
    Json::Value answer;
    ASSERT_TRUE(Json::Reader().parse(run.output.substr(start + 12, run.output.find('\n', at) - start - 12), answer));
    const Json::Value& box = answer.isArray() ? answer[0u]["aabb"] : answer["aabb"];
    EXPECT_NEAR(-180.0, box["min-x"].asDouble(), 1e-6) << answer;
    EXPECT_NEAR(180.0, box["max-x"].asDouble(), 1e-6) << answer;
    EXPECT_NEAR(-85.0511, box["min-y"].asDouble(), 1e-3) << answer;
    EXPECT_NEAR(85.0511, box["max-y"].asDouble(), 1e-3) << answer;
    server.stop();
}

TEST(MapAtRest, AJumpPastTheServersDeepestLevelShowsItsDeepestTileAndAMoveEndsOnTheLevelAsked)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    ASSERT_NO_FATAL_FAILURE(servePyramids(server));
    testsupport::TempDir dir;
    const std::string jumped = dir.file("jumped.png");
    const std::string moved = dir.file("moved.png");
    // The service claims levels up to 19 while the server stops at 3: a jump to level 7 is
    // covered by the level-3 tile, drawn stretched. Then an animated move to level 2, with
    // the tiles' default fade: "idle" runs both to their end on the manual clock.
    const std::string service =
        "{\"createLayer\": {\"type\": \"OpenStreetMapService\", \"id\": 2}}\n"
        "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"configure\": {\"servers\": [{\"urls\": [\"" +
        server.url("/a/%l/%x/%y.png") + "\"]}]}}}}\n";
    const ChildRun run = runScript(
        dir, "{\"setProjection\": {\"projection\": \"EPSG:3857\"}}\n" + service +
                 "{\"createLayer\": {\"type\": \"Map2D\", \"id\": 1}}\n" +
                 onMap("{\"setPosition\": {\"longitude\": 10, \"latitude\": 50, \"lod\": 7}}") +
                 "advance 16\nidle 20000\nscreenshot " + jumped + "\n" +
                 onMap("{\"setPosition\": {\"longitude\": 0, \"latitude\": 0, \"lod\": 2, \"time\": 500}}") +
                 "idle 20000\nscreenshot " + moved + "\n" + onMap("{\"getPosition\": {}}"));
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_TRUE(showsEverywhere(jumped, kLevelColours[3])) << run.output;
    EXPECT_TRUE(showsEverywhere(moved, kLevelColours[2])) << run.output;

    // The camera ends on level 2 and says so.
    const std::vector<Json::Value> positions = callbacksWithAction(run.output, "cameraPositionChange");
    ASSERT_FALSE(positions.empty()) << run.output;
    EXPECT_EQ(2, positions.back()["options"]["z"].asInt()) << run.output;
    const size_t last = run.output.rfind("answer true ");
    Json::Value position;
    ASSERT_TRUE(Json::Reader().parse(run.output.substr(last + 12), position)) << run.output;
    const Json::Value& members = position.isArray() ? position[0u] : position;
    EXPECT_EQ(2, members["lod"].asInt()) << run.output;
    server.stop();
}

// A WMS document with two layers, both shown in degrees; GetMap requests go to "/map".
std::string twoLayerCapabilities(const LoopbackHttpServer& server)
{
    const std::string layer = "<Layer><CRS>EPSG:4326</CRS><EX_GeographicBoundingBox><westBoundLongitude>-180"
                              "</westBoundLongitude><eastBoundLongitude>180</eastBoundLongitude><southBoundLatitude>"
                              "-90</southBoundLatitude><northBoundLatitude>90</northBoundLatitude>"
                              "</EX_GeographicBoundingBox>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<WMS_Capabilities version=\"1.3.0\"><Service><Name>WMS"
           "</Name></Service><Capability><Request><GetMap><Format>image/png</Format><DCPType><HTTP><Get>"
           "<OnlineResource xmlns:xlink=\"http://www.w3.org/1999/xlink\" xlink:href=\"" +
           server.url("/map") + "\"/></Get></HTTP></DCPType></GetMap></Request>" + layer +
           "<Name>coast</Name></Layer>" + layer + "<Name>depth</Name></Layer></Capability></WMS_Capabilities>";
}

TEST(MapAtRest, WmsRequestsAndListingsAreForTheShownLayer)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    server.setReply("/ows", testsupport::typedReply(twoLayerCapabilities(server), "text/xml"));
    server.setReply("/map", testsupport::typedReply(testsupport::solidPng(kOtherType)));
    testsupport::TempDir dir;
    const std::string shot = dir.file("wms.png");
    // The capabilities arrive while the map rests; the host then shows the first layer (the
    // second stays hidden, and is the last one each frame walks through).
    const ChildRun run = runScript(
        dir, "{\"setProjection\": {\"projection\": \"EPSG:3857\"}}\n" + mapLines() +
                 "{\"createLayer\": {\"type\": \"OGCWMSServiceLayer\", \"id\": 3}}\n"
                 "{\"executeOnLayer\": {\"id\": 3, \"query\": {\"configure\": {\"url\": \"" +
                 server.url("/ows") +
                 "\", \"wms-version\": \"1.3.0\"}}}}\n"
                 "advance 16\nidle 20000\n"
                 "{\"executeOnLayer\": {\"id\": 3, \"query\": {\"updateLayers\": {\"id\": \"coast\", "
                 "\"visible\": true}}}}\n"
                 "idle 20000\nscreenshot " +
                 shot + "\n" +
                 onMap("{\"getPermanentCacheList\": {\"id\": 4, \"bbmin\": [-10, -10], \"bbmax\": [10, 10], "
                       "\"min-lod\": 1, \"max-lod\": 1}}"));
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_TRUE(showsEverywhere(shot, kOtherType)) << run.output;

    size_t getMaps = 0;
    for (const LoopbackHttpServer::Received& request : server.requests()) {
        if (request.path != "/map")
            continue;
        ++getMaps;
        EXPECT_NE(std::string::npos, request.query.find("LAYERS=coast&")) << request.query;
    }
    EXPECT_LT(0u, getMaps);
    const size_t listing = run.output.find("permanent-cache-files");
    ASSERT_NE(std::string::npos, listing) << run.output;
    const std::string files = run.output.substr(listing, run.output.find('\n', listing) - listing);
    EXPECT_NE(std::string::npos, files.find("LAYERS=coast&")) << files;
    EXPECT_EQ(std::string::npos, files.find("LAYERS=depth&")) << files;
    server.stop();
}

} // namespace
