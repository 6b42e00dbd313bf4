// The WMS tile service in a started engine against a WMS server on the loopback interface:
// the GetCapabilities request it sends, the "wms-getcapabilities" callback for a usable and
// for an unusable answer, credentials taken out of the URL, and a GetMap request built from
// the document and fetched through the resource system.
#include "Compositing/Composite.h"
#include "Foundation/StringUtils.h"
#include "OGC/OGCWMSServiceLayer.h"
#include "OGC/OgcLoopback.h"
#include "OGC/WmsDocuments.h"
#include "Orvex/CompositeRegistry.h"
#include "Orvex/Orvex.h"
#include "Resource/Handler.h"
#include "Resource/ResourceManager.h"
#include "Threading/Clock.h"
#include "support/FakeRenderSystem.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using ogctest::answer;
using ogctest::kWaitMs;
using testsupport::LoopbackHttpServer;

namespace {

// Passes the base fixture the action name of this service kind's callback. The tests below match
// the same name in the callback text they get from waitForCapabilities().
class WmsLoopback : public ogctest::OgcLoopback<OGC::OGCWMSServiceLayer> {
protected:
    WmsLoopback() : OgcLoopback("wms-getcapabilities") {}
};

} // namespace

TEST_F(WmsLoopback, CapabilitiesArriveAndAGetMapRequestReachesTheServer)
{
    // The reply is in place before configure, because configuring is what sends the request. The
    // document gives this same /ows address for GetMap, so the tile request later in the test
    // comes back to this server and can be inspected.
    server.setReply("/ows", answer(200, ogctest::capabilities(
                                            "1.3.0",
                                            "<Layer><Name>coast</Name><CRS>EPSG:4326</CRS></Layer>",
                                            ogctest::getMapRequest(server.url("/ows")))));
    execute(R"({"createLayer": {"type": "OGCWMSServiceLayer", "id": 3}})");
    ASSERT_TRUE(service(3));
    bool ok = false;
    // The version given here must reappear in the GetCapabilities query. The credentials test
    // leaves it out and expects a query without a version parameter.
    execute(R"({"executeOnLayer": {"id": 3, "query": {"configure": {"url": ")" + server.url("/ows") +
                R"(", "wms-version": "1.3.0"}}}})",
            &ok);
    EXPECT_TRUE(ok);

    const std::string callback = waitForCapabilities();
    EXPECT_NE(std::string::npos, callback.find(R"({"action":"wms-getcapabilities","id":3,"success":true})"))
        << callback;
    // Exactly one request may have gone out by now, and the assertion also guards the index into
    // requests() that follows.
    ASSERT_EQ(1u, server.requestCount());
    const LoopbackHttpServer::Received capabilities = server.requests()[0];
    EXPECT_EQ("/ows", capabilities.path);
    EXPECT_EQ("service=WMS&request=GetCapabilities&version=1.3.0", capabilities.query);
    EXPECT_FALSE(capabilities.hasHeader("Authorization"));

    const std::string layers = execute(R"({"executeOnLayer": {"id": 3, "query": {"describeLayers": null}}})");
    EXPECT_NE(std::string::npos, layers.find(R"("id":"coast")")) << layers;
    // The configure call named no layers, so "coast" is switched on here by the id that
    // describeLayers reported. The test then expects one sub-layer, selected by index 0 before a
    // tile request is built.
    execute(R"({"executeOnLayer": {"id": 3, "query": {"updateLayers": {"id": "coast", "visible": true}}}})");

    // The tile a map layer would ask for first: the whole world at level 0.
    OGC::OGCWMSServiceLayer* wms = service(3);
    ASSERT_TRUE(wms);
    ASSERT_EQ(1, wms->getSubLayerCount());
    ASSERT_TRUE(wms->selectSubLayer(0));
    Platform::TileKey key;
    // Level 0 covers the world with one tile, so the centre position is enough to get its key.
    wms->tileKeyForPosition({0.0, 0.0}, 0, key);
    Resource::QueryOptions request;
    wms->getTileRequest(key, request);
    // The GetMap request uses the same path as the capabilities did, so the reply is replaced once
    // the document has been read. Otherwise the tile would be answered with the XML.
    server.setReply("/ows", answer(200, "PNG"));
    Foundation::SharedPtr<Resource::Handler> tile(new Resource::Handler());
    Resource::ResourceManager::instance()->request(tile, id, Resource::ResourcePriorityGroup::defaultGroup(), request);
    const int64_t end = Threading::getTimeMs() + kWaitMs;
    // Rendering frames keeps the engine working while the reply is outstanding. The deadline stops
    // a lost request from hanging the test; the loop then ends quietly and the assertions on the
    // received requests decide the result.
    while (tile->getState() != Resource::Handler::StateActive && Threading::getTimeMs() < end) {
        Orvex::render(id);
        std::this_thread::yield();
    }
    ASSERT_EQ(2u, server.requestCount());
    const LoopbackHttpServer::Received getMap = server.requests()[1];
    EXPECT_EQ("/ows", getMap.path);
    // With WMS 1.3.0 and EPSG:4326 the box is latitude first: south, west, north, east. The
    // latitudes stop at 85.05112878, the limit of the square Web Mercator world, while the
    // longitudes run the full 180 degrees each way.
    EXPECT_EQ("service=WMS&REQUEST=GetMap&VERSION=1.3.0&LAYERS=coast&STYLES=&WIDTH=256&HEIGHT=256&CRS=EPSG:4326"
              "&SRS=EPSG:4326&TRANSPARENT=FALSE&FORMAT=image/png"
              "&BBOX=-85.0511287800,-180.0000000000,85.0511287800,180.0000000000",
              getMap.query);
}

