// gridal-render as its users run it: scripts in, answers and exit status out.
#include "Foundation/FileSystem.h"
#include "Foundation/StringUtils.h"
#include "support/LoopbackHttpServer.h"
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ToolRun = testsupport::ChildRun;

using testsupport::pixelOf;
using testsupport::readPng;
using testsupport::linesWithAction;
using testsupport::runRenderTool;

ToolRun runTool(const std::string& arguments)
{
    return runRenderTool(arguments);
}

TEST(GridalRender, QueriesPrintTheirAnswersInOrder)
{
    testsupport::TempDir dir;
    const std::string script = dir.write("script.txt", "# comment\n\n  [{\"nothing\": 1}]\nrender 2\n"
                                                       "input 1 10 10 10 10 0\nidle 100\n"
                                                       "idle 9223372036854775807\n");
    const ToolRun run = runTool("--size 64x48 --query '{\"first\": true}' --script '" + script + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    // The largest idle time neither overflows its deadline nor waits once all is idle.
    EXPECT_EQ(run.output.find("runtime error"), std::string::npos) << run.output;
    // Nothing was asked of the engine before it was initialised.
    EXPECT_EQ(run.output.find("SDK is not initialized"), std::string::npos) << run.output;
    // Both commands are unknown: each answer names its command.
    const size_t first = run.output.find("answer false {\"error\":\"unknown command \\\"first\\\".\"}\n");
    ASSERT_NE(first, std::string::npos) << run.output;
    EXPECT_NE(run.output.find("answer false {\"error\":\"unknown command \\\"nothing\\\".\"}\n", first + 1),
              std::string::npos)
        << run.output;
}

TEST(GridalRender, BadScriptLineExitsWithTwoAndNamesTheLine)
{
    testsupport::TempDir dir;
    const std::string table[] = {"render\nfly away\n", "render many\n", "input 1 2 3\n", "screenshot\n"};
    const int lines[] = {2, 1, 1, 1};
    for (size_t i = 0; i < 4; ++i) {
        const std::string script = dir.write("bad" + std::to_string(i) + ".txt", table[i]);
        const ToolRun run = runTool("--script '" + script + "'");
        EXPECT_EQ(run.status, 2) << table[i];
        EXPECT_NE(run.output.find("line " + std::to_string(lines[i]) + ": not a directive"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("answer"), std::string::npos) << "nothing runs from a bad script";
    }
}

// Neither a query nested past the JSON reader's limit nor a line of other blanks ends the tool:
// the one is answered as text that does not parse, the other is an empty line.
TEST(GridalRender, NoScriptTextEndsTheTool)
{
    testsupport::TempDir dir;
    const std::string deep = std::string(1001, '[') + std::string(1001, ']');
    const std::string script =
        dir.write("script.txt", deep + "\n\f\n\v\n \f\v\t\n\frender 1\v\n{\"after\": true}\n");
    const ToolRun check = runTool("--check --script '" + script + "'");
    EXPECT_EQ(check.status, 0) << check.output;
    const ToolRun run = runTool("--size 16x16 --script '" + script + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    const size_t first = run.output.find("answer false");
    ASSERT_NE(first, std::string::npos) << run.output;
    EXPECT_NE(run.output.find("answer false {\"error\":\"unknown command \\\"after\\\".\"}", first + 1),
              std::string::npos)
        << run.output;
    const ToolRun query = runTool("--size 16x16 --query '" + deep + "'");
    EXPECT_EQ(query.status, 0) << query.output;
    EXPECT_NE(query.output.find("answer false"), std::string::npos) << query.output;
}

TEST(GridalRender, BadCommandLineAndMissingFilesExitWithTwo)
{
    EXPECT_EQ(runTool("--frobnicate 1").status, 2);
    EXPECT_EQ(runTool("--size 12").status, 2);
    EXPECT_EQ(runTool("--script /nonexistent/script.txt").status, 2);
    EXPECT_EQ(runTool("--query 'not json'").status, 2);
    // A frame whose screenshot could never be written is refused before anything starts.
    const ToolRun huge = runTool("--size 16384x16384 --query '{}'");
    EXPECT_EQ(huge.status, 2) << huge.output;
    EXPECT_EQ(huge.output.find("answer"), std::string::npos) << huge.output;
    EXPECT_EQ(runTool("--size 8193x8192").status, 2);
    // A folder is no configuration file.
    testsupport::TempDir dir;
    const ToolRun folder = runTool("--config '" + dir.path() + "'");
    EXPECT_EQ(folder.status, 2) << folder.output;
    EXPECT_NE(folder.output.find("cannot read configuration"), std::string::npos) << folder.output;
}

// The GL context starts beside the engine: when it never comes, whether the script drew or only
// asked, the tool says so and exits with 1, and does not hang.
TEST(GridalRender, NoGlContextExitsWithOneWhateverTheScriptNeeded)
{
    testsupport::TempDir dir;
    const std::string queriesOnly = dir.write("queries.txt", R"({"createLayer": {"type": "Map2D", "id": 1}})" "\n");
    const std::string drawing = dir.write("drawing.txt", R"({"createLayer": {"type": "Map2D", "id": 1}})" "\nrender 2\n"
                                                         "{\"getRenderOptions\": {}}\n");
    for (const std::string& script : {queriesOnly, drawing}) {
        // No EGL vendor at all: the driver's start fails on its thread.
        const ToolRun run = testsupport::runCommand(std::string("__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json \"") +
                                                    GRIDAL_RENDER_PATH + "\" --script '" + script + "'");
        EXPECT_EQ(run.status, 1) << script << "\n" << run.output;
        EXPECT_NE(run.output.find("gridal-render: no GL context: eglInitialize failed"), std::string::npos)
            << run.output;
        // The layer's answer only: nothing after the failed frame runs.
        size_t answers = 0;
        for (size_t at = run.output.find("answer "); at != std::string::npos; at = run.output.find("answer ", at + 1))
            ++answers;
        EXPECT_EQ(answers, 1u) << run.output;
    }
}

TEST(GridalRender, BadConfigurationMeansTheEngineDidNotStart)
{
    testsupport::TempDir dir;
    const std::string config = dir.write("config.json", "{broken");
    const ToolRun run = runTool("--config '" + config + "'");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("(GridalSDK) Error: Failed to parse initialize json configuration"), std::string::npos);
}

// Numbers compare by value (the answer's unsigned and real types differ from the query's).
bool sameValue(const Json::Value& a, const Json::Value& b)
{
    if (a.isNumeric() && !a.isBool() && b.isNumeric() && !b.isBool())
        return a.asDouble() == b.asDouble();
    if (a.isObject() && b.isObject()) {
        if (a.size() != b.size())
            return false;
        for (const std::string& name : a.getMemberNames()) {
            if (!b.isMember(name) || !sameValue(a[name], b[name]))
                return false;
        }
        return true;
    }
    return a == b;
}

// Every readable render option, each set to a value other than its default, in the form in
// which "getRenderOption" answers it.
const char* const kEveryReadableOption = R"({
  "camera-focus-width": 12.5, "camera-focus-distance": 33.25, "depth-of-field-filter": true,
  "bloom-filter": true, "blur-filter": true, "anti-aliasing": true, "hdr-filter": true,
  "hdr-forward": true, "hdr-auto-update": false, "hdr-gamma": 2.5,
  "hdr-offset": {"x": 0.25, "y": 0.5, "z": 0.75, "w": 1}, "hdr-min": {"x": 0.125, "y": 0.25, "z": 0.5, "w": 2},
  "hdr-max": {"x": 4, "y": 5, "z": 6, "w": 7}, "hdr-tolerance-min": 0.125, "hdr-tolerance-max": 0.25,
  "bloom-pass-count": 9, "blur-pass-count": 6, "bloom-strength": 1.5, "color-transform": true,
  "color-transform-forward": true, "ambient-occlusion": true, "ambient-occlusion-size": 8,
  "edge-enhance": true, "edge-enhance-threshold": 0.5, "shadow-mapping": true, "shadow-mapping-size": 64,
  "shadow-mapping-cascade-scale": {"x": 2, "y": 8, "z": 16, "w": 32},
  "shadow-mapping-direction": {"x": 0.5, "y": 0.25, "z": 0.75}, "shadow-mapping-depthoffset": 0.0625,
  "shadow-mapping-shadows": false, "shadow-mapping-separate-depth": true, "sun-tracking": true,
  "sun-time": 1234567890123, "godray-filter": true, "godray-strength": 0.5, "godray-attenuation": 0.75,
  "seamline-marking": true, "earth-shadow-factor": 1, "earth-ambient-factor": 0.25,
  "clipplane0.pos": {"x": 1, "y": 2, "z": 3}, "clipplane0.dir": {"x": 0, "y": 0, "z": 1},
  "clipplane1.pos": {"x": 4, "y": 5, "z": 6}, "clipplane1.dir": {"x": 0, "y": 1, "z": 0},
  "clipplane2.pos": {"x": 7, "y": 8, "z": 9}, "clipplane2.dir": {"x": 1, "y": 0, "z": 0},
  "clipplane3.pos": {"x": -1, "y": -2, "z": -3}, "clipplane3.dir": {"x": 0.5, "y": 0.5, "z": 0},
  "clipplanes-in-latlon": false, "xray-selection": true, "volumetric-clouds": true, "cloud-animation": false,
  "cloud-altitude": 3000, "cloud-density": 0.5, "cloud-height-scale": 2, "cloud-quality": 2, "fog": true,
  "fog-density": 0.125, "fog-height-scale": 3, "fog-color": {"x": 0.25, "y": 0.5, "z": 0.75, "w": 1},
  "show-sdk-version": true})";

} // namespace

