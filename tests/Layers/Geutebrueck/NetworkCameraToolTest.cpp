// The camera stream layer as a host meets it, through gridal-render on the manual clock: the
// example script against a loopback camera, the picture over the whole viewport, its opacity,
// a change of camera, a failed picture, and pictures kept out of the disk cache.
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include "CameraServer.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::CameraServer;
using testsupport::Rgb;

constexpr Rgb kRed{220, 20, 20};
constexpr Rgb kBlue{20, 20, 220};
constexpr Rgb kGreen{20, 200, 20};

::testing::AssertionResult near(const std::vector<uint8_t>& rows, int width, int x, int y, Rgb colour, int by = 12)
{
    // Checked first, because a missing screenshot gives no rows to read a pixel from.
    if (rows.empty())
        return ::testing::AssertionFailure() << "no picture";
    const std::vector<int> p = testsupport::pixelOf(rows, width, x, y);
    // The tolerance takes up JPEG loss and rounding. Any two of the test colours differ by at
    // least 180 in two channels, so a margin of 12 cannot mistake one for another.
    if (std::abs(p[0] - colour.r) <= by && std::abs(p[1] - colour.g) <= by && std::abs(p[2] - colour.b) <= by)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << p[0] << "," << p[1] << ","
                                         << p[2];
}

// `layerQuery` is pasted in as it is, so it must be a complete JSON object. The script clears to
// opaque black, which the half opacity test relies on for its expected colour.
std::string header(const std::string& layerQuery)
{
    return "{\"configure\": {\"clear-r\": 0.0, \"clear-g\": 0.0, \"clear-b\": 0.0, \"clear-a\": 1.0, \"clear\": true}}\n"
           "{\"createLayer\": {\"type\": \"GeutebrueckStream\", \"id\": 1}}\n"
           "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"configure\": " +
           layerQuery + "}}}\n";
}

TEST(NetworkCameraTool, TheExampleShowsTwoFramesAndSendsItsCommands)
{
    CameraServer camera;
    ASSERT_TRUE(camera.start());
    camera.serveFrames({kRed, kBlue});
    testsupport::TempDir dir;
    // Sends the example's screenshots to the temporary folder, where they are read back below.
    std::string script = testsupport::exampleWithShotsIn(GRIDAL_EXAMPLES_DIR "/network-camera.txt", dir.file(""));
    const std::string example = "http://127.0.0.1:8765";
    // If the example named another address, the replacement below would do nothing and the tool
    // would never reach this camera.
    ASSERT_NE(script.find(example), std::string::npos);
    for (size_t at = script.find(example); at != std::string::npos; at = script.find(example, at))
        script.replace(at, example.size(), camera.url(""));
    const std::string path = dir.write("network-camera.txt", script);
    const testsupport::ChildRun run =
        testsupport::runRenderTool("--clock manual --size 48x32 --script '" + path + "'");
    ASSERT_EQ(run.status, 0) << run.output;

    int width = 0;
    int height = 0;
    const std::vector<uint8_t> first = testsupport::readPng(dir.file("network-camera-1.png"), width, height);
    // Comes before the corner checks, which read up to x = 47, the last column of a picture 48
    // wide.
    ASSERT_EQ(width, 48) << run.output;
    // The picture covers the viewport to its corners.
    for (const auto& corner : {std::pair<int, int>{0, 0}, {47, 0}, {0, 31}, {47, 31}, {24, 16}})
        EXPECT_TRUE(near(first, width, corner.first, corner.second, kRed)) << run.output;
    // The camera hands out blue from its second picture request on, so a blue shot proves that the
    // layer refreshed between the two screenshots.
    const std::vector<uint8_t> second = testsupport::readPng(dir.file("network-camera-2.png"), width, height);
    EXPECT_TRUE(near(second, width, 24, 16, kBlue)) << run.output;

    const std::vector<std::string> seen = camera.received();
    // Each request is searched for, not matched against the whole list, so further picture
    // refreshes do not matter.
    for (const char* request : {"/jpg/image.jpg?width=256&height=256&quality=70",
                                "/axis-cgi/ptz.cgi?continuouspantiltmove=10,-5", "/axis-cgi/ptz.cgi?move=home"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), request), seen.end()) << request;
    camera.stop();
}

