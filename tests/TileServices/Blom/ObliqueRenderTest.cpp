// The oblique photograph and GigaPano services drawn by a 2D map layer in gridal-render from
// answers and tiles served on the loopback interface. The screenshots show the photograph
// upright in its footprint, and the panorama cut at its right edge.
#include "support/LoopbackHttpServer.h"
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::LoopbackHttpServer;

const uint8_t kRed[3] = {220, 30, 40};
const uint8_t kGreen[3] = {40, 180, 60};
const uint8_t kBlue[3] = {30, 60, 220};
const uint8_t kYellow[3] = {240, 220, 30};
const uint8_t kGrey[3] = {128, 128, 128};

using testsupport::nearColour;
using testsupport::quadrantPng;
using testsupport::readPng;
using testsupport::shows;
using testsupport::typedReply;

// The service with id 2 (configured by `serviceLines`), the 2D map over it with map type
// `mapType`, showing the box [x0, y0, x1, y1] of the plane in 512 x 512 pixels.
std::string mapScript(const std::string& serviceLines, int mapType, const double box[4], const std::string& shot)
{
    auto n = [](double v) { return std::to_string(v); };
    return "{\"setProjection\": {\"projection\": \"EPSG:3857\"}}\n" + serviceLines +
           testsupport::map2DLayerLines() +
           "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setMapType\": {\"type\": " + std::to_string(mapType) +
           "}}}}\n"
           "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setDisplayBoundingBox\": {\"aabb-min-x\": " + n(box[0]) +
           ", \"aabb-min-y\": " + n(box[1]) + ", \"aabb-max-x\": " + n(box[2]) + ", \"aabb-max-y\": " + n(box[3]) +
           "}}}}\n"
           "render\nadvance 16\nidle 20000\nadvance 16\nidle 20000\nadvance 16\nidle 20000\nscreenshot " +
           shot + "\n";
}

testsupport::ChildRun runTool(const std::string& script)
{
    return testsupport::runRenderTool("--clock manual --size 512x512 --script '" + script + "'");
}

} // namespace

TEST(ObliqueRender, NorthPhotographDrawsUprightInItsFootprint)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    // A 256-pixel north photograph over ground (0, 0)-(100, 100): one tile at the finest level.
    server.setReply("/ob/FindOblique",
                    typedReply("<answer><status>ok</status>"
                          "<metadata><getIdOblique>N77</getIdOblique><ImageCols>256</ImageCols><ImageRows>256</ImageRows>"
                          "<ulx>0</ulx><uly>100</uly><urx>100</urx><ury>100</ury><llx>0</llx><lly>0</lly>"
                          "<lrx>100</lrx><lry>0</lry></metadata>"
                          "<metadata><getIdOblique>S78</getIdOblique><ImageCols>256</ImageCols><ImageRows>256</ImageRows>"
                          "<ulx>100</ulx><uly>0</uly><urx>0</urx><ury>0</ury><llx>100</llx><lly>100</lly>"
                          "<lrx>0</lrx><lry>100</lry></metadata></answer>",
                          "text/xml"));
    server.setReply("/ob/GetObliqueTile", typedReply(quadrantPng(kRed, kGreen, kBlue, kYellow), "image/png"));

    testsupport::TempDir dir;
    const std::string shot = dir.file("oblique.png");
    const double box[4] = {0.0, 0.0, 100.0, 100.0};
    const std::string script = dir.write(
        "oblique.txt", mapScript("{\"createLayer\": {\"type\": \"BlomObliqueService\", \"id\": 2}}\n"
                                 "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"configure\": {\"user-token\": "
                                 "\"tok-s3cret\", \"servers\": [{\"urls\": [\"" +
                                     server.url("/ob/") + "\"]}]}}}}\n",
                                 1, box, shot));
    const testsupport::ChildRun run = runTool(script);
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("tok-s3cret")) << run.output;

    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rows = readPng(shot, width, height);
    ASSERT_EQ(512, width) << run.output;
    // The image's first row is the photograph's north edge.
    EXPECT_TRUE(shows(rows, width, 128, 128, kRed));
    EXPECT_TRUE(shows(rows, width, 384, 128, kGreen));
    EXPECT_TRUE(shows(rows, width, 128, 384, kBlue));
    EXPECT_TRUE(shows(rows, width, 384, 384, kYellow));

    size_t finds = 0;
    size_t tiles = 0;
    for (const LoopbackHttpServer::Received& request : server.requests()) {
        if (request.path == "/ob/FindOblique") {
            ++finds;
            EXPECT_EQ("x=50.000000&y=50.000000&crs=EPSG:3785&usertoken=tok-s3cret&orient=*&format=xml",
                      request.query);
        } else if (request.path == "/ob/GetObliqueTile") {
            tiles += request.query == "id=N77&Tile=1_0_0&usertoken=tok-s3cret" ? 1 : 0;
            // Coarser levels come as stand-ins while the finest loads.
            EXPECT_EQ(0u, request.query.find("id=N77&Tile=")) << request.query;
        }
    }
    // The eye stays inside the photograph: one answer serves every frame.
    EXPECT_EQ(1u, finds);
    EXPECT_LE(1u, tiles);
    server.stop();
}

