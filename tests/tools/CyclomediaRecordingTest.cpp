// Street-level recordings as a host meets them: gridal-render runs a script (written with the
// port of a loopback server holding the WFS service, the disc image and the tiles) that shows a
// recording looking straight down at the square of a neighbour, taps it and walks there.
#include "support/LoopbackHttpServer.h"
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const int kSize = 128;

std::string recording(const std::string& id, const char* position)
{
    return "<atlas:Recording><atlas:imageId>" + id +
           "</atlas:imageId><atlas:isAuthorized>true</atlas:isAuthorized><atlas:location><gml:Point><gml:pos>" +
           position + "</gml:pos></gml:Point></atlas:location></atlas:Recording>";
}

std::string collection(const std::string& members)
{
    return "<wfs:FeatureCollection numberOfFeatures=\"1\"><gml:featureMembers>" + members +
           "</gml:featureMembers></wfs:FeatureCollection>";
}

TEST(CyclomediaRecording, ShowsARecordingWithItsNeighbourAndWalksThereOnATap)
{
    const uint8_t red[3] = {255, 0, 0}, blue[3] = {0, 0, 255}, green[3] = {0, 255, 0};
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    server.setReply("/tiles/here", testsupport::typedReply(testsupport::solidPng(red)));
    server.setReply("/tiles/east", testsupport::typedReply(testsupport::solidPng(blue)));
    server.setReply("/disc.png", testsupport::typedReply(testsupport::solidPng(green)));
    // "east" lies about 0.3 m east of "here": its square (1 m across) covers the point under the eye.
    server.setReply("/info/here", testsupport::typedReply(collection(recording("here", "4.89 52.37 1.5")), "text/xml"));
    server.setReply("/info/east",
                    testsupport::typedReply(collection(recording("east", "4.890004 52.37 1.5")), "text/xml"));
    server.setReply("/recordings",
                    testsupport::typedReply(collection(recording("east", "4.890004 52.37 1.5")), "text/xml"));

    testsupport::TempDir dir;
    const std::string root = server.url("");
    const std::string script =
        "{\"configure\": {\"clear-r\": 0.0, \"clear-g\": 0.0, \"clear-b\": 0.0, \"clear-a\": 1.0, \"clear\": true}}\n"
        "{\"createLayer\": {\"type\": \"PanoInput\", \"id\": 2}}\n"
        "{\"createLayer\": {\"type\": \"Cyclomedia\", \"id\": 1}}\n"
        "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"configure\": {\"wfs-get-image-info\": \"" + root +
        "/info/%FID\", \"wfs-get-recordings\": \"" + root + "/recordings?bbox=%BBOX\", \"navigationdist\": 20, "
        "\"username\": \"walker\", \"password\": \"s3cret\", \"cyclorama-link-texture\": \"" + root +
        "/disc.png\", \"imageroots\": [\"" + root + "/tiles/\"], \"lod-depth\": 1, \"blending-time\": 100}}}}\n"
        "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setImage\": {\"url\": \"here\", \"pitch\": 0}}}}\n"
        "idle 5000\n"
        "screenshot " + dir.file("here.png") + "\n"
        "input 1 64 64 0 0 0\n"
        "idle 5000\n"
        "advance 200\n"
        "render\n"
        "idle 5000\n"
        "screenshot " + dir.file("east.png") + "\n";
    const std::string path = dir.write("walk.txt", script);
    const testsupport::ChildRun run =
        testsupport::runRenderTool("--clock manual --size " + std::to_string(kSize) + "x" + std::to_string(kSize) +
                                   " --script '" + path + "'");
    server.stop();
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_EQ(run.output.find("s3cret"), std::string::npos);

    // Straight down: the neighbour's square under the eye, the recording's tiles around it.
    int width = 0, height = 0;
    const std::vector<uint8_t> here = testsupport::readPng(dir.file("here.png"), width, height);
    ASSERT_EQ(width, kSize);
    EXPECT_TRUE(testsupport::shows(here, kSize, kSize / 2, kSize / 2, green));
    EXPECT_TRUE(testsupport::shows(here, kSize, 2, 2, red));
    // After the tap the neighbour is shown (its own square still under the eye).
    const std::vector<uint8_t> east = testsupport::readPng(dir.file("east.png"), width, height);
    ASSERT_EQ(width, kSize);
    EXPECT_TRUE(testsupport::shows(east, kSize, kSize / 2, kSize / 2, green));
    EXPECT_TRUE(testsupport::shows(east, kSize, 2, 2, blue));

    const std::vector<Json::Value> loaded = testsupport::linesWithAction(run.output, "callback ", "panoLoaded");
    ASSERT_EQ(loaded.size(), 2u) << run.output;
    EXPECT_EQ(loaded[0]["options"]["url"].asString(), "here");
    EXPECT_EQ(loaded[1]["options"]["url"].asString(), "east");
    const std::vector<Json::Value> started =
        testsupport::linesWithAction(run.output, "callback ", "panoTransitionStart");
    ASSERT_EQ(started.size(), 1u) << run.output;
    EXPECT_EQ(started[0]["options"]["zoom"].asDouble(), 70.0);
}

} // namespace
