// The activating states: a handler is activated once its dependents are; the last
// dependent of a parent without a job of its own activates that parent.
#include "Resource/ActivatingMan.h"

#include "Resource/EngineHooks.h"
#include "Resource/Job.h"
#include "Resource/ResourceManager.h"

namespace Resource {

int32_t ActivatingMan::process(ResourceManager& manager, const Foundation::SharedPtr<Job>& job)
{
    if (job->isCancelled())
        return ResourceManager::CancelledState;
    Handler& handler = *job->handler;
    if (handler.pendingChildren.load() > 0)
        return -1;
    manager.activateHandler(handler);
    manager.releaseParent(handler);
    EngineHooks::requestRedraw(handler.ownerId.load());
    return ResourceManager::CompleteState;
}

int32_t ActivatingMan::checkCancelled(ResourceManager&, const Foundation::SharedPtr<Job>& job)
{
    return job->isCancelled() ? ResourceManager::CancelledState : -1;
}

} // namespace Resource
