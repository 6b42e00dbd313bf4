// Offline regions of the 2D map layer: counting, listing batch by batch with "next", and the
// download the layer runs itself, against a resource manager whose one source the test
// answers by hand, so every fetch ends exactly when the test says.
#include "Compositing/Composite.h"
#include "Compositing/LayerManager.h"
#include "Map2D/Map2DLayer.h"
#include "Orvex/CallbackExecutors.h"
#include "Orvex/ICallbackExecutor.h"
#include "Map2D/IMap2DTileService.h"
#include "Resource/ResourceFakes.h"
#include "Resource/SourceWeb.h"
#include "Threading/Clock.h"
#include "TileServiceFixture.h"
#include "support/LoopbackHttpServer.h"
#include "support/ServicesForTest.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using testsupport::GridTileService;
using testsupport::parseJson;

// kMapId and kServiceId have to match the ids in the createLayer queries of SetUp, because find()
// looks layers up by them. The last test also destroys layer 2 by its literal id.
constexpr int kCompositeId = 31;
constexpr int kMapId = 1;
constexpr int kServiceId = 2;

// The callbacks of the test's composite.
class CallbackLog : public Orvex::ICallbackExecutor {
public:
    // Messages of other composites are dropped. The lock covers the append, so a callback may come
    // from another thread than the one calling take().
    void callback(int compositeId, const std::string& json) override
    {
        if (compositeId != kCompositeId)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values.push_back(parseJson(json));
    }
    void flushCallbacks() override {}
    void requestRender(int) override {}
    bool loadData(Orvex::DataRequest&) override { return false; }
    void releaseData(Orvex::DataRequest&) override {}

    // Hands the stored messages over by swapping, which leaves the log empty: a message is
    // returned by one call and gone for the next.
    std::vector<Json::Value> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Json::Value> out;
        out.swap(m_values);
        return out;
    }

private:
    std::mutex m_mutex;
    std::vector<Json::Value> m_values;
};

// The one log is created and registered on first use and not deleted, so the pointer handed to
// registerCallbackExecutor stays valid until the process ends. All tests share it, which is why
// SetUp empties it.
CallbackLog& callbackLog()
{
    static CallbackLog* log = nullptr;
    if (!log) {
        log = new CallbackLog();
        Orvex::registerCallbackExecutor(log);
    }
    return *log;
}

// Answers yes whichever thread asks, so the test's own thread counts as the engine thread while
// this hook is set.
bool onEngineThread() { return true; }

