// The feature service map's update for a perspective camera low over a city: the steady
// update (the tree kept from the last one) against the first update from an empty tree, and
// the heap allocations a steady update makes (expected none).
#include "Convertion/Projection.h"
#include "FeatureServiceMap/FeatureServiceMapLayer.h"
#include "Platform/Camera.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_allocations{0};
} // namespace

// The replacements below pair malloc with free; GCC sees only the inlined halves.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

Platform::Camera cityCamera()
{
    // 800 m above the ground, looking north at a slant over a city at about 60 degrees north.
    Platform::Camera camera;
    camera.eye = {1200000.0, 8378000.0, 800.0};
    camera.target = {1200000.0, 8380000.0, 0.0};
    camera.pixelSize = 0.0008;
    return camera;
}

void prepare(FeatureServiceMap::FeatureServiceMapLayer& service)
{
    service.setCameraProjection(service.projection);
    service.setLevels({12, 13, 14, 15, 16});
}

void registerProjections()
{
    if (!Convertion::Projection::find("EPSG:4326", 0))
        Convertion::Projection::registerBuiltins(false, nullptr);
}

void BM_FirstUpdate(benchmark::State& state)
{
    registerProjections();
    const Platform::Camera camera = cityCamera();
    Map2D::TileList out;
    for (auto _ : state) {
        FeatureServiceMap::FeatureServiceMapLayer service;
        prepare(service);
        out.clear();
        service.updateActiveTiles(camera, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["tiles"] = static_cast<double>(out.size());
}
BENCHMARK(BM_FirstUpdate);

void BM_SteadyUpdate(benchmark::State& state)
{
    registerProjections();
    const Platform::Camera camera = cityCamera();
    FeatureServiceMap::FeatureServiceMapLayer service;
    prepare(service);
    Map2D::TileList out;
    service.updateActiveTiles(camera, out);
    long allocations = 0;
    for (auto _ : state) {
        out.clear();
        const long before = g_allocations.load(std::memory_order_relaxed);
        service.updateActiveTiles(camera, out);
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["tiles"] = static_cast<double>(out.size());
    state.counters["allocs/update"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SteadyUpdate);

} // namespace

BENCHMARK_MAIN();
