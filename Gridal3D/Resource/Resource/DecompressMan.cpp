// The decompress state: waits for the decompress thread, then follows onLoad's answer.
#include "Resource/DecompressMan.h"

#include "Resource/EngineHooks.h"
#include "Resource/Job.h"
#include "Resource/ResourceManager.h"

namespace Resource {

int32_t DecompressMan::process(ResourceManager&, const Foundation::SharedPtr<Job>& job)
{
    if (job->isInDecompressQueue())
        return -1;
    if (job->isCancelled())
        return ResourceManager::CancelledState;
    switch (job->loadState) {
    case LoadStateNextSource:
        ++job->sourceIndex;
        // The queue was already served this update: without a frame asked for, the next
        // source (or the failure when none is left) would wait for unrelated input.
        EngineHooks::requestRedraw(job->handler->ownerId.load());
        return ResourceManager::QueuedState;
    case LoadStateLoaded:
        return ResourceManager::ActivatingState;
    case LoadStateRetryLater: {
        Handler& handler = *job->handler;
        handler.priority.store(handler.priority.load() * 0.1f);
        return ResourceManager::QueuedState;
    }
    }
    return -1;
}

int32_t DecompressMan::checkCancelled(ResourceManager&, const Foundation::SharedPtr<Job>& job)
{
    if (job->isInDecompressQueue() || !job->isCancelled())
        return -1;
    return ResourceManager::CancelledState;
}

} // namespace Resource