// Drives the download by hand. A command starts the query, step() lets the layer hand fetches to
// the source, finish() ends some of them, and progress() reads what the layer reported. No time
// passes between these calls as far as the query is concerned, so tests can check the state after
// each one.
class PermanentCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::ensureProjections();
        // Drops messages left by an earlier test, and registers the log the first time, before a
        // layer exists that could report.
        callbackLog().take();
        Resource::EngineHooks::setEngineThreadFunction(&onEngineThread);
        Resource::ResourceManager::create(0, 100);
        source.reset(new resourcetest::ManualSource());
        manager().addAsyncSource(source);
        // The virtual call reaches the derived fixture because SetUp runs on the fully built
        // object; in the constructor it would not.
        if (withDiskCache()) {
            // Stands for the disk cache that keeps the regions; it serves nothing here.
            Foundation::SharedPtr<resourcetest::TableSource> cache(new resourcetest::TableSource("cache"));
            // These flags are what make the table count as a disk cache. Without such a source the
            // layer refuses to start a download or register a region, as the last test shows.
            cache->cache = true;
            cache->cacheOnly = true;
            manager().addSyncSource(cache, 1);
        }
        manager().start();

        Compositing::LayerManager& layers = Compositing::LayerManager::getInstance();
        layers.add("grid", &GridTileService::create);
        layers.add(Map2D::Map2DLayer::kTypeName, &Map2D::Map2DLayer::create);
        composite = std::make_unique<Compositing::Composite>(kCompositeId, 1);
        composite->setVisible(true);
        composite->setViewport(0, 0, 256, 256);
        // The tile service is created before the map layer that fetches through it. Both ids are
        // fixed here and used by grid() and map().
        run(R"({"createLayer": {"type": "grid", "id": 2}})");
        run(R"({"createLayer": {"type": "Map2D", "id": 1}})");
        grid()->urlTemplates[0] = {"http://a.tiles.test/%l/%x/%y.png"};
    }
    void TearDown() override
    {
        // The layers go first, while the resource manager they fetch through still exists. The
        // manager goes before this fixture's reference to the source, and the thread hook is
        // lifted last so all of this still runs as on the engine thread.
        composite->destroyAllLayers();
        composite.reset();
        Resource::ResourceManager::instance().reset();
        source.reset();
        Resource::EngineHooks::setEngineThreadFunction(nullptr);
    }

    virtual bool withDiskCache() const { return true; }
    Resource::ResourceManager& manager() { return *Resource::ResourceManager::instance(); }
    void run(const std::string& query)
    {
        Json::Value out(Json::arrayValue);
        // A failed ASSERT here leaves run() and not the calling test, which goes on with the
        // failure recorded.
        ASSERT_TRUE(composite->execute(parseJson(query), out)) << query;
    }
    Map2D::Map2DLayer* map() { return find<Map2D::Map2DLayer>(kMapId); }
    GridTileService* grid() { return find<GridTileService>(kServiceId); }
    // Gives null both when no layer has the id and when the layer is of another type. The helpers
    // use map() without a check, so the map layer must exist whenever a command or step() runs.
    template <class Layer>
    Layer* find(int id)
    {
        for (Compositing::IBaseLayer* layer : composite->getAttachedLayers()) {
            if (layer->getId() == id)
                return dynamic_cast<Layer*>(layer);
        }
        return nullptr;
    }

    // A command of the map layer; its answer comes back.
    bool commandWith(const std::string& name, const Json::Value& params, Json::Value* answer = nullptr)
    {
        // A fresh value for each command: one that answers nothing leaves it null, which the
        // registration test relies on. It is copied to the caller on failure too, since refusals
        // carry their error text there.
        Json::Value own;
        Json::Value results(Json::arrayValue);
        const bool ok = map()->callCommand(name, params, own, results);
        if (answer)
            *answer = own;
        return ok;
    }
    bool command(const std::string& name, const std::string& params, Json::Value* answer = nullptr)
    {
        return commandWith(name, parseJson(params), answer);
    }

    // One step of the download, and the new fetches handed to the source.
    void step()
    {
        map()->handlePermanentQuery();
        // The update has to follow the layer's step, since tests read source->pending straight
        // after step() and expect the new fetches in it.
        manager().update(-1, true);
    }
    // Ends the oldest `count` fetches at the source (with `status` != 0 as HTTP failures) and
    // lets the manager finish them.
    void finish(size_t count, int32_t status = 0)
    {
        // Stops early when the source runs dry, so finish(9) with four fetches pending ends just
        // those four. A failure carries an empty body.
        for (size_t i = 0; i < count && !source->pending.empty(); ++i)
            source->finishNext(status == 0 ? std::string("PNG") : std::string(), status);
        // One update takes in the ended fetches, decodeAll runs the decoding they lead to, and a
        // second update takes in its result. The layer sees the outcome in its next step.
        manager().update(-1, true);
        resourcetest::decodeAll(manager());
        manager().update(-1, true);
    }

    // Empties the whole log, including messages with other actions, which are lost. A second call
    // therefore shows just what was reported in between.
    std::vector<Json::Value> progress()
    {
        std::vector<Json::Value> found;
        for (const Json::Value& value : callbackLog().take()) {
            if (value["action"].asString() == "caching-progress")
                found.push_back(value);
        }
        return found;
    }

    Foundation::SharedPtr<resourcetest::ManualSource> source;
    std::unique_ptr<Compositing::Composite> composite;
};

// Level 3 tiles of the grid are 32 units wide: 5 columns by 6 rows.
const char* const kThirtyTiles =
    R"({"id": 6, "bbmin": [0, 0], "bbmax": [159, 191], "min-lod": 3, "max-lod": 3, "max-in-flight-query": 9})";

