// Feature tiles of the feature layer: the three request forms, which tiles are chosen, the tile
// cache, failed tiles asked again, the loading report, and the configure command.
#include "Compositing/Composite.h"
#include "Convertion/Projection.h"
#include "FeatureBlobWriter.h"
#include "Features/FeatureLayer.h"
#include "Map/Tile/Cache.h"
#include "Map/Tile/CacheableItem.h"
#include "Map/Tile/TileSelection.h"
#include "Orvex/ThreadSlots.h"
#include "ResourceFixture.h"
#include "Resource/Job.h"
#include "Threading/Clock.h"
#include "support/CallbackRecorder.h"
#include "support/ServicesForTest.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// The clock in milliseconds that the resource code reads through testNow(). It sits at namespace
// scope because the time source is a free function with no fixture to look into. A test moves time
// on by adding to it.
int64_t g_now = 0;
int64_t testNow() { return g_now; }

// Each test gets one composite with one feature layer, fake services and the resource manager of
// the base fixture. A request goes from the layer to the manager, waits in source->pending, is
// answered by serve(), and shows its effect on the layer in the next frame().
class FeatureTiles : public rendertest::ResourceFixture {
protected:
    void SetUp() override
    {
        // A fatal failure inside the base SetUp() returns from that function alone. The wrapper
        // stops here too, so nothing below runs on a half-built fixture.
        ASSERT_NO_FATAL_FAILURE(ResourceFixture::SetUp());
        // Set anew for each test, so time moved by an earlier test does not carry over.
        g_now = 1000000;
        Threading::setTimeSource(&testNow);
        services.time = 1000;
        composite = std::make_unique<Compositing::Composite>(77, 1);
        composite->setViewport(0, 0, 64, 64);
        composite->setVisible(true);
        layer = new Features::FeatureLayer(5);
        layer->setName("harbour");
        // Layer and composite are linked by hand in both directions, with the layer in both lists,
        // before onAttached() and registerCommands() run.
        layer->setComposite(composite.get());
        composite->getAttachedLayers().push_back(layer);
        composite->getLayers().push_back(layer);
        layer->onAttached();
        layer->registerCommands();
        // Throws away what set-up recorded, so the first frame() returns its own callbacks and
        // nothing older.
        testsupport::CallbackRecorder::instance().take();
    }
    void TearDown() override
    {
        // The held items go first, while the composite and the manager still exist to take the
        // cancelled requests. The fixture has just a raw pointer to the layer and does not delete
        // it itself.
        kept.clear();
        composite->shutdown();
        composite.reset();
        // The time source outlives the fixture, so it is put back for the tests that follow in the
        // same process.
        Threading::setTimeSource(nullptr);
        ResourceFixture::TearDown();
    }
    // One turn of the program: the composite updates its layer, which may ask for tiles, and then
    // the manager passes those requests on. In the other order a new request would wait until the
    // next frame.
    std::vector<Json::Value> frame()
    {
        // Steps a full update interval so that the layer does its periodic work. This is a
        // different clock from g_now, so frames alone do not bring the end of the failure window
        // nearer.
        services.time = services.time + Features::FeatureLayer::kUpdateIntervalMs;
        composite->update();
        manager().update(-1, true);
        return testsupport::CallbackRecorder::instance().take();
    }
    // Longitude, latitude, height: the composite has no projection of its own.
    void lookAt(double lon, double lat, double height) { composite->getCamera().eye = {lon, lat, height}; }
    // Pumps the manager first, because a request just made reaches the source's pending list in
    // that update. The reference points into the newest pending job, so use it while that job is
    // alive.
    const Resource::QueryOptions& lastOptions()
    {
        manager().update(-1, true);
        EXPECT_FALSE(source->pending.empty());
        // Static because a reference is returned. After the failed expectation the caller still
        // reads valid, empty options instead of calling back() on an empty list.
        static const Resource::QueryOptions kNone;
        return source->pending.empty() ? kNone : source->pending.back()->options;
    }
    // The set is sorted, so callers read the lowest level from begin() and the highest from
    // rbegin().
    std::set<int> cachedLevels()
    {
        std::set<int> levels;
        layer->tileCache().forEachItem([&](const Map::Tile::CacheableItem::Ptr& item) {
            // The cast to a reference throws if a cached item has another kind of handler, which
            // fails the test instead of misreading the item.
            levels.insert(dynamic_cast<Features::FeatureData&>(*item->handler).mTileKey.level);
        });
        return levels;
    }
    // The smallest useful answer of a tile server: one layer name and one line feature with two
    // points, written in the binary form the layer reads.
    static std::string blob()
    {
        FeatureBlob::Blob blob;
        blob.layerNames = {"piers"};
        FeatureBlob::Record r;
        r.type = Features::kTypeLine;
        r.id = "pier";
        r.points = {{{10.0, 60.0, 0.0}}, {{10.5, 60.5, 0.0}}};
        blob.records.push_back(r);
        const std::vector<uint8_t> bytes = FeatureBlob::write(blob);
        return std::string(bytes.begin(), bytes.end());
    }
    // Uses a fresh answer for every call, so the warnings in it belong to this configuration
    // alone.
    Json::Value configure(const std::string& text)
    {
        Json::Value params, answer, results;
        Json::Reader().parse(text, params);
        EXPECT_TRUE(layer->configure(params, answer, results)) << text;
        return answer;
    }
    // Fails every pending request; the addresses asked.
    std::vector<std::string> serveAll()
    {
        // serve() gets an empty map and so has no content for any address. It is repeated until
        // the manager has no jobs left, and the limit of 100 rounds turns an endless retry into a
        // failed expectation instead of a hang.
        std::vector<std::string> asked;
        for (int round = 0; round < 100 && manager().jobCount(-1) > 0; ++round)
            for (const std::string& url : serve({}))
                asked.push_back(url);
        return asked;
    }
    static std::string warnings(const Json::Value& answer) { return Json::FastWriter().write(answer); }

