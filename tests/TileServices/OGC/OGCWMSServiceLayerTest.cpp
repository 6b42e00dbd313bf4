// The WMS tile service below the engine: "configure", taking over a capabilities document, the
// sub-layers with their order and block of ids, the per-CRS grid and GetMap URL, the commands,
// and where GetMap requests and credentials may go.
#include "Compositing/LayerFrameContext.h"
#include "Map2D/TileServiceFixture.h"
#include "OGC/OGCWMSServiceLayer.h"
#include "OGC/WmsDocuments.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

using OGC::OGCWMSServiceLayer;
using OGC::WMSServerConfigParser;
using ogctest::capabilities;
using ogctest::getMapRequest;
using testsupport::compactJson;

namespace {

const std::string kWorld4326 = "<Layer><Name>world</Name><Title>World</Title><CRS>EPSG:4326</CRS>"
                               "<SRS>EPSG:4326</SRS></Layer>";

// Drives a real service without a network. Commands go in through run(), take() carries the
// service from "configure" to an adopted document, and the other two helpers read back a GetMap
// URL and the drawing order. Tests look directly at service->serverConfig, which take() has filled
// by the time it returns.
class WmsService : public testsupport::TileServiceFixture<OGCWMSServiceLayer> {
protected:
    // Configures the service and hands it the document as the resource system would.
    void take(const std::string& document, const std::string& configure = R"({"url": "http://maps.example/wms"})")
    {
        // The steps depend on each other: "configure" creates pendingServerConfig, read() parses
        // the document into it, and update() moves it to serverConfig once it is active. A failing
        // ASSERT leaves only this helper, not the calling test, so the first failure reported is
        // the one to look at.
        Json::Value results;
        ASSERT_TRUE(run(R"({"configure": )" + configure + "}", &results)) << compactJson(results);
        ASSERT_TRUE(service->pendingServerConfig);
        ASSERT_EQ(Resource::LoadStateLoaded,
                  service->pendingServerConfig->read(document.data(), document.size()));
        // read() only returns the load state. The handler has to be set active by hand, because
        // update() leaves a pending document where it is until then.
        service->pendingServerConfig->setState(Resource::Handler::StateActive);
        Compositing::LayerFrameContext context;
        service->update(context);
        ASSERT_FALSE(service->pendingServerConfig);
        ASSERT_TRUE(service->serverConfig);
    }

    std::string url(int subLayer, int32_t x, int32_t y, int32_t level)
    {
        // The answer is ignored on purpose: selecting a sub-layer that is not drawn returns false
        // but still makes it the current one, so a URL can be built for it.
        service->selectSubLayer(subLayer);
        Platform::TileKey key;
        key.set(x, y, level, 0);
        Resource::QueryOptions request;
        service->getTileRequest(key, request);
        return request.url;
    }

    std::vector<int32_t> order()
    {
        // Flattens the pairs into index, priority, index, priority, with the index counted in
        // document order. Four layers where the first was raised to priority 1 read 1,0, 2,0, 3,0,
        // 0,1.
        std::vector<int32_t> out;
        for (const auto& entry : service->layerOrder) {
            out.push_back(entry.first);
            out.push_back(entry.second);
        }
        return out;
    }
};

} // namespace

TEST_F(WmsService, NothingIsServedBeforeTheCapabilitiesArrive)
{
    // With no document the getters answer zero and the selection is refused, so callers can ask at
    // any time without checking for the document first.
    EXPECT_EQ(0, service->getSubLayerCount());
    EXPECT_FALSE(service->selectSubLayer(0));
    EXPECT_EQ(0, service->getMaxLod());
    EXPECT_EQ(0.0, service->resolution(3));

    Json::Value results;
    // Both describe commands fail without adding anything to the results, so the caller learns of
    // the missing document only from the return value.
    EXPECT_FALSE(run(R"({"describeLayers": null})", &results));
    EXPECT_FALSE(run(R"({"describeRequest": null})", &results));
    EXPECT_EQ(0u, results.size());
    testsupport::StdoutCapture out;
    // Here too the results stay empty, but the reason is printed to standard output, which is why
    // the capture is set up just before the call.
    EXPECT_FALSE(run(R"({"updateLayers": {"id": "a", "visible": true}})", &results));
    EXPECT_EQ(0u, results.size());
    EXPECT_TRUE(out.hasLine("(GridalSDK) Warning: updateLayers called before server config is downloaded. Check for "
                            "missing wms-getcapabilities callback."));

    // A configured service still serves nothing until the document is active.
    ASSERT_TRUE(run(R"({"configure": {"url": "http://maps.example/wms"}})"));
    EXPECT_EQ(0, service->getSubLayerCount());
    Compositing::LayerFrameContext context;
    // The pending document has been given no data and is not active, so update() must keep it for
    // a later frame instead of dropping or adopting it.
    service->update(context);
    EXPECT_TRUE(service->pendingServerConfig);
    // "configure" itself prepares the address: the query is opened with "?", the service parameter
    // is added, and the trailing "&" lets further parameters be appended directly.
    EXPECT_EQ((std::vector<std::string>{"http://maps.example/wms?service=WMS&"}), service->urlTemplates[0]);
}

TEST_F(WmsService, ConfigureErrors)
{
    // Each row pairs the "configure" parameters with the exact answer. An empty url is a string
    // and so passes the type check; the command still fails, but without a message, and the
    // results stay an empty array.
    const struct {
        const char* params;
        const char* results;
    } cases[] = {
        {"[1]", R"([[{"error":"trying to read from an array instead of an object."}]])"},
        {"{}", R"([[{"error":"value \"url\" not defined or not of type isString. This value is mandatory for this function."}]])"},
        {R"({"url": 3})", R"([[{"error":"value \"url\" not defined or not of type isString. This value is mandatory for this function."}]])"},
        {R"({"url": ""})", "[]"},
    };
    for (const auto& c : cases) {
        Json::Value results;
        EXPECT_FALSE(run(std::string(R"({"configure": )") + c.params + "}", &results)) << c.params;
        EXPECT_EQ(c.results, compactJson(results)) << c.params;
        // A refused "configure" must not leave a document waiting, or a later update() would have
        // something to adopt.
        EXPECT_FALSE(service->pendingServerConfig);
    }
    // The same error also goes to standard output, prefixed with the signature of the reporting
    // function. Renaming configure() or changing its parameters therefore changes the expected
    // text.
    testsupport::StdoutCapture out;
    run(R"({"configure": {}})");
    EXPECT_TRUE(out.hasLine("(GridalSDK bool OGC::OGCWMSServiceLayer::configure(const ::Json::Value &, ::Json::Value "
                            "&, ::Json::Value &)) Error: value \"url\" not defined or not of type isString. This value "
                            "is mandatory for this function."));

    Json::Value results;
    // Optional values of the wrong type only cause warnings: the command succeeds, and both
    // warnings are collected in the one answer, in the order wms-version, layers.
    EXPECT_TRUE(run(R"({"configure": {"url": "http://h/w", "wms-version": 1, "layers": ["a"]}})", &results));
    EXPECT_EQ(R"([[{"warning":"value \"wms-version\" is defined but not of type isString."},)"
              R"({"warning":"value \"layers\" is defined but not of type isString."}]])",
              compactJson(results));
}

