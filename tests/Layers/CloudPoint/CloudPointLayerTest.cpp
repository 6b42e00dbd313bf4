// The point-cloud layer in a started engine against a loopback server: when view queries go out,
// how their tile lists become nodes, the cache bound, coarser tiles standing in for missing
// ones, ray hits from the tile planes and the cylinder intersection query.
#include "CloudPointEngine.h"

#include "CloudPoint/CloudPointLayer.h"
#include "Platform/Camera.h"
#include "Render/RenderList.h"
#include "support/CloudTileWriter.h"
#include "support/StdoutCapture.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <chrono>

namespace {

using cloudtest::CloudPointEngine;
using CloudPoint::CloudPointLayer;
using Handler = Resource::Handler;
using CloudPoint::CloudPointQuery;
using Vec = Platform::Vector3;
using Keys = std::vector<std::array<uint32_t, 4>>;

const Vec kEye{1004.0, 2004.0, 504.0};
const Vec kTarget{1204.0, 2004.0, 3.0};

// A tile over [x0, x0 + 1000] x [y0, y0 + 1000] x [0, 10] whose plane is z = 5, with one red
// point in its middle. The one at (1000, 1500) lies in the default view.
std::string tileAt(double x0, double y0)
{
    return testsupport::cloudTileReply(
        testsupport::cloudBlock({0, 0, 1, -5}, {x0, y0, 0}, {1000, 1000, 10}, {{0.5f, 0.5f, 0.5f, 255, 0, 0}}));
}
std::string seenTile() { return tileAt(1000, 1500); }

class CloudPointLayerTest : public CloudPointEngine {
protected:
    void SetUp() override
    {
        CloudPointEngine::SetUp();
        lookAt(kEye, kTarget);
        layer = makeLayer<CloudPointLayer>("CloudPoint", 1);
        ASSERT_NE(layer, nullptr);
        configure(server.url(""));
    }
    void configure(const std::string& base)
    {
        run(R"({"executeOnLayer": {"id": 1, "query": {"configure": {"base-url": ")" + base + R"("}}}})");
    }
    bool queryIs(int32_t state)
    {
        return layer->currentQuery() && layer->currentQuery()->getState() == state;
    }
    static bool finished(int32_t state) { return state == Handler::StateActive || state == Handler::StateFailed; }
    // Until the current query has finished, its list is taken over (one frame) and every tile
    // of the drawn list has finished.
    bool finishQuery() { return awaitQuery() && (frame(0), awaitTiles()); }
    bool awaitQuery()
    {
        return settleUntil([this] { return layer->currentQuery() && finished(layer->currentQuery()->getState()); });
    }
    bool awaitTiles()
    {
        return settleUntil([this] {
            for (const auto& node : layer->drawnList())
                if (node->tile && !finished(node->tile->getState()))
                    return false;
            return true;
        });
    }
    bool command(const std::string& name, const std::string& params)
    {
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(params, value)) << params;
        Json::Value answer;
        Json::Value results(Json::arrayValue);
        return layer->callCommand(name, value, answer, results);
    }
    // The tiles the layer hands to the renderer with the composite's camera.
    std::set<const Render::Renderable*> drawn()
    {
        Render::RenderList list;
        Compositing::LayerFrameContext context;
        context.camera = &composite().getCamera();
        context.renderList = &list;
        layer->render(context);
        std::set<const Render::Renderable*> seen;
        for (const Render::RenderItem& item : list.items) {
            EXPECT_TRUE(seen.insert(item.renderable).second) << "drawn twice";
            EXPECT_EQ(10u, item.kind);
        }
        return seen;
    }
    const CloudPoint::CloudPointNode* nodeOf(uint32_t level, uint32_t x, uint32_t y, uint32_t z)
    {
        for (const auto& node : layer->drawnList())
            if (node->key == CloudPointTileKey{level, x, y, z})
                return node.get();
        return nullptr;
    }
    // Serves `keys` for the next view query from `eye` and lets it and its tiles finish.
    void queryFrom(const Vec& eye, const Keys& keys, int64_t ms = CloudPointLayer::kQueryIntervalMs)
    {
        server.setReply(viewPath(eye, kTarget), reply(testsupport::cloudViewReply(keys)));
        lookAt(eye, kTarget);
        // Held, so that a new query cannot be given the old one's address.
        const CloudPointQuery::Ptr before = layer->currentQuery();
        frame(ms);
        ASSERT_NE(before.get(), layer->currentQuery().get()) << "no query sent";
        ASSERT_TRUE(finishQuery());
    }