TEST(GridalRender, EveryReadableRenderOptionRoundTrips)
{
    Json::Value options;
    ASSERT_TRUE(Json::Reader().parse(kEveryReadableOption, options));
    Json::Value query(Json::objectValue);
    query["setRenderOption"] = options;
    std::string setText = Json::FastWriter().write(query);
    setText.pop_back();
    testsupport::TempDir dir;
    const std::string script = dir.write("options.txt", setText + "\n{\"getRenderOption\": {}}\n");
    const ToolRun run = runTool("--size 32x32 --script '" + script + "'");
    ASSERT_EQ(run.status, 0) << run.output;

    const std::string marker = "answer true ";
    const size_t setAnswer = run.output.find(marker + "[]\n");
    ASSERT_NE(setAnswer, std::string::npos) << run.output;
    const size_t getAnswer = run.output.find(marker + "{", setAnswer + 1);
    ASSERT_NE(getAnswer, std::string::npos) << run.output;
    const size_t end = run.output.find('\n', getAnswer);
    Json::Value answer;
    ASSERT_TRUE(Json::Reader().parse(run.output.substr(getAnswer + marker.size(), end - getAnswer - marker.size()),
                                     answer));
    const Json::Value& got = answer;
    EXPECT_EQ(60u, options.size());
    EXPECT_EQ(options.size(), got.size());
    for (const std::string& key : options.getMemberNames())
        EXPECT_TRUE(sameValue(options[key], got[key])) << key << ": " << Json::FastWriter().write(got[key]);
}

namespace {

TEST(GridalRender, TheExampleScriptsFrameIsSavedAsAPngWithItsTopRowFirst)
{
    testsupport::TempDir dir;
    const std::string shot = dir.path() + "/first-look.png";
    const ToolRun run =
        runTool("--size 64x48 --script '" GRIDAL_EXAMPLES_DIR "/first-look.txt' --screenshot '" + shot + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("answer true"), std::string::npos) << "the demo layer is created: " << run.output;
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rows = readPng(shot, width, height);
    ASSERT_FALSE(rows.empty()) << run.output;
    ASSERT_EQ(64, width);
    ASSERT_EQ(48, height);

    const std::vector<int> clear = {13, 64, 115, 255};
    const std::vector<int> sand = {233, 220, 186, 255};
    const std::vector<int> shallow = {140, 190, 225, 255};
    auto near = [](const std::vector<int>& a, const std::vector<int>& b) {
        for (size_t i = 0; i < 4; ++i) {
            if (std::abs(a[i] - b[i]) > 2)
                return false;
        }
        return true;
    };
    // Corners: the clear colour.
    for (const auto& corner : {pixelOf(rows, 64, 0, 0), pixelOf(rows, 64, 63, 47)})
        EXPECT_TRUE(near(clear, corner)) << ::testing::PrintToString(corner);
    // A quarter down from the top: the chart (sand or shallow blue), so rows come top first.
    const std::vector<int> chart = pixelOf(rows, 64, 30, 12);
    EXPECT_TRUE(near(sand, chart) || near(shallow, chart)) << ::testing::PrintToString(chart);
    // A quarter up from the bottom, in the middle: the triangle of light colours.
    const std::vector<int> lights = pixelOf(rows, 64, 32, 36);
    EXPECT_FALSE(near(clear, lights)) << ::testing::PrintToString(lights);
    EXPECT_FALSE(near(sand, lights) || near(shallow, lights)) << ::testing::PrintToString(lights);
}

TEST(GridalRender, ConfigurationWithEveryKeyStartsTheEngine)
{
    testsupport::TempDir dir;
    const std::string config = dir.write("config.json", R"({
        "cachePath": ")" + dir.file("cache") + R"(", "cacheVersion": 2, "continuousRendering": false,
        "cacheSizeInMega": 50, "cacheMaxNumberOfFiles": 100, "cacheDeltaBetweenIndexSave": 1000,
        "cacheForceClean": true, "httpUserAgent": "probe/1.0", "httpRetryBeforeFailure": 1, "minGLVersion": 2.0,
        "httpSourceEnable": true, "httpUseCache": false, "httpNumberOfthread": 1, "httpNumberOfThreads": 2,
        "saveRestoreRenderState": true, "ecwpSourceEnable": false, "ecwpSourceNumberOfThreads": 2,
        "resourceManagerNoRandom": true, "replayFile": ")" + dir.file("replay/run-") + R"(", "replayMode": false,
        "useCustomProjection": false, "cacheSalt": 3, "permanentCacheForceClean": false,
        "permanentCachePath": ")" + dir.file("offline") + R"(", "permanentCacheVersion": 1,
        "telemetryPort": -1, "telemetryHostname": "boat", "emscriptenWorkerPath": "",
        "emscriptenWorkerCount": 1, "maxActivationPerFrame": 4, "sendDebugInformation": true,
        "httpUseCookies": true, "maxNumberOfShaderUniforms": 256,
        "diskSources": [")" + dir.path() + R"("], "userProjections": ["EPSG:4326"],
        "archiveSources": {"maps": ")" + dir.file("maps.db") + R"("}, "archiveAliases": {"m": "maps"},
        "virtualSources": ["host", {"name": "second", "id": 2, "threadCount": 2, "saveToCache": true}]
    })");
    const ToolRun run = runTool("--verbose --config '" + config + "' --query '{}'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("(GridalSDK) Info: initialization done, SDK branch_revision main_42350"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Projection named 'EPSG:4326' already exists"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("is defined but not of type"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("(GridalSDK) Info: replay on file " + dir.file("replay/run-")), std::string::npos);
    EXPECT_TRUE(Foundation::FileSystem::isDirectory(dir.file("cache")));
    EXPECT_TRUE(Foundation::FileSystem::isDirectory(dir.file("offline")));
}

} // namespace