TEST_F(WmsLoopback, UnusableAnswersReportFailure)
{
    server.setReply("/missing", answer(404, "not here"));
    server.setReply("/html", answer(200, "<html><body>Service unavailable</body></html>"));
    // Cutting at 120 characters ends the text inside the opening Capability tag: the XML
    // declaration and root tag take 76 characters and the Service element 35, which leaves
    // "<Capabili". The status is 200, so only reading the body can reveal the failure.
    server.setReply("/truncated", answer(200, ogctest::capabilities("1.1.1", "<Layer><Name>a</Name></Layer>")
                                                  .substr(0, 120)));
    int32_t layer = 10;
    for (const char* path : {"/missing", "/html", "/truncated"}) {
        // Each answer gets a new service, with ids 11, 12 and 13, so no state carries over from
        // the previous case and the id in the callback shows which service failed.
        ++layer;
        const std::string number = std::to_string(layer);
        execute(R"({"createLayer": {"type": "OGCWMSServiceLayer", "id": )" + number + "}}");
        execute(R"({"executeOnLayer": {"id": )" + number + R"(, "query": {"configure": {"url": ")" +
                server.url(path) + R"("}}}})");
        const std::string callback = waitForCapabilities();
        EXPECT_NE(std::string::npos, callback.find(R"({"action":"wms-getcapabilities","id":)" + number +
                                                   R"(,"success":false})"))
            << path << ": " << callback;
        // Starts as true so that the expected false has to come from the call. A service that
        // never got a usable document has no layers to describe.
        bool described = true;
        execute(R"({"executeOnLayer": {"id": )" + number + R"(, "query": {"describeLayers": null}}})", &described);
        EXPECT_FALSE(described) << path;
    }
}

TEST_F(WmsLoopback, CredentialsInTheUrlTravelAsCredentials)
{
    server.setReply("/secure", answer(200, ogctest::capabilities("1.1.1", "<Layer><Name>a</Name></Layer>")));
    execute(R"({"createLayer": {"type": "OGCWMSServiceLayer", "id": 4}})");
    // The login pair follows a parameter that belongs to the server's own address. Only "map=sea"
    // may stay in the query, in front of the service's parameters, while the pair moves to the
    // Authorization header.
    execute(R"({"executeOnLayer": {"id": 4, "query": {"configure": {"url": ")" + server.url("/secure") +
            R"(?map=sea&login=me&password=s%40cret"}}}})");
    EXPECT_NE(std::string::npos, waitForCapabilities().find(R"("success":true)"));
    ASSERT_EQ(1u, server.requestCount());
    const LoopbackHttpServer::Received got = server.requests()[0];
    EXPECT_EQ("map=sea&service=WMS&request=GetCapabilities", got.query);
    std::string expected;
    // The password is written decoded: "%40" in the URL stands for "@", and the header must encode
    // the plain character, not the escape.
    const std::string pair = "me:s@cret";
    Foundation::base64Encode(expected, reinterpret_cast<const uint8_t*>(pair.data()),
                             static_cast<uint32_t>(pair.size()));
    EXPECT_EQ("Basic " + expected, got.header("Authorization"));
}

TEST_F(WmsLoopback, AMapLayerGivesEachServiceABlockOfIds)
{
    // The map is created before the services, and nothing else is done to connect them: no
    // configure call and no frame. The flags checked below must therefore already be set once the
    // layers exist.
    execute(R"({"createLayer": {"type": "Map2D", "id": 1}})");
    execute(R"({"createLayer": {"type": "OGCWMSServiceLayer", "id": 3}})");
    execute(R"({"createLayer": {"type": "OGCWMSServiceLayer", "id": 5}})");
    OGC::OGCWMSServiceLayer* first = service(3);
    OGC::OGCWMSServiceLayer* second = service(5);
    ASSERT_TRUE(first && second);
    EXPECT_NE(0u, first->flags & Map2D::IMap2DTileService::FlagBound);
    EXPECT_NE(0u, second->flags & Map2D::IMap2DTileService::FlagBound);
    // The services get neighbouring blocks in order of creation, so the difference is exactly one
    // block. It does not depend on the layer ids 3 and 5.
    EXPECT_EQ(OGC::OGCWMSServiceLayer::kIdBlock, second->serviceId - first->serviceId);
}