    CloudPointLayer* layer = nullptr;
};

TEST_F(CloudPointLayerTest, QueriesGoOutOnlyAfterAMoveTheIntervalAndTheLastAnswer)
{
    server.setReply(viewPath(kEye, kTarget), reply(testsupport::cloudViewReply({}), true));
    frame(0);
    const CloudPointQuery::Ptr first = layer->currentQuery();
    ASSERT_NE(first.get(), nullptr);

    // Still loading: a moved camera long after sends nothing.
    const Vec moved{1404.0, 2004.0, 504.0};
    server.setReply(viewPath(moved, kTarget), reply(testsupport::cloudViewReply({})));
    lookAt(moved, kTarget);
    frame(9000);
    EXPECT_EQ(first.get(), layer->currentQuery().get());

    server.releaseStalled();
    ASSERT_TRUE(settleUntil([&] { return queryIs(Handler::StateActive); }));
    frame(1);
    const CloudPointQuery::Ptr second = layer->currentQuery();
    EXPECT_NE(first.get(), second.get());
    ASSERT_TRUE(settleUntil([&] { return queryIs(Handler::StateActive); }));

    // Moved again, but within the interval; then the interval is over.
    const Vec again{1804.0, 2004.0, 504.0};
    server.setReply(viewPath(again, kTarget), reply(testsupport::cloudViewReply({})));
    lookAt(again, kTarget);
    frame(4000);
    EXPECT_EQ(second.get(), layer->currentQuery().get());
    frame(1);
    EXPECT_NE(second.get(), layer->currentQuery().get());
    ASSERT_TRUE(settleUntil([&] { return queryIs(Handler::StateActive); }));

    // A camera that stands still never asks again.
    const CloudPointQuery::Ptr third = layer->currentQuery();
    frame(60000);
    frame(60000);
    EXPECT_EQ(third.get(), layer->currentQuery().get());
    EXPECT_EQ(3u, requestsTo(CloudPoint::kViewQueryPath));
}

TEST_F(CloudPointLayerTest, AFailedQueryIsDroppedAndAskedAgainAtTheNextInterval)
{
    frame(0); // no reply set: 404
    ASSERT_TRUE(settleUntil([&] { return queryIs(Handler::StateFailed); }));
    frame(4000);
    EXPECT_EQ(nullptr, layer->currentQuery().get());
    frame(1);
    ASSERT_NE(nullptr, layer->currentQuery().get()) << "the same view is asked again";

    // Once the server answers (past the time the failed URL is refused), the cloud loads.
    server.setReply(viewPath(kEye, kTarget), reply(testsupport::cloudViewReply({{0, 0, 0, 0}})));
    server.setReply(nodePath(0, 0, 0, 0), reply(seenTile()));
    for (int i = 0; i < 12 && !queryIs(Handler::StateActive); ++i) {
        settleUntil([&] { return !layer->currentQuery() || queryIs(Handler::StateFailed) || queryIs(Handler::StateActive); });
        frame(CloudPointLayer::kQueryIntervalMs);
    }
    ASSERT_TRUE(queryIs(Handler::StateActive));
    ASSERT_TRUE(finishQuery());
    EXPECT_EQ(1u, drawn().size());
}

TEST_F(CloudPointLayerTest, AnErrorStatusIsLoggedAndTheQueryAskedAgain)
{
    double x = 1404.0;
    for (const int status : {404, 500}) {
        SCOPED_TRACE(status);
        testsupport::LoopbackHttpServer::Reply error = reply("<html>error</html>");
        error.status = status;
        const Vec eye{x += 400.0, 2004.0, 504.0};
        server.setReply(viewPath(eye, kTarget), error);
        testsupport::StdoutCapture capture;
        lookAt(eye, kTarget);
        frame(CloudPointLayer::kQueryIntervalMs);
        ASSERT_TRUE(settleUntil([&] { return queryIs(Handler::StateFailed); }));
        EXPECT_TRUE(capture.contains("The point-cloud view query " + server.url(viewPath(eye, kTarget)) +
                                     " failed: the server answered HTTP " + std::to_string(status) + "."))
            << capture.text();
        frame(CloudPointLayer::kQueryIntervalMs);
        EXPECT_NE(nullptr, layer->currentQuery().get()) << "asked again";
    }
}