TEST_F(PermanentCache, ADownloadKeepsAtMostMaxInFlightFetchesAndFinishesOnce)
{
    ASSERT_TRUE(command("startPermanentCaching", kThirtyTiles));
    // The corners are inclusive: 159 / 32 gives columns 0 to 4 and 191 / 32 gives rows 0 to 5, so
    // 5 x 6 = 30.
    EXPECT_EQ(30u, map()->permanentQuery().tileCount);

    std::set<std::string> urls;
    bool failedOne = false;
    // The bound keeps a stuck query from hanging the test. The first round ends five fetches and
    // later ones four, so 30 tiles need about eight rounds, far below 40.
    for (int round = 0; round < 40 && map()->permanentQuery().active; ++round) {
        step();
        EXPECT_LE(map()->permanentQuery().inFlight.size(), 9u);
        EXPECT_LE(source->pending.size(), 9u);
        for (const auto& job : source->pending) {
            // Every fetch goes into the region's permanent cache, never merged with another.
            EXPECT_EQ(6, job->options.permanentCacheId);
            EXPECT_EQ(Resource::QueryOptions::FlagStoreInCache | Resource::QueryOptions::FlagNoMerge |
                          Resource::QueryOptions::FlagPermanentCache,
                      job->options.flags);
            urls.insert(job->options.url);
        }
        // Fails exactly one fetch, with a 404. The flag is set only once something was pending, so
        // the failure cannot be skipped by an empty round.
        if (!failedOne && !source->pending.empty()) {
            finish(1, 404);
            failedOne = true;
        }
        finish(4);
    }
    EXPECT_FALSE(map()->permanentQuery().active);
    EXPECT_EQ(30u, urls.size()) << "every tile once";
    EXPECT_TRUE(urls.count("http://a.tiles.test/3/4/5.png"));

    const std::vector<Json::Value> messages = progress();
    // Must be an ASSERT: the loop below subtracts from the size and back() needs an element.
    ASSERT_GE(messages.size(), 2u);
    // Progress comes only after more than 20 fetches ended, and only while tiles remain to list.
    for (size_t i = 0; i + 1 < messages.size(); ++i) {
        EXPECT_FALSE(messages[i].isMember("finished"));
        EXPECT_FALSE(messages[i].isMember("canceled"));
        // A second progress message would need at least 42 ended fetches and yet stay below 30, so
        // with 30 tiles this allows one progress message before the final one.
        EXPECT_GE(messages[i]["current"].asInt(), 21 * static_cast<int>(i + 1));
        EXPECT_LT(messages[i]["current"].asInt(), 30);
    }
    const Json::Value& last = messages.back();
    EXPECT_TRUE(last["finished"].asBool());
    // The final count is the total less the errors, 30 - 1 = 29.
    EXPECT_EQ(29u, last["current"].asUInt64()) << "the tiles the region holds";
    EXPECT_EQ(30u, last["total"].asUInt64());
    EXPECT_EQ(6, last["cache-id"].asInt());
    EXPECT_EQ(1, last["error"].asInt()) << "the failed fetch counts and is not retried";

    // Nothing more happens once finished.
    step();
    EXPECT_TRUE(source->pending.empty());
    EXPECT_TRUE(progress().empty());
}

