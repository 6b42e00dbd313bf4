// The application's callback executor: callback texts that engine code emits on any thread
// wait per composite until the engine flushes them at the start of a frame, on the main
// thread; redraw requests go to the bridge at once. No data is served to the engine.
#pragma once
#include "Orvex/ICallbackExecutor.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace app {

class CallbackExecutor : public Orvex::ICallbackExecutor {
public:
    void callback(int compositeId, const std::string& json) override;
    void flushCallbacks() override;
    void requestRender(int compositeId) override;
    // One timer of the app's scheduler per composite (the manual clock's in tests and scripts),
    // due at the soonest frame asked for: a later request never pushes a pending frame back.
    void requestRenderAfter(int compositeId, int64_t delayMs) override;
    // Main thread: the delayed frames due by `engineNowMs` on the engine's clock are asked for
    // now, without waiting for their timers (a script's manual clock may never reach them);
    // answers the engine time of the soonest one still waiting within `horizonMs`.
    std::optional<std::int64_t> renderFramesDue(std::int64_t engineNowMs, std::int64_t horizonMs);
    bool loadData(Orvex::DataRequest& request) override;
    void releaseData(Orvex::DataRequest& request) override;

private:
    // Held only to append a text or to take the whole queue out, never while delivering, so
    // a handler may run engine commands that queue more.
    std::mutex m_mutex;
    std::map<int, std::vector<std::string>> m_queue;
    struct Delayed {
        std::uint64_t timer = 0;
        std::int64_t due = 0; // on the scheduler's elapsed milliseconds
        std::int64_t engineDue = 0; // the same moment on the engine's clock
    };
    std::map<int, Delayed> m_delayed; // main thread only: each composite's pending timer
};

} // namespace app
