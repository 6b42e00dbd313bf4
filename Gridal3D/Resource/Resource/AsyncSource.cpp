// The asynchronous wrapper around a synchronous source: incoming, queue and
// finished lists, and the I/O threads between them.
#include "Resource/AsyncSource.h"

#include "Resource/EngineHooks.h"
#include "Resource/Job.h"

namespace Resource {

AsyncSource::AsyncSource(const Foundation::SharedPtr<ISource>& source, int32_t ioThreadCount)
    : m_source(source)
{
    m_event.reset();
    // With several threads, one server keeps at most half of them: a stalled or dripping one
    // never holds the rest.
    m_groupLimit = ioThreadCount >= 2 ? ioThreadCount / 2 : 0;
    for (int32_t i = 0; i < ioThreadCount; ++i)
        m_threads.push_back(Foundation::SharedPtr<Threading::Thread>(new Threading::Thread()));
}

AsyncSource::~AsyncSource()
{
    if (m_started && !m_stopped)
        stop();
    if (m_source)
        m_source->close();
}

void AsyncSource::start()
{
    if (m_started)
        return;
    m_started = true;
    for (auto& holder : m_threads) {
        holder->start(Foundation::SharedPtr<Threading::Runnable>(new RunProc()), this);
        holder->thread.setName(name() + " I/O thread");
    }
}

void AsyncSource::stop()
{
    {
        // Under incomingMutex, where the take decides to reset the event, so a take
        // running now cannot reset it after this wake-up and leave a thread asleep.
        Threading::ScopedLock lock(m_incomingMutex);
        m_stopRequested.store(true);
        m_event.set();
    }
    // A transfer in flight would otherwise hold the join below for as long as its server likes.
    if (m_source)
        m_source->interrupt();
    for (auto& holder : m_threads) {
        if (holder->runnable)
            holder->runnable->stop();
        holder->runnable.reset();
        holder->thread.join(-1);
    }
    m_stopped = true;
    // Queued jobs go back unloaded; the manager then sees them as failed loads.
    Threading::ScopedLock queueLock(m_queueMutex);
    Threading::ScopedLock finishedLock(m_finishedMutex);
    for (auto& job : m_queue)
        m_finished.push_back(job);
    m_queue.clear();
}

void AsyncSource::enqueue(const Foundation::SharedPtr<Job>& job)
{
    Threading::ScopedLock lock(m_incomingMutex);
    m_incoming.push_back(job);
    // A thread that wakes keeps taking jobs until both lists are empty: wake one per job.
    m_event.setOne();
}

void AsyncSource::setFinishedCallback(FinishedCallback callback, void* argument)
{
    m_finishedCallback = callback;
    m_callbackArgument = argument;
}

void AsyncSource::setLoadedCallback(LoadedCallback callback, void* argument)
{
    m_loadedCallback = callback;
    m_loadedArgument = argument;
}

void AsyncSource::deliverFinished()
{
    Threading::ScopedLock lock(m_finishedMutex);
    if (m_finishedCallback) {
        for (auto& job : m_finished)
            m_finishedCallback(job, m_callbackArgument);
    }
    m_finished.clear();
}

void AsyncSource::moveIncomingToQueue()
{
    // Called with queueMutex held. Taking incoming under the same lock closes the
    // window in which another I/O thread could see both lists empty and reset the
    // event while jobs were between them, leaving them queued with every thread asleep.
    Threading::ScopedLock lock(m_incomingMutex);
    // Each job's server is worked out once here, not at every scan of the queue; a job that
    // comes from another source leaves that source's server behind.
    for (auto& job : m_incoming) {
        if (m_groupLimit != 0)
            job->loadGroup = m_source->loadGroup(*job);
        else
            job->loadGroup.clear();
    }
    m_queue.insert(m_queue.end(), m_incoming.begin(), m_incoming.end());
    m_incoming.clear();
    // A job that arrives after this keeps the event signalled.
    if (m_queue.empty() && !m_stopRequested.load())
        m_event.reset();
}

Foundation::SharedPtr<Job> AsyncSource::takeNextJob()
{
    Threading::ScopedLock lock(m_queueMutex);
    moveIncomingToQueue();
    if (m_queue.empty())
        return Foundation::SharedPtr<Job>();
    if (m_groupLimit == 0)
        return Job::takeNext(m_queue);
    // Only the servers at their share hold jobs back: usually none or one, so a queued job is
    // tested against that short list rather than looked up in the map.
    std::vector<const std::string*> full;
    for (const auto& load : m_groupLoads) {
        if (load.second >= m_groupLimit)
            full.push_back(&load.first);
    }
    Foundation::SharedPtr<Job> job;
    if (full.empty()) {
        job = Job::takeNext(m_queue);
    } else {
        job = Job::takeNext(m_queue, [&full](const Job& candidate) {
            for (const std::string* group : full) {
                if (candidate.loadGroup == *group)
                    return false;
            }
            return true;
        });
    }
    if (!job) {
        // Every queued job waits for its server: sleep until a load ends (releaseGroup) or a
        // job arrives. Under incomingMutex, so an enqueue's wake-up is never lost.
        Threading::ScopedLock incomingLock(m_incomingMutex);
        if (m_incoming.empty() && !m_stopRequested.load())
            m_event.reset();
        return job;
    }
    if (!job->loadGroup.empty())
        ++m_groupLoads[job->loadGroup];
    return job;
}

void AsyncSource::releaseGroup(const std::string& group)
{
    if (group.empty())
        return;
    {
        Threading::ScopedLock lock(m_queueMutex);
        auto found = m_groupLoads.find(group);
        if (found != m_groupLoads.end() && --found->second <= 0)
            m_groupLoads.erase(found);
        if (m_queue.empty())
            return;
    }
    m_event.setOne();
}

void AsyncSource::purgeCancelled()
{
    Threading::ScopedLock lock(m_queueMutex);
    moveIncomingToQueue();
    std::vector<Foundation::SharedPtr<Job>> kept;
    kept.reserve(m_queue.size());
    for (auto& job : m_queue) {
        if (!job->isCancelled()) {
            kept.push_back(job);
            continue;
        }
        job->handler->loadMutex.lock();
        job->handler->loadMutex.unlock();
        job->setInDecompressQueue(false);
        Threading::ScopedLock finishedLock(m_finishedMutex);
        m_finished.push_back(job);
    }
    m_queue.swap(kept);
}

void AsyncSource::RunProc::run(void* argument)
{
    static_cast<AsyncSource*>(argument)->ioLoop();
}

void AsyncSource::ioLoop()
{
    m_event.wait();
    while (!m_stopRequested.load()) {
        Foundation::SharedPtr<Job> job = takeNextJob();
        if (job)
            loadJob(job);
        m_event.wait();
    }
}

void AsyncSource::loadJob(const Foundation::SharedPtr<Job>& job)
{
    const Foundation::SharedPtr<Handler>& handler = job->handler;
    handler->loadMutex.lock();
    bool handOn = false;
    if (!job->isCancelled() && m_source->load(job)) {
        if (job->data.size() > 0) {
            handler->setState(Handler::StateLoaded);
            // Stored by the decompress thread once the handler has decoded it.
            if (m_cacheSource && (job->options.flags & QueryOptions::FlagStoreInCache))
                job->cacheAfterDecode = m_cacheSource;
            // Marked before the job is published, so the engine thread waits for the decode.
            handOn = m_loadedCallback && !job->isCancelled();
            if (handOn)
                job->markDecodeQueuedOnLoad();
        } else {
            handler->setState(Handler::StateFailed);
        }
    }
    // Taken out before the job is published: once finished it may be queued again, and the
    // queue sets its server anew.
    const std::string group = std::move(job->loadGroup);
    job->loadGroup.clear();
    // Finished before the load lock opens: whoever waited on that lock to cancel the job
    // (a composite being destroyed) then finds it in the finished list and retires it.
    {
        Threading::ScopedLock lock(m_finishedMutex);
        m_finished.push_back(job);
    }
    handler->loadMutex.unlock();
    releaseGroup(group);
    // The decode starts now rather than at the engine's next frame, and that frame is asked for
    // by the decode's end. Outside the load lock: the decode queue's purge takes it inside its own.
    if (handOn)
        m_loadedCallback(job, m_loadedArgument);
    if (Threading::Event* signal = m_returnSignal.load())
        signal->set();
    if (!handOn)
        EngineHooks::requestRedraw(handler->ownerId.load());
}

bool AsyncSource::canLoad(const Foundation::SharedPtr<Job>& job) { return m_source->canLoad(job); }
bool AsyncSource::allowsRetry() { return m_source->allowsRetry(); }
bool AsyncSource::isCache() { return m_source->isCache(); }
bool AsyncSource::isNetworkSource() { return m_source->isNetworkSource(); }
bool AsyncSource::clearPermanentCache(int32_t cacheId) { return m_source->clearPermanentCache(cacheId); }
void AsyncSource::saveIndex() { m_source->saveIndex(); }

bool AsyncSource::getPermanentCacheSize(int32_t cacheId, uint64_t& bytes, uint64_t& files)
{
    return m_source->getPermanentCacheSize(cacheId, bytes, files);
}

bool AsyncSource::registerToPermanentCache(int32_t& cacheId, const std::vector<QueryOptions>& requests)
{
    return m_source->registerToPermanentCache(cacheId, requests);
}

bool AsyncSource::preparePermanentCache(int32_t cacheId) { return m_source->preparePermanentCache(cacheId); }

void AsyncSource::setCacheSource(const Foundation::SharedPtr<IAsyncSource>& cacheSource)
{
    m_cacheSource = cacheSource;
}

void AsyncSource::store(const Foundation::SharedPtr<Job>& job)
{
    if (m_cacheSource)
        m_cacheSource->store(job);
    else
        m_source->store(job);
}

const std::string& AsyncSource::name() { return m_source->name(); }

} // namespace Resource