TEST_F(WmsService, WorldTileInGeographicDegrees)
{
    // For EPSG:4326 the axis order depends on the version: 1.3.0 puts latitude first, 1.1.1
    // longitude first. The same world tile therefore gives two differently ordered boxes, while
    // everything else checked in the loop is equal.
    const struct {
        const char* version;
        const char* bbox;
    } cases[] = {
        {"1.3.0", "BBOX=-85.0511287800,-180.0000000000,85.0511287800,180.0000000000"},
        {"1.1.1", "BBOX=-180.0000000000,-85.0511287800,180.0000000000,85.0511287800"},
    };
    for (const auto& c : cases) {
        // The second pass configures the same service again, so this also covers replacing a
        // document that is already in use.
        take(capabilities(c.version, kWorld4326));
        ASSERT_EQ(1, service->getSubLayerCount());
        EXPECT_FALSE(service->selectSubLayer(0)); // not listed in "layers": not drawn
        ASSERT_TRUE(service->projection);
        EXPECT_TRUE(service->projection->geographic);
        EXPECT_EQ(19, service->getMaxLod());
        // Level 0 spreads 360 degrees over 256 pixels, 1.40625 degrees each. Every level halves
        // that, so level 3 has an eighth, and levels past the maximum of 19 keep the value of
        // level 19.
        EXPECT_EQ(360.0 / 256.0, service->resolution(0));
        EXPECT_EQ(360.0 / 256.0 / 8.0, service->resolution(3));
        EXPECT_EQ(service->resolution(19), service->resolution(30));

        Platform::TileKey key;
        key.set(0, 0, 0, 0);
        Foundation::Vector2d min, max;
        // Tiles are square in degrees, but the result is cut at the latitude limit of the box. The
        // level 0 tile therefore ends at 85.05112878 and not 360 degrees above its lower edge.
        service->tileBounds(key, min, max);
        EXPECT_EQ(-180.0, min.x);
        EXPECT_EQ(-85.05112878, min.y);
        EXPECT_EQ(180.0, max.x);
        EXPECT_EQ(85.05112878, max.y);

        // Starting from -1 shows that both outputs are really written, since zero is a valid
        // answer.
        int32_t x = -1, y = -1;
        service->getMaxTileIndex(0, x, y);
        EXPECT_EQ(0, x);
        EXPECT_EQ(0, y);
        // A level 1 tile is 180 degrees wide and high. The box of 360 by about 170.1 degrees needs
        // two columns but only one row, so the highest index is 1 in x and 0 in y.
        service->getMaxTileIndex(1, x, y);
        EXPECT_EQ(1, x);
        EXPECT_EQ(0, y);
        service->getMinTileIndex(1, x, y);
        EXPECT_EQ(0, x);
        EXPECT_EQ(0, y);

        // The whole string is compared, so the order of the parameters counts. The reference
        // system is sent as CRS and as SRS in both versions, and STYLES is present but empty
        // because the layer lists no style.
        const std::string expected = std::string("http://maps.example/wms?service=WMS&REQUEST=GetMap&VERSION=") +
                                     c.version +
                                     "&LAYERS=world&STYLES=&WIDTH=256&HEIGHT=256&CRS=EPSG:4326&SRS=EPSG:4326"
                                     "&TRANSPARENT=FALSE&FORMAT=image/png&" +
                                     c.bbox;
        EXPECT_EQ(expected, url(0, 0, 0, 0));

        // Positions: clamped into the box, counted from its lower-left corner.
        const struct {
            double x, y;
            int32_t level, column, row;
        } positions[] = {
            {0.5, 0.5, 1, 1, 0}, {-179, -80, 1, 0, 0}, {100, 50, 2, 3, 1}, {-500, -500, 2, 0, 0},
        };
        // At level 2 a tile measures 90 degrees. For (100, 50) the column is (100 + 180) / 90 =
        // 3.1, so 3, and the row is (50 + 85.05) / 90 = 1.5, so 1. The point (-500, -500) is first
        // moved to the lower-left corner and lands in tile 0, 0.
        for (const auto& p : positions) {
            service->tileKeyForPosition({p.x, p.y}, p.level, key);
            EXPECT_EQ(p.column, key.x) << p.x << "," << p.y;
            EXPECT_EQ(p.row, key.y) << p.x << "," << p.y;
            EXPECT_EQ(p.level, key.level);
        }

        Foundation::Vector2d corners[4];
        Foundation::Vector2d texture[4];
        // Corner 0 gets v = 1 and corner 3 gets v = 0: texture coordinates count down from the top
        // of the image, while tile rows count up from the bottom.
        service->textureCorners(corners, texture);
        EXPECT_EQ(0.0, texture[0].x);
        EXPECT_EQ(1.0, texture[0].y);
        EXPECT_EQ(1.0, texture[3].x);
        EXPECT_EQ(0.0, texture[3].y);
    }
}