namespace {

// The "action" callbacks of a run, in order, but for the map's tile loading reports, which come
// whenever its tiles do (a busy machine's late tiles report after the camera's last move).
std::vector<Json::Value> actionCallbacks(const std::string& output)
{
    std::vector<Json::Value> found;
    size_t at = 0;
    const std::string marker = "callback ";
    while ((at = output.find(marker, at)) != std::string::npos) {
        const size_t end = output.find('\n', at);
        Json::Value value;
        if (Json::Reader().parse(output.substr(at + marker.size(), end - at - marker.size()), value) &&
            value.isMember("action") && value["action"].asString() != "loadingInformation")
            found.push_back(value);
        at = end;
    }
    return found;
}


} // namespace

TEST(GridalRender, TheMapCameraExampleUnderTheManualClockPrintsItsCallbacksInOrder)
{
    const std::string arguments = "--clock manual --size 512x256 --script '" GRIDAL_EXAMPLES_DIR "/map-camera.txt'";
    const ToolRun run = runTool(arguments);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<Json::Value> callbacks = actionCallbacks(run.output);
    // Set at once; a flick that glides to rest; a pinch past a level; a double tap.
    const std::vector<std::pair<std::string, int>> expected = {
        {"animationFinished", -1}, {"cameraPositionChange", 12}, {"animationFinished", -1},
        {"cameraPositionChange", 12}, {"cameraPositionChange", 13}, {"animationStarted", -1},
        {"animationFinished", -1}, {"cameraPositionChange", 15}};
    ASSERT_EQ(callbacks.size(), expected.size()) << run.output;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(callbacks[i]["action"].asString(), expected[i].first) << i;
        if (expected[i].second >= 0) {
            ASSERT_TRUE(callbacks[i]["options"]["z"].isIntegral()) << i;
            EXPECT_EQ(callbacks[i]["options"]["z"].asInt(), expected[i].second) << i;
        }
    }
    // The flick moved 60 pixels by hand; the glide carried the map on well beyond that.
    const Json::Value& before = callbacks[1]["options"];
    const Json::Value& after = callbacks[3]["options"];
    const double handMoved = 60.0 * before["zoom"].asDouble();
    EXPECT_GT(after["aabb-min-x"].asDouble() - before["aabb-min-x"].asDouble(), 2.0 * handMoved);
    EXPECT_EQ(after["latitude"].asDouble(), before["latitude"].asDouble());
    // A pinch of 2.25 and a double tap of 5.
    EXPECT_NEAR(callbacks[4]["options"]["zoom"].asDouble(), before["zoom"].asDouble() / 2.25, 1e-6);
    EXPECT_NEAR(callbacks[7]["options"]["zoom"].asDouble(), before["zoom"].asDouble() / 2.25 / 5.0, 1e-6);

    // The same script under the manual clock prints the same text every time.
    EXPECT_EQ(runTool(arguments).output, run.output);
}

TEST(GridalRender, TheOrthoCameraExamplePinchesAndDoubleTapsTheCamera)
{
    const std::string arguments = "--clock manual --size 512x256 --script '" GRIDAL_EXAMPLES_DIR "/ortho-camera.txt'";
    const ToolRun run = runTool(arguments);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<Json::Value> callbacks = actionCallbacks(run.output);
    const std::vector<std::string> expected = {"animationFinished", "cameraPositionChange", "cameraPositionChange",
                                               "animationStarted",  "animationFinished",    "cameraPositionChange"};
    ASSERT_EQ(callbacks.size(), expected.size()) << run.output;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(callbacks[i]["action"].asString(), expected[i]) << i;
    const Json::Value& placed = callbacks[1]["options"];
    const Json::Value& pinched = callbacks[2]["options"];
    const Json::Value& tapped = callbacks[5]["options"];
    EXPECT_NEAR(placed["longitude"].asDouble(), 10.7, 1e-9);
    EXPECT_NEAR(placed["latitude"].asDouble(), 59.9, 1e-9);
    // A pinch of 2 about the middle halves the zoom and keeps the centre.
    EXPECT_DOUBLE_EQ(pinched["zoom"].asDouble(), placed["zoom"].asDouble() / 2.0);
    EXPECT_NEAR(pinched["longitude"].asDouble(), 10.7, 1e-9);
    // The double tap divides the zoom by 5 and centres the tapped point.
    EXPECT_NEAR(tapped["zoom"].asDouble(), pinched["zoom"].asDouble() / 5.0, 1e-9);
    const size_t at = run.output.find("answer true {\"latitude\"");
    ASSERT_NE(at, std::string::npos) << run.output;
    Json::Value tappedPoint;
    ASSERT_TRUE(Json::Reader().parse(run.output.substr(at + 12, run.output.find('\n', at) - at - 12), tappedPoint));
    EXPECT_NEAR(tapped["longitude"].asDouble(), tappedPoint["longitude"].asDouble(), 1e-9);
    EXPECT_NEAR(tapped["latitude"].asDouble(), tappedPoint["latitude"].asDouble(), 1e-9);
    EXPECT_GT(tappedPoint["longitude"].asDouble(), 10.75);
}

