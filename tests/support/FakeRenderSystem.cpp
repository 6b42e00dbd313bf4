// The recording render system and the shared engine start of the core tests.
#include "support/FakeRenderSystem.h"

#include "Orvex/Orvex.h"
#include "Orvex/RenderContext.h"
#include "Render/RenderList.h"

namespace testsupport {

// The calls that reach the log are appended here under the lock, so a test may take the log while
// another thread is still adding to it.
void RecordingRenderer::record(const std::string& call)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
}

std::vector<std::string> RecordingRenderer::takeCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> calls;
    // Swapping with an empty vector hands over the log and clears it under one lock, so each call
    // turns up in exactly one take.
    calls.swap(m_calls);
    return calls;
}

void RecordingRenderer::setSurfaceSize(int32_t width, int32_t height)
{
    record("setSurfaceSize " + std::to_string(width) + "x" + std::to_string(height));
}

void RecordingRenderer::setFrameParameters(uint32_t clearFlags, const float*, float, int32_t x, int32_t y,
                                           int32_t width, int32_t height)
{
    // The clear colour and depth are left out of the text; flags 3 with a 64 by 48 viewport at the
    // origin give "setFrameParameters 3 0,0,64,48".
    record("setFrameParameters " + std::to_string(clearFlags) + " " + std::to_string(x) + "," + std::to_string(y) +
           "," + std::to_string(width) + "," + std::to_string(height));
}

void RecordingRenderer::renderFrame(const Platform::Camera&, Render::RenderList& list)
{
    // Only the number of items is kept, so two lists of equal length record the same text.
    record("renderFrame " + std::to_string(list.items.size()));
}

bool RecordingRenderer::requestPick(int32_t compositeId, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                    int32_t type, bool, bool)
{
    record("requestPick " + std::to_string(compositeId) + " " + std::to_string(x0) + "," + std::to_string(y0) + "," +
           std::to_string(x1) + "," + std::to_string(y1) + " " + std::to_string(type));
    // Picks of type 0 are accepted and other types refused, but both have been recorded by now.
    return type == 0;
}

void RecordingExecutor::callback(int compositeId, const std::string& json)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back("callback " + std::to_string(compositeId) + " " + json);
}

void RecordingExecutor::flushCallbacks()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Flushes share the list with callbacks and render requests, so a test can check their
    // relative order.
    m_events.push_back("flush");
}

void RecordingExecutor::requestRender(int compositeId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back("render " + std::to_string(compositeId));
}

std::vector<std::string> RecordingExecutor::take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> events;
    events.swap(m_events);
    return events;
}

namespace {

// Null until the factory makes a renderer; a later one replaces it here, so renderer() returns the
// newest.
RecordingRenderer* g_renderer = nullptr;

} // namespace

void installRecordingRenderSystem()
{
    Orvex::RenderSystemFactory factory;
    factory.createDevice = [] { return new RecordingDevice(); };
    factory.createRenderer = [] {
        g_renderer = new RecordingRenderer();
        return g_renderer;
    };
    Orvex::setRenderSystemFactory(factory);
}

RecordingExecutor& startEngine()
{
    // Kept for the rest of the process, so the reference handed out stays valid between tests, and
    // events left by one test remain until someone takes them.
    static RecordingExecutor* executor = nullptr;
    if (!executor) {
        executor = new RecordingExecutor();
        // The factory goes in before initialize, so the engine starts with the recording system
        // already in place.
        installRecordingRenderSystem();
        Orvex::initialize("{}", executor);
    }
    return *executor;
}

RecordingRenderer* renderer()
{
    return g_renderer;
}

} // namespace testsupport
