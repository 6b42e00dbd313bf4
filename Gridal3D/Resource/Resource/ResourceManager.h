// The engine's one resource loader: queues a job per handler, passes it along
// the source chain until one delivers, has a decompress thread decode it and
// activates the handler on the engine thread within a per-frame budget.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Resource/IAsyncSource.h"
#include "Resource/IResourceState.h"
#include "Resource/QueryOptions.h"
#include "Resource/ResourcePriorityGroup.h"
#include "Threading/Event.h"
#include "Threading/Mutex.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace Resource {

class DecompressThread;
class Handler;
class ISource;
class Job;

class ResourceManager {
public:
    // Indices of the job lists and state objects.
    enum StateIndex : int32_t {
        QueuedState = 0,
        IOWaitState = 1,
        LoadingState = 2,
        DecompressState = 3,
        ActivatingState = 4,
        ActivatingNoWaitState = 5,
        CancelledState = 6,
        ErrorState = 7,
        CompleteState = 8,
        DeleteJobState = 9,
        StateCount = 10,
    };

    // Jobs handed to the sources per update, and jobs past the queue per owner
    // beyond which nothing more is handed out.
    static constexpr int32_t kQueueBudget = 10;
    static constexpr uint32_t kInFlightLimit = 10;
    // How long cancelOwner waits at most for loads and decodes in progress to come back.
    static constexpr int64_t kRetireWaitMs = 5000;
    // How long a URL that failed with an HTTP status is refused.
    static constexpr int64_t kFailedUrlMemoryMs = 30000;
    // What the failed-request memory keys by: the URL, and the body of a request that has one
    // (POST requests of one URL differ by their body).
    static std::string failureKey(const QueryOptions& options);

    // "QueuedState" ... "DeleteJobState": the states' names, also their telemetry counter names.
    static const char* stateName(int32_t stateIndex);

    ResourceManager(int32_t decompressThreadCount, int32_t maxActivationPerFrame);
    ~ResourceManager();
    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    // Makes a new manager the instance, releasing any earlier one.
    static void create(int32_t decompressThreadCount, int32_t maxActivationPerFrame);
    static Foundation::SharedPtr<ResourceManager>& instance();

    // Wraps the source with that many I/O threads and appends it to the chain.
    void addSyncSource(const Foundation::SharedPtr<ISource>& source, int32_t ioThreadCount);
    void addAsyncSource(const Foundation::SharedPtr<IAsyncSource>& source);
    // As addSyncSource; after start the source is also linked and started at once.
    void addUserDefinedSource(const Foundation::SharedPtr<ISource>& source, int32_t ioThreadCount);
    void start();

    // Queues a load of the handler and answers the handler that will receive the data:
    // after a merge, the earlier request's handler.
    Foundation::SharedPtr<Handler> request(const Foundation::SharedPtr<Handler>& handler, int32_t ownerId,
                                           const Foundation::SharedPtr<ResourcePriorityGroup>& group,
                                           const QueryOptions& options);
    // One step of the state machine for one owner (-1: all); unlimited lifts the
    // activation budget. Engine thread. Always answers 1.
    int32_t update(int32_t ownerId, bool unlimited);
    void cancel(const Foundation::SharedPtr<Handler>& handler);
    // Only flags the handler's job as cancelled.
    void abortJob(const Foundation::SharedPtr<Handler>& handler);
    // Cancels every job of the owner and retires what can be retired at once.
    void cancelOwner(int32_t ownerId);
    // Activates a handler that was never requested.
    void activate(const Foundation::SharedPtr<Handler>& handler);
    // Live jobs of the owner (negative: all).
    int32_t jobCount(int32_t ownerId);
    bool hasJobs(int32_t ownerId);
    // Handlers of the owner activated so far (negative: of all owners). A job leaves the job
    // list as its handler activates, so a frame compares this count with an earlier one to see
    // that something loaded since, which hasJobs cannot tell once the list is empty.
    uint64_t activationCount(int32_t ownerId);

    bool getPermanentCacheSize(int32_t cacheId, uint64_t& bytes, uint64_t& files);
    bool registerToPermanentCache(int32_t& cacheId, const std::vector<QueryOptions>& requests);
    bool clearPermanentCache(int32_t cacheId);
    // False when a source could not store what is fetched for the permanent cache.
    bool preparePermanentCache(int32_t cacheId);
    void saveCaches();

