// The feature layer as a host meets it, through gridal-render: the loading report of an empty
// layer, a selection pick of the composite reported by the layer's next update, feature tiles
// from loopback servers drawn, and an icon given to features already drawn.
#include "FeatureBlobWriter.h"
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

// A blue view of the map at 0, 0 (level 5), its tiles from an empty folder of `dir`, and feature
// layer 2, "harbour".
std::string blueMapWithFeatureLayer(const testsupport::TempDir& dir)
{
    return "{\"configure\": {\"clear-r\": 0, \"clear-g\": 0, \"clear-b\": 1, \"clear-a\": 1, \"clear\": true}}\n"
           "{\"setProjection\": {\"projection\": \"EPSG:3857\"}}\n"
           "{\"createLayer\": {\"type\": \"OpenStreetMapService\", \"id\": 3}}\n"
           "{\"executeOnLayer\": {\"id\": 3, \"query\": {\"configure\": {\"servers\": [{\"urls\": [\"" +
           dir.path() +
           "/no-tiles/%l/%x/%y.png\"]}]}}}}\n"
           "{\"createLayer\": {\"type\": \"Map2D\", \"id\": 1}}\n"
           "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setPosition\": "
           "{\"longitude\": 0, \"latitude\": 0, \"lod\": 5}}}}\n"
           "{\"createLayer\": {\"type\": \"Features\", \"id\": 2, \"name\": \"harbour\"}}\n";
}

