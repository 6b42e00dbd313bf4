// Turns a synchronous source into an asynchronous one: a job queue, a fixed
// number of I/O threads that take the most urgent job and load it, and a
// finished list the manager drains once per frame.
#pragma once
#include "Resource/IAsyncSource.h"
#include "Resource/ISource.h"
#include "Threading/Event.h"
#include "Threading/Mutex.h"
#include "Threading/Runnable.h"
#include "Threading/Thread.h"

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace Resource {

class AsyncSource : public IAsyncSource {
public:
    // The body of each I/O thread; its argument is the AsyncSource.
    class RunProc : public Threading::Runnable {
    public:
        void run(void* argument) override;
        // The source's stop flag ends the loop.
        void stop() override {}
    };

    // The source is kept alive by a counted reference for as long as the wrapper lives.
    AsyncSource(const Foundation::SharedPtr<ISource>& source, int32_t ioThreadCount);
    ~AsyncSource() override;

    void deliverFinished() override;
    void start() override;
    void stop() override;
    void enqueue(const Foundation::SharedPtr<Job>& job) override;
    void setFinishedCallback(FinishedCallback callback, void* argument) override;
    // Before start: the I/O threads read it unguarded.
    void setLoadedCallback(LoadedCallback callback, void* argument) override;
    void setReturnSignal(Threading::Event* signal) override { m_returnSignal.store(signal); }
    void purgeCancelled() override;
    bool canLoad(const Foundation::SharedPtr<Job>& job) override;
    bool allowsRetry() override;
    bool isCache() override;
    bool isNetworkSource() override;
    bool clearPermanentCache(int32_t cacheId) override;
    void saveIndex() override;
    bool getPermanentCacheSize(int32_t cacheId, uint64_t& bytes, uint64_t& files) override;
    bool registerToPermanentCache(int32_t& cacheId, const std::vector<QueryOptions>& requests) override;
    bool preparePermanentCache(int32_t cacheId) override;
    void setCacheSource(const Foundation::SharedPtr<IAsyncSource>& cacheSource) override;
    void store(const Foundation::SharedPtr<Job>& job) override;
    const std::string& name() override;

    // The next job for an I/O thread: the first cancelled one, else the most
    // urgent, the earliest among equals, among those whose server (the source's load
    // group) holds fewer than half the threads. Empty when there is none; a taken job
    // holds its server's share until loadJob ends.
    Foundation::SharedPtr<Job> takeNextJob();

private:
    void ioLoop();
    void loadJob(const Foundation::SharedPtr<Job>& job);
    void moveIncomingToQueue();
    // Ends a taken job's hold on its server's share and wakes a thread for what it held back.
    void releaseGroup(const std::string& group);

    Foundation::SharedPtr<IAsyncSource> m_cacheSource;
    std::atomic<bool> m_stopRequested{false};
    std::vector<Foundation::SharedPtr<Threading::Thread>> m_threads;
    Foundation::SharedPtr<ISource> m_source;
    // Manual reset: signalled while there may be work.
    Threading::Event m_event{false};
    Threading::Mutex m_incomingMutex;
    std::vector<Foundation::SharedPtr<Job>> m_incoming;
    Threading::Mutex m_queueMutex;
    std::vector<Foundation::SharedPtr<Job>> m_queue;
    // Under queueMutex: loads running per server, and how many one server may hold (0: any).
    std::map<std::string, int32_t> m_groupLoads;
    int32_t m_groupLimit = 0;
    Threading::Mutex m_finishedMutex;
    std::vector<Foundation::SharedPtr<Job>> m_finished;
    FinishedCallback m_finishedCallback = nullptr;
    std::atomic<Threading::Event*> m_returnSignal{nullptr};
    void* m_callbackArgument = nullptr;
    LoadedCallback m_loadedCallback = nullptr;
    void* m_loadedArgument = nullptr;
    bool m_started = false;
    bool m_stopped = false;
};

} // namespace Resource
