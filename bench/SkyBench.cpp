// One procedural sky cube map (five computed 64 x 64 faces with clouds), absolute time.
#include "Effects/ProceduralSky.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

namespace {

void BM_ProceduralSkyCubeMap(benchmark::State& state)
{
    const std::atomic<bool> never{false};
    for (auto _ : state) {
        std::vector<Foundation::Bitmap> faces;
        Effects::ProceduralSky::computeFaces(Effects::ProceduralSky::kConfigureSun, faces, never);
        benchmark::DoNotOptimize(faces.data());
    }
}
BENCHMARK(BM_ProceduralSkyCubeMap)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