// A tile the view lists and the server does not have (404) is said once, with the status.
TEST_F(CloudPointLayerTest, ATileTheServerDoesNotHaveIsToldWithItsStatus)
{
    server.setReply(viewPath(kEye, kTarget), reply(testsupport::cloudViewReply({{0, 0, 0, 0}})));
    testsupport::StdoutCapture capture;
    frame(0);
    ASSERT_TRUE(finishQuery());
    frame(0);
    frame(0);
    EXPECT_EQ(0u, drawn().size());
    const std::string line =
        "The point-cloud tile " + server.url(nodePath(0, 0, 0, 0)) + " failed: the server answered HTTP 404.";
    const std::string text = capture.text();
    const size_t at = text.find(line);
    EXPECT_NE(std::string::npos, at) << text;
    EXPECT_EQ(std::string::npos, text.find(line, at + 1)) << "once: " << text;
}

// Tile replies that drip hold the few loading slots only until the tiles' time limit: each is
// given up with the reason logged, its slot is freed, and the tile listed behind them is asked
// for and loads.
TEST_F(CloudPointLayerTest, TilesThatDripAreGivenUpAtTheTimeLimitAndFreeTheirSlots)
{
    layer->setTileTimeLimit(1);
    Keys keys;
    for (uint32_t i = 0; i < CloudPointLayer::kMaxTilesLoading; ++i) {
        keys.push_back({5, 10 + i, 0, 0});
        server.setReply(nodePath(5, 10 + i, 0, 0), testsupport::LoopbackHttpServer::Reply::drip(1 << 30, 50));
    }
    keys.push_back({3, 1, 1, 0});
    server.setReply(nodePath(3, 1, 1, 0), reply(seenTile()));
    server.setReply(viewPath(kEye, kTarget), reply(testsupport::cloudViewReply(keys)));
    testsupport::StdoutCapture capture;
    frame(0);
    ASSERT_TRUE(awaitQuery());
    frame(0);
    const CloudPoint::CloudPointNode* behind = nodeOf(3, 1, 1, 0);
    ASSERT_NE(nullptr, behind);
    EXPECT_FALSE(behind->requested) << "every slot is taken by a drip";
    const auto dripsFailed = [&] {
        for (uint32_t i = 0; i < CloudPointLayer::kMaxTilesLoading; ++i) {
            const CloudPoint::CloudPointNode* drip = nodeOf(5, 10 + i, 0, 0);
            if (!drip || !drip->tile || drip->tile->getState() != Handler::StateFailed)
                return false;
        }
        return true;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(behind->isLoaded() && dripsFailed()) && std::chrono::steady_clock::now() < end) {
        frame(0);
        std::this_thread::yield();
    }
    ASSERT_TRUE(behind->isLoaded()) << capture.text();
    ASSERT_TRUE(dripsFailed());
    const std::string text = capture.text();
    for (uint32_t i = 0; i < CloudPointLayer::kMaxTilesLoading; ++i) {
        const std::string line =
            "The point-cloud tile " + server.url(nodePath(5, 10 + i, 0, 0)) + " failed: no complete answer within 1 s.";
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
    }
    server.releaseStalled();
}

TEST_F(CloudPointLayerTest, WithoutAServerNothingIsAsked)
{
    configure("");
    frame(0);
    frame(10000);
    EXPECT_EQ(nullptr, layer->currentQuery().get());
    EXPECT_EQ(0u, server.requestCount());
}

TEST_F(CloudPointLayerTest, ServerQueryLogLinesHideThePassword)
{
    testsupport::StdoutCapture capture;
    configure("http://walker:hunter2@127.0.0.1:" + std::to_string(server.port()));
    frame(0);
    EXPECT_TRUE(capture.contains("Server query: http://walker:***@127.0.0.1:")) << capture.text();
    EXPECT_FALSE(capture.contains("hunter2")) << capture.text();
}