    testsupport::ServicesForTest services;
    std::unique_ptr<Compositing::Composite> composite;
    Features::FeatureLayer* layer = nullptr;
    // Items asked for directly: an item that goes cancels its request.
    std::vector<Map::Tile::CacheableItem::Ptr> kept;
};

TEST_F(FeatureTiles, TheVectorServerAskIsAGetWithTheBoundsAndEncodedFilters)
{
    layer->serverAddress = "http://127.0.0.1:9";
    // The box is west, south, east, north in degrees. Level 1 cuts the Mercator world into 2 x 2
    // tiles, and tile 0,0 is the north-west one: -180 to 0 in longitude, 0 to 85.0511 in latitude.
    const std::string bounds = "/get?bbox=-180.00000000000000000000,0.00000000000000000000,"
                               "0.00000000000000000000,85.05112877980660357480&compress=true&nv=4&wv=2";
    // The comma that joins two filters stays plain, while a comma inside a filter becomes %2C. The
    // server can therefore tell {"a", "b"} from the single filter "a,b".
    struct Case {
        std::vector<std::string> filters;
        std::string tail;
    } cases[] = {
        {{}, ""},
        {{"a", "b"}, "&filters=a,b"},
        {{"a b&c=d", "x,y"}, "&filters=a%20b%26c%3Dd,x%2Cy"},
    };
    for (const Case& c : cases) {
        // Filters are stored by level, so they go under 1 to match the level of the tile asked for
        // below.
        layer->serverFilters[1] = c.filters;
        // Earlier items stay held and their requests stay pending, so lastOptions() finds the
        // request of this case at the back of the list.
        kept.push_back(layer->requestServerTile({0, 0, 1}));
        ASSERT_TRUE(kept.back());
        EXPECT_EQ(lastOptions().url, "http://127.0.0.1:9" + bounds + c.tail);
        EXPECT_TRUE(lastOptions().body.empty());
        EXPECT_TRUE(lastOptions().flags & Resource::QueryOptions::FlagStoreInCache);
    }
}

