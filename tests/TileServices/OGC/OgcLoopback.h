// A started engine with one composite and a server on the loopback interface, for the OGC tile
// services: commands through the engine's query entry, frames until the capabilities callback,
// and the service layer by id.
#pragma once
#include "Compositing/Composite.h"
#include "Orvex/CompositeRegistry.h"
#include "Orvex/Orvex.h"
#include "Threading/Clock.h"
#include "support/FakeRenderSystem.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

namespace ogctest {

constexpr int64_t kWaitMs = 20000;

inline testsupport::LoopbackHttpServer::Reply answer(int status, const std::string& body)
{
    testsupport::LoopbackHttpServer::Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

// `Service` is the layer class of the kind; `callbackAction` the action of its capabilities callback.
template <class Service>
class OgcLoopback : public ::testing::Test {
protected:
    explicit OgcLoopback(const char* callbackAction) : m_callbackAction(callbackAction) {}

    void SetUp() override
    {
        executor = &testsupport::startEngine();
        executor->take();
        ASSERT_TRUE(server.start());
        id = Orvex::createComposite();
        Orvex::setCompositeWindow(id, 0, 0, 64, 64);
    }
    void TearDown() override
    {
        Orvex::destroyComposite(id);
        server.stop();
    }

    // The command's answer text; `ok` receives its result.
    std::string execute(const std::string& query, bool* ok = nullptr)
    {
        std::string out;
        const bool result = Orvex::execute(id, query, out);
        if (ok)
            *ok = result;
        return out;
    }

    // Frames until the service reports its capabilities; the callback's text, or "" at the time limit.
    std::string waitForCapabilities()
    {
        const int64_t end = Threading::getTimeMs() + kWaitMs;
        while (Threading::getTimeMs() < end) {
            Orvex::render(id);
            for (const std::string& event : executor->take()) {
                if (event.find(m_callbackAction) != std::string::npos)
                    return event;
            }
            std::this_thread::yield();
        }
        return std::string();
    }

    Service* service(int32_t layerId)
    {
        Compositing::Composite* composite = Orvex::getCompositeRegistry()->find(id);
        for (Compositing::IBaseLayer* layer : composite->getAttachedLayers()) {
            if (layer->getId() == layerId)
                return dynamic_cast<Service*>(layer);
        }
        return nullptr;
    }

    testsupport::RecordingExecutor* executor = nullptr;
    testsupport::LoopbackHttpServer server;
    int id = 0;

private:
    const char* m_callbackAction;
};

} // namespace ogctest
