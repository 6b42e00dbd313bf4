// The cancelled state: waits for a decompress thread still holding the job, then
// releases what the handler had.
#include "Resource/CancelledMan.h"

#include "Resource/Job.h"
#include "Resource/ResourceManager.h"

namespace Resource {

int32_t CancelledMan::process(ResourceManager& manager, const Foundation::SharedPtr<Job>& job)
{
    if (job->isInDecompressQueue())
        return -1;
    // A replaced job leaves the handler to the job that replaced it.
    if (job->superseded.load())
        return ResourceManager::CompleteState;
    Handler& handler = *job->handler;
    if (handler.getState() == Handler::StateActive)
        handler.deactivate();
    handler.unload();
    handler.setState(Handler::StateIdle);
    // Cancelled before it activated: its parent no longer waits for it.
    manager.releaseParent(handler);
    return ResourceManager::CompleteState;
}

int32_t CancelledMan::checkCancelled(ResourceManager&, const Foundation::SharedPtr<Job>&) { return -1; }

} // namespace Resource
