// The 2D map layer's frame update on a real device and resource manager: which tiles it asks
// for, how many at once, what it draws in place of tiles still loading, and in which order.
// The layer stands alone (no composite, no camera of its own) and is given an orthographic
// camera over the fixture's grid service, whose level-0 tile spans [0, 2] x [0, 2].
#include "TileDataFixture.h"

#include "Compositing/LayerFrameContext.h"
#include "Map2D/Map2DLayer.h"
#include "Platform/Camera.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace map2dtest {
namespace {

using Map2D::Map2DTileQuery;

class FrameUpdate : public TileDataFixture {
protected:
    void SetUp() override
    {
        TileDataFixture::SetUp();
        layer.reset(new Map2D::Map2DLayer(40));
        layer->registerCommands();
        configure(R"({"blending-time": 0})");
        layer->onLayerAdded(service.get());
        // The first update makes the background square, a resource of the layer's owner too:
        // once it is active, the owner's jobs are the tiles' alone.
        Compositing::LayerFrameContext none;
        layer->update(none);
        manager().update(-1, true);
        ASSERT_EQ(0, jobsInFlight());
    }
    void TearDown() override
    {
        layer.reset();
        second.reset();
        TileDataFixture::TearDown();
    }

    void configure(const std::string& json)
    {
        Json::Value params;
        ASSERT_TRUE(Json::Reader().parse(json, params));
        Json::Value answer;
        Json::Value results(Json::arrayValue);
        ASSERT_TRUE(layer->configure(params, answer, results)) << json;
    }

    // An orthographic view centred on (cx, cy) whose pixel is a little finer than a pixel of
    // the level's tiles, so the level is chosen past the services' dead zone.
    static Platform::Camera view(double cx, double cy, int level)
    {
        Platform::Camera cam = gridCamera();
        const double pixel = 0.9 * 2.0 / std::ldexp(256.0, level);
        const double half = 0.5 * kWidth * pixel;
        cam.flags |= Platform::Camera::orthographic;
        cam.orthoSize[0] = cam.orthoSize[1] = 2.0 * half;
        cam.viewMatrix = Platform::Matrix4::identity();
        cam.projectionMatrix = Platform::Matrix4::identity();
        cam.projectionMatrix.m[0] = 1.0 / half;
        cam.projectionMatrix.m[5] = 1.0 / half;
        cam.projectionMatrix.m[10] = 0.5;
        cam.projectionMatrix.m[12] = -cx / half;
        cam.projectionMatrix.m[13] = -cy / half;
        cam.update();
        return cam;
    }

    void update(Platform::Camera cam)
    {
        Compositing::LayerFrameContext context;
        context.camera = &cam;
        layer->update(context);
    }

    // Answers every pending request with a one-pixel tile and activates what arrived.
    void serveAll()
    {
        std::map<std::string, std::string> files;
        manager().update(-1, true);
        for (const auto& job : source->pending)
            files[job->options.url] = rawImage(2, 1, 1, {200, 100, 50, 255});
        serve(files);
    }

    // What the sources were asked for and have not answered yet.
    std::set<std::string> pendingUrls()
    {
        manager().update(-1, true);
        std::set<std::string> urls;
        for (const auto& job : source->pending)
            urls.insert(job->options.url);
        return urls;
    }

    // Jobs of the layer (owner 0) not finished yet.
    int jobsInFlight() { return manager().jobCount(0); }

    // The draw list as "level/x/y" of each tile, in order.
    std::vector<std::string> drawn() const
    {
        std::vector<std::string> out;
        for (const auto& tile : layer->drawList()) {
            const auto* query = dynamic_cast<const Map2DTileQuery*>(tile.get());
            const Platform::TileKey& key = query->key.key;
            out.push_back(std::to_string(key.level) + "/" + std::to_string(key.x) + "/" + std::to_string(key.y));
        }
        return out;
    }
    static std::set<std::string> asSet(const std::vector<std::string>& list) { return {list.begin(), list.end()}; }

