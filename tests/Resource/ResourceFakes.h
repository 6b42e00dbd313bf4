// Controllable stand-ins for the resource tests: a handler that records what the
// manager does to it, a synchronous source with scripted answers, a source that
// the test finishes by hand, and a stand-in for a decompress thread.
#pragma once
#include "Resource/EngineHooks.h"
#include "Resource/IAsyncSource.h"
#include "Resource/ISource.h"
#include "Resource/Job.h"
#include "Resource/ResourceManager.h"
#include "Threading/Event.h"
#include "Threading/Mutex.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

namespace resourcetest {

using Foundation::SharedPtr;
using Resource::Handler;
using Resource::Job;

class RecordingHandler : public Handler {
public:
    Resource::LoadState onLoad(Job& job) override
    {
        ++loads;
        job.data.copyTo(lastData);
        Threading::ScopedLock lock(answersMutex);
        if (answers.empty())
            return Resource::LoadStateLoaded;
        Resource::LoadState answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void onLoadFailed() override { ++failures; }
    void unload() override { ++unloads; }
    bool activate() override
    {
        activatedInState = getState();
        ++activations;
        return activationWorks;
    }
    bool deactivate() override
    {
        ++deactivations;
        return true;
    }
    bool requiresRenderThread() override { return renderThread; }
    bool retryLoad(Job&) override { return retriesLeft.fetch_sub(1) > 0; }

    std::atomic<int> loads{0}, failures{0}, unloads{0}, activations{0}, deactivations{0};
    std::atomic<int> retriesLeft{0};
    std::atomic<int32_t> activatedInState{-1};
    bool renderThread = false;
    bool activationWorks = true;
    Threading::Mutex answersMutex;
    std::deque<Resource::LoadState> answers;
    std::string lastData;
};

// Serves URLs from a table; a URL missing from it fails with `failStatus`.
class TableSource : public Resource::ISource {
public:
    explicit TableSource(const std::string& name, const std::string& prefix = "")
        : Resource::ISource(name), m_prefix(prefix) {}

    bool load(const SharedPtr<Job>& job) override
    {
        ++loads;
        if (onLoadHook)
            onLoadHook(job);
        Threading::ScopedLock lock(m_mutex);
        auto found = table.find(job->options.url);
        if (found == table.end()) {
            job->statusCode = failStatus;
            return false;
        }
        std::vector<uint8_t> bytes(found->second.begin(), found->second.end());
        job->data.assign(bytes);
        if (clearsStoreFlag)
            job->options.flags &= static_cast<uint8_t>(~QueryOptionsFlagStore);
        return true;
    }
    void store(const SharedPtr<Job>& job) override
    {
        std::string text;
        job->data.copyTo(text);
        Threading::ScopedLock lock(m_mutex);
        table[job->options.url] = text;
        stored.push_back(job->options.url);
    }
    bool canLoad(const SharedPtr<Job>& job) override
    {
        if (cacheOnly) {
            Threading::ScopedLock lock(m_mutex);
            return table.count(job->options.url) != 0;
        }
        return job->options.url.compare(0, m_prefix.size(), m_prefix) == 0;
    }
    bool allowsRetry() override { return retries; }
    bool isCache() override { return cache; }
    void close() override { ++closes; }

    void put(const std::string& url, const std::string& bytes)
    {
        Threading::ScopedLock lock(m_mutex);
        table[url] = bytes;
    }
    std::vector<std::string> storedUrls()
    {
        Threading::ScopedLock lock(m_mutex);
        return stored;
    }

