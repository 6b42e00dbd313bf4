// Thread pool: an auto-reset event wakes one worker per queued job; stopping keeps
// waking workers until each has been joined, whatever order they wake in.
#include "Threading/ThreadPool.h"

namespace Threading {

// Each worker loops in run, taking the oldest job through takeJob and sleeping on the job event
// when the queue is empty. One mutex guards the queue, the stopping flag and each worker's current
// job. The worker list is used without a lock by start, stop and the destructor, so those calls
// must not overlap.
ThreadPool::ThreadPool(int threadCount) : m_threadCount(threadCount)
{
    m_jobEvent.reset();
}

ThreadPool::~ThreadPool()
{
    if (!m_workers.empty())
        stop();
    ScopedLock lock(m_mutex);
    m_jobs.clear();
}

void ThreadPool::start()
{
    if (!m_workers.empty())
        return;
    {
        ScopedLock lock(m_mutex);
        m_stopping = false;
    }
    // Jobs queued before the start need no signal, because takeJob looks at the queue before it
    // waits.
    m_jobEvent.reset();
    m_workers.reserve(static_cast<size_t>(m_threadCount));
    for (int i = 0; i < m_threadCount; ++i)
        m_workers.push_back(std::make_unique<Thread>());
    for (auto& holder : m_workers)
        holder->start(Foundation::SharedPtr<Runnable>(new ThreadPoolRunnable(this)), nullptr);
}

void ThreadPool::enqueue(const Foundation::SharedPtr<Runnable>& job)
{
    {
        ScopedLock lock(m_mutex);
        m_jobs.push_back(job);
    }
    m_jobEvent.set();
}

size_t ThreadPool::queuedJobs()
{
    ScopedLock lock(m_mutex);
    return m_jobs.size();
}

void ThreadPool::stop()
{
    if (m_workers.empty())
        return;
    {
        ScopedLock lock(m_mutex);
        m_stopping = true;
    }
    for (auto& holder : m_workers) {
        m_jobEvent.set();
        if (holder->runnable) {
            holder->runnable->stop();
            holder->runnable.reset();
        }
        holder->thread.join(0);
    }
    for (auto& holder : m_workers) {
        // One signal releases one worker, perhaps not the one being joined, so it is repeated
        // about every 10 ms until this one ends.
        while (!holder->thread.join(10)) {
            m_jobEvent.set();
            if (holder->runnable) {
                holder->runnable->stop();
                holder->runnable.reset();
            }
        }
    }
    while (!m_workers.empty())
        m_workers.pop_back();
}

Foundation::SharedPtr<Runnable> ThreadPool::takeJob(ThreadPoolRunnable* worker)
{
    for (;;) {
        {
            ScopedLock lock(m_mutex);
            if (m_stopping)
                return Foundation::SharedPtr<Runnable>();
            if (!m_jobs.empty()) {
                Foundation::SharedPtr<Runnable> job = m_jobs.front();
                m_jobs.pop_front();
                // Recorded under the same lock that found the pool not stopping, so a stop that
                // follows can reach this job.
                worker->m_current = job;
                return job;
            }
        }
        // Several signals may merge into one, but no job is stranded, since a woken worker keeps
        // taking jobs until the queue is empty.
        m_jobEvent.wait();
    }
}

void ThreadPool::ThreadPoolRunnable::run(void* argument)
{
    for (;;) {
        // Drop the finished job outside the lock so its destructor never runs under it.
        Foundation::SharedPtr<Runnable> finished;
        {
            ScopedLock lock(m_pool->m_mutex);
            finished = m_current;
            m_current.reset();
        }
        finished.reset();
        Foundation::SharedPtr<Runnable> job = m_pool->takeJob(this);
        if (!job)
            return;
        job->run(argument);
    }
}

void ThreadPool::ThreadPoolRunnable::stop()
{
    Foundation::SharedPtr<Runnable> current;
    {
        ScopedLock lock(m_pool->m_mutex);
        // The copied reference keeps the job alive while its stop runs outside the lock, where it
        // may call enqueue without deadlocking on the plain mutex.
        current = m_current;
    }
    if (current)
        current->stop();
}

} // namespace Threading
