// Point clouds as a host meets them: examples/point-cloud.txt run by gridal-render on the earth
// picture cut by gridal-cloud-tiles; the screenshots show the picture's colours where the
// fly-over camera looks, before and after a pan.
#include "support/CloudTileWriter.h"
#include "support/LoopbackHttpServer.h"
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include "PictureFile.h"

#include <gtest/gtest.h>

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


// A hostile point-cloud server: a view of 64 tiles, each as large as a reply may be and holding
// as many points as a block may (random, so they are real memory), and 16 more whose replies
// never end. The whole process stays within twice the point budget, and the tiles it does not
// take are never asked for rather than fetched and refused.
TEST(PointCloudExample, AHostileServerCannotTakeTheProcessPastTwiceThePointBudget)
{
    const uint64_t budget = 256ull * 1024 * 1024; // the point-cloud layer's tile budget
    const uint32_t count = (10000000 - 84) / 19;
    // Points in a unit box: 12 bytes of position, 3 of colour and 4 more each, partly random so
    // the block stays below the 5 MB a compressed reply may have.
    std::string block;
    for (double v : {0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0})
        testsupport::appendLittle(block, v);
    testsupport::appendLittle(block, count);
    uint32_t state = 7;
    const size_t randomBytes = size_t(count) * 19 * 45 / 100;
    for (size_t i = 0; i < size_t(count) * 19; ++i) {
        state = state * 1664525u + 1013904223u;
        block += i < randomBytes ? static_cast<char>(state >> 24) : '\0';
    }
    const std::string tile = testsupport::cloudTileReply(block);
    ASSERT_LT(tile.size(), 5000008u);

    testsupport::LoopbackHttpServer server;
    std::vector<std::array<uint32_t, 4>> keys;
    for (uint32_t i = 0; i < 80; ++i) {
        keys.push_back({10, i, i, 0});
        const std::string path = "/get-node-ecef/10/" + std::to_string(i) + "/" + std::to_string(i) + "/0";
        if (i < 64) {
            server.setReply(path, testsupport::LoopbackHttpServer::Reply(200, tile));
        } else {
            testsupport::LoopbackHttpServer::Reply endless(200);
            endless.generatedBytes = int64_t(1) << 40;
            endless.chunked = true;
            server.setReply(path, endless);
        }
    }
    ASSERT_TRUE(server.start());

    testsupport::TempDir dir;
    const std::string script = dir.write(
        "hostile.txt",
        "{\"setProjection\": {\"projection\": \"EPSG:3857\"}}\n"
        "{\"createLayer\": {\"type\": \"CloudPointInput\", \"id\": 2, \"priority\": 0}}\n"
        "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"setPosition\": {\"height\": 7000}}}}\n"
        "render\n"
        "{\"createLayer\": {\"type\": \"CloudPoint\", \"id\": 1, \"priority\": 1}}\n"
        "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"configure\": {\"base-url\": \"" +
            server.url("") + "\"}}}}\n"
            "idle 120000\n");
    // First without a view (the query answers 404): the process's own size, and the view's path.
    const int64_t baseline = testsupport::peakResidentBytes(script, dir.file("baseline.log"));
    ASSERT_GT(baseline, 0) << testsupport::TempDir::read(dir.file("baseline.log"));
    std::string viewPath;
    for (const testsupport::LoopbackHttpServer::Received& request : server.requests())
        if (request.path.find("/make-view-from-location/") == 0)
            viewPath = request.path;
    ASSERT_FALSE(viewPath.empty());
    server.setReply(viewPath, testsupport::LoopbackHttpServer::Reply(200, testsupport::cloudViewReply(keys)));

    const int64_t peak = testsupport::peakResidentBytes(script, dir.file("hostile.log"));
    const std::string output = testsupport::TempDir::read(dir.file("hostile.log"));
    ASSERT_GT(peak, 0) << output;
    EXPECT_LE(peak, int64_t(2 * budget)) << "baseline " << baseline << "\n" << output;
    // Tiles were taken until the budget was full; none was fetched only to be refused.
    EXPECT_GT(server.requestCount("/get-node-ecef/10/0/0/0"), 0u);
    EXPECT_EQ(std::string::npos, output.find("is refused")) << output;
}