TEST(GridalRender, InputBeforeTheFirstFrameReachesTheCameraOnceItIsPlaced)
{
    // The double tap comes before any frame: the host draws only what the engine asks for.
    testsupport::TempDir dir;
    const std::string script = dir.write(
        "early.txt", "{\"setProjection\": {\"projection\": \"EPSG:3857\"}}\n"
                     "{\"createLayer\": {\"type\": \"OrthoInput\", \"id\": 1}}\n"
                     "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setPosition\": "
                     "{\"longitude\": 10.7, \"latitude\": 59.9, \"zoom\": 100}}}}\n"
                     "input 2 256 128 0 0 0\n"
                     "idle 20000\n");
    const ToolRun run = runTool("--clock manual --size 512x256 --script '" + script + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    double zoom = 0.0;
    for (const Json::Value& callback : actionCallbacks(run.output))
        if (callback["action"].asString() == "cameraPositionChange")
            zoom = callback["options"]["zoom"].asDouble();
    // The double tap divides the zoom by 5.
    EXPECT_NEAR(zoom, 20.0, 1e-9) << run.output;
}

TEST(GridalRender, TheGlobeCameraExamplePansPinchesAndTiltsTheCamera)
{
    const std::string arguments = "--clock manual --size 512x256 --script '" GRIDAL_EXAMPLES_DIR "/globe-camera.txt'";
    const ToolRun run = runTool(arguments);
    ASSERT_EQ(run.status, 0) << run.output;
    // The camera message after each "panFinished" tells where the gesture left the camera.
    std::vector<Json::Value> settled;
    const std::vector<Json::Value> callbacks = actionCallbacks(run.output);
    ASSERT_FALSE(callbacks.empty()) << run.output;
    const Json::Value placed = callbacks.front()["options"];
    for (size_t i = 0; i + 1 < callbacks.size(); ++i) {
        if (callbacks[i]["action"].asString() == "panFinished") {
            ASSERT_EQ(callbacks[i + 1]["action"].asString(), "cameraPositionChange");
            settled.push_back(callbacks[i + 1]["options"]);
        }
    }
    ASSERT_EQ(settled.size(), 3u) << run.output;
    EXPECT_NEAR(placed["longitude"].asDouble(), 10.7, 1e-9);
    EXPECT_NEAR(placed["latitude"].asDouble(), 59.9, 1e-9);
    EXPECT_DOUBLE_EQ(placed["height"].asDouble(), 100000.0);
    // The drag towards the top moves the target north.
    EXPECT_GT(settled[0]["latitude"].asDouble(), 59.9);
    EXPECT_NEAR(settled[0]["longitude"].asDouble(), 10.7, 1e-9);
    // A pinch of 2 at the centre halves the height and keeps the target.
    EXPECT_DOUBLE_EQ(settled[1]["height"].asDouble(), 50000.0);
    EXPECT_NEAR(settled[1]["latitude"].asDouble(), settled[0]["latitude"].asDouble(), 1e-9);
    // A tilt of 30 degrees on top of the minimum pitch.
    EXPECT_NEAR(settled[2]["pitch"].asDouble(), 30.01, 1e-5);
    EXPECT_EQ(runTool(arguments).output, run.output);
}

// A script that advances the clock runs on the manual clock unless the wall clock is asked for,
// which it cannot move.
TEST(GridalRender, AdvanceNeedsTheManualClock)
{
    testsupport::TempDir dir;
    const std::string script = dir.write("advance.txt", "advance 16\n");
    const ToolRun wall = runTool("--clock wall --script '" + script + "'");
    EXPECT_EQ(wall.status, 2);
    EXPECT_NE(wall.output.find("use --clock manual"), std::string::npos) << wall.output;
    EXPECT_EQ(runTool("--script '" + script + "'").status, 0);
    EXPECT_EQ(runTool("--clock sundial --script '" + script + "'").status, 2);
    EXPECT_EQ(runTool("--clock manual --script '" + script + "'").status, 0);
    const std::string bad = dir.write("bad.txt", "advance soon\n");
    EXPECT_EQ(runTool("--clock manual --script '" + bad + "'").status, 2);
}

TEST(GridalRender, PickAndDepthExampleReportsTheBuoyAndTheSeaUnderIt)
{
    const ToolRun run = runTool("--size 256x256 --script '" GRIDAL_EXAMPLES_DIR "/pick-and-depth.txt'");
    ASSERT_EQ(run.status, 0) << run.output;

    const std::vector<Json::Value> picks = linesWithAction(run.output, "callback ", "demoPicked");
    ASSERT_EQ(2u, picks.size()) << run.output;
    ASSERT_EQ(1u, picks[0]["hits"].size()) << run.output;
    EXPECT_EQ(2755340u, picks[0]["hits"][0]["id"].asUInt());
    // The buoy writes no depth: its distance is the sea's, 10 units below the camera.
    EXPECT_NEAR(10.0, picks[0]["hits"][0]["min-distance"].asDouble(), 0.05);
    EXPECT_NEAR(10.0, picks[0]["hits"][0]["max-distance"].asDouble(), 0.05);
    EXPECT_EQ(0u, picks[1]["hits"].size()) << "a corner of the view shows only the sea";

    // The synchronous answer: the sea plate at the centre, facing the camera.
    const std::vector<Json::Value> answers = linesWithAction(run.output, "answer true ", "depthClicked");
    ASSERT_EQ(1u, answers.size()) << run.output;
    const Json::Value& sync = answers[0];
    ASSERT_EQ(1u, sync["hits"].size()) << run.output;
    EXPECT_EQ(128, sync["x"].asInt());
    EXPECT_EQ(1, sync["hits"][0]["layerid"].asInt());
    EXPECT_NEAR(0.0, sync["hits"][0]["z"].asDouble(), 0.05);
    EXPECT_NEAR(1.0, sync["hits"][0]["nz"].asDouble(), 1e-3);

    // The asynchronous one arrives as a callback: (40, 200) lies left of and above the centre.
    const std::vector<Json::Value> callbacks = linesWithAction(run.output, "callback ", "depthClicked");
    ASSERT_EQ(1u, callbacks.size()) << run.output;
    ASSERT_EQ(1u, callbacks[0]["hits"].size()) << run.output;
    EXPECT_EQ(40, callbacks[0]["x"].asInt());
    EXPECT_LT(callbacks[0]["hits"][0]["x"].asDouble(), -3.0);
    EXPECT_GT(callbacks[0]["hits"][0]["y"].asDouble(), 3.0);

}

// Whether `channel` outweighs the other two by 40 somewhere in nine steps of (dx, dy) from
// (x0, y0) of a 256-pixel-wide shot: gizmo shafts are a few pixels wide.
static bool channelDominatesAlong(const std::vector<uint8_t>& rows, int x0, int y0, int dx, int dy, int channel)
{
    for (int i = 0; i < 9; ++i) {
        const std::vector<int> p = pixelOf(rows, 256, x0 + i * dx, y0 + i * dy);
        bool dominant = true;
        for (int other = 0; other < 3; ++other) {
            if (other != channel && p[channel] < p[other] + 40)
                dominant = false;
        }
        if (dominant)
            return true;
    }
    return false;
}

TEST(GridalRender, ManipulatorExampleDragsTheXArrowAndReportsTheNewPosition)
{
    testsupport::TempDir dir;
    const std::string shot = dir.path() + "/manipulator.png";
    const ToolRun run = runTool("--size 256x256 --script '" GRIDAL_EXAMPLES_DIR "/manipulator.txt' --screenshot '" +
                                shot + "'");
    ASSERT_EQ(run.status, 0) << run.output;

    // Made at (-3, 0, -3), then moved along x only: 40 pixels at about 22 pixels a unit.
    const std::vector<Json::Value> changed = linesWithAction(run.output, "callback ", "manipulatorChanged");
    ASSERT_EQ(2u, changed.size()) << run.output;
    const Json::Value& first = changed[0]["options"]["transforms"][0];
    EXPECT_EQ("buoy", first["name"].asString());
    EXPECT_EQ("translation", first["type"].asString());
    EXPECT_DOUBLE_EQ(-3.0, first["position"]["x"].asDouble());
    const Json::Value& moved = changed[1]["options"]["transforms"][0]["position"];
    EXPECT_NEAR(-1.2, moved["x"].asDouble(), 0.1);
    EXPECT_DOUBLE_EQ(0.0, moved["y"].asDouble());
    EXPECT_DOUBLE_EQ(-3.0, moved["z"].asDouble());
    const std::vector<Json::Value> selection = linesWithAction(run.output, "callback ", "manipulatorSelectionChanged");
    ASSERT_EQ(2u, selection.size()) << run.output;
    EXPECT_TRUE(selection[0]["options"]["manipulators"][0]["selected"].asBool());
    EXPECT_FALSE(selection[1]["options"]["manipulators"][0]["selected"].asBool());

    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rows = readPng(shot, width, height);
    ASSERT_EQ(256, width);
    ASSERT_EQ(256, height);
    // The shafts are a few pixels wide: look for the axis colour in a short run across each.
    auto found = [&](int x0, int y0, int dx, int dy, int channel) {
        return channelDominatesAlong(rows, x0, y0, dx, dy, channel);
    };
    // The gizmo's centre is now about 102 pixels from the left and 193 from the top.
    EXPECT_TRUE(found(180, 189, 0, 1, 0)) << "the x arrow, red, to the right of the centre";
    EXPECT_TRUE(found(97, 100, 1, 0, 2)) << "the z arrow, blue, above it";
    const std::vector<int> clear = {13, 64, 115, 255};
    EXPECT_EQ(clear, pixelOf(rows, 256, 62, 133)) << "the z arrow before the drag";
    EXPECT_EQ(clear, pixelOf(rows, 256, 80, 193)) << "the x arrow's start before the drag";
    EXPECT_EQ(clear, pixelOf(rows, 256, 180, 150)) << "between the arrows";
}

TEST(GridalRender, GizmosExampleTurnsARingAndShowsEachGizmo)
{
    testsupport::TempDir dir;
    const std::string shot = dir.path() + "/gizmos.png";
    const ToolRun run =
        runTool("--size 256x256 --script '" GRIDAL_EXAMPLES_DIR "/gizmos.txt' --screenshot '" + shot + "'");
    ASSERT_EQ(run.status, 0) << run.output;

    // The quarter turn about z of the rings, reported after the drag.
    const std::vector<Json::Value> changed = linesWithAction(run.output, "callback ", "manipulatorChanged");
    ASSERT_FALSE(changed.empty()) << run.output;
    const Json::Value& transforms = changed.back()["options"]["transforms"];
    const Json::Value* rings = nullptr;
    for (const Json::Value& transform : transforms) {
        if (transform["name"].asString() == "rings")
            rings = &transform;
    }
    ASSERT_NE(nullptr, rings) << run.output;
    EXPECT_EQ("rotation", (*rings)["type"].asString());
    const Json::Value& m = (*rings)["orientation"];
    ASSERT_EQ(16u, m.size());
    EXPECT_NEAR(0.0, m[0].asDouble(), 0.03);
    EXPECT_NEAR(1.0, m[1].asDouble(), 0.03) << "x turned onto y";
    EXPECT_NEAR(-1.0, m[4].asDouble(), 0.03);
    EXPECT_NEAR(1.0, m[10].asDouble(), 1e-9);

    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rows = readPng(shot, width, height);
    ASSERT_EQ(256, width);
    auto found = [&](int x0, int y0, int dx, int dy, int channel) {
        return channelDominatesAlong(rows, x0, y0, dx, dy, channel);
    };
    // Ring 2 faces the camera: a blue circle of about 60 pixels around the centre.
    EXPECT_TRUE(found(183, 124, 0, 1, 2)) << "ring 2 right of the centre";
    // Ring 0 stood edge-on along y; turned a quarter it lies along x, ring 1 along y.
    EXPECT_TRUE(found(158, 124, 0, 1, 0)) << "ring 0, red, now along x";
    EXPECT_TRUE(found(124, 98, 1, 0, 1)) << "ring 1, green, now along y";
    // The location ball, orange, at (-4, 4): about 89 pixels left of and above the centre.
    bool ball = false;
    for (int y = 34; y <= 44 && !ball; ++y) {
        for (int x = 34; x <= 44 && !ball; ++x) {
            const std::vector<int> p = pixelOf(rows, 256, x, y);
            ball = p[0] > 200 && p[1] > 80 && p[1] < p[0] - 40 && p[2] < p[1];
        }
    }
    EXPECT_TRUE(ball) << "the location ball";
    const std::vector<int> clear = {13, 64, 115, 255};
    EXPECT_EQ(clear, pixelOf(rows, 256, 128, 30)) << "above the rings";
}

TEST(GridalRender, OnTheOrthoCameraARotationRingIsGrabbedWhereItIsDrawn)
{
    // One world unit a pixel: ring 2, 60 pixels round, faces the camera at the view's middle.
    testsupport::TempDir dir;
    const std::string script = dir.write("ring.txt", R"({"setProjection": {"projection": "EPSG:3857"}}
{"createLayer": {"type": "OrthoInput", "id": 1}}
{"executeOnLayer": {"id": 1, "query": {"setPosition": {"x": 0, "y": 0, "zoom": 1}}}}
{"createLayer": {"type": "Manipulator", "id": 3}}
{"executeOnLayer": {"id": 3, "query": {"addManipulator": {"name": "rings", "type": "rotation", "size": 60, "position": [0, 0, 0]}}}}
render 2
# Off the ring: nothing is grabbed.
input 8 40 40 0 0 0
render
input 7 0 0 0 0 0
render 2
# On the ring at 45 degrees, carried a quarter turn.
input 8 170 170 0 0 0
render
input 3 0 0 84 0 0
render
input 7 0 0 0 0 0
render 2
)");
    const ToolRun run = runTool("--size 256x256 --script '" + script + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<Json::Value> selection = linesWithAction(run.output, "callback ", "manipulatorSelectionChanged");
    ASSERT_EQ(2u, selection.size()) << run.output;
    EXPECT_TRUE(selection[0]["options"]["manipulators"][0]["selected"].asBool());
    EXPECT_FALSE(selection[1]["options"]["manipulators"][0]["selected"].asBool());
    const std::vector<Json::Value> changed = linesWithAction(run.output, "callback ", "manipulatorChanged");
    ASSERT_FALSE(changed.empty()) << run.output;
    const Json::Value& m = changed.back()["options"]["transforms"][0]["orientation"];
    ASSERT_EQ(16u, m.size());
    EXPECT_NEAR(1.0, m[1].asDouble(), 0.03) << "x turned onto y";
    EXPECT_NEAR(-1.0, m[4].asDouble(), 0.03);
}

namespace {

// The world as a 4 x 4 grid of coloured cells, whatever the level of the tile showing it.
const uint8_t kCellColours[16][3] = {
    {230, 25, 75},   {60, 180, 75},  {255, 225, 25}, {0, 130, 200},  {245, 130, 48}, {145, 30, 180},
    {70, 240, 240},  {240, 50, 230}, {210, 245, 60}, {250, 190, 212}, {0, 128, 128}, {220, 190, 255},
    {170, 110, 40},  {255, 250, 200}, {128, 0, 0},   {170, 255, 195},
};

// A 256-pixel web-Mercator tile (rows counted from the north) painted with the world's cells.
std::string cellTilePng(int level, int x, int y)
{
    const int side = 256;
    const int64_t worldPixels = static_cast<int64_t>(side) << level;
    std::vector<uint8_t> rgb(static_cast<size_t>(side * side * 3));
    for (int py = 0; py < side; ++py) {
        const int cellY = static_cast<int>((static_cast<int64_t>(y) * side + py) * 4 / worldPixels);
        for (int px = 0; px < side; ++px) {
            const int cellX = static_cast<int>((static_cast<int64_t>(x) * side + px) * 4 / worldPixels);
            std::memcpy(&rgb[static_cast<size_t>((py * side + px) * 3)], kCellColours[cellY * 4 + cellX], 3);
        }
    }
    return testsupport::encodeRgbPng(rgb, side, side);
}

// The cell colour a screen pixel of `rows` must show, within a step of the 16-bit (5-6-5)
// textures that tiles are kept in.
::testing::AssertionResult showsCell(const std::vector<uint8_t>& rows, int width, int x, int y, int cellX, int cellY)
{
    const std::vector<int> got = pixelOf(rows, width, x, y);
    const uint8_t* want = kCellColours[cellY * 4 + cellX];
    for (int i = 0; i < 3; ++i) {
        if (std::abs(got[static_cast<size_t>(i)] - want[i]) > 8)
            return ::testing::AssertionFailure()
                   << "pixel (" << x << ", " << y << ") is " << ::testing::PrintToString(got) << ", not cell (" << cellX
                   << ", " << cellY << ")";
    }
    return ::testing::AssertionSuccess();
}

// Serves the cell tiles of levels 0 to 2 as /level/x/y.png.
void serveCellTiles(testsupport::LoopbackHttpServer& server)
{
    for (int level = 0; level <= 2; ++level) {
        for (int x = 0; x < (1 << level); ++x) {
            for (int y = 0; y < (1 << level); ++y) {
                const std::string body = cellTilePng(level, x, y);
                ASSERT_FALSE(body.empty());
                server.setReply("/" + std::to_string(level) + "/" + std::to_string(x) + "/" + std::to_string(y) + ".png",
                                testsupport::typedReply(body));
            }
        }
    }
}

TEST(GridalRender, MapOfTilesFromALoopbackServerShowsThemInPlaceAndPansWithTheFinger)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    ASSERT_NO_FATAL_FAILURE(serveCellTiles(server));

    testsupport::TempDir dir;
    const std::string before = dir.file("before.png");
    const std::string after = dir.file("after.png");
    // The manual clock stands still while the tool waits for loads: the tiles show without a
    // fade and the map updates every frame, so each wait ends once the view is complete.
    const std::string script = dir.write(
        "map.txt",
        "{\"setProjection\": {\"projection\": \"EPSG:3857\"}}\n"
        "{\"createLayer\": {\"type\": \"OpenStreetMapService\", \"id\": 2}}\n"
        "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"configure\": {\"servers\": [{\"urls\": [\"" +
            server.url("/%l/%x/%y.png") +
            "\"]}]}}}}\n" +
            testsupport::map2DLayerLines() +
            "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setPosition\": "
            "{\"longitude\": 0, \"latitude\": 0, \"lod\": 2}}}}\n"
            "advance 16\nidle 20000\nscreenshot " +
            before +
            "\n"
            // A slow drag of 128 pixels: the finger rests before it lifts, so nothing glides on.
            "input 8 256 256 0 0 0\ninput 3 256 256 128 0 0\nadvance 16\nadvance 1000\n"
            "input 7 256 256 0 0 0\nadvance 16\nidle 20000\nscreenshot " +
            after + "\n");
    const ToolRun run = runTool("--clock manual --size 512x512 --script '" + script + "'");
    ASSERT_EQ(run.status, 0) << run.output;

    int width = 0;
    int height = 0;
    std::vector<uint8_t> rows = readPng(before, width, height);
    ASSERT_EQ(512, width) << run.output;
    // Level 2 at the middle of the world: the four middle cells, one tile each, north up; the
    // pixels either side of the tile seams belong to their own tiles.
    EXPECT_TRUE(showsCell(rows, width, 2, 2, 1, 1));
    EXPECT_TRUE(showsCell(rows, width, 253, 253, 1, 1));
    EXPECT_TRUE(showsCell(rows, width, 258, 253, 2, 1));
    EXPECT_TRUE(showsCell(rows, width, 509, 2, 2, 1));
    EXPECT_TRUE(showsCell(rows, width, 253, 258, 1, 2));
    EXPECT_TRUE(showsCell(rows, width, 509, 509, 2, 2));

    // Dragged by 128 pixels the view moved a half tile east: a new column of tiles came in.
    rows = readPng(after, width, height);
    ASSERT_EQ(512, width) << run.output;
    EXPECT_TRUE(showsCell(rows, width, 2, 2, 1, 1));
    EXPECT_TRUE(showsCell(rows, width, 125, 509, 1, 2));
    EXPECT_TRUE(showsCell(rows, width, 131, 2, 2, 1));
    EXPECT_TRUE(showsCell(rows, width, 381, 509, 2, 2));
    EXPECT_TRUE(showsCell(rows, width, 387, 2, 3, 1));
    EXPECT_TRUE(showsCell(rows, width, 509, 509, 3, 2));

    // Every tile came over HTTP from the server.
    bool newColumn = false;
    for (const testsupport::LoopbackHttpServer::Received& request : server.requests())
        newColumn = newColumn || request.path == "/2/3/1.png";
    EXPECT_TRUE(newColumn) << server.requestCount() << " requests";
    server.stop();
}

TEST(GridalRender, AnOfflineRegionStillDrawsAfterRestartWithTheServerGone)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    ASSERT_NO_FATAL_FAILURE(serveCellTiles(server));
    testsupport::TempDir dir;
    // Each run has an ordinary cache of its own: only the permanent cache is shared.
    auto config = [&dir](const std::string& cache) {
        return dir.write(cache + ".json", "{\"cachePath\": \"" + dir.file(cache) + "\", \"permanentCachePath\": \"" +
                                              dir.file("offline") + "\", \"cacheSalt\": 3}");
    };
    const std::string service =
        "{\"setProjection\": {\"projection\": \"EPSG:3857\"}}\n"
        "{\"createLayer\": {\"type\": \"OpenStreetMapService\", \"id\": 2}}\n"
        "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"configure\": {\"servers\": [{\"urls\": [\"" +
        server.url("/%l/%x/%y.png") +
        "\"]}]}}}}\n" +
        testsupport::map2DLayerLines();

    // The whole world over levels 0 to 2: 1 + 4 + 16 tiles into region 5.
    const std::string download = dir.write(
        "download.txt", service +
                            "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"startPermanentCaching\": {\"id\": 5, "
                            "\"bbmin\": [-179.9, -85], \"bbmax\": [179.9, 85], \"min-lod\": 0, \"max-lod\": 2}}}}\n"
                            "advance 16\nidle 20000\n");
    const ToolRun first = runTool("--clock manual --config '" + config("first-cache") + "' --size 64x64 --script '" +
                                  download + "'");
    ASSERT_EQ(first.status, 0) << first.output;
    const std::vector<Json::Value> progress = linesWithAction(first.output, "callback ", "caching-progress");
    ASSERT_FALSE(progress.empty()) << first.output;
    EXPECT_TRUE(progress.back()["finished"].asBool()) << first.output;
    EXPECT_EQ(21u, progress.back()["total"].asUInt64());
    EXPECT_EQ(0, progress.back()["error"].asInt());
    std::set<std::string> fetched;
    for (const testsupport::LoopbackHttpServer::Received& request : server.requests())
        fetched.insert(request.path);
    EXPECT_TRUE(fetched.count("/2/3/3.png")) << fetched.size() << " tiles fetched";
    server.stop();

    // The engine starts again with the network source gone: the map draws from the region.
    const std::string shot = dir.file("offline.png");
    const std::string view = dir.write("view.txt", service +
                                                       "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setPosition\": "
                                                       "{\"longitude\": 0, \"latitude\": 0, \"lod\": 2}}}}\n"
                                                       "advance 16\nidle 20000\nscreenshot " +
                                                       shot + "\n");
    const ToolRun second = runTool("--clock manual --config '" + config("second-cache") + "' --size 512x512 --script '" +
                                   view + "'");
    ASSERT_EQ(second.status, 0) << second.output;
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rows = readPng(shot, width, height);
    ASSERT_EQ(512, width) << second.output;
    EXPECT_TRUE(showsCell(rows, width, 2, 2, 1, 1)) << second.output;
    EXPECT_TRUE(showsCell(rows, width, 258, 253, 2, 1));
    EXPECT_TRUE(showsCell(rows, width, 253, 258, 1, 2));
    EXPECT_TRUE(showsCell(rows, width, 509, 509, 2, 2));
}

TEST(GridalRender, TilesAHostDownloadedToTheListedPathsDrawOnceRegistered)
{
    // The server is gone before anything is asked of it: every tile has to come from the files.
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    const std::string urlTemplate = server.url("/%l/%x/%y.png");
    server.stop();
    testsupport::TempDir dir;
    const std::string config = dir.write(
        "config.json", "{\"cachePath\": \"" + dir.file("cache") + "\", \"permanentCachePath\": \"" +
                           dir.file("offline") + "\", \"cacheSalt\": 3}");
    const std::string service =
        "{\"setProjection\": {\"projection\": \"EPSG:3857\"}}\n"
        "{\"createLayer\": {\"type\": \"OpenStreetMapService\", \"id\": 2}}\n"
        "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"configure\": {\"servers\": [{\"urls\": [\"" +
        urlTemplate +
        "\"]}]}}}}\n" +
        testsupport::map2DLayerLines();
    const std::string region = "\"id\": 8, \"bbmin\": [-179.9, -85], \"bbmax\": [179.9, 85], \"min-lod\": 0, "
                               "\"max-lod\": 1, \"max-in-flight-query\": 100";

    const std::string list = dir.write(
        "list.txt", service + "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"getPermanentCacheList\": {" + region +
                        ", \"permanentCacheFolder\": \"" + dir.file("offline") + "/\", \"cacheSalt\": 3}}}}\n");
    const ToolRun listed = runTool("--config '" + config + "' --size 64x64 --script '" + list + "'");
    ASSERT_EQ(listed.status, 0) << listed.output;
    const size_t at = listed.output.find("answer true {\"next\"");
    const size_t filesAt = at != std::string::npos ? at : listed.output.find("answer true {\"permanent-cache-files\"");
    ASSERT_NE(filesAt, std::string::npos) << listed.output;
    const size_t start = filesAt + std::string("answer true ").size();
    Json::Value answer;
    ASSERT_TRUE(Json::Reader().parse(listed.output.substr(start, listed.output.find('\n', start) - start), answer));
    EXPECT_FALSE(answer.isMember("next")) << "one batch holds the region";
    const Json::Value& files = answer["permanent-cache-files"];
    ASSERT_EQ(5u, files.size()) << listed.output;

    // The host's download: each tile's bytes to its listed path.
    for (const Json::Value& file : files) {
        int level = 0;
        int x = 0;
        int y = 0;
        const std::string url = file["url"].asString();
        ASSERT_EQ(3, std::sscanf(url.c_str() + url.rfind('/', url.rfind('/', url.rfind('/') - 1) - 1), "/%d/%d/%d.png",
                                 &level, &x, &y))
            << url;
        const std::string path = file["path"].asString();
        Foundation::FileSystem::createDirectories(path.substr(0, path.rfind('/')), 1);
        const std::string png = cellTilePng(level, x, y);
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, out) << path;
        EXPECT_EQ(png.size(), std::fwrite(png.data(), 1, png.size(), out));
        std::fclose(out);
    }

    const std::string shot = dir.file("registered.png");
    const std::string view = dir.write(
        "view.txt", service + "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"registerPermanentCache\": {" + region +
                        "}}}}\n"
                        "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setPosition\": "
                        "{\"longitude\": 0, \"latitude\": 0, \"lod\": 1}}}}\n"
                        "advance 16\nidle 20000\nscreenshot " +
                        shot + "\n");
    const ToolRun shown = runTool("--clock manual --config '" + config + "' --size 512x512 --script '" + view + "'");
    ASSERT_EQ(shown.status, 0) << shown.output;
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rows = readPng(shot, width, height);
    ASSERT_EQ(512, width) << shown.output;
    // Level 1 shows the whole world: the corner cells and one beside them.
    EXPECT_TRUE(showsCell(rows, width, 2, 2, 0, 0)) << shown.output;
    EXPECT_TRUE(showsCell(rows, width, 130, 2, 1, 0));
    EXPECT_TRUE(showsCell(rows, width, 509, 509, 3, 3));
}

} // namespace

