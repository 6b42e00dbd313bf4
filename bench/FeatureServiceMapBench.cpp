// The feature service map's update for a perspective camera low over a city: the steady
// update (the tree kept from the last one) and the first update from an empty tree, each
// against a plain recursion choosing the same tiles of the same data levels, and the heap
// allocations a steady update makes (expected none).
#include "Convertion/Projection.h"
#include "FeatureServiceMap/FeatureServiceMapLayer.h"
#include "Platform/Camera.h"

#include <benchmark/benchmark.h>

#include "Ratio.h"
#include "RegisteredBenchmarks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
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

// A plain program choosing the same tiles: a recursion from the world tile, splitting a tile
// while the camera wants a finer level there (the same distance and tilt rule, the same
// resolutions, down to the service's finest level as the tree is refined), recording every
// child of a split tile with its bounds in degrees as the service records what it enumerates,
// and keeping the tiles of the data levels that are not split or lie at the last data level,
// with their bounds in degrees, in packed-key order.
class PlainWalk {
public:
    PlainWalk(const FeatureServiceMap::FeatureServiceMapLayer& service, const Platform::Camera& camera, int32_t minData,
              int32_t maxData)
        : m_camera(camera)
        , m_minLod(service.getMinLod())
        , m_maxLod(std::min(service.getMaxLod(), 28))
        , m_tileSize(service.tileSize)
        , m_lodFactor(service.lodFactor)
        , m_angle((service.flags & Map2D::IMap2DTileService::FlagLodUsingAngle) != 0)
        , m_minData(minData)
        , m_maxData(maxData)
    {
        for (int32_t level = 0; level <= 28; ++level)
            m_resolutions[level] = service.resolution(level);
    }

    void tiles(Map2D::TileList& out)
    {
        m_keys.clear();
        records.clear();
        record(0, 0, m_minLod);
        walk(0, 0, m_minLod);
        std::sort(m_keys.begin(), m_keys.end(),
                  [](const Platform::TileKey& a, const Platform::TileKey& b) { return a.key < b.key; });
        Map2D::TileEntry entry;
        for (const Platform::TileKey& key : m_keys) {
            entry.key = key;
            FeatureServiceMap::FeatureServiceMapLayer::degreeBounds(key.x, key.y, key.level, entry.key.bounds);
            out.push_back(entry);
        }
    }

private:
    int32_t wantedLevel(int32_t x, int32_t y, int32_t level) const
    {
        const double half = OpenStreetMap::OpenStreetMapServiceLayer::kWorldHalf;
        const double side = m_resolutions[level] * m_tileSize;
        const Platform::Vector3& eye = m_camera.eye;
        const double px = std::min(std::max(eye.x, x * side - half), (x + 1) * side - half);
        const double py = std::min(std::max(eye.y, y * side - half), (y + 1) * side - half);
        const double dx = eye.x - px;
        const double dy = eye.y - py;
        double angleFactor = 0.99;
        if (m_angle) {
            const double length = std::sqrt(dx * dx + dy * dy + eye.z * eye.z);
            angleFactor = std::tan(std::acos(std::min(std::fabs(eye.z / length), 1.0))) + 0.99;
        }
        const double r = angleFactor * std::sqrt(dx * dx + dy * dy + eye.z * eye.z) * m_camera.pixelSize * m_lodFactor;
        int32_t i = m_minLod;
        while (i <= m_maxLod && !(m_resolutions[i] < r))
            ++i;
        return i > m_maxLod ? m_maxLod : std::max(i - 1, m_minLod);
    }

    void record(int32_t x, int32_t y, int32_t level)
    {
        Map2D::TileEntry entry;
        entry.key.set(x, y, level, 0);
        FeatureServiceMap::FeatureServiceMapLayer::degreeBounds(x, y, level, entry.key.bounds);
        entry.priority = 2.0f;
        records.push_back(entry);
    }

    void walk(int32_t x, int32_t y, int32_t level)
    {
        const bool split = level < m_maxLod && wantedLevel(x, y, level) >= level;
        if (level >= m_minData && level <= m_maxData && (!split || level == m_maxData)) {
            Platform::TileKey key;
            key.set(x, y, level, 0);
            m_keys.push_back(key);
        }
        if (!split)
            return;
        // Columns outer, as the service enumerates.
        for (int32_t i = 0; i < 2; ++i) {
            for (int32_t j = 0; j < 2; ++j)
                record(2 * x + i, 2 * y + j, level + 1);
        }
        for (int32_t i = 0; i < 2; ++i) {
            for (int32_t j = 0; j < 2; ++j)
                walk(2 * x + i, 2 * y + j, level + 1);
        }
    }

public:
    Map2D::TileList records;

private:

    const Platform::Camera m_camera;
    const int32_t m_minLod, m_maxLod;
    const double m_tileSize;
    const double m_lodFactor;
    const bool m_angle;
    const int32_t m_minData, m_maxData;
    double m_resolutions[29] = {};
    std::vector<Platform::TileKey> m_keys;
};

bool sameTiles(const Map2D::TileList& a, const Map2D::TileList& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].key.key != b[i].key.key)
            return false;
        for (int k = 0; k < 4; ++k) {
            if (a[i].key.bounds[k] != b[i].key.bounds[k])
                return false;
        }
    }
    return true;
}

int printRatios()
{
    registerProjections();
    const Platform::Camera camera = cityCamera();
    FeatureServiceMap::FeatureServiceMapLayer service;
    prepare(service);
    PlainWalk plain(service, camera, 12, 16);
    Map2D::TileList serviceTiles, plainTiles;
    service.updateActiveTiles(camera, serviceTiles);
    plain.tiles(plainTiles);
    std::printf("\ntiles answered: service %zu, plain walk %zu; tiles recorded: service %zu, plain walk %zu\n",
                serviceTiles.size(), plainTiles.size(), service.activeTiles.size(), plain.records.size());
    if (!sameTiles(serviceTiles, plainTiles) || !sameTiles(service.activeTiles, plain.records)) {
        std::printf("the plain walk chose or recorded other tiles than the service\n");
        return 1;
    }

    benchratio::header("feature service map update, service / plain walk");
    constexpr int kUpdates = 20;
    const auto plainWalks = [&] {
        for (int i = 0; i < kUpdates; ++i) {
            plainTiles.clear();
            plain.tiles(plainTiles);
        }
    };
    benchratio::compare(
        "steady update / plain walk", kUpdates,
        [&] {
            for (int i = 0; i < kUpdates; ++i) {
                serviceTiles.clear();
                service.updateActiveTiles(camera, serviceTiles);
            }
        },
        plainWalks);
    // The tree dropped before each update, so each one builds it from the root.
    benchratio::compare(
        "first update / plain walk", kUpdates,
        [&] {
            for (int i = 0; i < kUpdates; ++i) {
                service.rootNode.children.clear();
                serviceTiles.clear();
                service.updateActiveTiles(camera, serviceTiles);
            }
        },
        plainWalks);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!benchratio::runRegisteredBenchmarks(argc, argv))
        return 1;
    return printRatios();
}