// A region's tiles are held to the tile limit the view's tiles are held to, through the web
// source whose own cap is far larger: a tile over 8 MiB fails at the limit with its reason and
// counts as an error; the region keeps the other one.
TEST_F(PermanentCache, ARegionsTileOverTheTileLimitFailsAtTheLimit)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    testsupport::ServicesForTest services;
    Resource::ResourceManager::create(0, 100);
    manager().addSyncSource(Foundation::SharedPtr<Resource::ISource>(new Resource::SourceWeb("", 0)), 1);
    Foundation::SharedPtr<resourcetest::TableSource> cache(new resourcetest::TableSource("cache"));
    cache->cache = true;
    cache->cacheOnly = true;
    manager().addSyncSource(cache, 1);
    manager().start();
    resourcetest::RedrawProbe probe;
    const uint64_t limit = Map2D::IMap2DTileService::kMaxTileBytes;
    testsupport::LoopbackHttpServer::Reply big;
    // One byte over the limit, the smallest body that must fail. Chunked transfer announces no
    // total length, so the excess can only be noticed while the body arrives.
    big.generatedBytes = static_cast<int64_t>(limit) + 1;
    big.chunked = true;
    // Whichever tile is asked for first is the big one.
    server.setRepliesUnder("/3/", {big, testsupport::LoopbackHttpServer::Reply(200, "PNG")});
    grid()->urlTemplates[0] = {server.url("/%l/%x/%y.png")};
    testsupport::StdoutCapture capture;

    // Two level 3 tiles of 32 units.
    ASSERT_TRUE(command("startPermanentCaching", R"({"id": 6, "bbmin": [0, 0], "bbmax": [63, 31], "min-lod": 3,
                                                    "max-lod": 3})"));
    // 63 / 32 gives columns 0 and 1, and 31 / 32 gives row 0: two tiles, one for each prepared
    // reply.
    ASSERT_EQ(2u, map()->permanentQuery().tileCount);
    // The web fetches end in their own time, so the loop is bounded by a 20 second deadline
    // instead of a number of rounds.
    const int64_t end = Threading::getTimeMs() + 20000;
    while (map()->permanentQuery().active && Threading::getTimeMs() < end) {
        step();
        manager().update(-1, true);
        resourcetest::decodeAll(manager());
        manager().update(-1, true);
        if (map()->permanentQuery().active)
            probe.wait(20);
    }
    ASSERT_FALSE(map()->permanentQuery().active);
    const std::vector<Json::Value> messages = progress();
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(messages.back()["finished"].asBool());
    EXPECT_EQ(1, messages.back()["error"].asInt());
    EXPECT_EQ(1u, messages.back()["current"].asUInt64());
    // Two requests for two tiles: the oversized one is not asked for again.
    EXPECT_EQ(2u, server.requestCount());
    EXPECT_TRUE(capture.contains("the answer is larger than " + std::to_string(limit) + " bytes")) << capture.text();
    server.releaseStalled();
    // Waits for the oversized body to end on the server's side before the server is stopped.
    EXPECT_TRUE(server.waitForGeneratedBodiesEnded(20000));
    server.stop();
}

TEST_F(PermanentCache, AGivenTileCountIsReportedAndBelowMinLodLevelMinLodIsStillFetched)
{
    // "max-lod" below "min-lod": nothing to count, yet level 2 is listed once.
    Json::Value answer;
    ASSERT_TRUE(command("estimatePermanentCaching", R"({"bbmin": [0, 0], "bbmax": [100, 100], "min-lod": 2,
                                                       "max-lod": 1})",
                        &answer));
    // The count runs from level 2 up to level 1, which is an empty range.
    EXPECT_EQ(0u, answer[0]["tile-count"].asUInt64());

    ASSERT_TRUE(command("startPermanentCaching",
                        R"({"id": 1, "bbmin": [0, 0], "bbmax": [100, 100], "min-lod": 2, "max-lod": 1,
                            "tile-count": 77})"));
    for (int round = 0; round < 5 && map()->permanentQuery().active; ++round) {
        step();
        for (const auto& job : source->pending)
            EXPECT_EQ(0u, job->options.url.find("http://a.tiles.test/2/")) << job->options.url;
        // Level 2 tiles are 64 units wide, so [0, 100] covers two columns and two rows. Those four
        // fit into one batch, and each is either still pending or already completed in every
        // round.
        EXPECT_EQ(4u, source->pending.size() + static_cast<size_t>(map()->permanentQuery().completed));
        finish(9);
    }
    const std::vector<Json::Value> messages = progress();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(77u, messages[0]["total"].asUInt64());
    // The final count is derived from the total and the errors, not from the fetches made: four
    // tiles were fetched, but the given 77 less no errors is reported.
    EXPECT_EQ(77u, messages[0]["current"].asUInt64());
}

