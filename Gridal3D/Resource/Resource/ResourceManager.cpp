// The resource manager: requests, the per-frame job state machine, cancellation,
// the decompress queue and the permanent-cache fan-out.
#include "Resource/ResourceManager.h"

#include "Foundation/Log.h"
#include "Resource/ActivatingMan.h"
#include "Resource/AsyncSource.h"
#include "Resource/CancelledMan.h"
#include "Resource/CompleteMan.h"
#include "Resource/DecompressMan.h"
#include "Resource/DecompressThread.h"
#include "Resource/Downloader.h"
#include "Resource/EngineHooks.h"
#include "Resource/ErrorMan.h"
#include "Resource/Job.h"
#include "Resource/LoadingMan.h"
#include "Resource/QueuedMan.h"
#include "Telemetry/Telemetry.h"
#include "Threading/Clock.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace Resource {

namespace {
std::atomic<int64_t> g_firstRequestTime{0};
}

const char* ResourceManager::stateName(int32_t stateIndex)
{
    static const char* const names[StateCount] = {
        "QueuedState", "IOWaitState", "LoadingState", "DecompressState", "ActivatingState",
        "ActivatingNoWaitState", "CancelledState", "ErrorState", "CompleteState", "DeleteJobState",
    };
    return stateIndex >= 0 && stateIndex < StateCount ? names[stateIndex] : "";
}

ResourceManager::ResourceManager(int32_t decompressThreadCount, int32_t maxActivationPerFrame)
    : m_maxActivationPerFrame(maxActivationPerFrame)
{
    m_decompressEvent.reset();
    m_failedUrls.max_load_factor(1.0f);
    Foundation::logInfo("Starting resource manager ... ");
    m_states[QueuedState] = new QueuedMan(kQueueBudget);
    m_states[LoadingState] = new LoadingMan(-1);
    m_states[DecompressState] = new DecompressMan(-1);
    m_states[ActivatingState] = new ActivatingMan(maxActivationPerFrame);
    m_states[ActivatingNoWaitState] = new ActivatingMan(-1);
    m_states[CancelledState] = new CancelledMan(-1);
    m_states[ErrorState] = new ErrorMan(-1);
    m_states[CompleteState] = new CompleteMan(-1);
    for (int32_t i = 0; i < decompressThreadCount; ++i)
        m_decompressThreads.push_back(Foundation::SharedPtr<DecompressThread>(new DecompressThread()));
}

ResourceManager::~ResourceManager()
{
    for (auto& source : m_sources)
        source->stop();
    {
        // Under the queue's mutex, where a decompress thread decides to reset the
        // event, so none of them can go back to sleep after this wake-up.
        Threading::ScopedLock lock(m_decompressQueueMutex);
        m_stopping.store(true);
        for (auto& worker : m_decompressThreads)
            worker->stop();
        m_decompressEvent.set();
    }
    for (auto& source : m_sources) {
        source->setReturnSignal(nullptr);
        source->setLoadedCallback(nullptr, nullptr);
    }
    for (auto& worker : m_decompressThreads) {
        worker->thread.thread.join(-1);
        // The holder's reference to the worker itself would otherwise keep it alive.
        worker->thread.runnable.reset();
    }
    m_decompressThreads.clear();
    m_sources.clear();
    for (auto*& state : m_states) {
        delete state;
        state = nullptr;
    }
}

void ResourceManager::create(int32_t decompressThreadCount, int32_t maxActivationPerFrame)
{
    instance().reset(new ResourceManager(decompressThreadCount, maxActivationPerFrame));
}

Foundation::SharedPtr<ResourceManager>& ResourceManager::instance()
{
    static Foundation::SharedPtr<ResourceManager> manager;
    return manager;
}

void ResourceManager::addSyncSource(const Foundation::SharedPtr<ISource>& source, int32_t ioThreadCount)
{
    Foundation::logInfo("Adding sync source... ");
    Threading::ScopedLock lock(m_managerMutex);
    m_sources.push_back(Foundation::SharedPtr<IAsyncSource>(new AsyncSource(source, ioThreadCount)));
}

void ResourceManager::addAsyncSource(const Foundation::SharedPtr<IAsyncSource>& source)
{
    Foundation::logInfo("Adding async source... ");
    Threading::ScopedLock lock(m_managerMutex);
    m_sources.push_back(source);
}

