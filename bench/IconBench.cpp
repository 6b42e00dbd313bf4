// Icon groups per frame: clustering of 10,000 and 100,000 icons below the split level and
// culling of their cells at or above it, each against a plain bucketing of the same positions
// into the same tiles; and a batch of 2,000 icon updates (the AIS poll size) with the removal
// of the icons it did not touch, against reading the same records into a plain map.
#include "MapObject/IconGroup.h"
#include "Platform/Camera.h"

#include <json/json.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <unordered_map>

namespace {

// Icons scattered over the North Sea and the Baltic, as AIS ships are.
Json::Value scatteredIcons(int count, int seed)
{
    std::srand(static_cast<unsigned>(seed));
    Json::Value icons(Json::arrayValue);
    for (int i = 0; i < count; ++i) {
        Json::Value icon(Json::objectValue);
        icon["id"] = i;
        icon["longitude"] = -5.0 + 35.0 * (std::rand() / static_cast<double>(RAND_MAX));
        icon["latitude"] = 50.0 + 16.0 * (std::rand() / static_cast<double>(RAND_MAX));
        icon["data"] = "{\"mmsi\": 257000000}";
        icons.append(icon);
    }
    return icons;
}

void fill(MapObject::IconGroup& group, const Json::Value& icons)
{
    Json::Value configuration(Json::objectValue);
    configuration["name"] = "ships";
    configuration["split-level"] = 10;
    configuration["max-icons"] = 1000000;
    group.configure(configuration, true);
    Json::Value answer;
    for (const Json::Value& icon : icons)
        group.addIcons(icon, answer);
}

Platform::Camera camera(double x)
{
    Platform::Camera camera;
    camera.flags |= Platform::Camera::orthographic;
    camera.viewportWidth = 1000;
    camera.viewportHeight = 1000;
    const double box[6] = {x, 50.0, -1.0, x + 10.0, 60.0, 1.0};
    std::copy(box, box + 6, camera.orthoBox);
    camera.eye = {x + 5.0, 55.0, 100.0};
    return camera;
}

// The view level alternates between 8 and 7, so every frame merges the cells anew.
void BM_ClusterFrame(benchmark::State& state)
{
    MapObject::IconGroup group(1, 0, nullptr);
    fill(group, scatteredIcons(static_cast<int>(state.range(0)), 7));
    const Platform::Camera view = camera(0.0);
    int frame = 0;
    for (auto _ : state) {
        group.update(view, 8 - (frame++ & 1), 12, nullptr);
        benchmark::DoNotOptimize(group.clusters.size());
    }
    state.counters["clusters"] = static_cast<double>(group.clusters.size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same positions bucketed by their level-8 tile with a running centre, in a hash map.
void BM_PlainClusterBaseline(benchmark::State& state)
{
    const Json::Value icons = scatteredIcons(static_cast<int>(state.range(0)), 7);
    std::vector<std::pair<uint64_t, double[3]>> points(icons.size());
    for (Json::ArrayIndex i = 0; i < icons.size(); ++i) {
        const double longitude = icons[i]["longitude"].asDouble();
        const double latitude = icons[i]["latitude"].asDouble();
        const double radians = latitude * M_PI / 180.0;
        const int64_t x = static_cast<int64_t>(256.0 * (longitude + 180.0) / 360.0);
        const int64_t y =
            static_cast<int64_t>(256.0 * (1.0 - std::log(std::tan(radians) + 1.0 / std::cos(radians)) / M_PI) * 0.5);
        points[i].first = static_cast<uint64_t>(x) | (static_cast<uint64_t>(y) << 28);
        points[i].second[0] = longitude;
        points[i].second[1] = latitude;
        points[i].second[2] = 0.0;
    }
    struct Bucket {
        double centre[3] = {0, 0, 0};
        int count = 0;
    };
    for (auto _ : state) {
        std::unordered_map<uint64_t, Bucket> buckets;
        for (const auto& point : points) {
            Bucket& bucket = buckets[point.first];
            ++bucket.count;
            for (int i = 0; i < 3; ++i)
                bucket.centre[i] += (point.second[i] - bucket.centre[i]) / bucket.count;
        }
        benchmark::DoNotOptimize(buckets.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// At view level 12 the cells are culled; the camera moves 20 units a frame, so each frame
// tests every cell against the view and rebuilds the drawn list.
void BM_CullFrame(benchmark::State& state)
{
    MapObject::IconGroup group(1, 0, nullptr);
    fill(group, scatteredIcons(static_cast<int>(state.range(0)), 7));
    int frame = 0;
    for (auto _ : state) {
        group.update(camera(-40.0 + 20.0 * (frame++ & 3)), 12, 12, nullptr);
        benchmark::DoNotOptimize(group.instances[0].size());
    }
    state.counters["drawn"] = static_cast<double>(group.instances[0].size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BatchUpdate(benchmark::State& state)
{
    MapObject::IconGroup group(1, 0, nullptr);
    const Json::Value first = scatteredIcons(2000, 7);
    const Json::Value next = scatteredIcons(2000, 8);
    fill(group, first);
    int round = 0;
    for (auto _ : state) {
        const Json::Value& batch = (round++ & 1) ? first : next;
        Json::Value answer;
        group.setAllIconsUpdated(false);
        for (const Json::Value& icon : batch)
            group.addIcons(icon, answer);
        group.removeNotUpdatedIcons();
        benchmark::DoNotOptimize(group.icons.size());
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}

// The same records' keys read into a plain map by id.
void BM_PlainBatchBaseline(benchmark::State& state)
{
    const Json::Value first = scatteredIcons(2000, 7);
    const Json::Value next = scatteredIcons(2000, 8);
    struct Record {
        double longitude = 0, latitude = 0;
        std::string data;
    };
    std::map<int, Record> records;
    int round = 0;
    for (auto _ : state) {
        const Json::Value& batch = (round++ & 1) ? first : next;
        for (const Json::Value& icon : batch) {
            Record& record = records[icon["id"].asInt()];
            record.longitude = icon["longitude"].asDouble();
            record.latitude = icon["latitude"].asDouble();
            record.data = icon["data"].asString();
        }
        benchmark::DoNotOptimize(records.size());
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}

BENCHMARK(BM_ClusterFrame)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainClusterBaseline)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CullFrame)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainBatchBaseline)->Unit(benchmark::kMillisecond);

} // namespace