TEST_F(PermanentCache, ListingComesInBatchesThatResumeFromNext)
{
    // Level 2 tiles are 64 units wide: 4 columns by 3 rows.
    Json::Value params = parseJson(R"({"id": 4, "service": -1, "bbmin": {"x": 0, "y": 0}, "bbmax": [255, 191],
                                       "min-lod": 2, "max-lod": 2, "max-in-flight-query": 5,
                                       "permanentCacheFolder": "/offline/", "cacheSalt": 7})");
    std::vector<size_t> batches;
    std::vector<std::string> urls;
    // Twelve tiles in batches of five take three calls. The fourth is there to expose a "next"
    // that should not have been given.
    for (int call = 0; call < 4; ++call) {
        Json::Value answer;
        ASSERT_TRUE(commandWith("getPermanentCacheList", params, &answer));
        const Json::Value& files = answer["permanent-cache-files"];
        batches.push_back(files.size());
        for (const Json::Value& file : files) {
            const std::string url = file["url"].asString();
            // The prefix is nine characters long, so the text hashed starts at "tiles.test/". The
            // sum with the salt is unsigned and wraps at 32 bits.
            urls.push_back(url);
            // The disk cache's file of the URL: the salt plus the CRC-32 of the URL without its
            // scheme and first host label, under the region's folder.
            const std::string keyText = url.substr(std::string("http://a.").size());
            const uint32_t key =
                7u + static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(keyText.data()),
                                                 static_cast<uInt>(keyText.size())));
            char expected[64];
            // The subfolder is the key modulo 32 in hex, 00 to 1F. A key of 39 would give
            // "/offline/4/07/00000027".
            std::snprintf(expected, sizeof expected, "/offline/4/%02X/%08X", key % 32u, key);
            EXPECT_EQ(expected, file["path"].asString());
        }
        if (!answer.isMember("next"))
            break;
        // "next" is a complete query by itself. It replaces the parameters entirely, so folder,
        // salt and batch size must survive in it for the later paths and batches to match.
        params = answer["next"];
        EXPECT_TRUE(params["projected"].asBool());
        EXPECT_EQ(kServiceId, params["layer-id"].asInt());
        EXPECT_EQ(12u, params["tile-count"].asUInt64());
    }
    EXPECT_EQ((std::vector<size_t>{5, 5, 2}), batches);
    const std::vector<std::string> expected = {
        "http://a.tiles.test/2/0/0.png", "http://a.tiles.test/2/0/1.png", "http://a.tiles.test/2/0/2.png",
        "http://a.tiles.test/2/1/0.png", "http://a.tiles.test/2/1/1.png", "http://a.tiles.test/2/1/2.png",
        "http://a.tiles.test/2/2/0.png", "http://a.tiles.test/2/2/1.png", "http://a.tiles.test/2/2/2.png",
        "http://a.tiles.test/2/3/0.png", "http://a.tiles.test/2/3/1.png", "http://a.tiles.test/2/3/2.png"};
    EXPECT_EQ(expected, urls) << "column by column, each tile once";

    // Registering answers the registration and lists nothing.
    Json::Value answer;
    EXPECT_TRUE(command("registerPermanentCache",
                        R"({"id": 4, "bbmin": [0, 0], "bbmax": [255, 191], "min-lod": 2, "max-lod": 2})", &answer));
    EXPECT_TRUE(answer.isNull()) << testsupport::compactJson(answer);
}

TEST_F(PermanentCache, AListingPastTheServicesTopLevelEndsAndListsEachTileOnce)
{
    // The service stops at level 2; the query asks up to 9. Levels 1 and 2 over [0, 255] x
    // [0, 191]: 2 x 2 and 4 x 3 tiles.
    grid()->maxLod = 2;
    Json::Value params = parseJson(R"({"id": 4, "bbmin": [0, 0], "bbmax": [255, 191], "min-lod": 1, "max-lod": 9,
                                       "max-in-flight-query": 5})");
    std::vector<std::string> urls;
    uint64_t total = 0;
    for (int call = 0; call < 20; ++call) {
        Json::Value answer;
        ASSERT_TRUE(commandWith("getPermanentCacheList", params, &answer));
        for (const Json::Value& file : answer["permanent-cache-files"])
            urls.push_back(file["url"].asString());
        if (!answer.isMember("next"))
            break;
        params = answer["next"];
        // Taken from "next", so it stays 0 if the first batch already ends the listing. With 4 +
        // 12 = 16 tiles and batches of five there is more than one call.
        total = params["tile-count"].asUInt64();
        // Resumed from the cursor, never from a level the service lacks.
        EXPECT_LE(params["start-z"].asInt(), 2) << testsupport::compactJson(params);
    }
    EXPECT_EQ(16u, total);
    EXPECT_EQ(16u, urls.size());
    // The set drops repeats, so equal sizes prove that no URL came twice; the count of 16 alone
    // would not.
    EXPECT_EQ(urls.size(), std::set<std::string>(urls.begin(), urls.end()).size()) << "a tile listed twice";

    // The download over the same region ends, with every tile fetched once.
    ASSERT_TRUE(command("startPermanentCaching",
                        R"({"id": 1, "bbmin": [0, 0], "bbmax": [255, 191], "min-lod": 1, "max-lod": 9})"));
    std::set<std::string> fetched;
    for (int round = 0; round < 20 && map()->permanentQuery().active; ++round) {
        step();
        for (const auto& job : source->pending)
            fetched.insert(job->options.url);
        finish(9);
    }
    step();
    EXPECT_FALSE(map()->permanentQuery().active);
    EXPECT_EQ(16u, fetched.size());
    const std::vector<Json::Value> messages = progress();
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(messages.back()["finished"].asBool()) << testsupport::compactJson(messages.back());
    EXPECT_EQ(16u, messages.back()["current"].asUInt64());
}

