// Tile requests: server choice by packed key, map type fallback, request templates with their
// flags, credentials and version, and the sub-layer protocol of the base.
#include "Compositing/LayerManager.h"
#include "TileServiceFixture.h"
#include "support/StdoutCapture.h"

using testsupport::GridTileService;
using Map2D::IMap2DTileService;

namespace {

using TileServiceRequest = testsupport::TileServiceFixture<GridTileService>;

Platform::TileKey keyAt(int32_t x, int32_t y, int32_t level)
{
    Platform::TileKey key;
    // Service id 0 leaves the packed key to x, y and level, so the tests can work out by hand
    // which server a key picks. The key's bounds are not filled in here.
    key.set(x, y, level, 0);
    return key;
}

// Starts from a fresh request each time, so the URL returned cannot be left over from an earlier
// key.
std::string urlFor(const IMap2DTileService& service, const Platform::TileKey& key)
{
    Resource::QueryOptions request;
    service.getTileRequest(key, request);
    return request.url;
}

} // namespace

TEST_F(TileServiceRequest, ServerIsThePackedKeyModuloTheServerCount)
{
    EXPECT_TRUE(run(R"({"configure":{"servers":[{"urls":["a/%l/%x/%y","b/%l/%x/%y","c/%l/%x/%y"]}]}})"));
    // With three servers, the remainder is the index into the list as configured: 7 mod 3 is 1,
    // which picks "b", while 3 and 6 wrap round to 0 and pick "a" again.
    const struct {
        Platform::TileKey key;
        const char* url;
    } cases[] = {
        {keyAt(7, 0, 0), "b/0/7/0"},
        {keyAt(0, 0, 0), "a/0/0/0"},
        {keyAt(3, 0, 0), "a/0/3/0"},
        {keyAt(6, 0, 0), "a/0/6/0"},
        {keyAt(0, 1, 0), "b/0/0/1"}, // 2^28 mod 3 = 1
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.url, urlFor(*service, c.key));

    // Over all 64 bits: 20 * 2^56 + 5 is odd.
    EXPECT_TRUE(run(R"({"configure":{"servers":[{"urls":["even","odd"]}]}})"));
    // These URLs hold no placeholders, so the text that comes back is the chosen entry itself. The
    // level adds only an even amount, so the 5 in x decides: index 1.
    EXPECT_EQ("odd", urlFor(*service, keyAt(5, 0, 20)));
}

TEST_F(TileServiceRequest, UnknownMapTypeUsesTheFirstTypeSilentlyForUrls)
{
    // Type 4 is listed before type 1, yet the fallback below gives "one": the first type is the
    // one with the lowest number, not the one configured first.
    EXPECT_TRUE(run(R"({"configure":{"servers":[{"type":4,"urls":["four"]},{"type":1,"urls":["one"]}]}})"));
    service->mapType = 9;
    // Capturing has to start before the lookup, or a message printed by the fallback would go
    // unnoticed.
    testsupport::StdoutCapture out;
    EXPECT_EQ("one", urlFor(*service, keyAt(0, 0, 0)));
    EXPECT_TRUE(out.text().empty());
    service->mapType = 4;
    EXPECT_EQ("four", urlFor(*service, keyAt(0, 0, 0)));
}

TEST_F(TileServiceRequest, PlainUrlsCarryCredentialsAndVersionOutsideTheUrl)
{
    EXPECT_TRUE(run(R"({"configure":{"username":"ann","password":"s3cret","version":6,"servers":[{"urls":["https://t/%l/%x/%y"]}]}})"));
    Resource::QueryOptions request;
    // These two fields are set beforehand because getTileRequest fills in an existing request;
    // both must come through unchanged while URL, credentials and version are written.
    request.cacheKey = 77;
    request.permanentCacheId = 3;
    service->getTileRequest(keyAt(1, 2, 3), request);
    EXPECT_EQ("https://t/3/1/2", request.url);
    EXPECT_EQ("ann", request.user);
    EXPECT_EQ("s3cret", request.password);
    EXPECT_EQ(6, request.dataVersion);
    EXPECT_EQ(77, request.cacheKey) << "the caller's own settings stay";
    EXPECT_EQ(3, request.permanentCacheId);
    EXPECT_EQ(Resource::QueryOptions::FlagStoreInCache, request.flags);
}

TEST_F(TileServiceRequest, TemplatesAreCopiedWholeAndNeverMerged)
{
    // Both templates sit under type 1 and are picked by the packed key, here modulo 2: x = 2 gives
    // index 0, the one with a body, and x = 1 gives index 1, the one without.
    EXPECT_TRUE(run(R"({"configure":{"username":"bob","password":"pw","version":2,"servers":[{"type":1,"requests":[
        {"url":"https://p/%l/%x/%y","headers":{"X-Key":"k"},"body":"tile=%x"},
        {"url":"https://g/%l/%x/%y"}]}]}})"));
    service->mapType = 1;
    Resource::QueryOptions post;
    service->getTileRequest(keyAt(2, 0, 0), post);
    EXPECT_EQ("https://p/0/2/0", post.url);
    // Placeholders are filled in the URL only, so %x in the body survives although the URL next to
    // it already has its 2.
    EXPECT_EQ("tile=%x", post.body) << "the body is the template's text";
    ASSERT_EQ(1u, post.headers.size());
    EXPECT_EQ("X-Key", post.headers[0].first);
    EXPECT_EQ("bob", post.user);
    EXPECT_EQ("pw", post.password);
    EXPECT_EQ(2, post.dataVersion);
    EXPECT_EQ(2, post.flags) << "with a body: not cached, never merged";

    Resource::QueryOptions get;
    service->getTileRequest(keyAt(1, 0, 0), get);
    EXPECT_EQ("https://g/0/1/0", get.url);
    EXPECT_TRUE(get.body.empty());
    EXPECT_EQ(3, get.flags) << "without a body: cached and never merged";

    // An unknown type with templates says so and takes the first type's.
    service->mapType = 8;
    testsupport::StdoutCapture out;
    Resource::QueryOptions fallback;
    service->getTileRequest(keyAt(1, 0, 0), fallback);
    // The expected line holds the method's whole signature as well as the message, so the test
    // pins both.
    EXPECT_TRUE(out.hasLine("(GridalSDK virtual void Map2D::IMap2DTileService::getTileRequest(const Platform::TileKey "
                            "&, Resource::QueryOptions &) const) Error: Map type not found, defaulting to first one."));
    // Key x = 1 again lands on index 1 of type 1, the template without a body, hence the same
    // flags as above.
    EXPECT_EQ(3, fallback.flags);
    EXPECT_FALSE(out.contains("pw")) << "credentials are never logged";
}

