// A serial queue of operations run one at a time on a thread of its own. Cancelling marks
// the waiting and the running operations; a waiting one is dropped, a running one sees the
// mark and may stop early. An operation hands its result on through `handOff`, which runs
// only while the operation is not cancelled, under the same lock as the cancelling: once
// `cancelAllOperations` returns, no cancelled operation hands anything on.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace app {

class OperationQueue;

class Operation {
public:
    bool isCancelled() const { return m_cancelled.load(); }
    // Runs `call` unless the operation was cancelled; false when it was.
    bool handOff(const std::function<void()>& call);

private:
    friend class OperationQueue;
    explicit Operation(OperationQueue& queue) : m_queue(queue) {}
    OperationQueue& m_queue;
    std::atomic<bool> m_cancelled{false};
};

class OperationQueue {
public:
    using Body = std::function<void(Operation&)>;

    OperationQueue();
    // Cancels everything and waits for the running operation.
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    void addOperation(Body body);
    void cancelAllOperations();
    // A suspended queue starts no operation (the running one goes on).
    void setSuspended(bool suspended);
    bool isSuspended() const;
    // Waiting plus running operations.
    std::size_t operationCount() const;
    // Returns when no operation waits or runs; with a suspended queue and waiting operations
    // it would never return, so it returns false at once then.
    bool waitUntilAllOperationsAreFinished();

private:
    friend class Operation;
    struct Entry {
        std::shared_ptr<Operation> operation;
        Body body;
    };
    void run();
    void cancelLocked(); // under m_mutex

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Entry> m_waiting;
    std::shared_ptr<Operation> m_running;
    bool m_suspended = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace app
