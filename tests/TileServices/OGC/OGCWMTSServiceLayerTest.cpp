// The OGC WMTS tile service below the engine: "configure" with credentials taken out of the
// URL, taking over a capabilities document, the sub-layers with their order, ids and reload
// requests, the per-set level cache and tile arithmetic, and the GetTile URL with where its
// credentials may go.
#include "Compositing/LayerFrameContext.h"
#include "Map2D/TileServiceFixture.h"
#include "OGC/OGCWMTSServiceLayer.h"
#include "OGC/WmtsDocuments.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

using OGC::OGCWMTSServiceLayer;
using OGC::WMTSServerConfigParser;
using testsupport::compactJson;
using namespace ogctest;

namespace {

// Half the side of the EPSG:3857 square in metres, pi times the earth radius of 6378137 m. The
// world runs from minus this value to plus this value on both axes.
constexpr double kWorldHalf = 20037508.3427892;

// Carries the service from "configure" to an adopted document and asks it for single tiles. Unlike
// a WMS document, the layers end up in reverse: the last one in the document is sub-layer 0.
class WmtsOgcService : public testsupport::TileServiceFixture<OGCWMTSServiceLayer> {
protected:
    void fresh()
    {
        // Runs the fixture's own cleanup and setup in the middle of a test, so the next table row
        // does not start with the address or login of the previous one. References into the old
        // service must not be used afterwards.
        TearDown();
        SetUp();
    }