    std::unique_ptr<Map2D::Map2DLayer> layer;
    std::unique_ptr<testsupport::GridTileService> second;
};

TEST_F(FrameUpdate, ViewTilesAreRequestedLoadedAndKeptWithoutNewNodesOrQueries)
{
    // Level 2 around (0.5, 0.5): the four tiles that meet there.
    const Platform::Camera cam = view(0.5, 0.5, 2);
    update(cam);
    EXPECT_EQ((std::set<std::string>{"tile/2/0/0", "tile/2/1/0", "tile/2/0/1", "tile/2/1/1"}), pendingUrls());
    EXPECT_EQ((std::set<std::string>{"2/0/0", "2/1/0", "2/0/1", "2/1/1"}), asSet(drawn()));
    EXPECT_FALSE(layer->visibleSetComplete()) << "tiles still load";
    // Wanted tiles carry the visible load priority; tiles that left the draw list lose it.
    for (const auto& tile : layer->drawList())
        EXPECT_EQ(2.0f, dynamic_cast<Map2DTileQuery*>(tile.get())->tileData->priority.load());

    serveAll();
    update(cam);
    EXPECT_TRUE(layer->visibleSetComplete());
    EXPECT_EQ(4u, layer->drawList().size());
    std::vector<const void*> first;
    for (const auto& tile : layer->drawList()) {
        EXPECT_TRUE(tile->isDrawable());
        first.push_back(tile.get());
    }
    Map2D::Map2DLayer::ServiceState& state = layer->serviceStates()[static_cast<uint32_t>(service->serviceId)];
    const size_t nodes = state.tileTree.allocatedNodes();
    for (int frame = 0; frame < 3; ++frame)
        update(cam);
    EXPECT_EQ(nodes, state.tileTree.allocatedNodes());
    EXPECT_TRUE(pendingUrls().empty());
    std::vector<const void*> later;
    for (const auto& tile : layer->drawList())
        later.push_back(tile.get());
    std::sort(first.begin(), first.end());
    std::sort(later.begin(), later.end());
    EXPECT_EQ(first, later);
}

TEST_F(FrameUpdate, NewQueriesStayWithinTheLoadBudget)
{
    configure(R"({"tile-load-max-query": 3})");
    const Platform::Camera cam = view(0.5, 0.5, 2);
    update(cam);
    EXPECT_EQ(3, jobsInFlight());
    EXPECT_EQ(0, layer->loadBudget());
    // Three jobs are still in flight: nothing new until they end.
    update(cam);
    EXPECT_EQ(3, jobsInFlight());
    serveAll();
    update(cam);
    EXPECT_EQ(1, jobsInFlight());
    EXPECT_EQ(4u, drawn().size());

    // No budget and nothing loaded around a new view: nothing is drawn and nothing asked for.
    serveAll();
    configure(R"({"tile-load-max-query": 0})");
    update(view(5.5, 5.5, 2));
    EXPECT_TRUE(drawn().empty());
    EXPECT_TRUE(pendingUrls().empty());
    EXPECT_FALSE(layer->visibleSetComplete());
}

TEST_F(FrameUpdate, MissingTilesAreCoveredByTheirAncestorOnceAndByReadyDescendants)
{
    // Level 1 loaded around (0.5, 0.5), then a zoom to level 2 there: until the level-2 tiles
    // load, each level-1 tile stands in once, however many of its children are missing.
    update(view(0.5, 0.5, 1));
    serveAll();
    update(view(0.5, 0.5, 1));
    ASSERT_EQ((std::set<std::string>{"1/0/0"}), asSet(drawn()));

    update(view(0.5, 0.5, 2));
    std::vector<std::string> list = drawn();
    EXPECT_EQ(1, std::count(list.begin(), list.end(), "1/0/0"));
    EXPECT_EQ(5u, list.size());
    EXPECT_EQ("1/0/0", list.front()) << "coarsest first without depth test";

    serveAll();
    update(view(0.5, 0.5, 2));
    EXPECT_EQ((std::set<std::string>{"2/0/0", "2/1/0", "2/0/1", "2/1/1"}), asSet(drawn()));

    // Back out to level 0, whose tile is not loaded: the ready level-2 tiles below it show.
    update(view(1.0, 1.0, 0));
    EXPECT_EQ((std::set<std::string>{"0/0/0", "2/0/0", "2/1/0", "2/0/1", "2/1/1"}), asSet(drawn()));
    EXPECT_EQ("0/0/0", drawn().front());
    serveAll();
    update(view(1.0, 1.0, 0));
    EXPECT_EQ((std::vector<std::string>{"0/0/0"}), drawn());
}

TEST_F(FrameUpdate, AFailedTileIsAskedForAgainOnceItsFailureIsForgotten)
{
    // The resource manager refuses a failed URL for 30 s; after that the tile in view is asked
    // for again without a reload, so the view recovers from a server outage by itself.
    testsupport::ManualClock clock;
    const Platform::Camera cam = view(0.5, 0.5, 1);
    update(cam);
    serve({});
    update(cam);
    EXPECT_EQ(0u, pendingUrls().count("tile/1/0/0"));
    clock.advance(29000);
    update(cam);
    EXPECT_EQ(0u, pendingUrls().count("tile/1/0/0")) << "still refused";
    clock.advance(1500);
    update(cam);
    EXPECT_EQ(1u, pendingUrls().count("tile/1/0/0"));
    serveAll();
    update(cam);
    bool drawable = false;
    for (const auto& tile : layer->drawList()) {
        const auto* query = dynamic_cast<const Map2DTileQuery*>(tile.get());
        drawable = drawable || (query->key.key.level == 1 && tile->isDrawable());
    }
    EXPECT_TRUE(drawable) << ::testing::PrintToString(drawn());
}

// What the host is told of the service's view: its tiles still coming, failed (with why, also
// while a failed tile is asked for again), or all shown.
TEST_F(FrameUpdate, TheHostHearsWhetherTheViewsTilesComeFailOrShowAndWhyTheyFail)
{
    using Loading = Map2D::Map2DLayer::Loading;
    testsupport::ManualClock clock;
    const auto heard = [this] {
        const auto found = layer->loadingReports().find(service->getId());
        return found == layer->loadingReports().end() ? Map2D::Map2DLayer::LoadingReport() : found->second;
    };
    const std::string picture = rawImage(2, 1, 1, {200, 100, 50, 255});
    const std::string tooLarge = rawImage(13, 4097, 1, std::vector<uint8_t>(4097, 7));
    const struct {
        const char* what;
        std::string body; // "" the source fails the tile
        const char* reason;
    } cases[] = {
        {"not a picture", "<html>busy</html>", "the answer is not a map picture"},
        {"a picture too large", tooLarge, "the picture is larger than 4096 pixels a side"},
        {"the source gives nothing", "", "the tile could not be loaded"},
    };
    double x = 0.5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Platform::Camera cam = view(x, 0.5, 1);
        x += 4.0; // a place of its own, never asked for before
        update(cam);
        EXPECT_EQ(Loading::InProgress, heard().state);
        std::map<std::string, std::string> files;
        if (!c.body.empty())
            for (const std::string& url : pendingUrls())
                files[url] = c.body;
        serve(files);
        update(cam);
        EXPECT_EQ(Loading::Failed, heard().state);
        EXPECT_EQ(c.reason, heard().reason);
        // Asked for again once the failure is forgotten: still a failure until a tile shows.
        clock.advance(30500);
        update(cam);
        EXPECT_FALSE(pendingUrls().empty());
        EXPECT_EQ(Loading::Failed, heard().state);
        serveAll();
        update(cam);
        EXPECT_EQ(Loading::Complete, heard().state);
        EXPECT_EQ("", heard().reason);
    }
}