void ResourceManager::addUserDefinedSource(const Foundation::SharedPtr<ISource>& source, int32_t ioThreadCount)
{
    Foundation::logInfo("Adding user defined data source... ");
    Threading::ScopedLock lock(m_managerMutex);
    Foundation::SharedPtr<IAsyncSource> wrapped(new AsyncSource(source, ioThreadCount));
    m_sources.push_back(wrapped);
    if (m_started.load())
        linkAndStartSource(wrapped, m_sources.size() - 1);
}

void ResourceManager::linkAndStartSource(const Foundation::SharedPtr<IAsyncSource>& source, size_t index)
{
    source->setFinishedCallback(&ResourceManager::onJobFinished, this);
    source->setLoadedCallback(&ResourceManager::onJobLoaded, this);
    source->setReturnSignal(&m_jobReturned);
    if (m_cacheSourceIndex != -1 && static_cast<int32_t>(index) != m_cacheSourceIndex)
        source->setCacheSource(m_sources[m_cacheSourceIndex]);
    source->start();
}

void ResourceManager::start()
{
    Foundation::logInfo("starting resource manager... ");
    Threading::ScopedLock lock(m_managerMutex);
    m_cacheSourceIndex = -1;
    for (size_t i = 0; i < m_sources.size(); ++i) {
        if (m_sources[i]->isCache()) {
            m_cacheSourceIndex = static_cast<int32_t>(i);
            break;
        }
    }
    for (size_t i = 0; i < m_sources.size(); ++i)
        linkAndStartSource(m_sources[i], i);
    for (auto& worker : m_decompressThreads) {
        worker->thread.start(Foundation::SharedPtr<Threading::Runnable>(worker), this);
        worker->thread.thread.setName("Decompress thread");
    }
    m_decompressEvent.set();
    m_started.store(true);
}

void ResourceManager::onJobFinished(const Foundation::SharedPtr<Job>& job, void* argument)
{
    static_cast<ResourceManager*>(argument)->m_jobLists[LoadingState].push_back(job);
}

void ResourceManager::onJobLoaded(const Foundation::SharedPtr<Job>& job, void* argument)
{
    ResourceManager* manager = static_cast<ResourceManager*>(argument);
    manager->pushDecompressJob(job);
    manager->handOnQueued();
}

std::string ResourceManager::failureKey(const QueryOptions& options)
{
    if (options.body.empty())
        return options.url;
    return options.url + '\n' + options.body;
}

Foundation::SharedPtr<Handler> ResourceManager::request(const Foundation::SharedPtr<Handler>& handler, int32_t ownerId,
                                                        const Foundation::SharedPtr<ResourcePriorityGroup>& group,
                                                        const QueryOptions& options)
{
    Threading::ScopedLock lock(m_managerMutex);
    auto failed = m_failedUrls.find(failureKey(options));
    if (failed != m_failedUrls.end()) {
        // A time in the future (the wall clock was set back) counts as expired, so
        // a clock change cannot keep a URL refused for hours.
        const int64_t elapsed = Threading::getTimeMs() - failed->second.at;
        if (elapsed >= 0 && elapsed < kFailedUrlMemoryMs) {
            handler->failedStatus.store(0);
            handler->setFailedReason(std::string());
            handler->setEarlierFailure(failed->second.reason);
            handler->failedTooLarge.store(false);
            handler->setState(Handler::StateFailed);
            handler->onLoadFailed();
            releaseParent(*handler);
            return handler;
        }
        m_failedUrls.erase(failed);
    }

    if ((options.flags & (QueryOptions::FlagNoMerge | QueryOptions::FlagPermanentCache)) == 0 && options.body.empty()) {
        Foundation::SharedPtr<Handler> earlier;
        {
            Threading::ScopedLock mapLock(m_jobMapMutex);
            for (auto& entry : m_jobMap) {
                const Job& other = *entry.second;
                if (other.options.url != options.url || other.options.user != options.user)
                    continue;
                if (!other.isCancelled() && other.handler->ownerId.load() == ownerId &&
                    (other.requestFlags & (QueryOptions::FlagNoMerge | QueryOptions::FlagPermanentCache)) == 0) {
                    Foundation::logInfo("ResourceManager : %s already in job list.",
                                        Downloader::loggableUrl(options.url).c_str());
                    earlier = other.handler;
                }
                break;
            }
        }
        if (earlier) {
            // The given handler is dropped: it will never load, so its parent must not wait for it.
            if (earlier != handler)
                releaseParent(*handler);
            return earlier;
        }
    }

    Foundation::SharedPtr<Job> job(new Job());
    job->handler = handler;
    job->options = options;
    job->group = group;
    job->ownerId = ownerId;
    job->requestFlags = options.flags;
    {
        Threading::ScopedLock mapLock(m_jobMapMutex);
        Foundation::SharedPtr<Job>& slot = m_jobMap[handler.get()];
        if (slot) {
            Foundation::logInfo("ResourceManager : %s is in the activeJob list.", Downloader::loggableUrl(options.url).c_str());
            // The new job replaces the entry: a live earlier one is cancelled here, or it would
            // stay out of reach of cancel and cancelOwner and activate the handler later. One
            // already cancelled still deactivates and unloads the handler as it was asked to.
            if (!slot->isCancelled()) {
                slot->superseded.store(true);
                slot->cancel();
            }
        }
        slot = job;
    }
    handler->ownerId.store(ownerId);
    ++ownerCount(ownerId);
    handler->setState(Handler::StateRequested);
    m_jobLists[QueuedState].push_back(job);
    int64_t never = 0;
    g_firstRequestTime.compare_exchange_strong(never, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                          std::chrono::steady_clock::now().time_since_epoch())
                                                          .count());
    EngineHooks::requestRedraw(ownerId);
    return handler;
}