TEST_F(WmsService, ServiceIdBlockAndLayerOrder)
{
    std::string layers;
    // Four layers that differ only in name. The "layers" value below lists just l3, so it is the
    // only one visible at the start.
    for (int i = 0; i < 4; ++i)
        layers += "<Layer><Name>l" + std::to_string(i) + "</Name><CRS>EPSG:3857</CRS></Layer>";
    take(capabilities("1.3.0", layers), R"({"url": "http://maps.example/wms", "layers": "l3"})");

    int32_t next = 7;
    // The service takes a block of 200 ids starting at the value passed in, here 7 to 206, and
    // moves the counter to 207 for the next service. The counter is both changed and returned.
    EXPECT_EQ(207, service->assignServiceId(next));
    EXPECT_EQ(207, next);
    EXPECT_EQ(7, service->serviceId);

    // The selection has to come first, because getServiceId() and the tile keys made below belong
    // to the current sub-layer. Its id is the start of the block plus the index in the document, 7
    // + 3 = 10.
    ASSERT_TRUE(service->selectSubLayer(3));
    EXPECT_EQ(10, service->getServiceId());
    Platform::TileKey key;
    service->tileKeyForPosition({1000.0, 1000.0}, 2, key);
    EXPECT_EQ(10, key.serviceId) << "a sub-layer's tiles carry its own id";
    // Level 2 has four tiles a side, each about 10,018,754 m wide. A point 1000 m right of and
    // above the centre is at (20,037,508 + 1000) / 10,018,754, just over 2, in both directions.
    EXPECT_EQ(2, key.x);
    EXPECT_EQ(2, key.y);

    Json::Value results;
    ASSERT_TRUE(run(R"({"describeLayers": null})", &results));
    EXPECT_EQ(10u, results[0][3]["wms-layer-id"].asUInt());
    EXPECT_TRUE(results[0][3]["visible"].asBool());

    // By id: sub-layer 3 of the block.
    ASSERT_TRUE(run(R"({"updateLayers": {"wms-layer-id": 10, "transparent": true}})"));
    EXPECT_TRUE(service->serverConfig->allLayers[3]->transparent);
    // Changing the transparency also requests a reload, since it changes the TRANSPARENT value in
    // the tile URLs.
    EXPECT_EQ(1, service->serverConfig->allLayers[3]->reloadRequest);

    EXPECT_EQ((std::vector<int32_t>{0, 0, 1, 0, 2, 0, 3, 0}), order());
    // Entries are sorted by priority, and a layer raised to a priority goes behind those already
    // there: l0 moves from the front to the end.
    ASSERT_TRUE(run(R"({"updateLayers": {"id": "l0", "priority": 1}})"));
    EXPECT_EQ((std::vector<int32_t>{1, 0, 2, 0, 3, 0, 0, 1}), order());
    // An array is worked through entry by entry. l2 joins priority 1 behind l0, and the number 5,
    // which is no layer description, is passed over without making the command fail.
    ASSERT_TRUE(run(R"({"updateLayers": [{"id": "l2", "priority": 1}, 5]})"));
    EXPECT_EQ((std::vector<int32_t>{1, 0, 3, 0, 0, 1, 2, 1}), order());
    // Sub-layer positions follow the order.
    service->selectSubLayer(3);
    // Position 3 now holds layer 2 of the document, so its id is 7 + 2 = 9. Ids stay with the
    // layers when the order changes; only the positions move.
    EXPECT_EQ(7 + 2, service->getServiceId());
}

TEST_F(WmsService, UpdateLayersChoicesAndAnswers)
{
    // Two layers share the name "a", so an update by "id" reaches both. The first offers only
    // EPSG:4326, the second also EPSG:3857, which makes one command succeed for one and fail for
    // the other.
    take(capabilities("1.3.0",
                      "<Layer><Name>a</Name><CRS>EPSG:4326</CRS><Style><Name>s1</Name></Style>"
                      "<Style><Name>s2</Name></Style></Layer>"
                      "<Layer><Name>a</Name><CRS>EPSG:3857</CRS><CRS>EPSG:4326</CRS></Layer>",
                      getMapRequest("http://maps.example/wms",
                                    "<Format>image/png</Format><Format>image/jpeg</Format>")));
    // These references point into the adopted document and are good only as long as it is not
    // replaced, so take() must not be called again in this test.
    WMSServerConfigParser::Layer& first = *service->serverConfig->allLayers[0];
    WMSServerConfigParser::Layer& second = *service->serverConfig->allLayers[1];

    // "selected-format" alone is applied, then the mandatory "id" is missing.
    Json::Value results;
    EXPECT_FALSE(run(R"({"updateLayers": {"selected-format": "image/jpeg"}})", &results));
    EXPECT_EQ("image/jpeg", service->serverConfig->getMap.selectedFormat);
    EXPECT_EQ(R"([[{"error":"value \"id\" not defined or not of type isString. This value is mandatory for this function."}]])",
              compactJson(results));
    // An id of -1 names no layer, so the command falls back on the missing "id" and reports that.
    EXPECT_FALSE(run(R"({"updateLayers": {"wms-layer-id": -1}})", &results));
    EXPECT_NE(std::string::npos, compactJson(results).find("value \\\"id\\\" not defined"));

    // "crs" as an array takes its first element. It is not listed for the first match: the
    // answer is false although the later match succeeds.
    EXPECT_FALSE(run(R"({"updateLayers": {"id": "a", "crs": ["EPSG:3857", "EPSG:4326"], "visible": true}})"));
    // The refused CRS clears the projection but leaves selectedCrs at its old text. The two can
    // therefore disagree, and only the projection tells whether the layer can be drawn.
    EXPECT_EQ(nullptr, first.projection);
    EXPECT_EQ("EPSG:4326", first.selectedCrs);
    EXPECT_EQ("EPSG:3857", second.selectedCrs);
    // The failed CRS does not stop the rest of the update: "visible" is still applied to both
    // layers.
    EXPECT_TRUE(first.visible);
    EXPECT_TRUE(second.visible);
    EXPECT_FALSE(service->selectSubLayer(0)); // visible, but without a CRS: not drawn
    testsupport::StdoutCapture out;
    // This asks about sub-layer 0, which became the current one although its selection returned
    // false. Without a projection the level is 0 and a message is printed.
    EXPECT_EQ(0, service->getMaxLod());
    EXPECT_TRUE(out.contains("no selected CRS informations for the current layer"));
    EXPECT_TRUE(service->selectSubLayer(1));

    // "selected-crs" wins over "crs"; choosing the failed layer's old CRS again repairs it.
    first.reloadRequest = 0;
    // The old CRS has to be accepted even though selectedCrs already holds that text; skipping it
    // as unchanged would leave the layer without a projection.
    ASSERT_TRUE(run(R"({"updateLayers": {"id": "a", "crs": "EPSG:3857", "selected-crs": "EPSG:4326",
                                         "selected-style": "s2"}})"));
    EXPECT_TRUE(first.projection != nullptr);
    EXPECT_EQ("s2", first.selectedStyle);
    // CRS and style change in the same command, yet the value is 1 afterwards: it marks that a
    // reload is wanted and does not add up the reasons.
    EXPECT_EQ(1, first.reloadRequest);
    // The second layer offers both systems and had EPSG:3857 selected, so its move to EPSG:4326
    // shows that "crs" was ignored here.
    EXPECT_EQ("EPSG:4326", second.selectedCrs);
    EXPECT_TRUE(service->selectSubLayer(0));

    // Wrong types: one warning per matching layer; the values stay.
    EXPECT_TRUE(run(R"({"updateLayers": {"id": "a", "visible": 1, "crs": 5}})", &results));
    const std::string text = compactJson(results);
    EXPECT_NE(std::string::npos, text.find(R"({"warning":"value \"visible\" is defined but not of type isBool."})"));
    EXPECT_NE(std::string::npos, text.find(R"({"warning":"value \"crs\" is defined but not of type isString."})"));
    // Two wrongly typed values for each of two matching layers make four warnings, and the command
    // still returns true.
    EXPECT_EQ(4u, results[0].size()) << text;
    EXPECT_TRUE(first.visible);

    // The answer is a single object, not a list. The formats do not come in document order, where
    // image/png is first, and the selected one is still the image/jpeg set at the start by the
    // command that failed.
    ASSERT_TRUE(run(R"({"describeRequest": null})", &results));
    EXPECT_EQ(R"([{"formats":["image/jpeg","image/png"],"get-url":"http://maps.example/wms?service=WMS&",)"
              R"("post-url":"","selected-format":"image/jpeg","version":"1.3.0"}])",
              compactJson(results));
}

