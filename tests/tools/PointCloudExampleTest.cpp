// Point clouds as a host meets them: examples/point-cloud.txt run by gridal-render on the earth
// picture cut by gridal-cloud-tiles; the screenshots show the picture's colours where the
// fly-over camera looks, before and after a pan.
#include "support/CloudTileWriter.h"
#include "support/HostileCloudServer.h"
#include "support/LoopbackHttpServer.h"
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include "PictureFile.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(PointCloudExample, ShowsTheEarthPictureAsPointsBelowTheCamera)
{
    const char* earth = "/usr/share/xplanet/images/earth.jpg";
    testsupport::TempDir dir;
    const std::string folder = dir.file("cloud");
    std::string script = testsupport::exampleWithShotsIn(GRIDAL_EXAMPLES_DIR "/point-cloud.txt", dir.path() + "/");
    // The cutter's command is the one in the example's comment.
    const size_t command = script.find("--out build/cloud");
    ASSERT_NE(std::string::npos, command);
    const size_t commandEnd = script.find("\n#   gridal-render", command);
    std::string options = script.substr(command + 17, commandEnd - command - 17);
    options.replace(options.find("\\\n#"), 3, "");
    const testsupport::ChildRun cut = testsupport::runCommand(std::string("\"") + GRIDAL_CLOUD_TILES_PATH +
                                                              "\" --image " + earth + " --out '" + folder + "' " +
                                                              options);
    ASSERT_EQ(0, cut.status) << cut.output;

    const std::string from = "\"build/cloud\"";
    const size_t at = script.find(from);
    ASSERT_NE(std::string::npos, at);
    script.replace(at, from.size(), "\"" + folder + "\"");
    const std::string path = dir.write("point-cloud.txt", script);
    const testsupport::ChildRun run = testsupport::runRenderTool("--clock manual --size 256x256 --script '" + path + "'");
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("Error")) << run.output;

    tools::Picture picture;
    std::string error;
    ASSERT_TRUE(tools::readPicture(earth, picture, error)) << error;
    // Straight down from 7000 m with 60 degrees: the 256 pixels span 2 x 7000 x tan 30 metres of
    // the 8000 m square the picture covers, centred under the camera.
    const double span = 2.0 * 7000.0 * std::tan(3.14159265358979323846 / 6.0);
    for (const auto& shot : {std::make_pair("point-cloud.png", 0.0), std::make_pair("point-cloud-panned.png", 2000.0)}) {
        SCOPED_TRACE(shot.first);
        int width = 0;
        int height = 0;
        const std::vector<uint8_t> rows = testsupport::readPng(dir.file(shot.first), width, height);
        ASSERT_EQ(256, width) << run.output;
        int matching = 0;
        int dark = 0;
        int total = 0;
        for (int py = 48; py <= 208; py += 20) {
            for (int px = 48; px <= 208; px += 20) {
                const double east = shot.second + ((px + 0.5) / 256.0 - 0.5) * span;
                const double north = (0.5 - (py + 0.5) / 256.0) * span;
                // Beyond the cloud's square (east after the pan) lies nothing.
                if (std::fabs(east) > 3900.0)
                    continue;
                uint8_t expected[3];
                picture.sample(0.5 + east / 8000.0, 0.5 - north / 8000.0, expected);
                const std::vector<int> seen = testsupport::pixelOf(rows, width, px, py);
                bool close = true;
                for (int c = 0; c < 3; ++c)
                    close = close && std::abs(seen[c] - expected[c]) <= 40;
                matching += close ? 1 : 0;
                // Land and ice, which a black or uniform picture would not match.
                // What a black screen would match.
                if (expected[0] <= 40 && expected[1] <= 40 && expected[2] <= 40)
                    ++dark;
                ++total;
            }
        }
        // Coastlines between neighbouring points (raised by brightness, five pixels wide) may go
        // either way; the rest is the picture.
        EXPECT_GE(matching, total * 7 / 10) << matching << " of " << total;
        EXPECT_GE(matching, dark + total / 2) << dark << " dark of " << total;
    }
}