    // Configures the service and hands it the document as the resource system would.
    void take(const std::string& document,
              const std::string& configure = R"({"url": "http://tiles.example/wmts", "layers": "a,b"})")
    {
        // "configure" has to come first, because it creates the pending document that read()
        // fills. update() then adopts it, but only after it has been set active.
        Json::Value results;
        ASSERT_TRUE(run(R"({"configure": )" + configure + "}", &results)) << compactJson(results);
        ASSERT_TRUE(service->pendingServerConfig);
        ASSERT_EQ(Resource::LoadStateLoaded, service->pendingServerConfig->read(document.data(), document.size()));
        service->pendingServerConfig->setState(Resource::Handler::StateActive);
        Compositing::LayerFrameContext context;
        service->update(context);
        ASSERT_FALSE(service->pendingServerConfig);
        ASSERT_TRUE(service->serverConfig);
    }

    Resource::QueryOptions request(int32_t x, int32_t y, int32_t level)
    {
        Platform::TileKey key;
        key.set(x, y, level, 0);
        Resource::QueryOptions out;
        // A marker, so that a test can tell a URL that was emptied from one that was never
        // written. Where no tile can be requested, the tests expect an empty string.
        out.url = "untouched";
        service->getTileRequest(key, out);
        return out;
    }
};

} // namespace

TEST_F(WmtsOgcService, ConfigureAndCredentials)
{
    // The address is joined with "?" or "&" as needed and never gets two in a row. Login and
    // password are cut out wherever they stand, split at the first "=" and decoded, so s%40c=ret
    // becomes s@c=ret.
    const struct {
        const char* url;
        const char* prepared;
        const char* user;
        const char* password;
    } cases[] = {
        {"http://h/wmts", "http://h/wmts?service=WMTS&", "", ""},
        {"http://h/wmts?map=1", "http://h/wmts?map=1&service=WMTS&", "", ""},
        {"http://h/wmts?", "http://h/wmts?service=WMTS&", "", ""},
        {"http://h/wmts?map=1&", "http://h/wmts?map=1&service=WMTS&", "", ""},
        {"http://h/wmts?login=me&map=1&password=s%40c=ret", "http://h/wmts?map=1&service=WMTS&", "me", "s@c=ret"},
    };
    for (const auto& c : cases) {
        fresh();
        ASSERT_TRUE(run(std::string(R"({"configure": {"url": ")") + c.url + R"("}})")) << c.url;
        EXPECT_EQ((std::vector<std::string>{c.prepared}), service->urlTemplates[0]) << c.url;
        EXPECT_EQ(c.user, service->username);
        EXPECT_EQ(c.password, service->password);
        EXPECT_TRUE(service->pendingServerConfig);
    }
    Json::Value results;
    EXPECT_FALSE(run(R"({"configure": [1]})", &results));
    EXPECT_EQ(R"([[{"error":"trying to read from an array instead of an object."}]])", compactJson(results));
    // An empty string has the right type, so there is no message; only the return value shows the
    // failure.
    EXPECT_FALSE(run(R"({"configure": {"url": ""}})", &results));
    EXPECT_EQ("[]", compactJson(results));
}

TEST_F(WmtsOgcService, SubLayersStartHiddenUnlessListed)
{
    // The empty entry between the two commas names no layer and does no harm: a and c start
    // visible, b does not.
    take(wmtsCapabilities(mercatorSet() + wmtsLayer("a") + wmtsLayer("b") + wmtsLayer("c")),
         R"({"url": "http://tiles.example/wmts", "layers": "a,,c"})");
    ASSERT_EQ(3, service->getSubLayerCount());
    // The list is the document reversed: c, b, a.
    EXPECT_TRUE(service->selectSubLayer(0));
    EXPECT_EQ("c", service->currentLayer->identifier);
    EXPECT_FALSE(service->selectSubLayer(1));
    EXPECT_TRUE(service->selectSubLayer(2));
    ASSERT_TRUE(service->projection);
    // The level comes from the matrix set of the layer selected last, so this has to follow the
    // selection.
    EXPECT_EQ(1, service->getMaxLod());

    fresh();
    take(wmtsCapabilities(mercatorSet() + wmtsLayer("a")), R"({"url": "http://tiles.example/wmts"})");
    // Without a "layers" value every sub-layer starts hidden, unlike a service where the list is
    // given.
    EXPECT_FALSE(service->selectSubLayer(0));
    // The id -1 stands for no particular layer, so the name in "id" decides which one is updated.
    ASSERT_TRUE(run(R"({"updateLayers": {"wmts-layer-id": -1, "id": "a", "visible": true}})"));
    EXPECT_TRUE(service->selectSubLayer(0));
}

TEST_F(WmtsOgcService, UpdateLayers)
{
    const std::string styled = "<Layer><ows:Identifier>b</ows:Identifier><Style><ows:Identifier>day</ows:Identifier>"
                               "</Style><Format>image/png</Format><Format>image/jpeg</Format>"
                               "<TileMatrixSetLink><TileMatrixSet>merc</TileMatrixSet></TileMatrixSetLink></Layer>";
    // Reversed, the list is c, b, a with the indexes 0, 1, 2, and the ids used below follow from
    // that.
    take(wmtsCapabilities(mercatorSet() + wmtsLayer("a") + styled + wmtsLayer("c")));
    int32_t next = 7;
    // The block again covers 200 ids, 7 to 206, and the counter is left at the first free one.
    EXPECT_EQ(207, service->assignServiceId(next));
    EXPECT_EQ(207, next);
    EXPECT_EQ(7, service->serviceId);

    // By id: 7 + 1 is "b".
    Json::Value results;
    ASSERT_TRUE(run(R"({"updateLayers": {"wmts-layer-id": 8, "selected-style": "day"}})", &results));
    WMTSServerConfigParser::Layer& b = service->serverConfig->layers[1];
    EXPECT_EQ("day", b.selectedStyle);
    // A changed style sets the reload request. The test puts it back to zero before each further
    // step, to see whether that step sets it again.
    EXPECT_EQ(5, b.reloadRequest);
    b.reloadRequest = 0;
    ASSERT_TRUE(run(R"({"updateLayers": {"id": "b", "selected-format": "image/gif", "priority": 0}})"));
    // Layer b does not offer image/gif, so the selection ends on a format it does offer, and the
    // file extension follows the selected format rather than the requested one.
    EXPECT_EQ("image/jpeg", b.selectedFormat);
    EXPECT_EQ("jpg", b.extension);
    EXPECT_EQ(5, b.reloadRequest);
    b.reloadRequest = 0;
    ASSERT_TRUE(run(R"({"updateLayers": {"id": "b", "visible": false, "selected-style": "day"}})"));
    // Hiding a layer needs no new tiles, and the style is the one already selected, so nothing has
    // to be reloaded.
    EXPECT_EQ(0, b.reloadRequest);

    // Priorities: equal ones keep their order; a raised one goes behind its equals.
    ASSERT_TRUE(run(R"({"updateLayers": {"id": "c", "priority": 2}})"));
    ASSERT_TRUE(run(R"({"updateLayers": {"id": "a", "priority": 2}})"));
    // From {0,0} {1,0} {2,0}, raising c gives {1,0} {2,0} {0,2}. Raising a to the same value puts
    // it behind c: {1,0} {0,2} {2,2}.
    std::vector<std::pair<int32_t, int32_t>> expected = {{1, 0}, {0, 2}, {2, 2}};
    EXPECT_EQ(expected, service->layerOrder);
    EXPECT_FALSE(service->selectSubLayer(0)); // "b", hidden above
    // The id is available although the selection returned false: position 0 is now layer 1, so 7 +
    // 1 = 8.
    EXPECT_EQ(8, service->getServiceId());

    // A name that matches nothing is not an error, and the wrongly typed "visible" goes unnoticed
    // because no layer reads it. A missing name, in the next line, is an error.
    EXPECT_TRUE(run(R"({"updateLayers": {"id": "none", "visible": "yes"}})", &results));
    EXPECT_FALSE(run(R"({"updateLayers": {"visible": true}})", &results));
    EXPECT_EQ(R"([[{"error":"value \"id\" not defined or not of type isString. This value is mandatory for this function."}]])",
              compactJson(results));