    // For the decompress threads.
    Threading::Event& decompressEvent() { return m_decompressEvent; }
    // Set by worker threads each time they hand a job back.
    Threading::Event& jobReturnedEvent() { return m_jobReturned; }
    Foundation::SharedPtr<Job> takeDecompressJob();
    // A worker thread whose read or decode just ended: queued jobs go to their sources now, within
    // the same limits as an update's (at most the queue budget, none while more than the in-flight
    // limit are past the queue), rather than at the engine's next frame. Never waits for the
    // manager's lock: when the engine thread holds it, its own update hands them on.
    void handOnQueued();

    bool isStarted() const { return m_started.load(); }
    // When the first load of the process was queued, in nanoseconds of the steady clock
    // (std::chrono::steady_clock); 0 while none was. For hosts that report start-up time.
    static int64_t firstRequestTime();
    int32_t cacheSourceIndex() const { return m_cacheSourceIndex; }
    int32_t maxActivationPerFrame() const { return m_maxActivationPerFrame; }
    // Length of one job list; for diagnostics and tests.
    size_t jobListLength(int32_t stateIndex);

private:
    friend class QueuedMan;
    friend class LoadingMan;
    friend class DecompressMan;
    friend class ActivatingMan;
    friend class CancelledMan;
    friend class ErrorMan;
    friend class CompleteMan;

    static void onJobFinished(const Foundation::SharedPtr<Job>& job, void* argument);
    // A source's worker thread hands a loaded job straight to the decompress threads.
    static void onJobLoaded(const Foundation::SharedPtr<Job>& job, void* argument);
    void linkAndStartSource(const Foundation::SharedPtr<IAsyncSource>& source, size_t index);
    void pushDecompressJob(const Foundation::SharedPtr<Job>& job);
    void purgeDecompressQueue();
    // Moves the job at `position` of list `from` to list `to` (dropped for 1 and 9).
    void moveJob(int32_t from, size_t position, const Foundation::SharedPtr<Job>& job, int32_t to);
    // One pass over a state's list with at most `budget` jobs moving on (-1: no limit); answers
    // how many moved.
    // A walk the budget stops asks for a frame, which runs the next update, unless
    // `askForFrame` is false.
    int32_t runState(int32_t index, int32_t ownerId, int32_t budget, bool askForFrame = true);
    void checkCancelledFrom(int32_t index, size_t position, int32_t ownerId);
    bool inFlightLimitReached(int32_t ownerId);
    static bool belongsTo(const Foundation::SharedPtr<Job>& job, int32_t ownerId);
    int32_t& ownerCount(int32_t ownerId);
    void activateHandler(Handler& handler);
    // A child that activated, failed or was dropped counts its parent down, once: the link is
    // let go. The last one activates a parent that has no job of its own and has not failed.
    void releaseParent(Handler& handler);

    Threading::Mutex m_managerMutex{1};
    std::vector<Foundation::SharedPtr<DecompressThread>> m_decompressThreads;
    std::vector<Foundation::SharedPtr<Job>> m_jobLists[StateCount];
    const int32_t m_maxActivationPerFrame;
    IResourceState* m_states[StateCount] = {};
    std::map<int32_t, int32_t> m_ownerJobCounts;
    std::map<Handler*, Foundation::SharedPtr<Job>> m_jobMap;
    Threading::Mutex m_activationMutex;
    std::map<int32_t, uint64_t> m_activationCounts;
    uint64_t m_activationTotal = 0;
    Threading::Mutex m_jobMapMutex;
    Threading::Mutex m_decompressQueueMutex;
    std::vector<Foundation::SharedPtr<Job>> m_decompressQueue;
    Threading::Event m_decompressEvent{false};
    Threading::Event m_jobReturned{true};
    std::atomic<bool> m_stopping{false};
    std::vector<Foundation::SharedPtr<IAsyncSource>> m_sources;
    // A URL that got an HTTP status: when it failed, and why (its handler's reason, or the status).
    struct FailedUrl {
        int64_t at = 0;
        std::string reason;
    };
    std::unordered_map<std::string, FailedUrl> m_failedUrls;
    std::atomic<bool> m_started{false};
    int32_t m_cacheSourceIndex = -1;
};

} // namespace Resource