TEST_F(PermanentCache, BadQueriesAreRefusedWithTheirMessages)
{
    testsupport::StdoutCapture capture;
    Json::Value answer;
    EXPECT_FALSE(command("startPermanentCaching", R"({"id": 1, "bbmin": [0, 0], "bbmax": [9, 9], "service": 99})",
                         &answer));
    // Answers collect in an array, and the reason for a refusal is its first entry.
    EXPECT_EQ("invalid layer id", answer[0]["error"].asString());

    // A corner of one or three numbers.
    for (const char* corner : {"[10.5]", "[10.5, 59.2, 0]"}) {
        EXPECT_FALSE(command("startPermanentCaching",
                             std::string(R"({"id": 1, "bbmax": [9, 9], "bbmin": )") + corner + "}", &answer));
        // No answer is taken here; the refusal itself and the printed text checked below are
        // enough.
        EXPECT_FALSE(command("estimatePermanentCaching", std::string(R"({"bbmax": [9, 9], "bbmin": )") + corner + "}"));
    }
    EXPECT_TRUE(capture.contains("value \"bbmin\" does not contains enough value to be a vector2. This value is "
                                 "mandatory for this function."));

    // Without a corner nothing defines the area.
    for (const char* name : {"startPermanentCaching", "getPermanentCacheList", "estimatePermanentCaching"}) {
        EXPECT_FALSE(command(name, R"({"id": 1, "bbmin": [0, 0]})", &answer)) << name;
        EXPECT_EQ("value \"bbmax\" not defined or not of type isArray. This value is mandatory for this function.",
                  answer[0]["error"].asString())
            << name;
    }
    EXPECT_FALSE(command("startPermanentCaching", R"({"bbmin": [0, 0], "bbmax": [9, 9]})", &answer));
    EXPECT_EQ("value \"id\" not defined or not of type isNumeric. This value is mandatory for this function.",
              answer[0]["error"].asString());
    EXPECT_FALSE(command("getPermanentCacheList", "[1]", &answer));
    EXPECT_EQ("trying to read from an array instead of an object.", answer[0]["error"].asString());
    // None of the refused starts above may leave a query behind, or a later start would be turned
    // away as already running.
    EXPECT_FALSE(map()->permanentQuery().active);

    // A batch size below one would never list anything: it keeps its default.
    for (const char* size : {"0", "-3"}) {
        ASSERT_TRUE(command("getPermanentCacheList",
                            std::string(R"({"id": 1, "bbmin": [0, 0], "bbmax": [255, 255], "min-lod": 3,
                                            "max-lod": 3, "max-in-flight-query": )") + size + "}",
                            &answer));
        // The warning comes first and pushes the listing to entry 1.
        EXPECT_EQ("value \"max-in-flight-query\" is defined but below 1.", answer[0]["warning"].asString());
        // Nine is the default batch size. [0, 255] squared at level 3 is 8 x 8 = 64 tiles, so the
        // listing also has to offer a "next".
        EXPECT_EQ(9u, answer[1]["permanent-cache-files"].size()) << testsupport::compactJson(answer);
        EXPECT_TRUE(answer[1].isMember("next"));
    }
}

