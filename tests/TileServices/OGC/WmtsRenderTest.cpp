// Both WMTS kinds drawn by a 2D map layer in gridal-render, from tiles served on the loopback
// interface: the capabilities-driven service in REST with the URL's login as credentials, and
// the JSON-configured one in KVP. The screenshots show the tiles in place, north up.
#include "OGC/WmtsDocuments.h"
#include "support/LoopbackHttpServer.h"
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using testsupport::LoopbackHttpServer;

const uint8_t kRed[3] = {220, 30, 40};
const uint8_t kGreen[3] = {40, 180, 60};
const uint8_t kBlue[3] = {30, 60, 220};
const uint8_t kYellow[3] = {240, 220, 30};
const uint8_t kGrey[3] = {128, 128, 128};

using testsupport::quadrantPng;
using testsupport::readPng;
using testsupport::shows;
using testsupport::solidPng;
using testsupport::typedReply;

// The script's map part: a Web Mercator plane, the service with id 2 and its capabilities
// loaded (the map's levels come from the service), the 2D map over it showing the whole world
// at level 1 in 512 x 512 pixels, frames until the tiles are in.
std::string mapScript(const std::string& serviceLines, const std::string& shot)
{
    return "{\"setProjection\": {\"projection\": \"EPSG:3857\"}}\n" + serviceLines + "advance 16\nidle 20000\n" +
           testsupport::map2DLayerLines() +
           // A frame of the map visits the sub-layers, so its levels are those of the current one.
           "render\n"
           "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setPosition\": "
           "{\"longitude\": 0, \"latitude\": 0, \"lod\": 1}}}}\n"
           "advance 16\nidle 20000\nadvance 16\nidle 20000\nscreenshot " +
           shot + "\n";
}

testsupport::ChildRun runTool(const std::string& script)
{
    return testsupport::runRenderTool("--clock manual --size 512x512 --script '" + script + "'");
}

} // namespace

TEST(WmtsRender, CapabilitiesDrivenServiceDrawsRestTilesWithCredentials)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    server.setReply("/wmts", typedReply(ogctest::wmtsCapabilities(
                                 ogctest::mercatorSet() + ogctest::wmtsLayer("sea"),
                                 ogctest::getTileOperation(server.url("/wmts?"), "<ows:Value>RESTful</ows:Value>"))));
    server.setReply("/wmts/1.0.0/sea/default/merc/0/0/0.png", typedReply(solidPng(kGrey)));
    const uint8_t* const colours[4] = {kRed, kGreen, kBlue, kYellow};
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column)
            server.setReply("/wmts/1.0.0/sea/default/merc/1/" + std::to_string(row) + "/" + std::to_string(column) + ".png",
                            typedReply(solidPng(colours[row * 2 + column])));

    testsupport::TempDir dir;
    const std::string shot = dir.file("wmts.png");
    const std::string script = dir.write(
        "wmts.txt", mapScript("{\"createLayer\": {\"type\": \"OGCWMTSServiceLayer\", \"id\": 2}}\n"
                              "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"configure\": {\"url\": \"" +
                                  server.url("/wmts") + "?login=skipper&password=s3cret\", \"layers\": \"sea\"}}}}\n",
                              shot));
    const testsupport::ChildRun run = runTool(script);
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find(R"("action":"wmts-getcapabilities","id":2,"success":true)"))
        << run.output;

    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rows = readPng(shot, width, height);
    ASSERT_EQ(512, width) << run.output;
    // Row 0 of the matrix is the north: red and green above, blue and yellow below.
    EXPECT_TRUE(shows(rows, width, 128, 128, kRed));
    EXPECT_TRUE(shows(rows, width, 384, 128, kGreen));
    EXPECT_TRUE(shows(rows, width, 128, 384, kBlue));
    EXPECT_TRUE(shows(rows, width, 384, 384, kYellow));

    size_t tiles = 0;
    for (const LoopbackHttpServer::Received& request : server.requests()) {
        EXPECT_EQ(std::string::npos, (request.path + "?" + request.query).find("s3cret")) << request.path;
        EXPECT_FALSE(request.header("Authorization").empty()) << request.path;
        if (request.path.rfind("/wmts/1.0.0/sea/default/merc/1/", 0) == 0)
            ++tiles;
    }
    EXPECT_EQ(4u, tiles) << server.requestCount() << " requests";
    server.stop();
}