TEST_F(TileServiceRequest, NoServersGiveAnEmptyUrl)
{
    Resource::QueryOptions request;
    // The old value shows that the URL is overwritten even when there is nothing to put in it.
    // SetUp configures no servers, so the template is empty.
    request.url = "stale";
    service->getTileRequest(keyAt(1, 1, 1), request);
    EXPECT_EQ("", request.url);
    EXPECT_EQ("", service->getUrlTemplate(keyAt(1, 1, 1)));
}

TEST_F(TileServiceRequest, BaseDefaultsAndSubLayerProtocol)
{
    EXPECT_EQ(1, service->getSubLayerCount());
    EXPECT_TRUE(service->selectSubLayer(0));
    EXPECT_FALSE(service->selectSubLayer(1));
    // The counter is passed by reference: the service keeps the value it finds, 7, and the counter
    // moves on to 8 for the next service. The return value is the advanced counter, not the
    // service's own id.
    int32_t counter = 7;
    EXPECT_EQ(8, service->assignServiceId(counter));
    EXPECT_EQ(8, counter);
    EXPECT_EQ(7, service->getServiceId());
    EXPECT_TRUE(service->useParentTile());
    EXPECT_EQ(0, service->getMinLod());
    EXPECT_EQ(0.05, service->getMinResolution());
    EXPECT_EQ(0x7C0u, service->flags);
    service->setReloadRequest(3);
    EXPECT_EQ(3, service->getReloadRequest());

    // Only the bounds are set, in the order min x, min y, max x, max y, because the corners are
    // expected to come from them and not from the tile's column and row.
    Platform::TileKey key;
    key.bounds[0] = 10;
    key.bounds[1] = 20;
    key.bounds[2] = 30;
    key.bounds[3] = 40;
    Foundation::Vector2d corners[4];
    service->tileCorners(key, corners);
    const double expected[4][2] = {{10, 20}, {30, 20}, {10, 40}, {30, 40}};
    Foundation::Vector2d texture[4];
    service->textureCorners(corners, texture);
    // Corners run along x first, then y. The second texture coordinate goes the other way, 1 at
    // min y and 0 at max y, in line with GridTileService::textureCoordinates.
    const double expectedTexture[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i][0], corners[i].x);
        EXPECT_EQ(expected[i][1], corners[i].y);
        EXPECT_EQ(expectedTexture[i][0], texture[i].x) << i;
        EXPECT_EQ(expectedTexture[i][1], texture[i].y) << i;
    }
    Platform::Vector3 world;
    EXPECT_FALSE(service->cornerToWorld(corners[0], world));
    EXPECT_FALSE(run(R"({"noSuchCommand":{}})"));
}

TEST(TileServiceUrlValues, PercentEncodingKeepsUnreservedCharacters)
{
    // Encoding works byte by byte with upper-case hex digits, so a two-byte UTF-8 character
    // becomes two escapes. Where char is signed those bytes are negative and must be treated as
    // unsigned to give C3 and A5.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"abc-XYZ_0.9~", "abc-XYZ_0.9~"},
        {"a b&c=d/e?f#g", "a%20b%26c%3Dd%2Fe%3Ff%23g"},
        {"\xC3\xA5", "%C3%A5"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.out, IMap2DTileService::encodeUrlValue(c.in)) << c.in;
}

TEST(TileServiceRegistry, GridKindIsCreatedByTypeName)
{
    // Registration must come before createLayer, which looks the kind up by name. This test runs
    // without the fixture, which attaches its service directly and registers no kind.
    GridTileService::registerKind();
    std::unique_ptr<Compositing::IBaseLayer> layer(Compositing::LayerManager::getInstance().createLayer("grid", 4));
    ASSERT_NE(nullptr, layer);
    EXPECT_NE(nullptr, dynamic_cast<IMap2DTileService*>(layer.get()));
}