TEST_F(CloudPointLayerTest, TileListsBecomeNodesDrawnOnceNearestFirst)
{
    server.setReply(nodePath(3, 1, 1, 0), reply(seenTile()));
    server.setReply(nodePath(3, 2, 1, 0), reply(tileAt(50000, 0)));
    server.setReply(viewPath(kEye, kTarget),
                    reply(testsupport::cloudViewReply({{3, 2, 1, 0}, {3, 1, 1, 0}, {3, 2, 1, 0}})));
    frame(0);
    ASSERT_TRUE(finishQuery());
    ASSERT_EQ(2u, layer->drawnList().size());
    EXPECT_EQ(2u, layer->tileCache().size());
    // The far tile lies outside the view; the near one is drawn once.
    EXPECT_EQ(1u, drawn().size());
    // Both tiles' points (one each) count against the layer's byte budget.
    for (const auto& node : layer->drawnList())
        EXPECT_EQ(layer->tileBudget(), node->tile->budget);
    EXPECT_EQ(2u * CloudPoint::CloudPointTileData::kVertexSize, layer->tileBudget()->held());
    EXPECT_EQ(CloudPointLayer::kMaxTileBytes, layer->tileBudget()->limit());

    // An empty answer empties the active list; the drawn list keeps the tiles before it (now
    // loaded, so nearest first), until the next answer.
    queryFrom(Vec{1404.0, 2004.0, 504.0}, {});
    EXPECT_TRUE(layer->activeList().empty());
    ASSERT_EQ(2u, layer->drawnList().size());
    EXPECT_EQ((CloudPointTileKey{3, 1, 1, 0}), layer->drawnList()[0]->key) << "the nearer tile first";
    queryFrom(Vec{1804.0, 2004.0, 504.0}, {{3, 1, 1, 0}});
    ASSERT_EQ(1u, layer->drawnList().size());
    EXPECT_EQ(1u, layer->activeList().size());
}

// A tile is asked for only while the layer's byte budget could still take the largest reply
// and its decoding for it and for each tile on its way, and never more than four at once: with
// room for n such tiles, n are asked for (four at most); with a byte less, one fewer.
TEST_F(CloudPointLayerTest, TilesAreAskedForOnlyWhileTheBudgetHasRoomForThem)
{
    using Tile = CloudPoint::CloudPointTileData;
    const uint64_t largest = Tile::kMaxReplySize + Tile::kMaxUncompressedSize +
                             uint64_t(Tile::kMaxUncompressedSize) / Tile::kPointRecordSize * Tile::kVertexSize;
    run(R"({"destroyLayer": {"id": 1}})");
    const struct {
        uint64_t room;
        size_t asked;
    } cases[] = {{0, 0},           {largest - 1, 0},     {largest, 1}, {2 * largest - 1, 1}, {2 * largest, 2},
                 {3 * largest, 3}, {4 * largest - 1, 3}, {4 * largest, 4}, {7 * largest, 4}};
    int id = 1;
    for (const auto& c : cases) {
        ++id;
        SCOPED_TRACE("room for " + std::to_string(double(c.room) / double(largest)) + " of the largest tiles");
        // Eight tiles in view, whose replies take their time.
        Keys keys;
        for (uint32_t i = 0; i < 8; ++i) {
            keys.push_back({6, uint32_t(id * 8) + i, 0, 0});
            testsupport::LoopbackHttpServer::Reply slow = reply(seenTile());
            slow.delayMs = 600000;
            server.setReply(nodePath(6, uint32_t(id * 8) + i, 0, 0), slow);
        }
        server.setReply(viewPath(kEye, kTarget), reply(testsupport::cloudViewReply(keys)));
        auto* made = makeLayer<CloudPointLayer>("CloudPoint", id);
        ASSERT_NE(made, nullptr);
        run(R"({"executeOnLayer": {"id": )" + std::to_string(id) + R"(, "query": {"configure": {"base-url": ")" +
            server.url("") + R"("}}}})");
        ASSERT_TRUE(made->tileBudget()->reserve(made->tileBudget()->limit() - c.room));
        frame(0);
        ASSERT_TRUE(settleUntil([&] { return made->currentQuery() && finished(made->currentQuery()->getState()); }));
        const auto asked = [&] {
            size_t count = 0;
            for (const auto& node : made->drawnList())
                count += node->requested ? 1 : 0;
            return count;
        };
        // Taken over, then a few more frames while the replies are on their way.
        for (int i = 0; i < 4; ++i)
            frame(0);
        EXPECT_EQ(8u, made->drawnList().size());
        EXPECT_EQ(c.asked, asked());
        run(R"({"destroyLayer": {"id": )" + std::to_string(id) + "}}");
    }
}