namespace {

TEST(GridalWorldTiles, PyramidIsCutInWebMercatorWithNorthUp)
{
    // An equirectangular picture: west red, east blue, the south darker, and white north of
    // 60 degrees (the top sixth of the rows).
    testsupport::TempDir dir;
    const int width = 360;
    const int height = 180;
    std::vector<uint8_t> rgb(static_cast<size_t>(width * height * 3));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[static_cast<size_t>((y * width + x) * 3)];
            const bool west = x < width / 2;
            const uint8_t level = y < height / 2 ? 255 : 100;
            p[0] = west ? level : 0;
            p[1] = 0;
            p[2] = west ? 0 : level;
            if (y < 30)
                p[0] = p[1] = p[2] = 255;
        }
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    const std::string picture = dir.file("world.png");
    ASSERT_TRUE(png_image_write_to_file(&image, picture.c_str(), 0, rgb.data(), 0, nullptr));

    const std::string out = dir.file("tiles");
    const ToolRun run = testsupport::runCommand(std::string("\"") + GRIDAL_WORLD_TILES_PATH + "\" --image '" +
                                                picture + "' --out '" + out + "' --levels 1");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("5 tiles"), std::string::npos) << run.output;

    int w = 0;
    int h = 0;
    std::vector<uint8_t> rows = readPng(out + "/0/0/0.png", w, h);
    ASSERT_EQ(256, w);
    const std::vector<int> red = {255, 0, 0, 255};
    const std::vector<int> darkBlue = {0, 0, 100, 255};
    const std::vector<int> white = {255, 255, 255, 255};
    EXPECT_EQ(red, pixelOf(rows, w, 64, 100));
    EXPECT_EQ(darkBlue, pixelOf(rows, w, 192, 192));
    // 60 degrees north lies at row 74.3 of the Mercator square, not at row 43 (a sixth).
    EXPECT_EQ(white, pixelOf(rows, w, 10, 70));
    EXPECT_EQ(red, pixelOf(rows, w, 10, 79));
    // Level 1, rows from the north: tile 1/1/0 is the north-east quarter.
    rows = readPng(out + "/1/1/0.png", w, h);
    ASSERT_EQ(256, w);
    EXPECT_EQ((std::vector<int>{0, 0, 255, 255}), pixelOf(rows, w, 128, 240));
    // Tiles are opaque and say so: colour type 2 (RGB, no alpha) in the header.
    std::ifstream tile(out + "/1/1/0.png", std::ios::binary);
    char header[26] = {};
    ASSERT_TRUE(tile.read(header, sizeof header));
    EXPECT_EQ(2, header[25]);

    EXPECT_EQ(2, testsupport::runCommand(std::string("\"") + GRIDAL_WORLD_TILES_PATH + "\" --levels 99").status);
    EXPECT_EQ(1, testsupport::runCommand(std::string("\"") + GRIDAL_WORLD_TILES_PATH + "\" --image '" +
                                         dir.file("missing.png") + "' --out '" + out + "'")
                     .status);
}

} // namespace

