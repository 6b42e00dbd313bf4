// The loadable resource itself: decides how loaded bytes become usable data and
// how that data is activated and released. Always held through a SharedPtr.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Resource/LoadState.h"
#include "Threading/Mutex.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Resource {

class Job;

class Handler {
public:
    // Values of the handler's state.
    enum State : int32_t {
        StateIdle = 0,
        StateRequested = 1,
        StateLoaded = 9,
        StateActivating = 10,
        StateActive = 11,
        StateFailed = 12,
    };

    Handler();
    virtual ~Handler();
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    // Decodes the job's data on a decompress thread with loadMutex held; never
    // called for a cancelled job. The base accepts anything.
    virtual LoadState onLoad(Job& job);
    // No source delivered the data (engine thread), or the URL failed recently
    // (at once, on the requesting thread).
    virtual void onLoadFailed();
    // The job was cancelled; called twice in a row for one cancellation.
    virtual void unload();
    // Engine thread, or the caller's thread when requiresRenderThread is false.
    virtual bool activate();
    virtual bool deactivate();
    // True when activate and deactivate must run on the engine thread.
    virtual bool requiresRenderThread();
    // True when the loaded resource holds no rendering-context objects; textures,
    // meshes and depth resources answer false. Not used by the resource system.
    virtual bool isContextFree();
    // Asked after a source that allows retries did not deliver: true tries the same source again.
    virtual bool retryLoad(Job& job);

    int32_t getState();
    void setState(int32_t state);

    // Larger is more urgent; multiplied by 0.1 each time onLoad answers "retry later".
    // Atomic because the worker threads read it while picking their next job.
    std::atomic<float> priority{1.0f};
    // Composite whose layer asked for the data: redraw requests and job counts go to it.
    std::atomic<int32_t> ownerId{0};
    // Dependents still to be activated; a handler with a count above 0 is not activated.
    std::atomic<int32_t> pendingChildren{0};
    // The HTTP status of the answer that failed the last load (set before onLoadFailed); 0 when
    // no server answered, or the URL was refused for an earlier failure.
    std::atomic<int32_t> failedStatus{0};
    // The last load failed because its answer or file was longer than the request allowed;
    // set before onLoadFailed.
    std::atomic<bool> failedTooLarge{false};
    // Why the last load failed when no status says it ("" otherwise); set before onLoadFailed.
    std::string failedReason() const;
    void setFailedReason(const std::string& reason);
    // Why the URL failed before, when the load was refused for that earlier failure ("" otherwise):
    // kept apart from the reason above, so a refusal is not told again as a failure of its own.
    std::string earlierFailure() const;
    void setEarlierFailure(const std::string& reason);
    // The handler that waits for this one.
    Foundation::SharedPtr<Handler> parent;
    mutable Threading::Mutex stateMutex{1};
    // Held around a source's load and around onLoad; cancelling takes and releases
    // it to wait for a running load or decode to end.
    Threading::Mutex loadMutex;

private:
    int32_t m_state = StateIdle;
    std::string m_failedReason; // under stateMutex
    std::string m_earlierFailure; // under stateMutex
};

} // namespace Resource
