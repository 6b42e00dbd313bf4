// Cancel action of a user-defined source's loading slot.
#include "Resource/CanceledJobHandler.h"

#include "Orvex/IDataSource.h"
#include "Resource/Job.h"
#include "Resource/SourceUserDefined.h"
#include "Threading/Mutex.h"

namespace Resource {

void CanceledJobHandler::cancel()
{
    if (!owner)
        return;
    Threading::ScopedLock lock(owner->lock());
    // The slot may have been released and given to another job between the job's
    // cancel reading this callback and this call; only the cancelled job is stopped.
    if (!job || !job->isCancelled())
        return;
    owner->dataSource().cancelLoad(job->options.url, job->handler->ownerId.load());
}

} // namespace Resource