// What a tile holds counts from its request until it goes: the most it may need while its reply
// is on its way, whichever view listed it, then its points. A camera that moves on while replies
// are coming sends no more of them than a still one.
TEST_F(CloudPointLayerTest, TilesOnTheirWayCountAgainstTheBudgetAcrossViews)
{
    using Tile = CloudPoint::CloudPointTileData;
    const uint64_t largest = Tile::kMaxReplySize + Tile::kMaxUncompressedSize +
                             uint64_t(Tile::kMaxUncompressedSize) / Tile::kPointRecordSize * Tile::kVertexSize;
    // The second view comes from a second server: the first one's connections all wait.
    testsupport::LoopbackHttpServer second;
    ASSERT_TRUE(second.start());
    // Eight tiles of one point each, whose replies wait until released.
    const auto slowView = [&](testsupport::LoopbackHttpServer& on, uint32_t first) {
        Keys keys;
        for (uint32_t i = 0; i < 8; ++i) {
            keys.push_back({6, first + i, 0, 0});
            on.setReply(nodePath(6, first + i, 0, 0), reply(seenTile(), true));
        }
        return testsupport::cloudViewReply(keys);
    };
    const auto asked = [&] {
        size_t count = 0;
        for (const auto& node : layer->drawnList())
            count += node->requested ? 1 : 0;
        return count;
    };
    const CloudPoint::TileBudget& budget = *layer->tileBudget();
    server.setReply(viewPath(kEye, kTarget), reply(slowView(server, 0)));
    frame(0);
    ASSERT_TRUE(awaitQuery());
    frame(0);
    frame(0);
    EXPECT_EQ(4u, asked());
    EXPECT_EQ(4, budget.pending());
    EXPECT_EQ(4 * largest, budget.held());

    const Vec moved{1404.0, 2004.0, 504.0};
    second.setReply(viewPath(moved, kTarget), reply(slowView(second, 8)));
    configure(second.url(""));
    lookAt(moved, kTarget);
    frame(CloudPointLayer::kQueryIntervalMs);
    ASSERT_TRUE(awaitQuery());
    frame(0);
    frame(0);
    ASSERT_EQ(16u, layer->drawnList().size());
    EXPECT_EQ(4u, asked()) << "the new view's tiles wait for the earlier ones";
    EXPECT_EQ(4 * largest, budget.held());

    // Once the replies are in, each tile counts its points only, and the new view's tiles go out
    // (the earlier view's others are no longer listed).
    server.releaseStalled();
    second.releaseStalled();
    ASSERT_TRUE(settleUntil([&] {
        frame(0);
        size_t loaded = 0;
        for (const auto& node : layer->drawnList())
            loaded += node->isLoaded() ? 1 : 0;
        return loaded == 12;
    }));
    EXPECT_EQ(12u, asked());
    EXPECT_EQ(0, budget.pending());
    EXPECT_EQ(12 * Tile::kVertexSize, budget.held());
    second.stop();
}