TEST_F(FeatureTiles, TheWfsAskIsAnXmlPostWithTheBoxAndEscapedTypeNames)
{
    layer->serverAddress = "http://127.0.0.1:9/wfs";
    // With this projection the box in the body is in degrees. The placeholders print nine
    // decimals, so 85.0511287798 becomes 85.051128780.
    layer->serverProjection = Convertion::Projection::find("EPSG:4326", 1);
    layer->typenameQueryTemplate = "<Query typeName=\"%TYPENAME\"/>";
    // The name holds the five characters that XML reserves, so a missing escape for one of them
    // shows up in the body.
    layer->serverFilters[1] = {"sea<&>\"'"};
    // The first case uses %BBMINX twice, and both places must be filled. In the second, the type
    // template holds %TYPENAMEQUERIES, which is read there as %TYPENAME followed by the plain text
    // QUERIES, so the template is not put into itself.
    struct Case {
        std::string query, typeQuery, body;
    } cases[] = {
        {"<b>%BBMINX %BBMINY %BBMAXX %BBMAXY %BBMINX</b>%TYPENAMEQUERIES", "<Query typeName=\"%TYPENAME\"/>",
         "<b>-180.000000000 0.000000000 0.000000000 85.051128780 -180.000000000</b>"
         "<Query typeName=\"sea&lt;&amp;&gt;&quot;&apos;\"/>"},
        {"no box %TYPENAMEQUERIES", "[%TYPENAMEQUERIES]", "no box [sea&lt;&amp;&gt;&quot;&apos;QUERIES]"},
    };
    for (const Case& c : cases) {
        layer->queryTemplate = c.query;
        layer->typenameQueryTemplate = c.typeQuery;
        kept.push_back(layer->getWFSTile({0, 0, 1}));
        ASSERT_TRUE(kept.back());
        EXPECT_EQ(lastOptions().url, "http://127.0.0.1:9/wfs");
        EXPECT_EQ(lastOptions().body, c.body) << c.query;
        // Checked with ASSERT because the next line reads element 0.
        ASSERT_EQ(lastOptions().headers.size(), 1u);
        EXPECT_EQ(lastOptions().headers[0], std::make_pair(std::string("Content-Type"), std::string("text/xml")));
    }
    layer->serverAddress.clear();
    EXPECT_FALSE(layer->getWFSTile({0, 0, 1})) << "no address, no ask";
    // One job for each item held from the loop: the refused call must not leave a job behind.
    EXPECT_EQ(manager().jobCount(-1), static_cast<int32_t>(kept.size()));
}

TEST_F(FeatureTiles, AHostTileCarriesItsRequestToTheExecutors)
{
    // This form does not send the address to a server. The request's url is built from layer name,
    // x, y and level instead, giving harbour/3/2/2.
    layer->serverAddress = "host";
    layer->sourceId = 4;
    Map::Tile::CacheableItem::Ptr item = layer->requestVirtualTile({3, 2, 2});
    ASSERT_TRUE(item);
    EXPECT_EQ(lastOptions().url, "harbour/3/2/2");
    const Orvex::DataRequest* request = lastOptions().dataRequest.get();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->name, "harbour");
    EXPECT_EQ(request->type, Orvex::DataRequest::FeatureTile);
    EXPECT_EQ(request->layerId, -1);
    EXPECT_EQ(request->compositeId, 77);
    EXPECT_EQ(request->sourceId, 4);
    EXPECT_EQ(request->parameters.tile.level, 2);
    // Level 2 has four columns of 90 degrees, so column 3 runs from -180 + 3 * 90 = 90 to 180.
    // Rows count from the north, so row 2 of four starts at the equator and ends at -66.51.
    EXPECT_DOUBLE_EQ(request->parameters.tile.west, 90.0);
    EXPECT_DOUBLE_EQ(request->parameters.tile.east, 180.0);
    EXPECT_DOUBLE_EQ(request->parameters.tile.south, -66.51326044311186);
    // The equator comes out of floating-point Mercator arithmetic, so a tiny remainder is allowed.
    EXPECT_NEAR(request->parameters.tile.north, 0.0, 1e-12);
    auto& data = dynamic_cast<Features::FeatureData&>(*item->handler);
    EXPECT_EQ(data.mTileKey.key, Platform::TileKey::pack(3, 2, 2));
    EXPECT_EQ(data.priority.load(), 2.0f);

    // The host form with no address asks nothing.
    layer->serverAddress.clear();
    layer->queryType = Features::FeatureLayer::kQueryHost;
    // The request made above is still pending because its item is held, so the check compares
    // against this count and not against zero.
    const size_t asked = source->pending.size();
    lookAt(10, 60, 1000);
    frame();
    EXPECT_EQ(source->pending.size(), asked);
    // Also shows that the item requested directly above did not enter the layer's cache.
    EXPECT_EQ(layer->tileCache().size(), 0u);
}