TEST_F(PermanentCache, StartWhileRunningStopAndAServiceLeavingEndTheQueryAsSaid)
{
    // Stopping with nothing running says nothing.
    EXPECT_FALSE(command("stopPermanentCaching", "{}"));
    EXPECT_TRUE(progress().empty());

    ASSERT_TRUE(command("startPermanentCaching", kThirtyTiles));
    step();
    Json::Value answer;
    EXPECT_FALSE(command("startPermanentCaching",
                         R"({"id": 9, "bbmin": [0, 0], "bbmax": [9, 9], "min-lod": 0, "max-lod": 0})", &answer));
    EXPECT_EQ("permanent caching already started", answer[0]["error"].asString());
    // The refused start must leave the running query untouched: still region 6, still nine fetches
    // in flight.
    EXPECT_EQ(6, map()->permanentQuery().cacheId);
    EXPECT_EQ(9u, map()->permanentQuery().inFlight.size());

    finish(2);
    // Two ended fetches are replaced by two new ones, so nine are in flight again when the stop
    // comes. That is the nine found cancelled below.
    step();
    EXPECT_FALSE(command("stopPermanentCaching", "{}"));
    std::vector<Json::Value> messages = progress();
    ASSERT_EQ(1u, messages.size());
    EXPECT_TRUE(messages[0]["canceled"].asBool());
    // "error" is left out when no fetch failed.
    EXPECT_FALSE(messages[0].isMember("error"));
    EXPECT_EQ(2, messages[0]["current"].asInt());
    EXPECT_EQ(30u, messages[0]["total"].asUInt64());
    EXPECT_FALSE(map()->permanentQuery().active);
    EXPECT_TRUE(map()->permanentQuery().inFlight.empty());
    // The cancelled fetches stay in the source's list after this update, marked as cancelled,
    // until they are purged.
    manager().update(-1, true);
    EXPECT_EQ(9u, source->pending.size());
    for (const auto& job : source->pending)
        EXPECT_TRUE(job->isCancelled()) << job->options.url;
    // Without the purge the finish(1, 500) below would end a cancelled fetch of the first query,
    // as it takes the oldest one.
    source->purgeCancelled();
    manager().update(-1, true);

    // Started again, then its service leaves the composite.
    ASSERT_TRUE(command("startPermanentCaching", kThirtyTiles));
    step();
    finish(1, 500);
    testsupport::StdoutCapture capture;
    // Removing the service reports nothing by itself; the query is ended by the next step, which
    // looks for the service and does not find it.
    run(R"({"destroyLayer": {"id": 2}})");
    step();
    EXPECT_TRUE(capture.hasLine("(GridalSDK void Map2D::Map2DLayer::handlePermanentQuery()) Warning: terminating "
                                "permanent caching query : service is not present anymore."))
        << capture.text();
    messages = progress();
    ASSERT_EQ(1u, messages.size());
    EXPECT_TRUE(messages[0]["canceled"].asBool());
    EXPECT_EQ(1, messages[0]["error"].asInt());
    // A cancelled query reports the fetches that ended, the failed one included. A finished one
    // leaves the failures out of "current".
    EXPECT_EQ(1, messages[0]["current"].asInt());
    EXPECT_FALSE(map()->permanentQuery().active);
    // The query ended in the step before, so another step must not report it a second time.
    step();
    EXPECT_TRUE(progress().empty());
}

} // namespace

namespace {

// The same fixture with the cache source left out, so the manager has just the asynchronous
// source.
class PermanentCacheWithoutDiskCache : public PermanentCache {
protected:
    bool withDiskCache() const override { return false; }
};

TEST_F(PermanentCacheWithoutDiskCache, NeitherADownloadNorARegistrationIsAccepted)
{
    Json::Value answer;
    EXPECT_FALSE(command("startPermanentCaching", kThirtyTiles, &answer));
    EXPECT_FALSE(map()->permanentQuery().active);
    // A step after the refusal proves that no half-started query goes on to fetch.
    step();
    EXPECT_TRUE(source->pending.empty()) << "nothing is fetched that could not be kept";
    EXPECT_FALSE(command("registerPermanentCache",
                         R"({"id": 4, "bbmin": [0, 0], "bbmax": [255, 191], "min-lod": 2, "max-lod": 2})"));
}

} // namespace