// The parents under the view's tiles, and the coarser tiles that stand in for them, failing is
// no failure of a view whose own tiles all show (a map moved to where its source has only the
// view's level): the host hears of all shown, never of a failure its picture does not show.
TEST_F(FrameUpdate, FailedParentsAndStandInsAreNoFailureOfAViewThatShows)
{
    using Loading = Map2D::Map2DLayer::Loading;
    const auto heard = [this] {
        const auto found = layer->loadingReports().find(service->getId());
        return found == layer->loadingReports().end() ? Map2D::Map2DLayer::LoadingReport() : found->second;
    };
    service->flags |= Map2D::IMap2DTileService::FlagUseParentTile;
    const Platform::Camera cam = view(0.5, 0.5, 3);
    update(cam);
    std::map<std::string, std::string> ownLevel;
    for (const std::string& url : pendingUrls())
        if (url.rfind("tile/3/", 0) == 0)
            ownLevel[url] = rawImage(2, 1, 1, {200, 100, 50, 255});
    ASSERT_EQ(4u, ownLevel.size());
    serve(ownLevel); // the level-1 parents fail
    // Every coarser tile asked for in their place fails too.
    for (int round = 0; round < 3; ++round) {
        update(cam);
        serve({});
    }
    update(cam);
    EXPECT_EQ((std::set<std::string>{"3/1/1", "3/1/2", "3/2/1", "3/2/2"}), asSet(drawn()));
    EXPECT_EQ(Loading::Complete, heard().state) << heard().reason;
}