TEST(FeatureRenderTool, AnEmptyLayerReportsLoadedOnceAndAPickOverNothingIsAnElementClicked)
{
    testsupport::TempDir dir;
    // The demo layer asks the selection pass for a pick over empty sea; the feature layer,
    // updated every frame and before it, collects the composite's result.
    const std::string script = dir.write(
        "features.txt",
        "{\"createLayer\": {\"type\": \"Features\", \"id\": 2, \"name\": \"harbour\", \"priority\": 0}}\n"
        "{\"createLayer\": {\"type\": \"RenderToolDemo\", \"id\": 1, \"priority\": 1}}\n"
        "{\"setLayerUpdateRate\": {\"id\": 2, \"update-rate\": 0}}\n"
        "render 10\n"
        "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"showBuoy\": {\"id\": 77}}}}\n"
        "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"pick\": {\"x0\": 1, \"y0\": 1, \"x1\": 3, \"y1\": 3}}}}\n"
        "render 10\n");
    const testsupport::ChildRun run = testsupport::runRenderTool("--clock manual --size 64x64 --script '" + script + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<Json::Value> sent = testsupport::linesAfter(run.output, "callback ");
    Json::Value loaded;
    loaded["action"] = "loadingInformation";
    loaded["loadingComplete"]["name"].append("harbour");
    loaded["loadingComplete"]["id"].append(2);
    Json::Value clicked;
    clicked["action"] = "elementClicked";
    EXPECT_EQ(sent, (std::vector<Json::Value>{loaded, clicked})) << run.output;
}

// The feature tiles of a layer set up by one configure call, from a loopback server of either
// kind, drawn on a host that draws only when the engine asks. The first tile asked answers a
// line across the centre of the view, placed from its own tile's origin; any others answer an
// empty blob. With one tile only, nothing else asks for the frame that shows it.
TEST(FeatureRenderTool, TilesFromAServerOfTheConfigureCallAreDrawn)
{
    FeatureBlob::Blob blob;
    blob.layerNames = {"piers"};
    FeatureBlob::Record pier;
    pier.type = 1; // a line
    pier.flags = 0x03; // drawn, a line
    pier.layer = 0;    // "piers", which the style names
    pier.id = "pier";
    pier.points = {{{-2.0, -2.0, 0.0}}, {{2.0, 2.0, 0.0}}};
    blob.records.push_back(pier);
    const std::vector<uint8_t> bytes = FeatureBlob::write(blob);
    const std::vector<uint8_t> none = FeatureBlob::write(FeatureBlob::Blob());
    // The first tile asked, whichever it is, holds the line; the others hold nothing.
    std::vector<testsupport::LoopbackHttpServer::Reply> replies(2);
    replies[0].body.assign(bytes.begin(), bytes.end());
    replies[1].body.assign(none.begin(), none.end());

    struct Case {
        const char* kind;
        const char* address; // the server's path in the configured address
        const char* path;    // the path asked
        const char* method;
        std::string server;  // the "vector-server" members after the address
        int level;           // the level of the tiles
    } cases[] = {
        {"Orvex", "", "/get", "GET", R"("query-type": "Orvex")", 3},
        {"wfs", "/wfs", "/wfs", "POST",
         R"("query-type": "wfs", "query-template": "<Box>%BBMINX %BBMINY %BBMAXX %BBMAXY</Box>%TYPENAMEQUERIES", )"
         R"("typename-query-template": "<Query typeName=\"%TYPENAME\"/>")",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        testsupport::LoopbackHttpServer server;
        ASSERT_TRUE(server.start());
        server.setReplies(c.path, replies);
        testsupport::TempDir dir;
        const std::string shot = dir.file("tiles.png");
        // The map service places the camera and leaves the clear colour.
        const std::string script = dir.write(
            "tiles.txt",
            blueMapWithFeatureLayer(dir) +
            "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"configure\": {"
            "\"styles\": {\"key\": \"piers\", \"zoom-scale-line\": true, \"line-inner-size\": 6, "
            "\"line-inner-color\": [1, 0, 0, 1]}, "
            "\"vector-server\": {\"address\": \"" + server.url(c.address) +
                "\", \"name\": \"sea\", " + c.server +
                ", \"filters\": {\"lod\": " + std::to_string(c.level) +
                ", \"data-types\": [\"piers\"]}}}}}}\n"
            "idle 20000\n"
            "screenshot " + shot + "\n");
        const testsupport::ChildRun run =
            testsupport::runRenderTool("--clock manual --size 128x128 --script '" + script + "'");
        ASSERT_EQ(run.status, 0) << run.output;

        const std::vector<testsupport::LoopbackHttpServer::Received> seen = server.requests();
        ASSERT_FALSE(seen.empty()) << run.output;
        std::set<std::string> asks;
        for (const auto& request : seen) {
            EXPECT_EQ(request.method, c.method);
            EXPECT_EQ(request.path, c.path);
            if (request.method == "GET") {
                EXPECT_EQ(request.query.rfind("bbox=", 0), 0u) << request.query;
                EXPECT_NE(request.query.find("&compress=true&nv=4&wv=2&filters=piers"), std::string::npos)
                    << request.query;
                asks.insert(request.query);
            } else {
                EXPECT_EQ(request.header("Content-Type"), "text/xml");
                asks.insert(request.body);
            }
        }
        EXPECT_EQ(asks.size(), seen.size()) << "each tile asked once";
        if (c.level == 0) {
            EXPECT_EQ(asks, (std::set<std::string>{"<Box>-180.000000000 -85.051128780 180.000000000 85.051128780</Box>"
                                                   "<Query typeName=\"piers\"/>"}));
        } else {
            EXPECT_GT(asks.size(), 1u);
        }

        Json::Value loaded;
        loaded["action"] = "loadingInformation";
        loaded["loadingComplete"]["name"].append("sea");
        loaded["loadingComplete"]["id"].append(2);
        // The feature layer's reports; the map service reports its own.
        std::vector<Json::Value> reports;
        for (const Json::Value& sent : testsupport::linesAfter(run.output, "callback "))
            if (sent["loadingComplete"]["name"][0] == "sea" || sent["loadingInProgress"]["name"][0] == "sea")
                reports.push_back(sent);
        ASSERT_FALSE(reports.empty()) << run.output;
        EXPECT_EQ(reports.back(), loaded) << run.output;

        int width = 0;
        int height = 0;
        const std::vector<uint8_t> rows = testsupport::readPng(shot, width, height);
        ASSERT_EQ(width, 128);
        // At level 5 the view is 360 / 64 degrees wide: the line runs corner to corner.
        const double pixelsPerDegree = 128.0 / (360.0 / 64.0);
        const struct {
            const char* what;
            double lon, lat;
            std::vector<int> colour;
        } pixels[] = {
            {"the line at the centre", 0.0, 0.0, {255, 0, 0}},
            {"the line north-east", 1.0, 1.0, {255, 0, 0}},
            {"the line south-west", -1.5, -1.5, {255, 0, 0}},
            {"beside the line", 1.0, -1.0, {0, 0, 255}},
            {"beyond its end", 2.5, 2.5, {0, 0, 255}},
        };
        for (const auto& p : pixels) {
            const int x = static_cast<int>(std::lround(64 + p.lon * pixelsPerDegree));
            const int y = static_cast<int>(std::lround(64 - p.lat * pixelsPerDegree));
            const std::vector<int> got = testsupport::pixelOf(rows, width, x, y);
            for (size_t i = 0; i < 3; ++i)
                EXPECT_NEAR(got[i], p.colour[i], 3) << p.what;
        }
    }
}

// A host gives loaded point features a two-state icon (red frame, then green): its quad is built
// only after the features were placed again for the new style, and they still show its first
// frame alone, not the whole image.
TEST(FeatureRenderTool, AnIconGivenToDrawnFeaturesShowsItsFirstFrame)
{
    testsupport::TempDir dir;
    FeatureBlob::Blob blob;
    blob.layerNames = {"harbours"};
    FeatureBlob::Record harbour;
    harbour.type = 0; // points, given in pairs
    harbour.layer = 0;
    harbour.id = "harbour";
    harbour.points = {{{0.0, 0.0, 0.0}}, {{0.0, 0.0, 0.0}}};
    blob.records.push_back(harbour);
    const std::vector<uint8_t> bytes = FeatureBlob::write(blob);
    const std::string blobPath = dir.write("harbours.blob", std::string(bytes.begin(), bytes.end()));
    std::vector<uint8_t> rgb;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            rgb.insert(rgb.end(), {static_cast<uint8_t>(x < 8 ? 255 : 0), static_cast<uint8_t>(x < 8 ? 0 : 255), 0});
    const std::string icon = dir.write("pins.png", testsupport::encodeRgbPng(rgb, 16, 8));
    const std::string shot = dir.file("icon.png");
    const std::string script = dir.write(
        "icon.txt",
        blueMapWithFeatureLayer(dir) +
        "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"configure\": {"
        "\"styles\": {\"key\": \"harbours\", \"billboard\": true}, "
        "\"static-blobs\": [{\"address\": \"" + blobPath + "\"}]}}}}\n"
        "idle 20000\n"
        "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"setStyle\": {\"key\": \"harbours\", "
        "\"billboard\": true, \"icon\": \"" + icon + "\", \"icon-state-count\": 2}}}}\n"
        "idle 20000\n"
        "screenshot " + shot + "\n");
    const testsupport::ChildRun run = testsupport::runRenderTool("--clock manual --size 64x64 --script '" + script + "'");
    ASSERT_EQ(run.status, 0) << run.output;

    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rows = testsupport::readPng(shot, width, height);
    ASSERT_EQ(width, 64);
    int red = 0;
    int green = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::vector<int> p = testsupport::pixelOf(rows, width, x, y);
            red += p[0] > 200 && p[1] < 60 ? 1 : 0;
            green += p[1] > 200 && p[0] < 60 ? 1 : 0;
        }
    }
    EXPECT_GT(red, 16) << "the first frame is drawn\n" << run.output;
    EXPECT_EQ(green, 0) << "the second frame is not";
}

} // namespace
