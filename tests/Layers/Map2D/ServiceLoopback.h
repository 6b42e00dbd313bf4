// A started engine with a 2D map layer and a tile server on the loopback interface: a tile
// service kind is created by its type name and configured through the API, the map layer
// binds it, and the tiles of one view are fetched through the resource system (the map's own
// drawing with these kinds is checked through the render tool), so a test
// sees exactly the paths, queries and bodies the server received.
#pragma once
#include "Compositing/Composite.h"
#include "Map2D/IMap2DTileService.h"
#include "Orvex/CompositeRegistry.h"
#include "Orvex/Orvex.h"
#include "Resource/Handler.h"
#include "Resource/ResourceManager.h"
#include "Threading/Clock.h"
#include "support/FakeRenderSystem.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class ServiceLoopback : public ::testing::Test {
protected:
    static constexpr int64_t kWaitMs = 20000;

    void SetUp() override
    {
        executor = &startEngine();
        executor->take();
        ASSERT_TRUE(server.start());
        id = Orvex::createComposite();
        Orvex::setCompositeWindow(id, 0, 0, 64, 64);
        execute(R"({"createLayer": {"type": "Map2D", "id": 1}})");
    }

    void TearDown() override
    {
        Orvex::destroyComposite(id);
        server.stop();
    }

    std::string execute(const std::string& query, bool* ok = nullptr)
    {
        std::string out;
        const bool result = Orvex::execute(id, query, out);
        if (ok)
            *ok = result;
        return out;
    }

    // Creates the kind by type name as layer 2 and configures it; null when either fails or
    // the map layer did not bind it.
    Map2D::IMap2DTileService* createService(const std::string& type, const std::string& configuration)
    {
        bool ok = false;
        execute(R"({"createLayer": {"type": ")" + type + R"(", "id": 2}})");
        execute(R"({"executeOnLayer": {"id": 2, "query": {"configure": )" + configuration + "}}}", &ok);
        EXPECT_TRUE(ok) << configuration;
        Compositing::Composite* composite = Orvex::getCompositeRegistry()->find(id);
        for (Compositing::IBaseLayer* layer : composite->getAttachedLayers()) {
            if (layer->getId() != 2)
                continue;
            auto* service = dynamic_cast<Map2D::IMap2DTileService*>(layer);
            EXPECT_TRUE(service && service->getTypeName() == type);
            EXPECT_TRUE(service && (service->flags & Map2D::IMap2DTileService::FlagBound)) << "not bound";
            // The map layer has shown it binds the kind; without it the frames drawn while the
            // view loads ask for no tiles of their own, so the server sees only the view's.
            execute(R"({"destroyLayer": {"id": 1}})");
            return service;
        }
        ADD_FAILURE() << type << " was not created";
        return nullptr;
    }

    // Lists the view's tiles at a level, fetches every one and answers "path?query" of each
    // request the server received, sorted.
    std::vector<std::string> fetchView(Map2D::IMap2DTileService& service, int32_t level, const double area[4])
    {
        Map2D::TileList tiles;
        service.tilesForView(level, area, tiles, 0, 1.0f, 1.0f);
        std::vector<Foundation::SharedPtr<Resource::Handler>> handlers;
        for (const Map2D::TileEntry& entry : tiles) {
            Resource::QueryOptions request;
            service.getTileRequest(entry.key, request);
            Foundation::SharedPtr<Resource::Handler> handler(new Resource::Handler());
            Resource::ResourceManager::instance()->request(handler, id,
                                                           Resource::ResourcePriorityGroup::defaultGroup(), request);
            handlers.push_back(handler);
        }
        const int64_t end = Threading::getTimeMs() + kWaitMs;
        auto settled = [&] {
            return std::all_of(handlers.begin(), handlers.end(), [](Foundation::SharedPtr<Resource::Handler>& h) {
                return h->getState() == Resource::Handler::StateActive ||
                       h->getState() == Resource::Handler::StateFailed;
            });
        };
        while (!settled() && Threading::getTimeMs() < end) {
            Orvex::render(id);
            std::this_thread::yield();
        }
        EXPECT_TRUE(settled()) << "tiles still loading";
        std::vector<std::string> seen;
        for (const LoopbackHttpServer::Received& received : server.requests())
            seen.push_back(received.query.empty() ? received.path : received.path + "?" + received.query);
        std::sort(seen.begin(), seen.end());
        return seen;
    }

    // Answers each path with a small tile.
    void serve(const std::vector<std::string>& paths)
    {
        LoopbackHttpServer::Reply reply;
        reply.body = "tile";
        for (const std::string& path : paths)
            server.setReply(path, reply);
    }

    RecordingExecutor* executor = nullptr;
    LoopbackHttpServer server;
    int id = 0;
};

} // namespace testsupport