TEST_F(FrameUpdate, ATileStillFadingInIsDrawnWithItsSubstitutes)
{
    configure(R"({"blending-time": 100000})");
    update(view(0.5, 0.5, 1));
    serveAll();
    for (const auto& tile : layer->drawList())
        dynamic_cast<Map2DTileQuery*>(tile.get())->showNow();
    update(view(0.5, 0.5, 2));
    serveAll(); // active, fading in over 100 s
    update(view(0.5, 0.5, 2));
    EXPECT_EQ(5u, drawn().size());
    EXPECT_FALSE(layer->visibleSetComplete());
    for (const auto& tile : layer->drawList())
        dynamic_cast<Map2DTileQuery*>(tile.get())->showNow();
    update(view(0.5, 0.5, 2));
    EXPECT_EQ(4u, drawn().size());
    EXPECT_TRUE(layer->visibleSetComplete());
}

// A host that draws only when asked gets a frame from each arrival; the layer then asks for
// the update that carries its view on only when something it waits for changed.
TEST_F(FrameUpdate, TheViewMovesOnWhenATileShowsOrFailsOrLoadBudgetComesFree)
{
    configure(R"({"blending-time": 100000})");
    const Platform::Camera cam = view(0.5, 0.5, 2);
    update(cam);
    manager().update(-1, true);
    EXPECT_FALSE(layer->viewProgressed()) << "asked for, nothing arrived";
    decodeOnly({{"tile/2/0/0", rawImage(2, 1, 1, {200, 100, 50, 255})}});
    EXPECT_FALSE(layer->viewProgressed()) << "decoded, not active";
    manager().update(-1, true);
    EXPECT_FALSE(layer->viewProgressed()) << "active, fading in";
    for (const auto& tile : layer->drawList()) {
        auto* query = dynamic_cast<Map2DTileQuery*>(tile.get());
        if (query->key.key.x == 0 && query->key.key.y == 0) {
            ASSERT_TRUE(query->showNow());
        }
    }
    EXPECT_TRUE(layer->viewProgressed()) << "shows";
    update(cam);
    EXPECT_FALSE(layer->viewProgressed()) << "three tiles still loading";

    serve({});
    EXPECT_TRUE(layer->viewProgressed()) << "failed";
    update(cam);
    EXPECT_FALSE(layer->visibleSetComplete()) << "their parent stands in and loads";
    EXPECT_FALSE(layer->viewProgressed());

    // Tiles left unasked wait for the budget, not for a frame.
    configure(R"({"tile-load-max-query": 0})");
    update(view(5.5, 5.5, 2));
    EXPECT_FALSE(layer->visibleSetComplete());
    EXPECT_FALSE(layer->viewProgressed()) << "no budget";
    configure(R"({"tile-load-max-query": 3})");
    EXPECT_TRUE(layer->viewProgressed()) << "budget came free";
}

TEST_F(FrameUpdate, AnInvisibleExtentDropsEveryTileAndAsksAgainLater)
{
    const Platform::Camera cam = view(0.5, 0.5, 2);
    update(cam);
    serveAll();
    update(cam);
    ASSERT_EQ(4u, drawn().size());

    const Map2D::ExtentBox everywhere = service->projectedExtent;
    service->projectedExtent = Map2D::ExtentBox{{10.0, 10.0, -1.0}, {12.0, 12.0, 1.0}};
    service->setReloadRequest(1);
    update(cam);
    EXPECT_TRUE(drawn().empty());
    Map2D::Map2DLayer::ServiceState& state = layer->serviceStates()[static_cast<uint32_t>(service->serviceId)];
    EXPECT_TRUE(state.tileMap.empty());
    EXPECT_EQ(0u, state.tileTree.size());
    EXPECT_EQ(0, service->getReloadRequest()) << "the pass consumed the reload request";

    service->projectedExtent = everywhere;
    update(cam);
    EXPECT_EQ(4u, pendingUrls().size());
}

