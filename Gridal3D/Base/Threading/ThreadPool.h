// Runs queued runnables on a fixed number of workers, oldest first.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Threading/Event.h"
#include "Threading/Mutex.h"
#include "Threading/Runnable.h"
#include "Threading/Thread.h"

#include <deque>
#include <memory>
#include <vector>

namespace Threading {

class ThreadPool {
public:
    explicit ThreadPool(int threadCount);
    // Stops a started pool, then drops queued jobs without running them.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void start();
    void enqueue(const Foundation::SharedPtr<Runnable>& job);
    // Stops every worker and waits for it; queued jobs stay queued for the next start.
    void stop();

    size_t queuedJobs();

    class ThreadPoolRunnable final : public Runnable {
    public:
        explicit ThreadPoolRunnable(ThreadPool* pool) : m_pool(pool) {}
        void run(void* argument) override;
        void stop() override;

    private:
        friend class ThreadPool;
        ThreadPool* m_pool;
        Foundation::SharedPtr<Runnable> m_current;
    };

private:
    Foundation::SharedPtr<Runnable> takeJob(ThreadPoolRunnable* worker);

    std::deque<Foundation::SharedPtr<Runnable>> m_jobs;
    std::vector<std::unique_ptr<Thread>> m_workers;
    Event m_jobEvent{true};
    bool m_stopping = false;
    Mutex m_mutex;
    const int m_threadCount;
};

} // namespace Threading