// With the budget taken by tiles an earlier view listed, the tiles of the view now listed still
// load: the unlisted ones give way.
TEST_F(CloudPointLayerTest, UnlistedTilesGiveWayWhenTheBudgetIsFull)
{
    using Tile = CloudPoint::CloudPointTileData;
    const uint64_t largest = Tile::kMaxReplySize + Tile::kMaxUncompressedSize +
                             uint64_t(Tile::kMaxUncompressedSize) / Tile::kPointRecordSize * Tile::kVertexSize;
    CloudPoint::TileBudget& budget = *layer->tileBudget();
    // Room for one tile on its way and a few bytes: once the first tile holds its point, there
    // is no room to ask for another.
    ASSERT_TRUE(budget.reserve(budget.limit() - largest - Tile::kVertexSize / 2));
    const uint64_t taken = budget.held();
    server.setReply(nodePath(6, 1, 0, 0), reply(seenTile()));
    server.setReply(nodePath(6, 2, 0, 0), reply(seenTile()));
    queryFrom(kEye, {{6, 1, 0, 0}}, 0);
    ASSERT_NE(nodeOf(6, 1, 0, 0), nullptr);
    ASSERT_TRUE(nodeOf(6, 1, 0, 0)->isLoaded());
    EXPECT_EQ(taken + Tile::kVertexSize, budget.held());

    queryFrom(Vec{1404.0, 2004.0, 504.0}, {{6, 2, 0, 0}});
    ASSERT_NE(nodeOf(6, 2, 0, 0), nullptr);
    EXPECT_TRUE(settleUntil([&] {
        frame(0);
        return nodeOf(6, 2, 0, 0)->isLoaded();
    }));
    EXPECT_EQ(nullptr, nodeOf(6, 1, 0, 0)) << "the unlisted tile went";
    EXPECT_FALSE(layer->tileCache().contains(CloudPointTileKey{6, 1, 0, 0}));
    EXPECT_EQ(taken + Tile::kVertexSize, budget.held());
}

TEST_F(CloudPointLayerTest, UnloadedTilesSortLastAndTheCacheKeepsTheLatest128)
{
    // 130 tiles, of which only the first two load: the cache drops those two (the least
    // recently used), yet they stay drawn while the lists hold them.
    Keys keys;
    for (uint32_t i = 0; i < 130; ++i)
        keys.push_back({7, i, 0, 0});
    server.setReply(nodePath(7, 0, 0, 0), reply(seenTile()));
    server.setReply(nodePath(7, 1, 0, 0), reply(seenTile()));
    server.setReply(viewPath(kEye, kTarget), reply(testsupport::cloudViewReply(keys)));
    frame(0);
    ASSERT_TRUE(finishQuery());
    EXPECT_EQ(128u, layer->tileCache().size());
    EXPECT_FALSE(layer->tileCache().contains(CloudPointTileKey{7, 0, 0, 0}));
    EXPECT_FALSE(layer->tileCache().contains(CloudPointTileKey{7, 1, 0, 0}));
    EXPECT_TRUE(layer->tileCache().contains(CloudPointTileKey{7, 129, 0, 0}));
    ASSERT_EQ(130u, layer->drawnList().size());
    // Taken over before anything loaded: every distance is unknown and sorts last, in any order.
    EXPECT_EQ(2u, drawn().size());

    // The next answer, with the tiles loaded, puts them first.
    queryFrom(Vec{1404.0, 2004.0, 504.0}, keys);
    EXPECT_TRUE(layer->drawnList()[0]->isLoaded());
    EXPECT_TRUE(layer->drawnList()[1]->isLoaded());
    EXPECT_FALSE(layer->drawnList()[2]->isLoaded());
}

TEST_F(CloudPointLayerTest, ALoadedCoarserTileStandsInForAMissingOne)
{
    const std::string parentPath = nodePath(0, 0, 0, 0);
    server.setReply(parentPath, reply(seenTile()));
    queryFrom(kEye, {{0, 0, 0, 0}}, 0);
    const CloudPoint::CloudPointNode* parent = nodeOf(0, 0, 0, 0);
    ASSERT_NE(parent, nullptr);
    ASSERT_TRUE(parent->isLoaded());
    const Render::Renderable* parentTile = parent->tile.get();

    // Its child (and a tile elsewhere) fail; once the parent has left both lists it is still
    // drawn, from the cache, for the child only.
    queryFrom(Vec{1404.0, 2004.0, 504.0}, {{2, 3, 2, 1}, {2, 9, 9, 9}});
    queryFrom(Vec{1804.0, 2004.0, 504.0}, {{2, 3, 2, 1}});
    ASSERT_EQ(2u, layer->drawnList().size());
    EXPECT_FALSE(layer->drawnList()[0]->isLoaded());
    EXPECT_FALSE(layer->drawnList()[1]->isLoaded());
    EXPECT_EQ(std::set<const Render::Renderable*>{parentTile}, drawn());

    queryFrom(Vec{2204.0, 2004.0, 504.0}, {{2, 9, 9, 9}});
    queryFrom(Vec{2604.0, 2004.0, 504.0}, {{2, 9, 9, 9}});
    EXPECT_TRUE(drawn().empty()) << "the parent does not cover that tile";
}