// Half opacity over the black clear colour; a second camera replaces the first (its picture,
// never the first one's texture), and a picture that fails keeps the last one on screen.
TEST(NetworkCameraTool, OpacityAChangeOfCameraAndAFailedPicture)
{
    CameraServer first;
    CameraServer second;
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    first.serveFrames({kRed});
    CameraServer::Reply broken;
    broken.status = 500;
    // The first request gets the green picture, and every later one gets the 500.
    second.setReplies(CameraServer::kPicturePath, {CameraServer::frame(kGreen), broken});

    // The second camera's address carries a password, which no log line may show.
    std::string secondUrl = second.url("");
    secondUrl.replace(0, 7, "http://cam:s3cret@");
    testsupport::TempDir dir;
    // The update rate of 5000 matches the later "advance 5000", the step that makes a refresh due
    // and brings in the failing reply. The rate is set again after the second "configure" because
    // that command resets it.
    const std::string script = dir.write(
        "camera.txt", header("{\"url\": \"" + first.url("") + "\", \"alpha\": 0.5}") +
                          "{\"setLayerUpdateRate\": {\"id\": 1, \"update-rate\": 5000}}\n"
                          "idle\n"
                          "screenshot " + dir.file("half.png") + "\n"
                          "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"configure\": {\"url\": \"" +
                          secondUrl + "\", \"alpha\": 1}}}}\n"
                          // "configure" sets the timer back to the layer's refresh interval.
                          "{\"setLayerUpdateRate\": {\"id\": 1, \"update-rate\": 5000}}\n"
                          "idle\n"
                          "screenshot " + dir.file("second.png") + "\n"
                          "advance 5000\n"
                          "idle\n"
                          "screenshot " + dir.file("kept.png") + "\n");
    const testsupport::ChildRun run = testsupport::runRenderTool("--clock manual --size 32x32 --script '" + script + "'");
    ASSERT_EQ(run.status, 0) << run.output;

    int width = 0;
    int height = 0;
    // Half of red over black: 220 * 0.5 = 110 and 20 * 0.5 = 10.
    EXPECT_TRUE(near(testsupport::readPng(dir.file("half.png"), width, height), width, 16, 16,
                     Rgb{110, 10, 10}))
        << run.output;
    EXPECT_TRUE(near(testsupport::readPng(dir.file("second.png"), width, height), width, 16, 16, kGreen))
        << run.output;
    EXPECT_TRUE(near(testsupport::readPng(dir.file("kept.png"), width, height), width, 16, 16, kGreen))
        << run.output;
    // Shows that the failing picture was really asked for; without a second request the green in
    // kept.png would prove nothing.
    EXPECT_GE(second.requestCount(), 2u) << run.output;
    EXPECT_EQ(run.output.find("s3cret"), std::string::npos) << run.output;
    first.stop();
    second.stop();
}

// Searches the folder and its subfolders. A folder that cannot be opened counts as holding no
// picture, so a cache that was never created passes too.
bool holdsJpeg(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Following these two entries would send the recursion back into the same folder or its
        // parent.
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        if (entry->d_type == DT_DIR) {
            // Once something is found, no further subfolder is entered.
            found = found || holdsJpeg(path);
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        // Looks for the bytes that open a JPEG anywhere in the file, so a picture stored behind
        // some header is found as well. None of the three is zero, so the search text is not cut
        // short.
        found = found || bytes.str().find("\xFF\xD8\xFF") != std::string::npos;
    }
    closedir(dir);
    return found;
}

TEST(NetworkCameraTool, PicturesStayOutOfTheDiskCache)
{
    CameraServer camera;
    ASSERT_TRUE(camera.start());
    camera.serveFrames({kRed, kBlue});
    testsupport::TempDir dir;
    // The cache goes into this test's own folder, so anything found there was written by this run.
    const std::string config = dir.write("config.json", "{\"cachePath\": \"" + dir.file("cache") + "\"}");
    // With an update rate of 0 a refresh can be due at every frame, so the 50 frames give the
    // layer the chance to fetch more than the first picture.
    const std::string script = dir.write("camera.txt", header("{\"url\": \"" + camera.url("") + "\"}") +
                                                           "idle\n"
                                                           "{\"setLayerUpdateRate\": {\"id\": 1, \"update-rate\": 0}}\n"
                                                           "render 50\n");
    const testsupport::ChildRun run = testsupport::runRenderTool("--clock manual --size 16x16 --config '" + config +
                                                                 "' --script '" + script + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    // At least two pictures must have been asked for, or a cache without pictures would say
    // nothing.
    EXPECT_GE(camera.requestCount(), 2u) << run.output;
    EXPECT_FALSE(holdsJpeg(dir.file("cache"))) << run.output;
    camera.stop();
}

} // namespace