TEST(WmtsRender, JsonConfiguredServiceDrawsKvpTiles)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    // Every tile is the same picture: asymmetric, so a flipped or swapped tile shows.
    server.setReply("/kvp", typedReply(quadrantPng(kRed, kGreen, kBlue, kYellow)));

    testsupport::TempDir dir;
    const std::string shot = dir.file("kvp.png");
    const std::string corner = "\"topLeftCorner\": [-20037508.3427892, 20037508.3427892]";
    const std::string script = dir.write(
        "kvp.txt",
        mapScript("{\"createLayer\": {\"type\": \"WMTSMapService\", \"id\": 2}}\n"
                  "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"configure\": {\"url\": \"" +
                      server.url("/kvp") +
                      "\", \"requestEncoding\": \"KVP\", \"layer\": \"sea\", \"style\": \"default\", "
                      "\"matrixSet\": \"merc\", \"format\": \"image/png\", \"matrixIds\": ["
                      "{\"identifier\": \"z0\", \"scaleDenominator\": 559082264.0287178, " +
                      corner + "}, {\"identifier\": \"z1\", \"scaleDenominator\": 279541132.0143589, " + corner +
                      "}]}}}}\n",
                  shot));
    const testsupport::ChildRun run = runTool(script);
    ASSERT_EQ(0, run.status) << run.output;

    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rows = readPng(shot, width, height);
    ASSERT_EQ(512, width) << run.output;
    for (int tileX = 0; tileX < 2; ++tileX) {
        for (int tileY = 0; tileY < 2; ++tileY) {
            const int x = tileX * 256;
            const int y = tileY * 256;
            EXPECT_TRUE(shows(rows, width, x + 64, y + 64, kRed));
            EXPECT_TRUE(shows(rows, width, x + 192, y + 64, kGreen));
            EXPECT_TRUE(shows(rows, width, x + 64, y + 192, kBlue));
            EXPECT_TRUE(shows(rows, width, x + 192, y + 192, kYellow));
        }
    }
    std::vector<std::string> queries;
    for (const LoopbackHttpServer::Received& request : server.requests())
        queries.push_back(request.query);
    for (const char* tile : {"TILEROW=0&TILECOL=0", "TILEROW=0&TILECOL=1", "TILEROW=1&TILECOL=0", "TILEROW=1&TILECOL=1"}) {
        const std::string expected = std::string("service=WMTS&request=GetTile&layer=sea&version=1.0.0&style=default"
                                                 "&TILEMATRIXSET=merc&TILEMATRIX=z1&") +
                                     tile + "&FORMAT=image/png";
        EXPECT_NE(queries.end(), std::find(queries.begin(), queries.end(), expected)) << expected;
    }
    server.stop();
}

TEST(WmtsRender, ARefusedDocumentIsReportedWithoutWaitingForInput)
{
    // Nothing but the engine's own redraw requests drives the tool here: the failure must
    // arrive while it waits, not with some later frame.
    std::string deep = "<!x[>";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    server.setReply("/wmts", typedReply(deep));
    testsupport::TempDir dir;
    const std::string script =
        dir.write("refused.txt", "{\"createLayer\": {\"type\": \"OGCWMTSServiceLayer\", \"id\": 2}}\n"
                                 "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"configure\": {\"url\": \"" +
                                     server.url("/wmts") + "\", \"layers\": \"sea\"}}}}\nidle 20000\n");
    const testsupport::ChildRun run = runTool(script);
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("elements are nested deeper than 64 levels")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find(R"("action":"wmts-getcapabilities","id":2,"success":false)"))
        << run.output;
    server.stop();
}
