// Point transforms per second through the projection registry (an operation per thread)
// against raw PROJ with one context and operation per thread, from one and four threads kept
// for the run; prints the ratios from interleaved rounds.
#include "Convertion/Projection.h"
#include "Ratio.h"
#include "Workers.h"
#include "RegisteredBenchmarks.h"

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <proj.h>

namespace {

const char* const kWgs84 = "+proj=longlat +ellps=WGS84 +datum=WGS84 +no_defs +type=crs";
// Zone 33 spans 12 to 18 degrees east, which contains the longitudes samplePoints() produces.
const char* const kUtm33 = "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs +type=crs";

// Interleaved longitude and latitude in degrees, 100 points to a row. Point 250 is column 50, row
// 2: (12.50, 55.02).
std::vector<double> samplePoints(int count)
{
    std::vector<double> points(static_cast<size_t>(count) * 2);
    for (int i = 0; i < count; ++i) {
        points[2 * i] = 12.0 + (i % 100) * 0.01;
        points[2 * i + 1] = 55.0 + (i / 100 % 100) * 0.01;
    }
    return points;
}

void ensureRegistered()
{
    // The benchmark threads may arrive here together. A function-local static is initialised once,
    // and the other threads wait until that is done.
    static const bool registered = [] {
        Convertion::Projection::registerBuiltins(false, nullptr);
        return true;
    }();
    (void)registered;
}

void BM_RegistryTransform(benchmark::State& state)
{
    ensureRegistered();
    Orvex::IProjection* source = Convertion::Projection::find("EPSG:4326", 0);
    Orvex::IProjection* target = Convertion::Projection::find("EPSG:32633", 0);
    const int batch = static_cast<int>(state.range(0));
    const std::vector<double> input = samplePoints(batch);
    std::vector<double> points;
    for (auto _ : state) {
        // The transform overwrites its input, so without this copy the next iteration would feed
        // projected metres back in as degrees. After the first pass the vector reuses its storage.
        // The raw side pays for the same copy.
        points = input;
        if (!source->transform(*target, points.data(), 0, batch))
            state.SkipWithError("transform failed");
        benchmark::DoNotOptimize(points.data());
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void BM_RawProjTransform(benchmark::State& state)
{
    // The library calls this function on each benchmark thread, so every thread gets a context of
    // its own; a PROJ context must not be used by several threads at once.
    PJ_CONTEXT* context = proj_context_create();
    PJ* source = proj_create(context, kWgs84);
    PJ* target = proj_create(context, kUtm33);
    PJ* raw = proj_create_crs_to_crs_from_pj(context, source, target, nullptr, nullptr);
    // Gives longitude, latitude order on input whatever axis order the CRS defines. It returns a
    // new object, so raw and operation are destroyed separately.
    PJ* operation = proj_normalize_for_visualization(context, raw);
    const int batch = static_cast<int>(state.range(0));
    const std::vector<double> input = samplePoints(batch);
    std::vector<double> points;
    const size_t step = 2 * sizeof(double);
    for (auto _ : state) {
        points = input;
        // x starts at the first double and y one double later, both with a 16-byte stride, so the
        // pairs are converted in place. The null pointers with zero counts mean there is no z or
        // time.
        proj_trans_generic(operation, PJ_FWD, points.data(), step, batch, points.data() + 1, step, batch,
                           nullptr, 0, 0, nullptr, 0, 0);
        if (proj_errno(operation) != 0)
            state.SkipWithError("transform failed");
        benchmark::DoNotOptimize(points.data());
    }
    state.SetItemsProcessed(state.iterations() * batch);
    // The objects belong to the context, so it is destroyed last.
    proj_destroy(operation);
    proj_destroy(raw);
    proj_destroy(target);
    proj_destroy(source);
    proj_context_destroy(context);
}

// A batch of 1 shows the cost of a call, while 1000 spreads it over many points. UseRealTime bases
// the rates on wall time, which suits the four-thread runs.
BENCHMARK(BM_RegistryTransform)->Arg(1)->Arg(1000)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_RawProjTransform)->Arg(1)->Arg(1000)->Threads(1)->Threads(4)->UseRealTime();

// Raw PROJ as a plain program holds it: one context and one operation per thread, made on the
// thread that uses them, as the registry makes its per-thread operations.
struct RawOperation {
    // Initialisers run in declaration order and each uses members above it, so these lines cannot
    // be reordered.
    PJ_CONTEXT* context = proj_context_create();
    PJ* source = proj_create(context, kWgs84);
    PJ* target = proj_create(context, kUtm33);
    PJ* raw = proj_create_crs_to_crs_from_pj(context, source, target, nullptr, nullptr);
    PJ* operation = proj_normalize_for_visualization(context, raw);
    ~RawOperation()
    {
        proj_destroy(operation);
        proj_destroy(raw);
        proj_destroy(target);
        proj_destroy(source);
        proj_context_destroy(context);
    }
};

RawOperation& threadRawOperation()
{
    // Built at a thread's first call and destroyed when that thread ends. Threads kept for the run
    // therefore pay for creation once.
    thread_local RawOperation operation;
    return operation;
}

// `calls` transforms of `batch` points each on the calling thread, one side or the other.
void transformCalls(bool registry, int batch, int calls)
{
    Orvex::IProjection* source = Convertion::Projection::find("EPSG:4326", 0);
    Orvex::IProjection* target = Convertion::Projection::find("EPSG:32633", 0);
    const std::vector<double> input = samplePoints(batch);
    // The raw operation is fetched only for the raw side, and before the loop, so the thread_local
    // lookup is not repeated per call.
    PJ* raw = registry ? nullptr : threadRawOperation().operation;
    std::vector<double> points;
    const size_t step = 2 * sizeof(double);
    for (int c = 0; c < calls; ++c) {
        points = input;
        if (registry)
            source->transform(*target, points.data(), 0, batch);
        else
            proj_trans_generic(raw, PJ_FWD, points.data(), step, batch, points.data() + 1, step, batch, nullptr, 0,
                               0, nullptr, 0, 0);
        benchmark::DoNotOptimize(points.data());
    }
}

void printRatios()
{
    benchratio::header("registry / raw PROJ, points per second");
    // Both sides run on the same threads, whose operations (the registry's and the raw ones)
    // are made in the warm-up round.
    benchworkers::Workers workers(4);
    struct Case {
        int threads, batch, calls;
    };
    // Single-point cases make 20000 calls and the batched ones 40, giving 20000 or 40000 points
    // per thread in a round.
    for (const Case c : {Case{1, 1, 20000}, Case{1, 1000, 40}, Case{4, 1, 20000}, Case{4, 1000, 40}}) {
        const std::string label = std::to_string(c.threads) + " thread(s), " + std::to_string(c.batch) + " point(s) a call";
        auto side = [&](bool registry) {
            // The returned closure refers to c and workers, which outlive the compare() call that
            // runs it. registry is copied because side's parameter is gone by then.
            return [&c, &workers, registry] {
                if (c.threads == 1)
                    transformCalls(registry, c.batch, c.calls);
                else
                    workers.run([&c, registry] { transformCalls(registry, c.batch, c.calls); });
            };
        };
        // The item count covers the threads together: 4 x 1000 x 40 = 160000 points. Four-thread
        // cases use wall time because the calling thread's CPU clock would miss the workers' time.
        benchratio::compare(label, static_cast<double>(c.threads) * c.batch * c.calls, side(true), side(false),
                            c.threads == 1 ? benchratio::Timing::ThreadCpu : benchratio::Timing::Wall);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!benchratio::runRegisteredBenchmarks(argc, argv))
        return 1;
    // A benchmark filter can leave out the registry benchmark, so registration is ensured here
    // before transformCalls() looks up the projections.
    ensureRegistered();
    printRatios();
    return 0;
}