// A hostile point-cloud server (support/HostileCloudServer.h): the whole process stays within
// twice the point budget, and the tiles it does not take are never asked for rather than fetched
// and refused.
TEST(PointCloudExample, AHostileServerCannotTakeTheProcessPastTwiceThePointBudget)
{
    testsupport::HostileCloudServer hostile;
    ASSERT_TRUE(hostile.start());
    testsupport::TempDir dir;
    const std::string script = dir.write("hostile.txt", hostile.script());
    // First without a view (the query answers 404): the process's own size, and the view's path.
    const int64_t baseline = testsupport::peakResidentBytes(script, dir.file("baseline.log"));
    ASSERT_GT(baseline, 0) << testsupport::TempDir::read(dir.file("baseline.log"));
    ASSERT_TRUE(hostile.serveView());

    const int64_t peak = testsupport::peakResidentBytes(script, dir.file("hostile.log"));
    const std::string output = testsupport::TempDir::read(dir.file("hostile.log"));
    ASSERT_GT(peak, 0) << output;
    EXPECT_LE(peak, int64_t(2 * testsupport::HostileCloudServer::kBudget)) << "baseline " << baseline << "\n" << output;
    // Tiles were taken until the budget was full; none was fetched only to be refused.
    EXPECT_GT(hostile.server.requestCount("/get-node-ecef/10/0/0/0"), 0u);
    EXPECT_EQ(std::string::npos, output.find("is refused")) << output;
}

// Settings the point cloud and its fly-over camera cannot draw with are refused with the range
// each takes (one log line each); settings in range are taken.
TEST(PointCloudSettingsExample, SettingsTheCloudCannotDrawWithAreRefusedWithTheirRange)
{
    testsupport::TempDir dir;
    const auto on = testsupport::onLayer;
    const struct {
        int layer;
        const char* command;
        const char* params;
        const char* error; // empty: taken
    } cases[] = {
        {2, "setPosition", R"({"longitude": 10, "latitude": 95})", R"(value "latitude" is 95, out of its range [-90, 90].)"},
        {2, "setPosition", R"({"longitude": -200})", R"(value "longitude" is -200, out of its range [-180, 180].)"},
        {2, "setPosition", R"({"height": 2e9})", R"(value "height" is 2e+09, out of its range [-1e+09, 1e+09].)"},
        {2, "setPosition", R"({"longitude": 10, "latitude": 89, "height": 500})", ""},
        {1, "launchCylinderIntersectQuery", R"({"p": [{"x": 0}, {"x": 1}], "radius": -1})",
         R"(value "radius" is -1, out of its range [0, 1e+09].)"},
        {1, "launchCylinderIntersectQuery", R"({"p": [{"x": 0}, {"y": 1e300}], "radius": 5})",
         R"(value "p[1].y" is 1e+300, out of its range [-1e+09, 1e+09].)"},
    };
    std::string script = "{\"createLayer\": {\"type\": \"CloudPoint\", \"id\": 1}}\n"
                         "{\"createLayer\": {\"type\": \"CloudPointInput\", \"id\": 2}}\n";
    for (const auto& c : cases)
        script += on(c.layer, c.command, c.params);
    dir.write("script.txt", script);
    const testsupport::ChildRun run = testsupport::runCommand("cd '" + dir.path() + "' && '" + GRIDAL_RENDER_PATH +
                                                              "' --clock manual --size 64x64 --script script.txt");
    ASSERT_EQ(0, run.status) << run.output;
    const std::vector<std::string> answers = testsupport::linesStartingWith(run.output, "answer ");
    ASSERT_EQ(2 + std::size(cases), answers.size()) << run.output;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].params);
        const std::string& answer = answers[2 + i];
        if (!*cases[i].error) {
            EXPECT_EQ(0u, answer.find("answer true")) << answer;
            continue;
        }
        Json::Value record;
        ASSERT_EQ(0u, answer.find("answer false ")) << answer;
        ASSERT_TRUE(Json::Reader().parse(answer.substr(13), record)) << answer;
        EXPECT_EQ(cases[i].error, record["error"].asString());
        size_t logged = 0;
        for (size_t at = run.output.find(cases[i].error); at != std::string::npos;
             at = run.output.find(cases[i].error, at + 1))
            logged += run.output.compare(at < 7 ? 0 : at - 7, 7, "Error: ") == 0 ? 1 : 0;
        EXPECT_EQ(1u, logged) << run.output;
    }
}