    Json::Value described;
    ASSERT_TRUE(run(R"({"describeLayers": null})", &described));
    // The description keeps the order of the layer list and ignores priorities: c comes first with
    // id 7 + 0, although b is drawn in position 0 by now.
    const Json::Value& first = described[0u][0u];
    EXPECT_EQ("c", first["id"].asString());
    EXPECT_EQ(7, first["wmts-layer-id"].asInt());
    EXPECT_EQ(2, first["priority"].asInt());
    EXPECT_EQ(R"(["merc"])", compactJson(first["tile-sets"]));
    EXPECT_EQ(R"([{"id":"day","legend-url":"","title":""}])", compactJson(described[0u][1u]["styles"]));
}

TEST_F(WmtsOgcService, MercatorTilesAndUrls)
{
    // When both encodings are offered, the path form wins. With no encodings given the query form
    // is used, and with an empty list there is no URL at all, just as for an address that is not
    // http or https.
    const struct {
        const char* encodings;
        const char* href;
        const char* url;
    } cases[] = {
        {"<ows:Value>KVP</ows:Value><ows:Value>RESTful</ows:Value>", "http://tiles.example/wmts?",
         "http://tiles.example/wmts/1.0.0/a/default/merc/1/1/0.png"},
        {nullptr, "http://tiles.example/wmts",
         "http://tiles.example/wmts?SERVICE=wmts&REQUEST=GetTile&LAYER=a&VERSION=1.0.0&STYLE=default"
         "&TILEMATRIXSET=merc&TILEMATRIX=1&TILEROW=1&TILECOL=0&FORMAT=image/png"},
        {"", "http://tiles.example/wmts", ""},
        // Only http and https addresses are used.
        {nullptr, "file:///etc/passwd", ""},
    };
    for (const auto& c : cases) {
        fresh();
        take(wmtsCapabilities(mercatorSet() + wmtsLayer("a"), getTileOperation(c.href, c.encodings)));
        ASSERT_TRUE(service->selectSubLayer(0));
        // Column 0, row 1, level 1. Both URL forms name the matrix first, then the row and then
        // the column, so the path ends in 1/1/0 and not in 1/0/1.
        EXPECT_EQ(c.url, request(0, 1, 1).url) << c.href;
    }

    // Level 1: two tiles a side, rows running down from the north-west corner.
    Platform::TileKey key;
    // A point just left of and below the centre. It falls in row 1, because rows count from the
    // top here; counted from the bottom, as in the WMS service, it would be row 0.
    service->tileKeyForPosition({-1000.0, -1000.0}, 1, key);
    EXPECT_EQ(0, key.x);
    EXPECT_EQ(1, key.y);
    Foundation::Vector2d min, max;
    key.set(1, 0, 1, 0);
    service->tileBounds(key, min, max);
    // The table's metre is 1.00000254 m, so the grid is a little smaller than the world.
    EXPECT_NEAR(0.0, min.x, 60.0);
    // The top edge is the corner given by the document and is met almost exactly, while the left
    // edge is reached by adding a tile width and so carries the scale difference.
    EXPECT_NEAR(kWorldHalf, max.y, 1e-6);
    int32_t x = 0, y = 0;
    service->getMaxTileIndex(1, x, y);
    EXPECT_EQ(1, x);
    EXPECT_EQ(1, y);
    service->getMinTileIndex(1, x, y);
    EXPECT_EQ(0, x);
    EXPECT_EQ(0, y);

    // A view of the whole world at level 1 lists its four tiles.
    const double world[4] = {-kWorldHalf, -kWorldHalf, kWorldHalf, kWorldHalf};
    Map2D::TileList tiles;
    service->tilesForView(1, world, tiles, 0, 1.0f, 0.5f);
    std::vector<std::pair<int32_t, int32_t>> listed;
    for (const Map2D::TileEntry& entry : tiles)
        listed.emplace_back(entry.key.x, entry.key.y);
    // Sorted before comparing, so the test fixes which tiles are listed but not in which order.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}), listed);
}

