// Jobs per second through the whole resource pipeline (request, a source on its
// I/O threads, onLoad on the decompress threads, activation on this thread)
// against the same load-and-decode work on a plain thread pool; the difference
// per job is the manager's overhead.
#include "Resource/EngineHooks.h"
#include "Resource/ISource.h"
#include "Resource/Job.h"
#include "Resource/ResourceManager.h"
#include "Threading/Clock.h"
#include "Threading/Event.h"
#include "Threading/ThreadPool.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <string>
#include <vector>

namespace {

constexpr int kBatch = 1000;
constexpr uint32_t kBytes = 4096;

// The same stand-in work for both sides: make the bytes, then sum them.
void fillBytes(std::vector<uint8_t>& bytes, uint32_t seed)
{
    bytes.resize(kBytes);
    for (uint32_t i = 0; i < kBytes; ++i)
        bytes[i] = static_cast<uint8_t>((i * 31u + seed) & 0xFF);
}

uint32_t decodeBytes(const uint8_t* data, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum = sum * 16777619u ^ data[i];
    return sum;
}

class BenchSource : public Resource::ISource {
public:
    BenchSource() : Resource::ISource("Bench") {}
    bool load(const Foundation::SharedPtr<Resource::Job>& job) override
    {
        std::vector<uint8_t> bytes;
        fillBytes(bytes, static_cast<uint32_t>(job->options.url.size()));
        job->data.assign(bytes);
        return true;
    }
    void store(const Foundation::SharedPtr<Resource::Job>&) override {}
};

std::atomic<int> g_activated{0};
std::atomic<uint32_t> g_sink{0};

class BenchHandler : public Resource::Handler {
public:
    Resource::LoadState onLoad(Resource::Job& job) override
    {
        m_sum = decodeBytes(job.data.data(), static_cast<size_t>(job.data.size()));
        return Resource::LoadStateLoaded;
    }
    bool activate() override
    {
        g_sink.fetch_add(m_sum, std::memory_order_relaxed);
        g_activated.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

private:
    uint32_t m_sum = 0;
};

Threading::Event& redrawEvent()
{
    static Threading::Event event(true);
    return event;
}
void onRedraw(int32_t) { redrawEvent().set(); }

class PoolJob : public Threading::Runnable {
public:
    PoolJob(std::atomic<int>& left, Threading::Event& done, uint32_t seed) : m_left(left), m_done(done), m_seed(seed) {}
    void run(void*) override
    {
        std::vector<uint8_t> bytes;
        fillBytes(bytes, m_seed);
        g_sink.fetch_add(decodeBytes(bytes.data(), bytes.size()), std::memory_order_relaxed);
        if (m_left.fetch_sub(1) == 1)
            m_done.set();
    }

private:
    std::atomic<int>& m_left;
    Threading::Event& m_done;
    uint32_t m_seed;
};

// Seconds for one batch on a plain pool of `workers` threads.
double poolBatchSeconds(Threading::ThreadPool& pool)
{
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> left{kBatch};
    Threading::Event done(false);
    for (int i = 0; i < kBatch; ++i)
        pool.enqueue(Foundation::SharedPtr<Threading::Runnable>(new PoolJob(left, done, static_cast<uint32_t>(i % 7))));
    done.wait();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ResourcePipeline(benchmark::State& state)
{
    const int decompressThreads = static_cast<int>(state.range(0));
    Resource::EngineHooks::setRedrawFunction(&onRedraw);
    Resource::ResourceManager manager(decompressThreads, 2);
    // As many I/O threads as the pool has workers, so both sides have the same threads to spare.
    manager.addSyncSource(Foundation::SharedPtr<Resource::ISource>(new BenchSource()), decompressThreads);
    manager.start();
    Threading::ThreadPool pool(decompressThreads);
    pool.start();

    std::vector<std::string> urls;
    for (int i = 0; i < kBatch; ++i)
        urls.push_back("bench://" + std::to_string(i));
    double pipelineSeconds = 0.0, poolSeconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        g_activated.store(0);
        Resource::QueryOptions options;
        options.flags = Resource::QueryOptions::FlagNoMerge;
        for (const std::string& url : urls) {
            options.url = url;
            manager.request(Foundation::SharedPtr<Resource::Handler>(new BenchHandler()), 1,
                            Resource::ResourcePriorityGroup::defaultGroup(), options);
        }
        // The engine thread's frames: one update per redraw request (camera still).
        while (g_activated.load() < kBatch) {
            manager.update(1, true);
            redrawEvent().timedWait(5);
        }
        manager.update(1, true);
        pipelineSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        state.PauseTiming();
        poolSeconds += poolBatchSeconds(pool);
        state.ResumeTiming();
    }
    pool.stop();
    Resource::EngineHooks::setRedrawFunction(nullptr);

    const double jobs = static_cast<double>(state.iterations()) * kBatch;
    state.SetItemsProcessed(static_cast<int64_t>(jobs));
    state.counters["pipeline_us_per_job"] = pipelineSeconds / jobs * 1e6;
    state.counters["pool_us_per_job"] = poolSeconds / jobs * 1e6;
    state.counters["overhead_us_per_job"] = (pipelineSeconds - poolSeconds) / jobs * 1e6;
    benchmark::DoNotOptimize(g_sink.load());
}
BENCHMARK(BM_ResourcePipeline)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