TEST_F(FeatureTiles, TheFilterLevelsBoundTheChosenTiles)
{
    layer->serverAddress = "http://127.0.0.1:9";
    lookAt(10, 60, 0);
    struct Case {
        std::map<int32_t, std::vector<std::string>> filters;
        int lowest, highest;
        // False where the deepest level reached is not fixed by the filters; then it is checked
        // just as an upper bound.
        bool exact;
    } cases[] = {
        {{{3, {"a"}}, {10, {"b"}}}, 3, 10, true},
        {{{0, {"a"}}}, 0, 0, true},
        // A camera at 0 m with no filters: as deep as the tiles go, never beyond.
        {{}, 0, Map::Tile::kDeepestLevel, false},
    };
    for (const Case& c : cases) {
        // Tiles of the previous case would otherwise stay in the cache and mix their levels into
        // this one.
        layer->clearTileData();
        layer->serverFilters = c.filters;
        frame();
        const std::set<int> levels = cachedLevels();
        // Must hold before begin() and rbegin() are dereferenced.
        ASSERT_FALSE(levels.empty());
        EXPECT_EQ(*levels.begin(), c.lowest);
        if (c.exact)
            EXPECT_EQ(*levels.rbegin(), c.highest);
        else
            EXPECT_LE(*levels.rbegin(), c.highest);
    }
    layer->serverFilters = {{3, {"a"}}, {10, {"b"}}};
    // A level without its own entry takes the filters of the nearest lower one: 7 uses those of 3.
    // Level 2 lies below the lowest entry and gets none.
    EXPECT_EQ(layer->filtersForLevel(7), std::vector<std::string>{"a"});
    EXPECT_EQ(layer->filtersForLevel(10), std::vector<std::string>{"b"});
    EXPECT_TRUE(layer->filtersForLevel(2).empty());
    layer->serverFilters = {{0, {"a"}}};
    EXPECT_TRUE(layer->filtersForLevel(1).empty()) << "level 0 serves level 0 only";
}

