// Triangulation of a 10,000-vertex coastline polygon with island holes.
#include "Foundation/Triangulation.h"

#include <cmath>

#include <benchmark/benchmark.h>

namespace {

// A ragged ring: radius varied by a few incommensurate waves, as a coastline is.
std::vector<Foundation::Vector3d> raggedRing(int count, double cx, double cy, double radius)
{
    std::vector<Foundation::Vector3d> ring;
    ring.reserve(count);
    for (int i = 0; i < count; ++i) {
        const double a = 2 * M_PI * i / count;
        const double r = radius * (1.0 + 0.08 * std::sin(7 * a) + 0.04 * std::sin(31 * a + 1.3) +
                                   0.02 * std::sin(173 * a + 0.7) + 0.01 * std::sin(911 * a));
        ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a), 0});
    }
    return ring;
}

void BM_TriangulateCoastline(benchmark::State& state)
{
    // 9,000 outer vertices and 20 islands of 50: 10,000 in all.
    const std::vector<Foundation::Vector3d> outer = raggedRing(9000, 0, 0, 100000);
    std::vector<std::vector<Foundation::Vector3d>> holes;
    for (int i = 0; i < 20; ++i) {
        const double a = 2 * M_PI * i / 20;
        holes.push_back(raggedRing(50, 50000 * std::cos(a), 50000 * std::sin(a), 3000));
    }
    const double up[3] = {0, 0, 1};
    size_t triangles = 0;
    for (auto _ : state) {
        Foundation::TriangulationContext context;
        if (!Foundation::triangulatePolygon(context, outer, holes, up, up))
            state.SkipWithError("triangulation failed");
        triangles = context.plainMesh.indices().size() / 3;
        benchmark::DoNotOptimize(triangles);
    }
    state.counters["triangles"] = static_cast<double>(triangles);
    state.SetItemsProcessed(state.iterations() * 10000);
}

BENCHMARK(BM_TriangulateCoastline)->Unit(benchmark::kMillisecond);

} // namespace