namespace {

// One tile service kind behind a 2D map: how it is configured and where it asks for the tile
// at a level, column and row counted from the north.
struct ServedKind {
    const char* type;
    std::string (*configuration)(const testsupport::LoopbackHttpServer& server);
    std::string (*path)(int level, int x, int northRow);
};

const ServedKind kServedKinds[] = {
    {"OnYourMapService",
     [](const testsupport::LoopbackHttpServer& server) {
         return "{\"servers\": [{\"urls\": [\"" + server.url("/oym/z%l/%x/%y.png") + "\"]}]}";
     },
     [](int level, int x, int northRow) {
         // Zoom counted down from 18; column and row counted from the centre, rows northward.
         const int n = 1 << level;
         const int h = level > 0 ? n / 2 : 0;
         const int southRow = n - 1 - northRow;
         return "/oym/z" + std::to_string(18 - level) + "/" + std::to_string(x - h) + "/" +
                std::to_string(southRow - n + h) + ".png";
     }},
    {"GenericMapService",
     [](const testsupport::LoopbackHttpServer& server) {
         // Its grid is not clamped to the world: the extent keeps the border tiles inside.
         return "{\"url\": [\"" + server.url("/g/$@/$@/$@.png") +
                "\"], \"params\": [\"$z\", \"$x\", \"$y\"], \"maxExtent\": [-20037508.342789244, "
                "-20037508.342789244, 20037508.342789244, 20037508.342789244]}";
     },
     [](int level, int x, int northRow) {
         return "/g/" + std::to_string(level) + "/" + std::to_string(x) + "/" + std::to_string(northRow) + ".png";
     }},
    {"GeoMediaWMSService",
     [](const testsupport::LoopbackHttpServer& server) {
         return "{\"servers\": [{\"urls\": [\"" + server.url("/gm/%XMIN/%YMIN/%WIDTH.png") + "\"]}]}";
     },
     [](int level, int x, int northRow) {
         // The tile's south-west corner in Web Mercator metres, written with 24 significant digits.
         const double side = 156543.03392804062 / (1 << level) * 256.0;
         const double half = 20037508.342789244;
         const int southRow = (1 << level) - 1 - northRow;
         return "/gm/" + Foundation::toString(x * side - half) + "/" + Foundation::toString(southRow * side - half) +
                "/256.png";
     }},
    {"TileCacheMapService",
     [](const testsupport::LoopbackHttpServer& server) {
         return "{\"urls\": [\"" + server.url("/tc") +
                "\"], \"layer\": \"w\", \"format\": \"image/png\", \"zoomLevels\": 19, "
                "\"maxResolution\": 156543.03392804062, "
                "\"maxExtent\": [-20037508.342789244, -20037508.342789244, 20037508.342789244, 20037508.342789244]}";
     },
     [](int level, int x, int northRow) {
         // Rows from the extent's bottom edge, in groups of three digits.
         const int southRow = (1 << level) - 1 - northRow;
         char path[64];
         std::snprintf(path, sizeof path, "/tc/w/%02d/000/000/%03d/000/000/%03d.png", level, x, southRow);
         return std::string(path);
     }},
};

TEST(GridalRender, TileServiceKindsDrawTheirServedTilesInPlace)
{
    for (const ServedKind& kind : kServedKinds) {
        SCOPED_TRACE(kind.type);
        testsupport::LoopbackHttpServer server;
        ASSERT_TRUE(server.start());
        // Levels 0 to 3: kinds with a level choice of their own may pick one finer.
        std::vector<std::string> served;
        for (int level = 0; level <= 3; ++level) {
            for (int x = 0; x < (1 << level); ++x) {
                for (int y = 0; y < (1 << level); ++y) {
                    testsupport::LoopbackHttpServer::Reply reply;
                    reply.body = cellTilePng(level, x, y);
                    reply.headers.push_back({"Content-Type", "image/png"});
                    served.push_back(kind.path(level, x, y));
                    server.setReply(served.back(), reply);
                }
            }
        }
        testsupport::TempDir dir;
        const std::string shot = dir.file("shot.png");
        const std::string script = dir.write(
            "map.txt", "{\"setProjection\": {\"projection\": \"EPSG:3857\"}}\n"
                       "{\"createLayer\": {\"type\": \"" +
                           std::string(kind.type) +
                           "\", \"id\": 2}}\n"
                           "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"configure\": " +
                           kind.configuration(server) +
                           "}}}\n" +
                           testsupport::map2DLayerLines() +
                           "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setPosition\": "
                           "{\"longitude\": 0, \"latitude\": 0, \"lod\": 2}}}}\n"
                           "advance 16\nidle 20000\nscreenshot " +
                           shot + "\n");
        const ToolRun run = runTool("--clock manual --size 512x512 --script '" + script + "'");
        ASSERT_EQ(run.status, 0) << run.output;

        int width = 0;
        int height = 0;
        const std::vector<uint8_t> rows = readPng(shot, width, height);
        ASSERT_EQ(512, width) << run.output;
        // The four middle cells of the world around the centre, north up.
        EXPECT_TRUE(showsCell(rows, width, 2, 2, 1, 1));
        EXPECT_TRUE(showsCell(rows, width, 253, 253, 1, 1));
        EXPECT_TRUE(showsCell(rows, width, 258, 253, 2, 1));
        EXPECT_TRUE(showsCell(rows, width, 509, 2, 2, 1));
        EXPECT_TRUE(showsCell(rows, width, 253, 258, 1, 2));
        EXPECT_TRUE(showsCell(rows, width, 509, 509, 2, 2));
        // Every request asked for a served tile.
        for (const testsupport::LoopbackHttpServer::Received& request : server.requests())
            EXPECT_NE(served.end(), std::find(served.begin(), served.end(), request.path)) << request.path;
        EXPECT_GT(server.requestCount(), 0u);
        server.stop();
    }
}

// The log a person reads: no start-up detail, no signatures, each warning once; all of it with
// --verbose. A misspelt configuration key is said.
TEST(GridalRender, LogIsPlainUnlessVerbose)
{
    testsupport::TempDir dir;
    const std::string config = dir.write("config.json", R"({"cacheSizeInMB": 5})");
    const std::string query = R"({"createLayer": {"type": "OpenStreetMapService", "id": 2}})";
    const std::string arguments = "--config '" + config + "' --query '" + query + "' --query '" +
                                  R"({"createLayer": {"type": "OpenStreetMapService", "id": 3}})" + "'";
    const ToolRun plain = runTool(arguments);
    ASSERT_EQ(plain.status, 0) << plain.output;
    EXPECT_EQ(plain.output.find("Info:"), std::string::npos) << plain.output;
    EXPECT_EQ(plain.output.find("(GridalSDK bool"), std::string::npos) << plain.output;
    EXPECT_NE(plain.output.find("(GridalSDK) Warning: value \"cacheSizeInMB\" is not a configuration key and is "
                                "ignored."),
              std::string::npos)
        << plain.output;
    std::istringstream lines(plain.output);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 200u) << line;

