// The queued state: the source search and the hand-over.
#include "Resource/QueuedMan.h"

#include "Resource/Job.h"
#include "Resource/ResourceManager.h"

namespace Resource {

int32_t QueuedMan::process(ResourceManager& manager, const Foundation::SharedPtr<Job>& job)
{
    if (job->isCancelled())
        return ResourceManager::CancelledState;
    const int32_t count = static_cast<int32_t>(manager.m_sources.size());
    int32_t index = job->sourceIndex;
    for (;;) {
        // Also reached when the last source's load failed and the index was moved past it.
        if (index < 0 || index >= count)
            return ResourceManager::ErrorState;
        if (manager.m_sources[index]->canLoad(job))
            break;
        ++index;
        // Kept in the job so a failed load continues from here: if source 0 declines and 1
        // accepts, a retry asks 1 again, otherwise the search goes on at 2.
        job->sourceIndex = index;
    }
    manager.m_sources[index]->enqueue(job);
    return ResourceManager::IOWaitState;
}

int32_t QueuedMan::checkCancelled(ResourceManager&, const Foundation::SharedPtr<Job>& job)
{
    return job->isCancelled() ? ResourceManager::CancelledState : -1;
}

} // namespace Resource