int64_t ResourceManager::firstRequestTime()
{
    return g_firstRequestTime.load();
}

bool ResourceManager::belongsTo(const Foundation::SharedPtr<Job>& job, int32_t ownerId)
{
    // Both the owner it was made for and the handler's present owner step it.
    return ownerId < 0 || job->ownerId == ownerId || job->handler->ownerId.load() == ownerId;
}

int32_t& ResourceManager::ownerCount(int32_t ownerId) { return m_ownerJobCounts[ownerId]; }

bool ResourceManager::inFlightLimitReached(int32_t ownerId)
{
    int64_t inFlight = 0;
    int64_t queued = 0;
    if (ownerId == -1 || EngineHooks::compositeCount() == 1) {
        Threading::ScopedLock mapLock(m_jobMapMutex);
        inFlight = static_cast<int64_t>(m_jobMap.size());
        queued = static_cast<int64_t>(m_jobLists[QueuedState].size());
    } else {
        for (auto& job : m_jobLists[QueuedState])
            if (job->ownerId == ownerId)
                ++queued;
        inFlight = ownerCount(ownerId);
    }
    // Signed: more queued jobs than map entries (a re-requested handler leaves its
    // older job queued) must not wrap round and stop the queue for good.
    return inFlight - queued > static_cast<int64_t>(kInFlightLimit);
}

void ResourceManager::moveJob(int32_t from, size_t position, const Foundation::SharedPtr<Job>& job, int32_t to)
{
    std::vector<Foundation::SharedPtr<Job>>& list = m_jobLists[from];
    if (position >= list.size() || list[position] != job) {
        // A handler callback changed the list meanwhile; find the job again.
        auto found = std::find(list.begin(), list.end(), job);
        if (found == list.end())
            return;
        position = static_cast<size_t>(found - list.begin());
    }
    list[position] = std::move(list.back());
    list.pop_back();
    if (to >= 0 && to < StateCount && m_states[to])
        m_jobLists[to].push_back(job);
}

void ResourceManager::checkCancelledFrom(int32_t index, size_t position, int32_t ownerId)
{
    IResourceState* state = m_states[index];
    std::vector<Foundation::SharedPtr<Job>>& list = m_jobLists[index];
    while (position < list.size()) {
        // The checks only look at the job: the pointer is copied only for a job that moves. No
        // state sends a job that is not cancelled to the cancelled state, so the flag is read
        // first: the queue's jobs are looked at this way at every update.
        const Foundation::SharedPtr<Job>& entry = list[position];
        if (entry->isCancelled() && belongsTo(entry, ownerId) &&
            state->checkCancelled(*this, entry) == CancelledState) {
            Foundation::SharedPtr<Job> job = entry;
            moveJob(index, position, job, CancelledState);
        } else {
            ++position;
        }
    }
}