    const ToolRun verbose = runTool("--verbose " + arguments);
    ASSERT_EQ(verbose.status, 0) << verbose.output;
    EXPECT_NE(verbose.output.find("(GridalSDK) Info: Extensions : "), std::string::npos) << verbose.output;
    EXPECT_NE(verbose.output.find("(GridalSDK bool Orvex::initialize(const std::string &, Orvex::ICallbackExecutor *)) "
                                  "Warning: value \"cacheSizeInMB\""),
              std::string::npos)
        << verbose.output;
}

// Paths a script names that are not there are said once each, naming them; what is there, web
// addresses and names below a panorama's image root are not.
TEST(GridalRender, MissingFoldersAndFilesAreNamedOnce)
{
    testsupport::TempDir dir;
    Foundation::FileSystem::createDirectories(dir.file("tiles/0/0"), 1);
    dir.write("tiles/0/0/0.png", "");
    dir.write("model.obj", "");
    const std::string script = dir.write("script.txt", R"(
{"createLayer": {"type": "OpenStreetMapService", "id": 2}}
{"executeOnLayer": {"id": 2, "query": {"configure": {"servers": [{"urls": ["gone/%l/%x/%y.png", "tiles/%l/%x/%y.png", "http://127.0.0.1:1/%l/%x/%y.png"]}]}}}}
{"executeOnLayer": {"id": 2, "query": {"configure": {"servers": [{"urls": ["gone/%l/%x/%y.png"]}]}}}}
{"executeOnLayer": {"id": 9, "query": {"load": {"url": "model.obj"}, "other": {"url": "tiles/missing.obj"}}}}
{"executeOnLayer": {"id": 9, "query": {"setImage": {"url": "below/the/root"}, "imageroot": "no-root"}}}
)");
    const ToolRun run = testsupport::runCommand("cd '" + dir.path() + "' && '" GRIDAL_RENDER_PATH "' --script '" +
                                                script + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::string> told;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
        if (line.find("does not exist") != std::string::npos)
            told.push_back(line);
    const std::string from = " does not exist (sought from " + dir.path() + "): nothing is read from it";
    EXPECT_EQ(told, (std::vector<std::string>{"gridal-render: gone" + from, "gridal-render: tiles/missing.obj" + from,
                                              "gridal-render: no-root" + from}))
        << run.output;
}

} // namespace
