// Point transforms per second through the projection registry (one shared PROJ mutex)
// against raw PROJ with one context per thread, from one and four threads; prints the ratio.
#include "Convertion/Projection.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <proj.h>

namespace {

const char* const kWgs84 = "+proj=longlat +ellps=WGS84 +datum=WGS84 +no_defs +type=crs";
const char* const kUtm33 = "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs +type=crs";

std::vector<double> samplePoints(int count)
{
    std::vector<double> points(static_cast<size_t>(count) * 2);
    for (int i = 0; i < count; ++i) {
        points[2 * i] = 12.0 + (i % 100) * 0.01;
        points[2 * i + 1] = 55.0 + (i / 100 % 100) * 0.01;
    }
    return points;
}

void BM_RegistryTransform(benchmark::State& state)
{
    static const bool registered = [] {
        Convertion::Projection::registerBuiltins(false, nullptr);
        return true;
    }();
    (void)registered;
    Orvex::IProjection* source = Convertion::Projection::find("EPSG:4326", 0);
    Orvex::IProjection* target = Convertion::Projection::find("EPSG:32633", 0);
    const int batch = static_cast<int>(state.range(0));
    const std::vector<double> input = samplePoints(batch);
    std::vector<double> points;
    for (auto _ : state) {
        points = input;
        if (!source->transform(*target, points.data(), 0, batch))
            state.SkipWithError("transform failed");
        benchmark::DoNotOptimize(points.data());
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void BM_RawProjTransform(benchmark::State& state)
{
    PJ_CONTEXT* context = proj_context_create();
    PJ* source = proj_create(context, kWgs84);
    PJ* target = proj_create(context, kUtm33);
    PJ* raw = proj_create_crs_to_crs_from_pj(context, source, target, nullptr, nullptr);
    PJ* operation = proj_normalize_for_visualization(context, raw);
    const int batch = static_cast<int>(state.range(0));
    const std::vector<double> input = samplePoints(batch);
    std::vector<double> points;
    const size_t step = 2 * sizeof(double);
    for (auto _ : state) {
        points = input;
        proj_trans_generic(operation, PJ_FWD, points.data(), step, batch, points.data() + 1, step, batch,
                           nullptr, 0, 0, nullptr, 0, 0);
        if (proj_errno(operation) != 0)
            state.SkipWithError("transform failed");
        benchmark::DoNotOptimize(points.data());
    }
    state.SetItemsProcessed(state.iterations() * batch);
    proj_destroy(operation);
    proj_destroy(raw);
    proj_destroy(target);
    proj_destroy(source);
    proj_context_destroy(context);
}

BENCHMARK(BM_RegistryTransform)->Arg(1)->Arg(1000)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_RawProjTransform)->Arg(1)->Arg(1000)->Threads(1)->Threads(4)->UseRealTime();

// Prints the figures as usual, then registry / raw PROJ throughput for each batch and thread count.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            auto it = run.counters.find("items_per_second");
            if (it == run.counters.end())
                continue;
            std::string name = run.benchmark_name();
            const bool registry = name.rfind("BM_RegistryTransform", 0) == 0;
            const std::string config = name.substr(name.find('/'));
            (registry ? m_registry : m_raw)[config] = it->second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nregistry / raw PROJ points per second:\n");
        for (const auto& entry : m_registry) {
            auto raw = m_raw.find(entry.first);
            if (raw == m_raw.end() || raw->second == 0)
                continue;
            std::printf("  %-32s %12.0f / %12.0f = %.3f\n", entry.first.c_str(), entry.second, raw->second,
                        entry.second / raw->second);
        }
    }

private:
    std::map<std::string, double> m_registry;
    std::map<std::string, double> m_raw;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