int32_t ResourceManager::runState(int32_t index, int32_t ownerId, int32_t budget, bool askForFrame)
{
    IResourceState* state = m_states[index];
    std::vector<Foundation::SharedPtr<Job>>& list = m_jobLists[index];
    if (budget >= 0) {
        // Keys first: priorities may change on other threads while we sort.
        std::vector<std::pair<float, Foundation::SharedPtr<Job>>> keyed;
        keyed.reserve(list.size());
        for (auto& job : list) {
            const float priority = job->effectivePriority();
            keyed.emplace_back(priority, std::move(job));
        }
        std::sort(keyed.begin(), keyed.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < keyed.size(); ++i)
            list[i] = std::move(keyed[i].second);
    }

    size_t position = 0;
    int32_t moved = 0;
    while (position < list.size()) {
        if (!belongsTo(list[position], ownerId)) {
            ++position;
            continue;
        }
        // Copied: processing may call handlers that change the lists.
        Foundation::SharedPtr<Job> job = list[position];
        if (budget >= 0 && !job->isCancelled() && moved >= budget) {
            if (askForFrame)
                EngineHooks::requestRedraw(job->handler->ownerId.load());
            break;
        }
        const int32_t next = state->process(*this, job);
        if (next == -1) {
            ++position;
            continue;
        }
        moveJob(index, position, job, next);
        ++moved;
    }
    checkCancelledFrom(index, position, ownerId);
    return moved;
}

int32_t ResourceManager::update(int32_t ownerId, bool unlimited)
{
    Threading::ScopedLock lock(m_managerMutex);
    m_states[ActivatingState]->budget = unlimited ? -1 : m_maxActivationPerFrame;
    for (auto& source : m_sources)
        source->deliverFinished();
    int32_t handedOut = 0;
    int32_t retired = 0;
    for (int32_t index = 0; index < StateCount; ++index) {
        if (index == QueuedState && inFlightLimitReached(ownerId)) {
            checkCancelledFrom(QueuedState, 0, ownerId);
            continue;
        }
        IResourceState* state = m_states[index];
        if (!state || !state->isEnabled())
            continue;
        Telemetry::beginCounterScope(stateName(index), static_cast<int64_t>(m_jobLists[index].size()));
        const int32_t moved = runState(index, ownerId, state->budget);
        Telemetry::endCounterScope();
        if (index == QueuedState)
            handedOut = moved;
        else if (index == CompleteState)
            retired = moved;
    }
    // Jobs retired above make room under the in-flight limit: the queue goes on now, within what
    // is left of this step's budget, rather than a frame later.
    const int32_t queueBudget = m_states[QueuedState]->budget;
    if (retired > 0 && handedOut < queueBudget && !m_jobLists[QueuedState].empty() && !inFlightLimitReached(ownerId)) {
        const size_t failedBefore = m_jobLists[CancelledState].size() + m_jobLists[ErrorState].size();
        runState(QueuedState, ownerId, queueBudget - handedOut);
        // A job found cancelled or without a source here is past this step's error and cancel
        // states: the next step retires it (and wakes a parent waiting for it), so ask for it.
        if (m_jobLists[CancelledState].size() + m_jobLists[ErrorState].size() != failedBefore)
            EngineHooks::requestRedraw(ownerId);
    }
    return 1;
}

void ResourceManager::handOnQueued()
{
    if (!m_started.load() || m_stopping.load() || m_managerMutex.tryLock() != 0)
        return;
    // All owners, against the limit over all of them: never more than an update of any one owner
    // would hand on. The composite registry is not asked (its lock may be held by a thread that
    // waits for this one). No frame is asked for when the budget stops the walk: the next read
    // or decode to end, or the frame the decode asks for, goes on.
    const size_t failedBefore = m_jobLists[CancelledState].size() + m_jobLists[ErrorState].size();
    if (!m_jobLists[QueuedState].empty() && !inFlightLimitReached(-1))
        runState(QueuedState, -1, m_states[QueuedState]->budget, false);
    // A job found cancelled or without a source is retired by the engine's next update.
    const bool retire = m_jobLists[CancelledState].size() + m_jobLists[ErrorState].size() != failedBefore;
    m_managerMutex.unlock();
    if (retire)
        EngineHooks::requestRedraw(-1);
}