TEST(ObliqueRender, GigaPanoIsCutAtItsRightEdge)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    // A 400 x 256 panorama in 256-pixel tiles: tile (1, 0) holds 144 image columns, then padding.
    server.setReply("/pano/0/tile_0_0.jpg", typedReply(quadrantPng(kRed, kGreen, kBlue, kYellow), "image/png"));
    server.setReply("/pano/0/tile_1_0.jpg", typedReply(quadrantPng(kGrey, kGrey, kGrey, kGrey, 144, kRed), "image/png"));

    testsupport::TempDir dir;
    const std::string shot = dir.file("pano.png");
    const double box[4] = {0.0, -128.0, 512.0, 384.0};
    const std::string script = dir.write(
        "pano.txt", mapScript("{\"createLayer\": {\"type\": \"GigaPanoService\", \"id\": 2}}\n"
                              "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"configure\": {\"url\": \"" +
                                  server.url("/pano/") +
                                  "\", \"image-config\": {\"width\": 400, \"height\": 256, \"texture-width\": 256, "
                                  "\"texture-height\": 256, \"density\": [1]}}}}}\n",
                              0, box, shot));
    const testsupport::ChildRun run = runTool(script);
    ASSERT_EQ(0, run.status) << run.output;

    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rows = readPng(shot, width, height);
    ASSERT_EQ(512, width) << run.output;
    // Tile (0, 0) upright at the image's top-left: screen rows 128 to 384.
    EXPECT_TRUE(shows(rows, width, 64, 192, kRed));
    EXPECT_TRUE(shows(rows, width, 192, 192, kGreen));
    EXPECT_TRUE(shows(rows, width, 64, 320, kBlue));
    EXPECT_TRUE(shows(rows, width, 192, 320, kYellow));
    // Tile (1, 0) up to the right edge at x = 400, and nothing of its padding beyond it.
    EXPECT_TRUE(shows(rows, width, 320, 256, kGrey));
    EXPECT_TRUE(shows(rows, width, 396, 256, kGrey));
    for (int x = 404; x < 512; x += 8)
        EXPECT_FALSE(nearColour(rows, width, x, 256, kRed)) << x;
    size_t tiles[2] = {0, 0};
    for (const LoopbackHttpServer::Received& request : server.requests()) {
        tiles[0] += request.path == "/pano/0/tile_0_0.jpg" ? 1 : 0;
        tiles[1] += request.path == "/pano/0/tile_1_0.jpg" ? 1 : 0;
    }
    EXPECT_EQ(1u, tiles[0]);
    EXPECT_EQ(1u, tiles[1]);
    server.stop();
}