TEST_F(WmtsOgcService, TileIndexRangeFromMatrixSizeAndLimits)
{
    // Two matrices in one set: m becomes level 0 with the larger scale denominator, n becomes
    // level 1 and states a width but no height.
    const std::string set = tileMatrixSet("s", "EPSG:3857", tileMatrix("m", "1000", "0 0") +
                                                                tileMatrix("n", "500", "0 0", "<MatrixWidth>4</MatrixWidth>"));
    const std::string limited = "<Layer><ows:Identifier>b</ows:Identifier><TileMatrixSetLink>"
                                "<TileMatrixSet>s</TileMatrixSet><TileMatrixSetLimits><TileMatrixLimits>"
                                "<TileMatrix>m</TileMatrix><MinTileRow>1</MinTileRow><MaxTileRow>1</MaxTileRow>"
                                "<MinTileCol>2</MinTileCol><MaxTileCol>3</MaxTileCol></TileMatrixLimits>"
                                "</TileMatrixSetLimits></TileMatrixSetLink></Layer>";
    take(wmtsCapabilities(set + wmtsLayer("a", "s") + limited));
    // The list is reversed, so a, the first layer in the document, is at position 1 and the one
    // with limits is at 0.
    ASSERT_TRUE(service->selectSubLayer(1));
    ASSERT_EQ("a", service->currentLayer->identifier);
    int32_t x = 0, y = 0;
    service->getMaxTileIndex(0, x, y);
    EXPECT_EQ(3, x);
    EXPECT_EQ(1, y);
    // Only a width: no bound from the matrix.
    service->getMaxTileIndex(1, x, y);
    // The largest 32-bit value stands for "no upper limit". A lone width limits neither direction,
    // not even the columns.
    EXPECT_EQ(2147483647, x);
    EXPECT_EQ(2147483647, y);

    ASSERT_TRUE(service->selectSubLayer(0));
    // The limits of b allow columns 2 to 3 and only row 1, so the smallest index is not 0 as it is
    // for an unlimited layer.
    service->getMaxTileIndex(0, x, y);
    EXPECT_EQ(3, x);
    EXPECT_EQ(1, y);
    service->getMinTileIndex(0, x, y);
    EXPECT_EQ(2, x);
    EXPECT_EQ(1, y);
}

TEST_F(WmtsOgcService, LevelsWithoutAUsableMatrixHaveNoTiles)
{
    const char* const sets[] = {
        // No scale denominators: no ladder.
        "<TileMatrix><ows:Identifier>0</ows:Identifier><TopLeftCorner>0 0</TopLeftCorner></TileMatrix>",
        // No corner and no box.
        "<TileMatrix><ows:Identifier>0</ows:Identifier><ScaleDenominator>1000</ScaleDenominator></TileMatrix>",
        "<TileMatrix><ows:Identifier>0</ows:Identifier><ScaleDenominator>1000</ScaleDenominator>"
        "<TopLeftCorner>0 0</TopLeftCorner><TileWidth>0</TileWidth></TileMatrix>",
    };
    // Each set lacks one thing a grid needs: a scale, an origin, or a tile width above zero.
    for (const char* matrices : sets) {
        fresh();
        take(wmtsCapabilities(tileMatrixSet("s", "EPSG:3857", matrices) + wmtsLayer("a", "s")));
        // The layer can still be selected. The gap shows only when tiles are asked for: the view
        // lists none and the URL comes back empty.
        ASSERT_TRUE(service->selectSubLayer(0)) << matrices;
        const double area[4] = {-10, -10, 10, 10};
        Map2D::TileList tiles;
        service->tilesForView(service->getMaxLod(), area, tiles, 1, 1.0f, 0.5f);
        EXPECT_EQ(0u, tiles.size()) << matrices;
        EXPECT_EQ("", request(0, 0, 0).url) << matrices;
    }
}

