// Foundation figures: jobs through the pool per second, counted-pointer copies, template filling.
#include "Foundation/SharedPtr.h"
#include "Foundation/StringUtils.h"
#include "Threading/ThreadPool.h"

#include <atomic>
#include <benchmark/benchmark.h>

namespace {

class TickJob : public Threading::Runnable {
public:
    TickJob(std::atomic<int>& left, Threading::Event& done) : m_left(left), m_done(done) {}
    void run(void*) override
    {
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
    pool.start();
    const int batch = 1000;
    for (auto _ : state) {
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
        Foundation::SharedPtr<int> copy(p);
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_SharedPtrCopy);

void BM_ReplaceAllTemplate(benchmark::State& state)
{
    const std::string pattern = "https://tiles.example/{z}/{x}/{y}.png?key={k}&z={z}";
    for (auto _ : state) {
        std::string url = pattern;
        Foundation::replaceAll(url, "{z}", "12");
        Foundation::replaceAll(url, "{x}", "2048");
        Foundation::replaceAll(url, "{y}", "1361");
        Foundation::replaceAll(url, "{k}", "abc");
        benchmark::DoNotOptimize(url.data());
    }
}
BENCHMARK(BM_ReplaceAllTemplate);

} // namespace
