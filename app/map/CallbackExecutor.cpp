// Queueing and delivery of the engine's callbacks.
#include "map/CallbackExecutor.h"

#include "AppPlatform.h"
#include "map/GridalInterface.h"
#include "Threading/Clock.h"

#include <algorithm>

namespace app {

void CallbackExecutor::callback(int compositeId, const std::string& json)
{
    if (json.empty())
        return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_queue[compositeId].push_back(json);
}

void CallbackExecutor::flushCallbacks()
{
    std::map<int, std::vector<std::string>> batch;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        batch.swap(m_queue);
    }
    // Lowest composite id first, each composite's texts in arrival order; texts queued by
    // the handlers wait for the next frame.
    for (const auto& [compositeId, texts] : batch)
        for (const std::string& text : texts)
            GridalInterface::jsonCallback(compositeId, text.c_str());
}

void CallbackExecutor::requestRender(int compositeId)
{
    GridalInterface::render(compositeId);
}

void CallbackExecutor::requestRenderAfter(int compositeId, int64_t delayMs)
{
    if (!AppPlatform::exists() || !AppPlatform::current().scheduler().isMainThread()) {
        GridalInterface::render(compositeId);
        return;
    }
    platform::Scheduler& scheduler = AppPlatform::current().scheduler();
    const std::int64_t now = scheduler.elapsedMs();
    const std::int64_t due = now + std::max<std::int64_t>(delayMs, 0);
    const auto pending = m_delayed.find(compositeId);
    // A gliding icon asks for its next frame in a fraction of a second while another layer asks
    // for one in half a minute: the sooner one stands (the frame it draws asks again).
    if (pending != m_delayed.end() && pending->second.due > now) {
        if (pending->second.due <= due)
            return;
        scheduler.cancel(pending->second.timer);
    }
    // The call holds nothing of this executor: the bridge may be gone when it runs.
    m_delayed[compositeId] = {scheduler.callAfter(delayMs, [compositeId] { GridalInterface::render(compositeId); }),
                              due, Threading::getTimeMs() + std::max<std::int64_t>(delayMs, 0)};
}

std::optional<std::int64_t> CallbackExecutor::renderFramesDue(std::int64_t engineNowMs, std::int64_t horizonMs)
{
    if (!AppPlatform::exists())
        return std::nullopt;
    platform::Scheduler& scheduler = AppPlatform::current().scheduler();
    const std::int64_t now = scheduler.elapsedMs();
    std::optional<std::int64_t> soonest;
    for (auto it = m_delayed.begin(); it != m_delayed.end();) {
        const auto [compositeId, delayed] = *it;
        if (delayed.due <= now) { // its timer has run
            it = m_delayed.erase(it);
            continue;
        }
        if (delayed.engineDue <= engineNowMs) {
            scheduler.cancel(delayed.timer);
            it = m_delayed.erase(it);
            GridalInterface::render(compositeId);
            continue;
        }
        if (delayed.engineDue - engineNowMs <= horizonMs)
            soonest = std::min(soonest.value_or(delayed.engineDue), delayed.engineDue);
        ++it;
    }
    return soonest;
}

bool CallbackExecutor::loadData(Orvex::DataRequest&)
{
    return false;
}

void CallbackExecutor::releaseData(Orvex::DataRequest&) {}

} // namespace app