void ResourceManager::cancel(const Foundation::SharedPtr<Handler>& handler)
{
    Threading::ScopedLock lock(m_managerMutex);
    Foundation::SharedPtr<Job> job;
    {
        Threading::ScopedLock mapLock(m_jobMapMutex);
        auto entry = m_jobMap.find(handler.get());
        if (entry != m_jobMap.end())
            job = entry->second;
    }
    if (job) {
        job->cancel();
        return;
    }
    if (!handler->requiresRenderThread() || EngineHooks::isEngineThread()) {
        if (handler->getState() == Handler::StateActive)
            handler->deactivate();
        handler->setState(Handler::StateIdle);
        return;
    }
    // Deactivation must happen on the engine thread: leave it to the next update.
    job.reset(new Job());
    job->handler = handler;
    job->options.url = "Cancel job";
    job->cancel();
    const int32_t ownerId = handler->ownerId.load();
    job->ownerId = ownerId;
    ++ownerCount(ownerId);
    {
        Threading::ScopedLock mapLock(m_jobMapMutex);
        m_jobMap[handler.get()] = job;
    }
    m_jobLists[CancelledState].push_back(job);
    EngineHooks::requestRedraw(ownerId);
}

void ResourceManager::abortJob(const Foundation::SharedPtr<Handler>& handler)
{
    Threading::ScopedLock lock(m_managerMutex);
    Threading::ScopedLock mapLock(m_jobMapMutex);
    auto entry = m_jobMap.find(handler.get());
    if (entry != m_jobMap.end())
        entry->second->cancel();
}

void ResourceManager::purgeDecompressQueue()
{
    Threading::ScopedLock lock(m_decompressQueueMutex);
    size_t position = 0;
    while (position < m_decompressQueue.size()) {
        Foundation::SharedPtr<Job> job = m_decompressQueue[position];
        if (!job->isCancelled()) {
            ++position;
            continue;
        }
        job->handler->loadMutex.lock();
        job->handler->loadMutex.unlock();
        job->setInDecompressQueue(false);
        m_decompressQueue[position] = m_decompressQueue.back();
        m_decompressQueue.pop_back();
    }
}

void ResourceManager::cancelOwner(int32_t ownerId)
{
    std::map<Handler*, Foundation::SharedPtr<Job>> copy;
    {
        Threading::ScopedLock mapLock(m_jobMapMutex);
        copy = m_jobMap;
        for (auto& entry : copy)
            if (entry.second->handler->ownerId.load() == ownerId)
                entry.second->cancel();
    }
    // No manager lock here: a running load or decode is waited for, not blocked.
    for (auto& entry : copy) {
        if (entry.second->handler->ownerId.load() != ownerId)
            continue;
        entry.second->handler->loadMutex.lock();
        entry.second->handler->loadMutex.unlock();
    }
    copy.clear();
    {
        // Jobs made meanwhile.
        Threading::ScopedLock mapLock(m_jobMapMutex);
        for (auto& entry : m_jobMap)
            if (entry.second->handler->ownerId.load() == ownerId)
                entry.second->cancel();
    }
    {
        Threading::ScopedLock lock(m_managerMutex);
        for (auto& source : m_sources)
            source->purgeCancelled();
        purgeDecompressQueue();
    }
    update(ownerId, true);
    // A load or decode that a worker took up just before the cancel is not purged above: it
    // comes back on its own. Wait for it, bounded, so every job of the owner is retired now.
    const int64_t deadline = Threading::getTimeMs() + kRetireWaitMs;
    while (jobCount(ownerId) > 0) {
        const int64_t left = deadline - Threading::getTimeMs();
        if (left <= 0)
            break;
        m_jobReturned.timedWait(left);
        update(ownerId, true);
    }
}

void ResourceManager::activateHandler(Handler& handler)
{
    handler.setState(Handler::StateActivating);
    if (!handler.activate()) {
        // Nothing usable came of it (a texture that could not be made, say): its users see a
        // failure, never an active handler without its data.
        handler.setState(Handler::StateFailed);
        handler.onLoadFailed();
        return;
    }
    handler.setState(Handler::StateActive);
    Threading::ScopedLock lock(m_activationMutex);
    ++m_activationCounts[handler.ownerId.load()];
    ++m_activationTotal;
}

void ResourceManager::releaseParent(Handler& handler)
{
    Foundation::SharedPtr<Handler> parent;
    parent.swap(handler.parent);
    if (!parent)
        return;
    bool parentHasJob;
    {
        Threading::ScopedLock lock(m_jobMapMutex);
        parentHasJob = m_jobMap.count(parent.get()) != 0;
    }
    // Only the thread whose own subtraction reached zero activates the parent.
    const int32_t left = parent->pendingChildren.fetch_sub(1) - 1;
    if (left != 0)
        return;
    if (parentHasJob) {
        // Its job waits in the activating state, which this update may have passed already (a
        // child failing in the error state comes after it): without a frame asked for, the
        // parent would wait for unrelated input.
        EngineHooks::requestRedraw(parent->ownerId.load());
        return;
    }
    if (parent->getState() != Handler::StateFailed) {
        activateHandler(*parent);
        // A parent of its own waits for it as for any child.
        releaseParent(*parent);
    }
}