TEST_F(WmtsOgcService, GeographicTexturesFollowClampedCorners)
{
    // One tile 400 degrees wide and 200 high from (-200, 100).
    const std::string set = tileMatrixSet("g", "EPSG:4326", tileMatrix("0", "0", "100 -200"));
    take(wmtsCapabilities(set + wmtsLayer("a", "g")));
    ASSERT_TRUE(service->selectSubLayer(0));
    ASSERT_TRUE(service->projection && service->projection->geographic);
    // The corners are ordered lower left, lower right, upper left, upper right. textureCorners()
    // also moves them into the valid range of 180 and 85.05112878 degrees, so it changes its
    // input.
    Foundation::Vector2d corners[4] = {{-200, -100}, {200, -100}, {-200, 100}, {200, 100}};
    Foundation::Vector2d texture[4];
    service->textureCorners(corners, texture);
    const double du = 20.0 / 400.0;
    // The left edge moves from -200 to -180, 20 of 400 degrees, so u starts at 0.05. The lower
    // edge moves up by 14.95 of 200 degrees, which puts v at about 0.925.
    EXPECT_DOUBLE_EQ(du, texture[0].x);
    EXPECT_DOUBLE_EQ(1.0 - (100 - 85.05112878) / 200.0, texture[0].y);
    // Later corners measure to the clamped earlier ones: 380 degrees wide, 185.05 high.
    EXPECT_DOUBLE_EQ(1.0 - 20.0 / 380.0, texture[1].x);
    // The upper edge is cut by 14.95 degrees, measured against the 185.05 that remain above the
    // lower edge already moved, giving about 0.081. Handling the corners in another order would
    // change these numbers.
    EXPECT_DOUBLE_EQ((100 - 85.05112878) / (100 + 85.05112878), texture[2].y);
}

TEST_F(WmtsOgcService, CredentialsGoOnlyToTheConfiguredServer)
{
    // Only scheme, host and port decide. Capital letters, an explicit port 80 and another path are
    // still the configured server; the same host under https is not.
    const struct {
        const char* href;
        bool credentials;
    } cases[] = {
        {"http://tiles.example/wmts?", true},
        {"HTTP://TILES.example:80/other?", true},
        {"http://elsewhere.example/wmts?", false},
        {"https://tiles.example/wmts?", false},
    };
    for (const auto& c : cases) {
        fresh();
        take(wmtsCapabilities(mercatorSet() + wmtsLayer("a"), getTileOperation(c.href)),
             R"({"url": "http://tiles.example/wmts?login=me&password=pw", "layers": "a"})");
        ASSERT_TRUE(service->selectSubLayer(0));
        const Resource::QueryOptions tile = request(0, 0, 0);
        EXPECT_EQ(c.credentials ? "me" : "", tile.user) << c.href;
        EXPECT_EQ(c.credentials ? "pw" : "", tile.password) << c.href;
        // The password must not return to the URL either, whichever server the tile comes from.
        EXPECT_EQ(std::string::npos, tile.url.find("pw")) << tile.url;
    }
}

TEST_F(WmtsOgcService, LayersPastTheBlockOfIdsAreNotServed)
{
    std::string layers;
    for (int i = 0; i < 201; ++i)
        layers += wmtsLayer("l" + std::to_string(i));
    testsupport::StdoutCapture out;
    take(wmtsCapabilities(mercatorSet() + layers));
    // Layers that are not served are not even kept (200,000 of them once took gigabytes).
    EXPECT_EQ(201u, service->serverConfig->listedLayers);
    ASSERT_EQ(200u, service->serverConfig->layers.size());
    // The list is reversed before the surplus is cut, so it is l0, the first layer in the
    // document, that is dropped, and l200 down to l1 remain.
    EXPECT_EQ("l200", service->serverConfig->layers.front().identifier);
    EXPECT_EQ("l1", service->serverConfig->layers.back().identifier);
    EXPECT_EQ(200, service->getSubLayerCount());
    EXPECT_TRUE(out.contains("list 201 layers; only the first 200 are served."));
    // The 201st layer's id would be the next service's first one.
    ASSERT_TRUE(run(R"({"updateLayers": {"wmts-layer-id": 200, "visible": true}})"));
    // The command answers true, yet it must not change any layer. Only a and b were listed as
    // visible and neither is in this document, so all must still be hidden.
    for (const auto& layer : service->serverConfig->layers)
        EXPECT_FALSE(layer.visible) << layer.identifier;
}
