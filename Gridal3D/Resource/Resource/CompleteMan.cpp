// The complete state: bookkeeping before the job is dropped.
#include "Resource/CompleteMan.h"

#include "Resource/Job.h"
#include "Resource/ResourceManager.h"

namespace Resource {

int32_t CompleteMan::process(ResourceManager& manager, const Foundation::SharedPtr<Job>& job)
{
    Handler& handler = *job->handler;
    if (job->isCancelled() && !job->superseded.load()) {
        if (handler.getState() == Handler::StateActive)
            handler.deactivate();
        handler.unload();
        handler.setState(Handler::StateIdle);
    }
    --manager.ownerCount(job->ownerId);
    Threading::ScopedLock lock(manager.m_jobMapMutex);
    // After a re-request the entry holds the newer job, which must stay reachable.
    auto entry = manager.m_jobMap.find(&handler);
    if (entry != manager.m_jobMap.end() && entry->second == job)
        manager.m_jobMap.erase(entry);
    return ResourceManager::DeleteJobState;
}

int32_t CompleteMan::checkCancelled(ResourceManager&, const Foundation::SharedPtr<Job>&) { return -1; }

} // namespace Resource