TEST_F(CloudPointLayerTest, RaysMeetTheLoadedTilePlanes)
{
    Services::RayHit hit;
    hit.point = Vec{1, 2, 3};
    EXPECT_FALSE(layer->intersectRay(Vec{500, 500, 100}, Vec{0, 0, -1}, hit)) << "nothing loaded";
    EXPECT_EQ(3.0, hit.point.z);
    EXPECT_FALSE(hit.hit);

    server.setReply(nodePath(0, 0, 0, 0), reply(tileAt(0, 0), true));
    server.setReply(viewPath(kEye, kTarget), reply(testsupport::cloudViewReply({{0, 0, 0, 0}})));
    frame(0);
    ASSERT_TRUE(awaitQuery());
    frame(0);
    ASSERT_EQ(1u, layer->drawnList().size());
    EXPECT_FALSE(layer->intersectRay(Vec{500, 500, 100}, Vec{0, 0, -1}, hit)) << "still loading";
    server.releaseStalled();
    ASSERT_TRUE(awaitTiles());
    ASSERT_TRUE(layer->drawnList()[0]->isLoaded());

    struct Case {
        Vec origin, direction;
        bool hit;
        Vec at;
    } const cases[] = {
        {{500, 500, 100}, {0, 0, -1}, true, {500, 500, 5}},
        {{0, 500, 10}, {1, 0, -0.01}, true, {500, 500, 5}},
        {{500, 500, 100}, {0, 0, 1}, false, {}},   // behind the origin
        {{1500, 500, 100}, {0, 0, -1}, false, {}}, // beside the box
        {{500, 500, 7}, {1, 0, 0}, false, {}},     // along the plane
    };
    for (const Case& c : cases) {
        Services::RayHit record;
        EXPECT_EQ(c.hit, layer->intersectRay(c.origin, c.direction, record));
        if (c.hit) {
            EXPECT_NEAR(c.at.x, record.point.x, 1e-9);
            EXPECT_NEAR(c.at.z, record.point.z, 1e-9);
        }
    }
    // A nearer hit already in the record stays.
    Services::RayHit nearer;
    nearer.point = Vec{500, 500, 90};
    nearer.distance = 10.0;
    EXPECT_TRUE(layer->intersectRay(Vec{500, 500, 100}, Vec{0, 0, -1}, nearer));
    EXPECT_EQ(90.0, nearer.point.z);

    Vec point{200, 300, 0};
    Services::HeightSample sample;
    sample.point = &point;
    EXPECT_TRUE(layer->sampleHeight(Vec{200, 300, 50}, sample));
    EXPECT_EQ(5.0, point.z);
}

TEST_F(CloudPointLayerTest, CylinderQueriesPostThePolylineAndDrawTheReply)
{
    server.setReply(CloudPoint::kCylinderPath,
                    reply(testsupport::cloudIntersectReply(1, seenTile())));
    const char* const name = "launchCylinderIntersectQuery";
    EXPECT_TRUE(command(name, R"({"p": [{"x": 1, "y": 2, "z": 3}, {"x": 4}], "radius": 2.5})"));
    ASSERT_TRUE(settleUntil([&] { return layer->intersection() && layer->intersection()->isActive(); }));
    const auto received = server.requests();
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ("POST", received[0].method);
    std::string body;
    CloudPoint::writeCylinderBody({Vec{1, 2, 3}, Vec{4, 0, 0}}, 2.5, body);
    EXPECT_EQ(body, received[0].body);
    EXPECT_EQ(1u, drawn().count(layer->intersection().get()));

    // Refusals send nothing and keep the last reply.
    const Render::Renderable* kept = layer->intersection().get();
    for (const char* params : {R"({})", R"({"p": {"x": 1}})", R"({"p": [{"x": 1}]})",
                               R"({"p": [{"x": 1}, {"x": 2}], "radius": -1})",
                               R"({"p": [{"x": 1}, {"x": 2}], "radius": "wide"})"}) {
        EXPECT_FALSE(command(name, params)) << params;
        EXPECT_EQ(kept, layer->intersection().get());
    }
    EXPECT_EQ(1u, server.requestCount());
}

} // namespace
