// Threads kept for a whole benchmark run, as a program keeps its workers: each round runs one
// task on every thread and waits for all, so a baseline's threads live as long as the engine's.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace benchworkers {

class Workers {
public:
    explicit Workers(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] { loop(); });
    }
    ~Workers()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }
    // Runs `task` once on every worker and waits for all.
    void run(const std::function<void()>& task)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_task = task;
        m_pending = static_cast<int>(m_threads.size());
        ++m_generation;
        m_wake.notify_all();
        m_done.wait(lock, [this] { return m_pending == 0; });
    }

private:
    void loop()
    {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stopping || m_generation != seen; });
            if (m_stopping)
                return;
            seen = m_generation;
            const std::function<void()> task = m_task;
            lock.unlock();
            task();
            lock.lock();
            if (--m_pending == 0)
                m_done.notify_all();
        }
    }

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::function<void()> m_task;
    uint64_t m_generation = 0;
    int m_pending = 0;
    bool m_stopping = false;
};

} // namespace benchworkers
