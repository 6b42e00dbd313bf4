/*
 * Runs operations one after another on a thread the queue owns. Adding puts an entry at the back
 * of the waiting list; the worker loop takes the front one, notes it as running and calls its body
 * with the mutex released. One mutex guards the list, the running operation and the flags, and one
 * condition variable wakes both the worker and those waiting for the queue to empty.
 */
#include "utils/OperationQueue.h"

namespace app {

// `call` runs with the queue's mutex held, so it must not call the queue's locking methods or
// `handOff` again: the mutex is not recursive and the thread would block on itself.
bool Operation::handOff(const std::function<void()>& call)
{
    const std::lock_guard<std::mutex> lock(m_queue.m_mutex);
    if (isCancelled())
        return false;
    call();
    return true;
}

// `m_thread` is the last member declared, so the mutex, list and flags exist before `run` starts
// using them.
OperationQueue::OperationQueue() : m_thread([this] { run(); }) {}

OperationQueue::~OperationQueue()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        cancelLocked();
    }
    m_changed.notify_all();
    // Joined before the members go, since `run` uses them until it returns; a body that ignores
    // its mark is waited for to its end.
    m_thread.join();
}

void OperationQueue::addOperation(Body body)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting.push_back({std::shared_ptr<Operation>(new Operation(*this)), std::move(body)});
    }
    m_changed.notify_all();
}

void OperationQueue::cancelAllOperations()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        cancelLocked();
    }
    m_changed.notify_all();
}

void OperationQueue::cancelLocked()
{
    for (Entry& entry : m_waiting)
        entry.operation->m_cancelled = true;
    m_waiting.clear();
    if (m_running)
        m_running->m_cancelled = true;
}

void OperationQueue::setSuspended(bool suspended)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_suspended = suspended;
    }
    m_changed.notify_all();
}

bool OperationQueue::isSuspended() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_suspended;
}

std::size_t OperationQueue::operationCount() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.size() + (m_running ? 1 : 0);
}

bool OperationQueue::waitUntilAllOperationsAreFinished()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waiting entries of a suspended queue do not hold the caller, but a running operation does.
    m_changed.wait(lock, [this] { return !m_running && (m_waiting.empty() || m_suspended); });
    return m_waiting.empty();
}

void OperationQueue::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || (!m_suspended && !m_waiting.empty()); });
        if (m_stopping)
            return;
        Entry entry = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_running = entry.operation;
        // Released so that the body may add, cancel or hand off, all of which take this mutex.
        lock.unlock();
        entry.body(*entry.operation);
        // Destroys the body and what it captured while unlocked and before the queue counts as
        // idle.
        entry = {};
        lock.lock();
        m_running.reset();
        m_changed.notify_all();
    }
}

} // namespace app
