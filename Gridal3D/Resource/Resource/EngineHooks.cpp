// The resource system's settable links to the engine core.
#include "Resource/EngineHooks.h"

#include <atomic>

namespace Resource {

namespace {
// Each link is its own atomic, so a setter may run while other threads call through it; the three
// are not switched together.
std::atomic<EngineHooks::RedrawFunction> g_redraw{nullptr};
std::atomic<EngineHooks::EngineThreadFunction> g_engineThread{nullptr};
std::atomic<EngineHooks::CompositeCountFunction> g_compositeCount{nullptr};
} // namespace

// The exchange does not wait for calls already under way: the previous function can still run
// briefly after this returns.
void EngineHooks::setRedrawFunction(RedrawFunction function) { g_redraw.store(function); }
void EngineHooks::setEngineThreadFunction(EngineThreadFunction function) { g_engineThread.store(function); }
void EngineHooks::setCompositeCountFunction(CompositeCountFunction function) { g_compositeCount.store(function); }

void EngineHooks::requestRedraw(int32_t ownerId)
{
    // One load serves both test and call, so a concurrent reset to nullptr cannot slip between
    // them.
    if (RedrawFunction function = g_redraw.load())
        function(ownerId);
}

bool EngineHooks::isEngineThread()
{
    EngineThreadFunction function = g_engineThread.load();
    return function ? function() : false;
}

int32_t EngineHooks::compositeCount()
{
    CompositeCountFunction function = g_compositeCount.load();
    return function ? function() : 0;
}

} // namespace Resource