    std::map<std::string, std::string> table;
    std::vector<std::string> stored;
    std::function<void(const SharedPtr<Job>&)> onLoadHook;
    std::atomic<int> loads{0}, closes{0};
    int32_t failStatus = 0;
    bool retries = false;
    bool cache = false;
    // As a disk cache: accepts only what it holds.
    bool cacheOnly = false;
    // As a local file source: its data is never copied into the cache.
    bool clearsStoreFlag = false;
    static constexpr uint8_t QueryOptionsFlagStore = Resource::QueryOptions::FlagStoreInCache;

private:
    std::string m_prefix;
    Threading::Mutex m_mutex;
};

// An asynchronous source the test drives by hand: jobs wait in `pending` until
// the test finishes them; the next update then collects them.
class ManualSource : public Resource::IAsyncSource {
public:
    void deliverFinished() override
    {
        for (auto& job : finished)
            callback(job, argument);
        finished.clear();
    }
    void start() override { started = true; }
    void stop() override {}
    void enqueue(const SharedPtr<Job>& job) override { pending.push_back(job); }
    void setFinishedCallback(FinishedCallback cb, void* arg) override
    {
        callback = cb;
        argument = arg;
    }
    void purgeCancelled() override
    {
        for (size_t i = 0; i < pending.size();) {
            if (pending[i]->isCancelled()) {
                finished.push_back(pending[i]);
                pending.erase(pending.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
    }
    bool canLoad(const SharedPtr<Job>& job) override { return accepts ? accepts(job) : true; }
    bool allowsRetry() override { return retries; }
    bool isCache() override { return false; }
    bool isNetworkSource() override { return false; }
    bool clearPermanentCache(int32_t) override { return clearAnswer; }
    void saveIndex() override { ++saves; }
    bool getPermanentCacheSize(int32_t, uint64_t& bytes, uint64_t& files) override
    {
        bytes += sizeBytes;
        files += sizeFiles;
        return sizeAnswer;
    }
    bool registerToPermanentCache(int32_t&, const std::vector<Resource::QueryOptions>&) override { return true; }
    void setCacheSource(const SharedPtr<IAsyncSource>&) override {}
    void store(const SharedPtr<Job>&) override {}
    const std::string& name() override { return m_name; }

    // Finishes the oldest pending job: with bytes it is loaded (state 9), with an
    // HTTP status it failed.
    SharedPtr<Job> finishNext(const std::string& bytes, int32_t status = 0)
    {
        SharedPtr<Job> job = pending.front();
        pending.erase(pending.begin());
        // As an I/O thread: a job cancelled before its load is not loaded.
        if (!bytes.empty() && !job->isCancelled()) {
            job->data.assign(std::vector<uint8_t>(bytes.begin(), bytes.end()));
            job->handler->setState(Handler::StateLoaded);
        }
        job->statusCode = status;
        finished.push_back(job);
        return job;
    }
    // Finishes the pending job of one handler.
    SharedPtr<Job> finishFor(const Handler* handler, const std::string& bytes)
    {
        for (size_t i = 0; i < pending.size(); ++i) {
            if (pending[i]->handler.get() == handler) {
                std::swap(pending[i], pending.front());
                return finishNext(bytes);
            }
        }
        return SharedPtr<Job>();
    }
    void finishAll(const std::string& bytes)
    {
        while (!pending.empty())
            finishNext(bytes);
    }

    std::vector<SharedPtr<Job>> pending, finished;
    std::function<bool(const SharedPtr<Job>&)> accepts;
    FinishedCallback callback = nullptr;
    void* argument = nullptr;
    bool started = false;
    bool retries = false;
    bool clearAnswer = true;
    bool sizeAnswer = true;
    uint64_t sizeBytes = 0, sizeFiles = 0;
    int saves = 0;

private:
    std::string m_name = "Manual";
};

// What a decompress thread does, run on the test thread; answers the number of jobs decoded.
inline int decodeAll(Resource::ResourceManager& manager)
{
    int count = 0;
    while (SharedPtr<Job> job = manager.takeDecompressJob()) {
        job->handler->loadMutex.lock();
        if (!job->isCancelled())
            job->loadState = job->handler->onLoad(*job);
        job->handler->loadMutex.unlock();
        job->setInDecompressQueue(false);
        ++count;
    }
    return count;
}

// Counts redraw requests and wakes waiters; installed for the life of the object.
class RedrawProbe {
public:
    RedrawProbe()
    {
        s_count.store(0);
        Resource::EngineHooks::setRedrawFunction(&RedrawProbe::onRedraw);
    }
    ~RedrawProbe() { Resource::EngineHooks::setRedrawFunction(nullptr); }
    int count() const { return s_count.load(); }
    // Waits up to `ms` for the next redraw request (answers false on time-out).
    bool wait(int64_t ms) { return event().timedWait(ms) == Threading::WaitSignalled; }

private:
    static Threading::Event& event()
    {
        static Threading::Event e(true);
        return e;
    }
    static void onRedraw(int32_t)
    {
        s_count.fetch_add(1);
        event().set();
    }
    static inline std::atomic<int> s_count{0};
};

} // namespace resourcetest
