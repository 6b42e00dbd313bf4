// Jobs per second through the whole resource pipeline (request, a source on its
// I/O threads, onLoad on the decompress threads, activation on this thread) against the
// same load-and-decode work on a plain thread pool with as many decoding threads; the difference
// per job is the manager's overhead. The work is a tile's: 32 KB inflated from zlib.
#include "Ratio.h"
#include "Resource/EngineHooks.h"
#include "Resource/ISource.h"
#include "Resource/Job.h"
#include "Resource/ResourceManager.h"
#include "Threading/Clock.h"
#include "Threading/Event.h"
#include "Threading/ThreadPool.h"
#include "RegisteredBenchmarks.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

constexpr int kBatch = 1000;
constexpr uint32_t kTileBytes = 32 * 1024;

// A tile's bytes as a source holds them: compressed, about half their size.
const std::vector<uint8_t>& compressedTile()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> raw(kTileBytes);
        uint32_t x = 12345;
        for (uint32_t i = 0; i < kTileBytes; ++i) {
            x = x * 1103515245u + 12345u;
            raw[i] = static_cast<uint8_t>((i / 7) ^ ((x >> 28) & 0x0F));
        }
        uLongf size = compressBound(kTileBytes);
        std::vector<uint8_t> out(size);
        compress2(out.data(), &size, raw.data(), kTileBytes, 6);
        out.resize(size);
        return out;
    }();
    return bytes;
}

// The same decode on both sides: inflate the tile and sum it.
uint32_t decodeBytes(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> pixels(kTileBytes);
    uLongf produced = kTileBytes;
    if (uncompress(pixels.data(), &produced, data, static_cast<uLong>(size)) != Z_OK)
        return 0;
    uint32_t sum = 0;
    for (uLongf i = 0; i < produced; i += 64)
        sum = sum * 16777619u ^ pixels[i];
    return sum;
}

class BenchSource : public Resource::ISource {
public:
    BenchSource() : Resource::ISource("Bench") {}
    bool load(const Foundation::SharedPtr<Resource::Job>& job) override
    {
        const std::vector<uint8_t>& bytes = compressedTile();
        job->data.assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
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
    PoolJob(std::atomic<int>& left, Threading::Event& done) : m_left(left), m_done(done) {}
    void run(void*) override
    {
        // The load as the source does it (a copy into the job's buffer), then the decode.
        const std::vector<uint8_t>& tile = compressedTile();
        std::string bytes(reinterpret_cast<const char*>(tile.data()), tile.size());
        g_sink.fetch_add(decodeBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                         std::memory_order_relaxed);
        if (m_left.fetch_sub(1) == 1)
            m_done.set();
    }

private:
    std::atomic<int>& m_left;
    Threading::Event& m_done;
};

// One batch on a plain pool.
void poolBatch(Threading::ThreadPool& pool)
{
    std::atomic<int> left{kBatch};
    Threading::Event done(false);
    for (int i = 0; i < kBatch; ++i)
        pool.enqueue(Foundation::SharedPtr<Threading::Runnable>(new PoolJob(left, done)));
    done.wait();
}

// The engine side: requests, a source on its I/O threads, decodes on the decompress threads,
// activations here. One manager.update per redraw request, the camera still.
struct Pipeline {
    explicit Pipeline(int threads) : manager(threads, 2)
    {
        Resource::EngineHooks::setRedrawFunction(&onRedraw);
        manager.addSyncSource(Foundation::SharedPtr<Resource::ISource>(new BenchSource()), threads);
        manager.start();
        for (int i = 0; i < kBatch; ++i)
            urls.push_back("bench://" + std::to_string(i));
    }
    ~Pipeline() { Resource::EngineHooks::setRedrawFunction(nullptr); }

    void batch()
    {
        g_activated.store(0);
        Resource::QueryOptions options;
        options.flags = Resource::QueryOptions::FlagNoMerge;
        for (const std::string& url : urls) {
            options.url = url;
            manager.request(Foundation::SharedPtr<Resource::Handler>(new BenchHandler()), 1,
                            Resource::ResourcePriorityGroup::defaultGroup(), options);
        }
        while (g_activated.load() < kBatch) {
            manager.update(1, true);
            redrawEvent().timedWait(5);
        }
        manager.update(1, true);
    }

    Resource::ResourceManager manager;
    std::vector<std::string> urls;
};

void BM_ResourcePipeline(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    Pipeline pipeline(threads);
    for (auto _ : state)
        pipeline.batch();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
    benchmark::DoNotOptimize(g_sink.load());
}

// The plain pool has as many threads as the pipeline has decompress threads: those do the
// decodes; the pipeline's I/O threads only copy the stored bytes into the job.
void BM_PlainPool(benchmark::State& state)
{
    Threading::ThreadPool pool(static_cast<int>(state.range(0)));
    pool.start();
    for (auto _ : state)
        poolBatch(pool);
    pool.stop();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
}

BENCHMARK(BM_ResourcePipeline)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainPool)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void printRatios()
{
    benchratio::header("jobs of a 32 KB tile inflated, pipeline / plain pool");
    for (int threads : {1, 2, 8}) {
        Pipeline pipeline(threads);
        Threading::ThreadPool pool(threads);
        pool.start();
        const std::string label = std::to_string(threads) + " I/O + " + std::to_string(threads) + " decompress";
        // Wall time counts the pipeline's waits (hand-offs between threads, the engine thread's
        // wake-ups); CPU time its extra work.
        const benchratio::Result wall = benchratio::compare(label + ", wall", kBatch, [&] { pipeline.batch(); },
                                                            [&] { poolBatch(pool); }, benchratio::Timing::Wall, 11);
        const benchratio::Result cpu = benchratio::compare(label + ", CPU", kBatch, [&] { pipeline.batch(); },
                                                           [&] { poolBatch(pool); }, benchratio::Timing::ProcessCpu, 11);
        pool.stop();
        std::printf("  %-40s %.1f us of wall, %.1f us of CPU per job\n", "  overhead", wall.overheadPerItem * 1e6,
                    cpu.overheadPerItem * 1e6);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!benchratio::runRegisteredBenchmarks(argc, argv))
        return 1;
    printRatios();
    return 0;
}
