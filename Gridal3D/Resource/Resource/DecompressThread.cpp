// The decompress loop and the processor count that sizes the decompress pool.
#include "Resource/DecompressThread.h"

#include "Resource/EngineHooks.h"
#include "Resource/IAsyncSource.h"
#include "Resource/Job.h"
#include "Resource/ResourceManager.h"

#include <algorithm>
#include <unistd.h>

namespace Resource {

namespace {
std::atomic<DecompressThread::ProcessorCountFunction> g_processorCount{nullptr};
} // namespace

DecompressThread::DecompressThread() = default;

DecompressThread::~DecompressThread()
{
    thread.runnable.reset();
}

// Only sets the flag. A worker blocked on the manager's decompress event sees it after that event
// is set, so stopping needs both.
void DecompressThread::stop() { stopRequested.store(true); }

void DecompressThread::run(void* argument)
{
    ResourceManager* manager = static_cast<ResourceManager*>(argument);
    Threading::Event& event = manager->decompressEvent();
    event.wait();
    // Tested between jobs only: a job already taken is finished first.
    while (!stopRequested.load()) {
        Foundation::SharedPtr<Job> job = manager->takeDecompressJob();
        if (job) {
            Handler& handler = *job->handler;
            handler.loadMutex.lock();
            if (!job->isCancelled())
                job->loadState = handler.onLoad(*job);
            // Only an answer its handler could decode goes to the disk cache.
            Foundation::SharedPtr<IAsyncSource> cache;
            // Emptied whatever the outcome, so a job sent back for its next source does not carry
            // this cache along.
            std::swap(cache, job->cacheAfterDecode);
            // Cancellation is tested again because it may have come during onLoad.
            if (cache && !job->isCancelled() && job->loadState == LoadStateLoaded)
                cache->store(job);
            handler.loadMutex.unlock();
            // Copied while the queue flag still holds the job here; the redraw below uses only
            // these copies.
            const bool cancelled = job->isCancelled();
            const int32_t ownerId = handler.ownerId.load();
            // Once the flag is clear the engine thread may retire the job at any time.
            job->setInDecompressQueue(false);
            manager->jobReturnedEvent().set();
            manager->handOnQueued();
            if (!cancelled)
                EngineHooks::requestRedraw(ownerId);
        }
        // One job at most per wake-up; an empty take simply waits again.
        event.wait();
    }
}

void DecompressThread::setProcessorCountFunction(ProcessorCountFunction function)
{
    g_processorCount.store(function);
}

int32_t DecompressThread::processorCount()
{
    // Loaded once, so the pointer tested is the one called even if another thread replaces it.
    if (ProcessorCountFunction function = g_processorCount.load())
        return function();
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf answers -1 on failure, which counts as one processor.
    return count > 0 ? static_cast<int32_t>(count) : 1;
}

int32_t DecompressThread::defaultThreadCount()
{
    // 8 processors give 7 threads; 1 gives max(1, 0) = 1.
    return std::max<int32_t>(1, processorCount() - 1);
}

} // namespace Resource