void ResourceManager::activate(const Foundation::SharedPtr<Handler>& handler)
{
    {
        Threading::ScopedLock mapLock(m_jobMapMutex);
        if (m_jobMap.count(handler.get()))
            return;
    }
    if (handler->getState() == Handler::StateActive)
        return;
    const int32_t ownerId = handler->ownerId.load();
    if (handler->requiresRenderThread()) {
        Foundation::SharedPtr<Job> job(new Job());
        job->handler = handler;
        job->ownerId = ownerId;
        Threading::ScopedLock lock(m_managerMutex);
        ++ownerCount(ownerId);
        {
            Threading::ScopedLock mapLock(m_jobMapMutex);
            m_jobMap[handler.get()] = job;
        }
        m_jobLists[ActivatingNoWaitState].push_back(job);
    } else {
        activateHandler(*handler);
    }
    EngineHooks::requestRedraw(ownerId);
}

int32_t ResourceManager::jobCount(int32_t ownerId)
{
    Threading::ScopedLock mapLock(m_jobMapMutex);
    if (ownerId < 0)
        return static_cast<int32_t>(m_jobMap.size());
    int32_t count = 0;
    for (auto& entry : m_jobMap)
        if (entry.first->ownerId.load() == ownerId)
            ++count;
    return count;
}

bool ResourceManager::hasJobs(int32_t ownerId)
{
    Threading::ScopedLock mapLock(m_jobMapMutex);
    if (ownerId < 0)
        return !m_jobMap.empty();
    for (auto& entry : m_jobMap)
        if (entry.first->ownerId.load() == ownerId)
            return true;
    return false;
}

uint64_t ResourceManager::activationCount(int32_t ownerId)
{
    Threading::ScopedLock lock(m_activationMutex);
    if (ownerId < 0)
        return m_activationTotal;
    auto found = m_activationCounts.find(ownerId);
    return found != m_activationCounts.end() ? found->second : 0;
}

void ResourceManager::pushDecompressJob(const Foundation::SharedPtr<Job>& job)
{
    Threading::ScopedLock lock(m_decompressQueueMutex);
    m_decompressQueue.push_back(job);
    // A woken worker drains the queue before it sleeps again: one wake per job will do.
    m_decompressEvent.setOne();
}

Foundation::SharedPtr<Job> ResourceManager::takeDecompressJob()
{
    Threading::ScopedLock lock(m_decompressQueueMutex);
    if (m_decompressQueue.empty()) {
        if (!m_stopping.load())
            m_decompressEvent.reset();
        return Foundation::SharedPtr<Job>();
    }
    return Job::takeNext(m_decompressQueue);
}

size_t ResourceManager::jobListLength(int32_t stateIndex)
{
    Threading::ScopedLock lock(m_managerMutex);
    return m_jobLists[stateIndex].size();
}

bool ResourceManager::getPermanentCacheSize(int32_t cacheId, uint64_t& bytes, uint64_t& files)
{
    bytes = 0;
    files = 0;
    bool ok = true;
    for (auto& source : m_sources)
        ok = source->getPermanentCacheSize(cacheId, bytes, files) && ok;
    return ok;
}

// Permanent caches live in the cache sources: without one, nothing registered or fetched for
// an offline region is kept, and saying yes would report a region as stored that is not.
bool ResourceManager::registerToPermanentCache(int32_t& cacheId, const std::vector<QueryOptions>& requests)
{
    bool ok = true;
    bool cached = false;
    for (auto& source : m_sources) {
        ok = source->registerToPermanentCache(cacheId, requests) && ok;
        cached = cached || source->isCache();
    }
    return ok && cached;
}

bool ResourceManager::preparePermanentCache(int32_t cacheId)
{
    bool ok = true;
    bool cached = false;
    for (auto& source : m_sources) {
        ok = source->preparePermanentCache(cacheId) && ok;
        cached = cached || source->isCache();
    }
    return ok && cached;
}

bool ResourceManager::clearPermanentCache(int32_t cacheId)
{
    bool ok = true;
    for (auto& source : m_sources)
        ok = source->clearPermanentCache(cacheId) && ok;
    return ok;
}

void ResourceManager::saveCaches()
{
    for (auto& source : m_sources)
        source->saveIndex();
}

} // namespace Resource