TEST_F(FeatureTiles, LoadedTilesAreDrawnAndTheLayerLoadsUntilTheChosenTilesAnswer)
{
    layer->serverAddress = "http://127.0.0.1:9";
    // A single filter level pins the choice to level 2, so the checks on level and priority below
    // hold for every cached tile.
    layer->serverFilters = {{2, {"a"}}};
    lookAt(10, 60, 0);
    frame();
    EXPECT_EQ(layer->loadingState(), 1) << "tiles still downloading keep the layer loading";
    EXPECT_TRUE(layer->tileData.empty());
    const size_t tiles = layer->tileCache().size();
    ASSERT_GT(tiles, 0u);
    // Tiles enter the cache as soon as they are asked for, but count no bytes until their data has
    // arrived.
    EXPECT_EQ(layer->tileCache().memoryTotal(), 0u);
    layer->tileCache().forEachItem([](const Map::Tile::CacheableItem::Ptr& item) {
        const auto& data = dynamic_cast<Features::FeatureData&>(*item->handler);
        EXPECT_EQ(data.mTileKey.level, 2);
        EXPECT_EQ(data.priority.load(), 2.0f);
        EXPECT_TRUE(data.mHeightSampling);
    });

    // Filled with the addresses that have just failed, each paired with a valid blob. The same map
    // answers the second round of requests further down.
    std::map<std::string, std::string> files;
    for (const std::string& url : serveAll())
        files[url] = blob();
    EXPECT_EQ(files.size(), tiles) << "every chosen tile asked once";
    frame();
    EXPECT_EQ(layer->loadingState(), 2) << "failed tiles do not keep the layer loading";
    EXPECT_TRUE(layer->tileData.empty());

    // The failure window passes: the same tiles are asked again, and this time they load.
    g_now += Resource::ResourceManager::kFailedUrlMemoryMs - 1;
    frame();
    EXPECT_EQ(manager().jobCount(-1), 0) << "still inside the failure window";
    g_now += 1;
    frame();
    EXPECT_EQ(layer->loadingState(), 1);
    serve(files);
    // The answers have arrived, but the layer takes them up in its own update, so one more frame
    // is needed before the state changes.
    frame();
    EXPECT_EQ(layer->loadingState(), 2);
    // Without this the loop over the tiles could pass by having nothing to check.
    ASSERT_FALSE(layer->tileData.empty());
    for (const Features::FeatureLayer::DataPtr& data : layer->tileData)
        EXPECT_EQ(data->getState(), Resource::Handler::StateActive);
    EXPECT_GT(layer->tileCache().memoryTotal(), 0u) << "a loaded tile reports its bytes";
}

TEST_F(FeatureTiles, TheCacheKeepsFourHundredTilesAndDropsTheLeastRecent)
{
    Map::Tile::Cache& cache = layer->tileCache();
    // Puts 401 tiles into a cache for 400. Reading tile 0 after each put keeps it recent, so when
    // tile 400 arrives tile 1 is the oldest and is the one dropped. A cache that dropped by age of
    // insertion would lose tile 0 instead.
    for (int i = 0; i <= 400; ++i) {
        cache.put({i, 0, 20}, Map::Tile::CacheableItem::Ptr(new Map::Tile::CacheableItem()));
        if (i == 0)
            continue;
        cache.get({0, 0, 20}); // the first stays the most recent
    }
    EXPECT_EQ(cache.size(), 400u);
    EXPECT_TRUE(cache.contains({0, 0, 20}));
    EXPECT_FALSE(cache.contains({1, 0, 20}));
}

