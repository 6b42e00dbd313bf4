// The loading state: delivered data goes to a decompress thread; a failed load is
// retried on the same source when both the source and the handler allow it.
#include "Resource/LoadingMan.h"

#include "Resource/EngineHooks.h"
#include "Resource/Job.h"
#include "Resource/ResourceManager.h"

namespace Resource {

int32_t LoadingMan::process(ResourceManager& manager, const Foundation::SharedPtr<Job>& job)
{
    if (job->isCancelled())
        return ResourceManager::CancelledState;
    Handler& handler = *job->handler;
    if (job->decodeQueuedOnLoad.exchange(false))
        return ResourceManager::DecompressState;
    if (handler.getState() == Handler::StateLoaded) {
        job->setInDecompressQueue(true);
        manager.pushDecompressJob(job);
        return ResourceManager::DecompressState;
    }
    const int32_t index = job->sourceIndex;
    const bool inChain = index >= 0 && index < static_cast<int32_t>(manager.m_sources.size());
    const bool retry = inChain && manager.m_sources[index]->allowsRetry() && handler.retryLoad(*job);
    if (!retry)
        job->sourceIndex = index + 1;
    EngineHooks::requestRedraw(handler.ownerId.load());
    return ResourceManager::QueuedState;
}

int32_t LoadingMan::checkCancelled(ResourceManager&, const Foundation::SharedPtr<Job>& job)
{
    return job->isCancelled() ? ResourceManager::CancelledState : -1;
}

} // namespace Resource
