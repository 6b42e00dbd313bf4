// The internal source: jobs flagged internal skip the I/O stage entirely.
#include "Resource/SourceInternal.h"

#include "Resource/Job.h"

namespace Resource {

// Completes each job inside enqueue, so no queue or worker exists and the methods that start,
// stop, deliver or purge have nothing to do. The finished callback has to be set before the first
// enqueue; without it a job is marked loaded but nobody is told.
SourceInternal::SourceInternal() : m_name("Internal Source") {}

void SourceInternal::deliverFinished() {}
void SourceInternal::start() {}
void SourceInternal::stop() {}

void SourceInternal::enqueue(const Foundation::SharedPtr<Job>& job)
{
    // The state is set before the callback runs, so the receiver already finds the handler loaded.
    job->handler->setState(Handler::StateLoaded);
    if (m_finishedCallback)
        m_finishedCallback(job, m_callbackArgument);
}

void SourceInternal::setFinishedCallback(FinishedCallback callback, void* argument)
{
    m_finishedCallback = callback;
    m_callbackArgument = argument;
}

void SourceInternal::purgeCancelled() {}

bool SourceInternal::canLoad(const Foundation::SharedPtr<Job>& job)
{
    return (job->options.flags & QueryOptions::FlagInternal) != 0;
}

bool SourceInternal::allowsRetry() { return false; }
bool SourceInternal::isCache() { return false; }
bool SourceInternal::isNetworkSource() { return false; }
bool SourceInternal::clearPermanentCache(int32_t) { return true; }
void SourceInternal::saveIndex() {}
// Reports success but leaves both counts untouched, so they keep whatever the caller put there.
bool SourceInternal::getPermanentCacheSize(int32_t, uint64_t&, uint64_t&) { return true; }
bool SourceInternal::registerToPermanentCache(int32_t&, const std::vector<QueryOptions>&) { return true; }
void SourceInternal::setCacheSource(const Foundation::SharedPtr<IAsyncSource>&) {}
void SourceInternal::store(const Foundation::SharedPtr<Job>&) {}

const std::string& SourceInternal::name()
{
    return m_name;
}

} // namespace Resource
