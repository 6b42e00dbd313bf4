// The error state: the handler fails; a URL that got an HTTP status is refused for a while.
#include "Resource/ErrorMan.h"

#include "Resource/Job.h"
#include "Resource/ResourceManager.h"
#include "Threading/Clock.h"

#include <string>

namespace Resource {

int32_t ErrorMan::process(ResourceManager& manager, const Foundation::SharedPtr<Job>& job)
{
    if (job->statusCode > 0 && (job->options.flags & QueryOptions::FlagNoFailureMemory) == 0) {
        const std::string why = !job->failureReason.empty() ? job->failureReason
                                : job->statusCode != 200 ? "the server answered HTTP " + std::to_string(job->statusCode)
                                                         : std::string();
        manager.m_failedUrls[ResourceManager::failureKey(job->options)] = {Threading::getTimeMs(), why};
    }
    if (job->superseded.load())
        return ResourceManager::CompleteState;
    Handler& handler = *job->handler;
    handler.failedStatus.store(job->statusCode > 0 ? job->statusCode : 0);
    handler.setFailedReason(job->failureReason);
    handler.setEarlierFailure(std::string());
    handler.failedTooLarge.store(job->tooLarge);
    handler.setState(Handler::StateFailed);
    handler.onLoadFailed();
    // A parent waiting for this handler goes on without it.
    manager.releaseParent(handler);
    return ResourceManager::CompleteState;
}

int32_t ErrorMan::checkCancelled(ResourceManager&, const Foundation::SharedPtr<Job>&) { return -1; }

} // namespace Resource