TEST_F(FeatureTiles, ConfigureReadsColoursFlagsAndKeepsItsResets)
{
    // Colours may be arrays or objects. In an object "r" overrides "x"; a text element leaves its
    // component as it was; a fifth array element is ignored; and a plain number changes nothing.
    // The warning looked for concerns a wrongly typed "x" alone.
    struct Case {
        std::string params;
        float red, green, blue;
        bool warns;
    } cases[] = {
        {R"({"selection-inner-color": [1, 0]})", 1.0f, 0.0f, 1.0f, false},
        {R"({"selection-inner-color": {"x": 0.2, "r": 0.9}})", 0.9f, 1.0f, 1.0f, false},
        {R"({"selection-inner-color": {"x": "red"}})", 0.0f, 1.0f, 1.0f, true},
        {R"({"selection-inner-color": 3})", 0.0f, 1.0f, 1.0f, false},
        {R"({"selection-inner-color": [0.5, "g", 0.25, 1, 7]})", 0.5f, 1.0f, 0.25f, false},
    };
    for (const Case& c : cases) {
        const float initial[4] = {0.0f, 1.0f, 1.0f, 1.0f};
        // Restored for every case, because components a case does not set keep their previous
        // value.
        std::copy(initial, initial + 4, layer->selectionInnerColor);
        const Json::Value answer = configure(c.params);
        EXPECT_FLOAT_EQ(layer->selectionInnerColor[0], c.red) << c.params;
        EXPECT_FLOAT_EQ(layer->selectionInnerColor[1], c.green) << c.params;
        EXPECT_FLOAT_EQ(layer->selectionInnerColor[2], c.blue) << c.params;
        EXPECT_FLOAT_EQ(layer->selectionInnerColor[3], 1.0f) << c.params;
        // The answer is searched as JSON text, where quotes inside a string are written with a
        // backslash, so the pattern contains the backslashes as well.
        EXPECT_EQ(warnings(answer).find("value \\\"x\\\"") != std::string::npos, c.warns) << warnings(answer);
    }
    configure(R"({"selection-show-points": true, "clear-depth": true, "selection-scale-factor": 2})");
    EXPECT_TRUE(layer->selectionShowPoints);
    EXPECT_TRUE(layer->clearDepth);
    EXPECT_FLOAT_EQ(layer->selectionScaleFactor, 2.0f);
    // An empty configuration is not without effect: the point display falls back to off, while
    // clear-depth keeps its value.
    configure("{}");
    EXPECT_FALSE(layer->selectionShowPoints) << "reset by every call";
    EXPECT_TRUE(layer->clearDepth);
    Json::Value answer, results;
    // Parameters that are not an object are accepted and must not make the key lookups throw.
    EXPECT_TRUE(layer->configure(Json::Value("text"), answer, results));
}

TEST_F(FeatureTiles, ConfigureDropsOldDataBeforeAddingItsBlobs)
{
    // A single object is accepted in place of an array with one element.
    Json::Value answer = configure(R"({"static-blobs": {"address": "blob://a"}})");
    ASSERT_EQ(layer->blobData.size(), 1u);
    // The projection is set in the same call as the blobs, so handling it must not discard the
    // blobs just added.
    configure(R"({"static-blobs": [{"address": "blob://b"}, {"address": "blob://c"}],
           "target-projection": "EPSG:3857"})");
    ASSERT_EQ(layer->blobData.size(), 2u) << "the new blobs stay";
    // Hands the waiting requests to the source, so that pending can be read below.
    manager().update(-1, true);
    std::set<std::string> asked;
    for (const auto& job : source->pending)
        if (!job->isCancelled())
            asked.insert(job->options.url);
    EXPECT_EQ(asked, (std::set<std::string>{"blob://b", "blob://c"}));

    configure(R"({"vector-server": {"address": "http://127.0.0.1:9", "name": "sea", "query-type": "wfs"}})");
    EXPECT_EQ(layer->serverAddress, "http://127.0.0.1:9");
    EXPECT_EQ(layer->queryType, Features::FeatureLayer::kQueryWfs);
}

TEST_F(FeatureTiles, ConfigureKeepsTheProjectionOfADynamicGroup)
{
    Orvex::IProjection* mercator = Convertion::Projection::find("EPSG:3857", 1);
    Platform::TileKey key;
    key.set(1, 1, 12, 0);
    // The two groups differ in name and in tile key, so groupFor() gives two separate entries: one
    // with a projection of its own, one with none.
    Features::FeatureLayer::DataPtr given = layer->groupFor("g", key);
    given->mDataProjection = mercator;
    key.set(2, 1, 12, 0);
    Features::FeatureLayer::DataPtr bare = layer->groupFor("h", key);
    bare->mDataProjection = nullptr;
    configure("{}");
    EXPECT_EQ(given->mDataProjection, mercator);
    // The group without a projection receives the default one. Comparing pointers works because
    // find() returns the same object for the same arguments.
    EXPECT_EQ(bare->mDataProjection, Convertion::Projection::find("EPSG:4326", 1));
}

} // namespace
