// The OGC WMTS tile service in a started engine against WMTS servers on the loopback
// interface: the GetCapabilities request with the URL's credentials sent as credentials, the
// "wmts-getcapabilities" callback, and GetTile requests fetched through the resource system,
// which carry the credentials only to the configured server.
#include "Compositing/Composite.h"
#include "Foundation/StringUtils.h"
#include "OGC/OGCWMTSServiceLayer.h"
#include "OGC/OgcLoopback.h"
#include "OGC/WmtsDocuments.h"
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

// Builds the Authorization value expected for HTTP Basic: user, colon and password joined, then
// base64 encoded. The password is passed decoded, as it reads after the URL escapes are resolved.
std::string basic(const std::string& user, const std::string& password)
{
    std::string encoded;
    const std::string pair = user + ":" + password;
    Foundation::base64Encode(encoded, reinterpret_cast<const uint8_t*>(pair.data()), static_cast<uint32_t>(pair.size()));
    return "Basic " + encoded;
}

// Adds a second server to the fixture, so a test can tell requests to the configured server from
// those to an address that only the document names.
class WmtsLoopback : public ogctest::OgcLoopback<OGC::OGCWMTSServiceLayer> {
protected:
    WmtsLoopback() : OgcLoopback("wmts-getcapabilities") {}

    void SetUp() override
    {
        OgcLoopback::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so it has to be checked
        // here before going on.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(other.start());
    }
    void TearDown() override
    {
        // Takes things down in the reverse order of SetUp: the base first, while the second server
        // is still listening. GoogleTest also calls this after a failed SetUp, so stop() can run
        // on a server that never started.
        OgcLoopback::TearDown();
        other.stop();
    }

    // Fetches the first sub-layer's tile (0, 0) of level 0 through the resource system.
    void fetchTile(OGC::OGCWMTSServiceLayer& wmts)
    {
        // An ASSERT here returns from this helper only. The calling test carries on and then fails
        // on its count of received requests.
        ASSERT_TRUE(wmts.selectSubLayer(0));
        Platform::TileKey key;
        // The position lies just inside the north-west corner of the matrix set, at about
        // (-20037508, 20037508), so column and row are both 0.
        wmts.tileKeyForPosition({-20000000.0, 20000000.0}, 0, key);
        Resource::QueryOptions request;
        wmts.getTileRequest(key, request);
        Foundation::SharedPtr<Resource::Handler> tile(new Resource::Handler());
        Resource::ResourceManager::instance()->request(tile, id, Resource::ResourcePriorityGroup::defaultGroup(), request);
        const int64_t end = Threading::getTimeMs() + kWaitMs;
        // Frames are rendered until the tile is active or the wait time is over; the check after
        // the loop reports a timeout.
        while (tile->getState() != Resource::Handler::StateActive && Threading::getTimeMs() < end) {
            Orvex::render(id);
            std::this_thread::yield();
        }
        EXPECT_EQ(Resource::Handler::StateActive, tile->getState());
    }

    LoopbackHttpServer other;
};

} // namespace

