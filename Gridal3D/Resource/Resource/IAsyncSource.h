// How the resource manager sees a source: something that accepts jobs, works on
// them off the engine thread and hands them back through a finished callback.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Resource/QueryOptions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Threading {
class Event;
}

namespace Resource {

class Job;

class IAsyncSource {
public:
    using FinishedCallback = void (*)(const Foundation::SharedPtr<Job>& job, void* argument);
    using LoadedCallback = void (*)(const Foundation::SharedPtr<Job>& job, void* argument);

    virtual ~IAsyncSource() = default;

    // Hands every finished job to the finished callback, in order (engine thread).
    virtual void deliverFinished() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void enqueue(const Foundation::SharedPtr<Job>& job) = 0;
    virtual void setFinishedCallback(FinishedCallback callback, void* argument) = 0;
    // Queues the decode of a job that loaded with data, on the worker thread, so the decode need
    // not wait for the engine's next frame: the source marks the job (Job::markDecodeQueuedOnLoad)
    // before it goes on the finished list and calls this after, with no lock held. A source that
    // never calls it leaves the hand-over to the engine thread.
    virtual void setLoadedCallback(LoadedCallback callback, void* argument)
    {
        (void)callback;
        (void)argument;
    }
    // Set (when not null) each time a worker thread puts a job on the finished list, so whoever
    // waits for a load in progress wakes up. Sources that finish jobs only inside deliverFinished
    // or purgeCancelled need not signal.
    virtual void setReturnSignal(Threading::Event* signal) { (void)signal; }
    // Not used by the resource system.
    virtual void poll() {}
    // Takes cancelled jobs out of the waiting lists and puts them on the finished list.
    virtual void purgeCancelled() = 0;
    virtual bool canLoad(const Foundation::SharedPtr<Job>& job) = 0;
    virtual bool allowsRetry() = 0;
    virtual bool isCache() = 0;
    virtual bool isNetworkSource() = 0;
    virtual bool clearPermanentCache(int32_t cacheId) = 0;
    virtual void saveIndex() = 0;
    virtual bool getPermanentCacheSize(int32_t cacheId, uint64_t& bytes, uint64_t& files) = 0;
    virtual bool registerToPermanentCache(int32_t& cacheId, const std::vector<QueryOptions>& requests) = 0;
    // A source that keeps no permanent cache stores nothing there and refuses nothing.
    virtual bool preparePermanentCache(int32_t) { return true; }
    // Links the disk-cache source that freshly loaded data is also stored into.
    virtual void setCacheSource(const Foundation::SharedPtr<IAsyncSource>& cacheSource) = 0;
    virtual void store(const Foundation::SharedPtr<Job>& job) = 0;
    virtual const std::string& name() = 0;
};

} // namespace Resource