TEST_F(WmsService, TransparentSubLayersRefuseParentTiles)
{
    // The first layer is declared not opaque, the second says nothing about it. Both are listed in
    // "layers", so both can be selected, and parent tiles are switched on for the whole service.
    take(capabilities("1.1.1", "<Layer opaque=\"0\"><Name>t</Name><SRS>EPSG:4326</SRS></Layer>"
                               "<Layer><Name>o</Name><SRS>EPSG:4326</SRS></Layer>"),
         R"({"url": "http://maps.example/wms", "use-parent-tile": true, "layers": "t,o"})");
    ASSERT_TRUE(service->selectSubLayer(0));
    // The answer combines the configured switch with the current sub-layer, so it has to be asked
    // again after each selection: false for the transparent layer, true for the other one.
    EXPECT_FALSE(service->useParentTile());
    EXPECT_NE(std::string::npos, url(0, 0, 0, 0).find("&TRANSPARENT=TRUE&"));
    ASSERT_TRUE(service->selectSubLayer(1));
    EXPECT_TRUE(service->useParentTile());
}

TEST_F(WmsService, DescribeLayersTree)
{
    // Three cases in one tree: a group without a name but with a child worth listing, a leaf
    // without a name, and a top-level layer with neither name nor children. Only the group states
    // a CRS and a box.
    take(capabilities("1.3.0", "<Layer><Title>Root</Title><CRS>EPSG:4326</CRS>"
                               "<EX_GeographicBoundingBox><westBoundLongitude>1</westBoundLongitude>"
                               "<southBoundLatitude>2</southBoundLatitude><eastBoundLongitude>3</eastBoundLongitude>"
                               "<northBoundLatitude>4</northBoundLatitude></EX_GeographicBoundingBox>"
                               "<Layer><Title>unnamed leaf</Title></Layer>"
                               "<Layer><Name>leaf</Name><Style><Name>s</Name><Title>S</Title></Style></Layer>"
                               "</Layer><Layer><Title>alone</Title></Layer>"));
    Json::Value results;
    ASSERT_TRUE(run(R"({"describeLayers": null})", &results));
    // Root stays because it has a named child; the unnamed leaf and "alone" are left out. The leaf
    // takes over CRS and box from Root and selects its first style. Its id is 2, not 1, because
    // the omitted leaf before it still uses up a number.
    EXPECT_EQ(
        R"([[{"crs":["EPSG:4326"],"id":"","layers":[{"crs":["EPSG:4326"],"id":"leaf","layers":null,)"
        R"("ll-bbox":{"aabb-max-latitude":4.0,"aabb-max-longitude":3.0,"aabb-min-latitude":2.0,"aabb-min-longitude":1.0},)"
        R"("priority":0,"selected-crs":"EPSG:4326","selected-style":"s","styles":[{"id":"s","legend-url":"","title":"S"}],)"
        R"("title":"","visible":false,"wms-layer-id":2}],)"
        R"("ll-bbox":{"aabb-max-latitude":4.0,"aabb-max-longitude":3.0,"aabb-min-latitude":2.0,"aabb-min-longitude":1.0},)"
        R"("priority":0,"selected-crs":"EPSG:4326","selected-style":"","title":"Root","visible":false,"wms-layer-id":0}]])",
        compactJson(results));
}

TEST_F(WmsService, GetMapAddressesAndCredentials)
{
    // Each row gives the GetMap address from the document, the configured address, the start of
    // the expected URL and whether the login goes along. Port 80 is the default for http, so
    // naming it is still the same server, while another host or port is not. A file address or a
    // Post-only entry is not used: the configured address takes its place, keeping parameters such
    // as map=m.
    const struct {
        const char* what;
        std::string request;
        const char* configure;
        const char* urlStart;
        bool credentials;
    } cases[] = {
        {"same server", getMapRequest("http://maps.example:80/wms"),
         R"({"url": "http://maps.example/wms?login=me&password=p%40ss", "layers": "a"})",
         "http://maps.example:80/wms?service=WMS&REQUEST", true},
        {"another server", getMapRequest("https://other.example/wms"),
         R"({"url": "http://maps.example/wms", "username": "me", "password": "p@ss", "layers": "a"})",
         "https://other.example/wms?service=WMS&REQUEST", false},
        {"another port", getMapRequest("http://maps.example:8080/wms"),
         R"({"url": "http://maps.example/wms", "username": "me", "password": "p@ss", "layers": "a"})",
         "http://maps.example:8080/wms?service=WMS&REQUEST", false},
        {"not http", getMapRequest("file:///etc/passwd"),
         R"({"url": "http://maps.example/wms?map=m&login=me&password=p%40ss", "layers": "a"})",
         "http://maps.example/wms?map=m&service=WMS&REQUEST", true},
        {"only Post", "<Request><GetMap><Format>image/png</Format><DCPType><HTTP><Post><OnlineResource "
                      "xlink:href=\"http://maps.example/wms\"/></Post></HTTP></DCPType></GetMap></Request>",
         R"({"url": "http://maps.example/wms", "username": "me", "password": "p@ss", "layers": "a"})",
         "http://maps.example/wms?service=WMS&REQUEST", true},
    };
    for (const auto& c : cases) {
        // Set up before take(), so that output from "configure" is captured as well and the
        // password check below covers it.
        testsupport::StdoutCapture out;
        take(capabilities("1.1.1", "<Layer><Name>a</Name><SRS>EPSG:4326</SRS></Layer>", c.request), c.configure);
        ASSERT_TRUE(service->selectSubLayer(0)) << c.what;
        Platform::TileKey key;
        key.set(0, 0, 0, 0);
        Resource::QueryOptions request;
        service->getTileRequest(key, request);
        // Position 0 means that the URL starts with the expected text; a match further in would
        // fail.
        EXPECT_EQ(0u, request.url.find(c.urlStart)) << c.what << ": " << request.url;
        EXPECT_EQ(std::string::npos, request.url.find("login")) << c.what;
        EXPECT_EQ(std::string::npos, request.url.find("p%40ss")) << c.what;
        // The login travels in its own fields of the request, already decoded: p%40ss in the
        // address becomes p@ss here. For another server both fields are empty.
        EXPECT_EQ(c.credentials ? "me" : "", request.user) << c.what;
        EXPECT_EQ(c.credentials ? "p@ss" : "", request.password) << c.what;
        EXPECT_EQ(std::string::npos, out.text().find("p@ss")) << c.what;
    }
}

TEST_F(WmsService, ValuesAreEncodedInTheGetMapUrl)
{
    // The document is decoded before the URL is encoded: "&amp;" in the name is a plain "&" once
    // parsed and then becomes %26 in the request.
    take(capabilities("1.1.1", "<Layer><Name>roads &amp; rails/2:x</Name><SRS>EPSG:4326</SRS>"
                               "<Style><Name>a b</Name></Style></Layer>",
                      getMapRequest("http://maps.example/wms", "<Format>image/png; mode=8bit</Format>")),
         R"({"url": "http://maps.example/wms", "wms-exception": "application/vnd.ogc.se_xml&x=1"})");
    // Space, "&", "=" and ";" are escaped, while "/" and ":" stay readable. The configured
    // exception value thus remains one parameter instead of adding an "x" of its own. EXCEPTIONS
    // appears only because it was configured, and the style "a b" is used without being selected
    // because it is the layer's first.
    EXPECT_EQ("http://maps.example/wms?service=WMS&REQUEST=GetMap&VERSION=1.1.1"
              "&EXCEPTIONS=application/vnd.ogc.se_xml%26x%3D1&LAYERS=roads%20%26%20rails/2:x&STYLES=a%20b"
              "&WIDTH=256&HEIGHT=256&CRS=EPSG:4326&SRS=EPSG:4326&TRANSPARENT=FALSE&FORMAT=image/png%3B%20mode%3D8bit"
              "&BBOX=-180.0000000000,-85.0511287800,180.0000000000,85.0511287800",
              url(0, 0, 0, 0));
}

TEST_F(WmsService, LayersPastTheBlockOfIdsAreNotServed)
{
    std::string layers;
    // Five layers more than the 200 ids a service reserves for itself.
    for (int i = 0; i < 205; ++i)
        layers += "<Layer><Name>n" + std::to_string(i) + "</Name><SRS>EPSG:4326</SRS></Layer>";
    testsupport::StdoutCapture out;
    take(capabilities("1.1.1", layers));
    EXPECT_EQ(200, service->getSubLayerCount());
    int warnings = 0;
    // Counts the matching lines instead of only looking for one, because the warning has to appear
    // exactly once for the document.
    for (const std::string& line : out.lines())
        warnings += line.find("list 205 layers; only the first 200 are served.") != std::string::npos ? 1 : 0;
    EXPECT_EQ(1, warnings) << out.text();
    // Layers that are not served are not even kept (200,000 of them once took gigabytes).
    EXPECT_EQ(205u, service->serverConfig->listedLayers);
    ASSERT_EQ(200u, service->serverConfig->allLayers.size());
    // Layers are kept from the start of the document, so n0 to n199 remain. listedLayers still
    // holds the full count, which the warning needs.
    EXPECT_EQ("n199", service->serverConfig->allLayers.back()->name);
    // An id past the block names no layer of this service.
    run(R"({"updateLayers": {"wms-layer-id": 203, "visible": true}})");
    // No visible layer may turn up, neither through a wrapped index nor through a neighbouring
    // one. None was listed in "layers", so all of them started hidden.
    for (const auto* layer : service->serverConfig->allLayers)
        EXPECT_FALSE(layer->visible) << layer->name;
}

TEST(WmsServiceHelpers, CredentialsLeaveTheUrl)
{
    // A "-" in the last two columns means that the URL has no such value and the caller's string
    // must stay as it was.
    const struct {
        const char* url;
        const char* plain;
        const char* login;
        const char* password;
    } cases[] = {
        {"http://h/w?login=a%20b&password=x=y", "http://h/w", "a b", "x=y"},
        {"http://h/w?map=m&login=a&x=1#frag", "http://h/w?map=m&x=1#frag", "a", "-"},
        {"http://h/w?map=m", "http://h/w?map=m", "-", "-"},
        {"http://h/w?password=%zz", "http://h/w", "-", "%zz"},
    };
    for (const auto& c : cases) {
        std::string login = "-";
        std::string password = "-";
        bool found = false;
        // Values are split at the first "=", so "x=y" survives whole, and "%zz" is no valid escape
        // and is kept as written. Other parameters and the fragment stay, and the "?" goes when
        // nothing is left behind it.
        EXPECT_EQ(c.plain, OGCWMSServiceLayer::takeCredentials(c.url, login, password, found)) << c.url;
        EXPECT_EQ(c.login, login) << c.url;
        EXPECT_EQ(c.password, password) << c.url;
    }
    // Scheme and host are compared without regard to case, and a missing port counts as the
    // default of the scheme, 80 here and 443 in the next line. Path, query and user info play no
    // part.
    EXPECT_TRUE(OGCWMSServiceLayer::sameOrigin("HTTP://Maps.Example/a", "http://maps.example:80/b?x"));
    EXPECT_TRUE(OGCWMSServiceLayer::sameOrigin("https://u:p@h:443/a", "https://h/"));
    EXPECT_FALSE(OGCWMSServiceLayer::sameOrigin("https://h/a", "http://h/a"));
    // The host must match as a whole, not just at its beginning. In the next line "h" is only a
    // user name, because the host starts after the "@".
    EXPECT_FALSE(OGCWMSServiceLayer::sameOrigin("http://h.evil/a", "http://h/a"));
    EXPECT_FALSE(OGCWMSServiceLayer::sameOrigin("http://h@evil/a", "http://h/a"));
    // Even identical addresses are refused when the scheme is neither http nor https.
    EXPECT_FALSE(OGCWMSServiceLayer::sameOrigin("ftp://h/a", "ftp://h/a"));
}