TEST_F(FrameUpdate, ReloadRequestsLoadKeptTilesAgainWithTheirDrawOrder)
{
    const Platform::Camera cam = view(0.5, 0.5, 2);
    update(cam);
    const auto* query = dynamic_cast<Map2DTileQuery*>(layer->drawList()[0].get());
    const float order = query->tileData->drawOrder;
    EXPECT_FLOAT_EQ(1.0f + 0.02f, order) << "first of one service, level 2";
    // Not loaded yet: a reload starts the tile over with fresh data, in the same draw order.
    service->setReloadRequest(1);
    update(cam);
    EXPECT_EQ(0, service->getReloadRequest());
    EXPECT_EQ(query, layer->drawList()[0].get());
    EXPECT_FLOAT_EQ(order, query->tileData->drawOrder);
    serveAll();
    update(cam);
    EXPECT_TRUE(pendingUrls().empty());

    // Loaded: a reload asks the server again and keeps the image meanwhile.
    service->setReloadRequest(1);
    update(cam);
    EXPECT_EQ(4u, pendingUrls().size());
    for (const auto& tile : layer->drawList())
        EXPECT_TRUE(tile->isDrawable());
    // Bit 4 drops every tile of the service.
    serveAll();
    service->setReloadRequest(4);
    update(cam);
    EXPECT_TRUE(drawn().empty());
}

TEST_F(FrameUpdate, DrawListHoldsEachServiceInTurnSortedByLevel)
{
    second.reset(new testsupport::GridTileService(13));
    second->levelZeroSize = 2.0;
    second->urlTemplates[0] = {"second/%l/%x/%y"};
    second->useDepthTest = true;
    second->flags |= Map2D::IMap2DTileService::FlagUseParentTile;
    layer->onLayerAdded(second.get());

    // Level 3 with parent tiles: the second service also lists level 1, drawn while the level-3
    // tiles above it fade in.
    configure(R"({"blending-time": 100000})");
    const Platform::Camera cam = view(0.5, 0.5, 3);
    update(cam);
    serveAll();
    update(cam);
    const auto& list = layer->drawList();
    ASSERT_FALSE(list.empty());
    std::vector<int32_t> services;
    std::vector<int32_t> levels;
    for (const auto& tile : list) {
        services.push_back(tile->drawServiceId());
        levels.push_back(dynamic_cast<Map2DTileQuery*>(tile.get())->key.key.level);
    }
    const size_t firstOfSecond = static_cast<size_t>(std::count(services.begin(), services.end(), service->serviceId));
    ASSERT_GT(firstOfSecond, 0u);
    ASSERT_LT(firstOfSecond, services.size());
    for (size_t i = 0; i < services.size(); ++i)
        EXPECT_EQ(i < firstOfSecond ? service->serviceId : second->serviceId, services[i]) << i;
    // The second service tests depth: finest first, its parents (level 1, and level 0 in place
    // of level-1 tiles whose load failed) last.
    EXPECT_EQ(3, levels[firstOfSecond]);
    EXPECT_TRUE(
        std::is_sorted(levels.begin() + static_cast<long>(firstOfSecond), levels.end(), std::greater<int32_t>()));
    EXPECT_GE(1, levels.back());
    EXPECT_EQ(3, levels[firstOfSecond - 1]);
}

} // namespace
} // namespace map2dtest

namespace map2dtest {
namespace {

TEST_F(FrameUpdate, ParentTilesComeTwoLevelsUpFromLevelThreeOn)
{
    service->flags |= Map2D::IMap2DTileService::FlagUseParentTile;
    update(view(0.5, 0.5, 2));
    std::set<int> levels;
    for (const std::string& url : pendingUrls())
        levels.insert(url[5] - '0');
    EXPECT_EQ((std::set<int>{2}), levels) << "no parent level below level 3";
    serveAll();

    update(view(0.5, 0.5, 3));
    levels.clear();
    for (const std::string& url : pendingUrls())
        levels.insert(url[5] - '0');
    EXPECT_EQ((std::set<int>{1, 3}), levels) << "level 1 as parents";
    EXPECT_TRUE(pendingUrls().count("tile/1/0/0"));

    // Once every level-3 tile shows, the parent under them is no longer drawn, yet stays loaded.
    serveAll();
    update(view(0.5, 0.5, 3));
    EXPECT_EQ((std::set<std::string>{"3/1/1", "3/1/2", "3/2/1", "3/2/2"}), asSet(drawn()));
    const auto& kept = layer->serviceStates()[static_cast<uint32_t>(service->serviceId)].wantedList;
    EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [](const auto& query) {
        return query->key.key.level == 1 && query->isReady();
    }));
    // A view whose level-3 tiles are missing but for one: the parent shows under them again.
    update(view(0.25, 0.25, 3));
    const std::vector<std::string> list = drawn();
    EXPECT_EQ(1, std::count(list.begin(), list.end(), "1/0/0"));
}

} // namespace
} // namespace map2dtest
