// One load of one handler in flight: the request's options, the bytes a source
// delivered and where in the source chain the load stands.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Resource/Handler.h"
#include "Resource/IAsyncSource.h"
#include "Resource/LoadState.h"
#include "Resource/QueryOptions.h"
#include "Resource/ResourceData.h"
#include "Resource/ResourcePriorityGroup.h"
#include "Utils/Cancelable.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace Resource {

class Job : public Utils::Cancelable {
public:
    Job();
    ~Job() override;

    // Handler priority times the group's weight (1 without a group), read afresh each time.
    // Inline: a take reads it for every queued job.
    float effectivePriority() const
    {
        const float base = handler ? handler->priority.load(std::memory_order_relaxed) : 0.0f;
        if (group)
            return base * group->weight.load(std::memory_order_relaxed);
        return base;
    }

    // Takes the next job out of a worker queue: the first cancelled job met (so it
    // is retired at once), else the most urgent one, the earliest among equals.
    // The last job moves into the taken one's place. Empty for an empty queue.
    static Foundation::SharedPtr<Job> takeNext(std::vector<Foundation::SharedPtr<Job>>& queue)
    {
        return takeNext(queue, [](const Job&) { return true; });
    }
    // The same among the jobs `eligible` answers true for (cancelled ones are always taken).
    // A template, so the test is inlined into the walk over every queued job.
    template <typename Eligible>
    static Foundation::SharedPtr<Job> takeNext(std::vector<Foundation::SharedPtr<Job>>& queue, const Eligible& eligible)
    {
        size_t chosen = queue.size();
        float best = -std::numeric_limits<float>::max();
        for (size_t i = 0; i < queue.size(); ++i) {
            const Job& job = *queue[i];
            if (job.isCancelled()) {
                chosen = i;
                break;
            }
            if (!eligible(job))
                continue;
            const float priority = job.effectivePriority();
            if (priority > best) {
                best = priority;
                chosen = i;
            }
        }
        if (chosen == queue.size())
            return Foundation::SharedPtr<Job>();
        Foundation::SharedPtr<Job> job = queue[chosen];
        queue[chosen] = queue.back();
        queue.pop_back();
        return job;
    }

    // True from the push onto the decompress queue until a decompress thread or a
    // purge is done with the job. Release on clear, acquire on read, so the engine
    // thread sees the decode's results once it sees the flag cleared.
    bool isInDecompressQueue() const { return inDecompressQueue.load(std::memory_order_acquire); }
    void setInDecompressQueue(bool value) { inDecompressQueue.store(value, std::memory_order_release); }
    // A source's worker thread is about to queue the job's decode itself.
    void markDecodeQueuedOnLoad()
    {
        decodeQueuedOnLoad.store(true);
        setInDecompressQueue(true);
    }

    Foundation::SharedPtr<ResourcePriorityGroup> group;
    Foundation::SharedPtr<Handler> handler;
    // The owner the job was made for; its count is charged to it even when another composite
    // requests the handler later. Set before the job is shared, never changed.
    int32_t ownerId = 0;
    // The request's flags as they were made: sources change options.flags on their threads,
    // so the merge test reads this copy. Set before the job is shared, never changed.
    uint8_t requestFlags = 0;
    // Set when a later request of the handler replaced this job: it is cancelled and must leave
    // the handler, which now belongs to the newer job, alone.
    std::atomic<bool> superseded{false};
    ResourceData data;
    // Index in the manager's source chain of the source being tried.
    int32_t sourceIndex = 0;
    std::atomic<bool> inDecompressQueue{false};
    // Set by the worker thread that queues the job's decode itself as the load ends; the engine
    // thread clears it as it takes the job up, so a later load of the job is handed on afresh.
    std::atomic<bool> decodeQueuedOnLoad{false};
    QueryOptions options;
    LoadState loadState = LoadStateLoaded;
    // HTTP status the web source received; only a positive code marks the URL as failed.
    int32_t statusCode = 0;
    // Why the web source delivered nothing when no server's status says it (a time limit, the
    // size limit, no connection), in words; "" otherwise.
    std::string failureReason;
    // The answer or file was longer than the request's maxResponseBytes, so none was read.
    bool tooLarge = false;
    // The disk cache the loaded data goes to once the handler has decoded it: a body that
    // does not decode is never kept. Set and cleared under the handler's loadMutex.
    Foundation::SharedPtr<IAsyncSource> cacheAfterDecode;
    // The job's server while it waits in a source that shares its I/O threads out by server
    // ("" for none); the job holds that server's share while an I/O thread loads it.
    std::string loadGroup;
};

} // namespace Resource
