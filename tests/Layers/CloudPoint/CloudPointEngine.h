// A started engine (without GL) on a manual clock, one composite in web Mercator metres and a
// loopback point-cloud server whose replies the test sets by path.
#pragma once
#include "CloudPoint/CloudPointRequests.h"
#include "Compositing/Composite.h"
#include "Compositing/IBaseLayer.h"
#include "Orvex/CompositeRegistry.h"
#include "Orvex/Orvex.h"
#include "Resource/ResourceManager.h"
#include "support/FakeRenderSystem.h"
#include "support/LoopbackHttpServer.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace cloudtest {

// Drives point-cloud layers from JSON commands through to the requests that reach the server.
// Layer creation and camera moves go through run(), and the path helpers build the strings under
// which a test registers replies or counts requests. Time advances in two ways: frame() moves the
// manual clock and renders, while settleUntil() only pumps the resource manager.
class CloudPointEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::startEngine().take();
        // A failure here leaves SetUp early with id still 0; Google Test then skips the test body
        // but still runs TearDown.
        ASSERT_TRUE(server.start());
        id = Orvex::createComposite();
        Orvex::setCompositeWindow(id, 0, 0, 64, 64);
        run(R"({"setProjection": {"projection": "EPSG:3857"}})");
    }
    void TearDown() override
    {
        // Replies created with stall set may still be held, so they are let go before the
        // composite and the server go away.
        server.releaseStalled();
        Orvex::destroyComposite(id);
        server.stop();
    }

    std::string run(const std::string& command)
    {
        std::string out;
        Orvex::execute(id, command, out);
        return out;
    }
    // The lookup result is dereferenced unchecked, so id must name a live composite.
    Compositing::Composite& composite() { return *Orvex::getCompositeRegistry()->find(id); }
    template <class Layer>
    Layer* makeLayer(const char* type, int layerId)
    {
        run(std::string(R"({"createLayer": {"type": ")") + type + R"(", "id": )" + std::to_string(layerId) + "}}");
        // Finds the new layer by id; the result is null if no attached layer has that id or if it
        // is not a Layer.
        for (Compositing::IBaseLayer* attached : composite().getAttachedLayers())
            if (attached->getId() == layerId)
                return dynamic_cast<Layer*>(attached);
        return nullptr;
    }
    void lookAt(const Platform::Vector3& eye, const Platform::Vector3& target)
    {
        Json::Value command;
        Json::Value& look = command["setCameraLookAt"];
        // Appending to a null Json::Value turns it into an array, so each vector becomes [x, y,
        // z].
        for (const double v : {eye.x, eye.y, eye.z})
            look["position"].append(v);
        for (const double v : {target.x, target.y, target.z})
            look["target"].append(v);
        for (const double v : {0.0, 0.0, 1.0})
            look["up"].append(v);
        run(Json::FastWriter().write(command));
    }
    // One engine frame `ms` after the last one.
    void frame(int64_t ms)
    {
        clock.advance(ms);
        Orvex::render(id);
    }
    // Steps the resource system (no layer update) until `done`, bounded in real time.
    bool settleUntil(const std::function<bool()>& done)
    {
        // The deadline uses the steady clock because the manual one stands still in this loop.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end) {
            Resource::ResourceManager::instance()->update(id, true);
            std::this_thread::yield();
        }
        // Asks once more, so success on the last pass counts; done therefore runs at least twice
        // and must tolerate repeats.
        return done();
    }
    static std::string viewPath(const Platform::Vector3& eye, const Platform::Vector3& target)
    {
        return std::string(CloudPoint::kViewQueryPath) + CloudPoint::viewQuerySegments(eye, target);
    }
    static std::string nodePath(uint32_t level, uint32_t x, uint32_t y, uint32_t z)
    {
        return std::string(CloudPoint::kNodePath) + CloudPoint::nodeSegments(CloudPointTileKey{level, x, y, z});
    }
    static testsupport::LoopbackHttpServer::Reply reply(const std::string& body, bool stall = false)
    {
        testsupport::LoopbackHttpServer::Reply r;
        r.body = body;
        r.stall = stall;
        return r;
    }
    size_t requestsTo(const std::string& prefix)
    {
        size_t count = 0;
        // Plain prefix match: a prefix ending in "/1" also counts a path ending in "/12", and an
        // empty prefix counts every request.
        for (const auto& r : server.requests())
            count += r.path.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return count;
    }

    // Made before the layers, which read the engine clock when they are made.
    testsupport::ManualClock clock;
    testsupport::LoopbackHttpServer server;
    int id = 0;
};

} // namespace cloudtest