TEST_F(WmtsLoopback, CapabilitiesAndTilesWithCredentials)
{
    // The GetTile address points back to the configured server and allows only RESTful, so the
    // tile has to be asked for by path and may carry the credentials.
    server.setReply("/wmts", answer(200, ogctest::wmtsCapabilities(
                                             ogctest::mercatorSet() + ogctest::wmtsLayer("sea"),
                                             ogctest::getTileOperation(server.url("/wmts?"),
                                                                       "<ows:Value>RESTful</ows:Value>"))));
    // The path is made of the version, layer, style, matrix set, matrix, row and column, with the
    // extension matching image/png. The layer in the document lists no style, and "default" takes
    // its place.
    server.setReply("/wmts/1.0.0/sea/default/merc/0/0/0.png", answer(200, "PNG"));
    execute(R"({"createLayer": {"type": "OGCWMTSServiceLayer", "id": 3}})");
    bool ok = false;
    // "%3D" in the password decodes to "=", which the expected header contains. Naming the layer
    // here makes it a sub-layer without a separate updateLayers call.
    execute(R"({"executeOnLayer": {"id": 3, "query": {"configure": {"url": ")" + server.url("/wmts") +
                R"(?login=me&password=s3c%3Dret", "layers": "sea"}}}})",
            &ok);
    EXPECT_TRUE(ok);
    const std::string callback = waitForCapabilities();
    EXPECT_NE(std::string::npos, callback.find(R"({"action":"wmts-getcapabilities","id":3,"success":true})"))
        << callback;
    ASSERT_EQ(1u, server.requestCount());
    const LoopbackHttpServer::Received capabilities = server.requests()[0];
    EXPECT_EQ("/wmts", capabilities.path);
    EXPECT_EQ("service=WMTS&request=GetCapabilities", capabilities.query);
    EXPECT_EQ(basic("me", "s3c=ret"), capabilities.header("Authorization"));

    OGC::OGCWMTSServiceLayer* wmts = service(3);
    ASSERT_TRUE(wmts);
    fetchTile(*wmts);
    ASSERT_EQ(2u, server.requestCount());
    const LoopbackHttpServer::Received tile = server.requests()[1];
    EXPECT_EQ("/wmts/1.0.0/sea/default/merc/0/0/0.png", tile.path);
    EXPECT_EQ("", tile.query);
    EXPECT_EQ(basic("me", "s3c=ret"), tile.header("Authorization"));

    // A failed reconfigure keeps the document in use.
    execute(R"({"executeOnLayer": {"id": 3, "query": {"configure": {"url": ")" + server.url("/gone") + R"("}}}})");
    // No reply was set for /gone, so this configure fails. The sub-layer from the first document
    // must still be there afterwards.
    EXPECT_NE(std::string::npos, waitForCapabilities().find(R"("success":false)"));
    EXPECT_EQ(1, wmts->getSubLayerCount());
    // Goes through all the requests this server received, the failed one included. "s3c" is the
    // part of the password before the escaped character, so it finds both the encoded and the
    // decoded form in a URL.
    for (const LoopbackHttpServer::Received& request : server.requests())
        EXPECT_EQ(std::string::npos, (request.path + "?" + request.query).find("s3c")) << request.path;
}

TEST_F(WmtsLoopback, AGetTileAddressOnAnotherServerGetsNoCredentials)
{
    // Passing nullptr leaves out the GetEncoding constraint, and the service then falls back to
    // KVP, as the query checked below shows. The GetTile address is on the second server, while
    // the capabilities come from the first.
    server.setReply("/wmts", answer(200, ogctest::wmtsCapabilities(
                                             ogctest::mercatorSet() + ogctest::wmtsLayer("sea"),
                                             ogctest::getTileOperation(other.url("/tiles"), nullptr))));
    other.setReply("/tiles", answer(200, "PNG"));
    execute(R"({"createLayer": {"type": "OGCWMTSServiceLayer", "id": 4}})");
    // The password comes before the login here, so the two must be recognised by name and not by
    // position.
    execute(R"({"executeOnLayer": {"id": 4, "query": {"configure": {"url": ")" + server.url("/wmts") +
            R"(?password=pw&login=me", "layers": "sea"}}}})");
    EXPECT_NE(std::string::npos, waitForCapabilities().find(R"("success":true)"));
    EXPECT_EQ(basic("me", "pw"), server.requests()[0].header("Authorization"));

    OGC::OGCWMTSServiceLayer* wmts = service(4);
    ASSERT_TRUE(wmts);
    fetchTile(*wmts);
    ASSERT_EQ(1u, other.requestCount());
    const LoopbackHttpServer::Received tile = other.requests()[0];
    EXPECT_EQ("SERVICE=wmts&REQUEST=GetTile&LAYER=sea&VERSION=1.0.0&STYLE=default&TILEMATRIXSET=merc&TILEMATRIX=0"
              "&TILEROW=0&TILECOL=0&FORMAT=image/png",
              tile.query);
    // The credentials were given for the configured server. The tile address comes from the
    // document and leads to a different server, so they must not follow it.
    EXPECT_FALSE(tile.hasHeader("Authorization"));
}
