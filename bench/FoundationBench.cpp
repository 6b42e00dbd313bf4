// Foundation figures: jobs through the pool per second, counted-pointer copies, template
// filling; the counted pointer against std::shared_ptr from interleaved rounds.
#include "Foundation/SharedPtr.h"
#include "Ratio.h"
#include "Foundation/StringUtils.h"
#include "Threading/ThreadPool.h"
#include "RegisteredBenchmarks.h"

#include <atomic>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Counts a shared counter down by one for each run; the run that takes it to zero sets the event.
// Both are held by reference, so they belong to the caller and have to outlive the job.
class TickJob : public Threading::Runnable {
public:
    TickJob(std::atomic<int>& left, Threading::Event& done) : m_left(left), m_done(done) {}
    void run(void*) override
    {
        // fetch_sub answers the value before the subtraction: of 1000 jobs, 999 see 1000 down to 2
        // and just one sees 1, whatever order the workers finish in.
        if (m_left.fetch_sub(1) == 1)
            m_done.set();
    }

private:
    std::atomic<int>& m_left;
    Threading::Event& m_done;
};

void BM_ThreadPoolJobs(benchmark::State& state)
{
    const int workers = static_cast<int>(state.range(0));
    Threading::ThreadPool pool(workers);
    // Started ahead of the timed loop, so starting the workers is not counted.
    pool.start();
    const int batch = 1000;
    for (auto _ : state) {
        // Set to the full batch before the first enqueue, so jobs that finish while others are
        // still being queued cannot bring it to zero early.
        std::atomic<int> left{batch};
        Threading::Event done(false);
        for (int i = 0; i < batch; ++i)
            pool.enqueue(Foundation::SharedPtr<Threading::Runnable>(new TickJob(left, done)));
        done.wait();
    }
    pool.stop();
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_ThreadPoolJobs)->Arg(1)->Arg(4);

void BM_SharedPtrCopy(benchmark::State& state)
{
    Foundation::SharedPtr<int> p(new int(1));
    for (auto _ : state) {
        // The copy dies at the end of each iteration, so its release is timed too; p keeps the int
        // alive, so no delete is.
        Foundation::SharedPtr<int> copy(p);
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_SharedPtrCopy);

void BM_ReplaceAllTemplate(benchmark::State& state)
{
    const std::string pattern = "https://tiles.example/{z}/{x}/{y}.png?key={k}&z={z}";
    for (auto _ : state) {
        // The replacements change the string in place, so each iteration needs a fresh copy of the
        // pattern, whose cost is counted.
        std::string url = pattern;
        Foundation::replaceAll(url, "{z}", "12");
        Foundation::replaceAll(url, "{x}", "2048");
        Foundation::replaceAll(url, "{y}", "1361");
        Foundation::replaceAll(url, "{k}", "abc");
        benchmark::DoNotOptimize(url.data());
    }
}
BENCHMARK(BM_ReplaceAllTemplate);

// A job list's life each frame: copies taken, then the list sorted (elements moved about).
template <class Pointer, class Make>
void pointerRound(std::vector<Pointer>& list, Make make)
{
    // Only the first call on a list allocates its elements; later rounds reuse them.
    if (list.empty()) {
        for (int i = 0; i < 1000; ++i)
            list.push_back(make(i));
    }
    std::vector<Pointer> copies(list.begin(), list.end());
    // The list is ascending here, from filling or from the last sort; reversed to 999..0, it gives
    // every round the same work.
    std::reverse(list.begin(), list.end());
    std::sort(list.begin(), list.end(), [](const Pointer& a, const Pointer& b) { return *a < *b; });
    benchmark::DoNotOptimize(copies.data());
}

void printRatios()
{
    benchratio::header("counted pointer / std::shared_ptr, lists of 1000 copied and sorted");
    // The engine always runs threads; in a process that never started one, libstdc++'s
    // shared_ptr skips its atomic operations, which would compare unlike with unlike.
    std::thread([] {}).join();
    std::vector<Foundation::SharedPtr<int>> ours;
    std::vector<std::shared_ptr<int>> standard;
    benchratio::compare("copy and sort a list of 1000", 1000,
                        [&] { pointerRound(ours, [](int i) { return Foundation::SharedPtr<int>(new int(i)); }); },
                        [&] { pointerRound(standard, [](int i) { return std::make_shared<int>(i); }); });
}

} // namespace

int main(int argc, char** argv)
{
    if (!benchratio::runRegisteredBenchmarks(argc, argv))
        return 1;
    printRatios();
    return 0;
}
