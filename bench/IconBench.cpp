// Icon groups per frame: clustering of 10,000 and 100,000 icons below the split level and
// culling of their cells at or above it, each against a plain bucketing of the same positions
// into the same tiles; and a batch of 2,000 icon updates (the AIS poll size) with the removal
// of the icons it did not touch, against reading the same records into a plain map, filing
// each in its cell again and removing the rest. Culling is measured under orthographic and perspective cameras.
// Prints group / plain from interleaved rounds, and what each side draws at
// every camera position.
#include "MapObject/IconGroup.h"
#include "Platform/Camera.h"

#include <json/json.h>

#include <benchmark/benchmark.h>

#include "Ratio.h"
#include "RegisteredBenchmarks.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

// Icons scattered over the North Sea and the Baltic, as AIS ships are (or as far east as
// `east` degrees, out of every view of this benchmark), ids from `firstId` on.
Json::Value scatteredIcons(int count, int seed, double east = 0.0, int firstId = 0)
{
    std::srand(static_cast<unsigned>(seed));
    Json::Value icons(Json::arrayValue);
    for (int i = 0; i < count; ++i) {
        Json::Value icon(Json::objectValue);
        icon["id"] = firstId + i;
        icon["longitude"] = east - 5.0 + 35.0 * (std::rand() / static_cast<double>(RAND_MAX));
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

// The icons' level-8 tile (column, row) and position, as a plain program would keep them.
struct PlainPoint {
    int64_t x = 0, y = 0;
    std::array<double, 3> position;
};

std::vector<PlainPoint> plainPoints(const Json::Value& icons)
{
    std::vector<PlainPoint> points(icons.size());
    for (Json::ArrayIndex i = 0; i < icons.size(); ++i) {
        const double longitude = icons[i]["longitude"].asDouble();
        const double latitude = icons[i]["latitude"].asDouble();
        const double radians = latitude * M_PI / 180.0;
        const int64_t x = static_cast<int64_t>(256.0 * (longitude + 180.0) / 360.0);
        const int64_t y =
            static_cast<int64_t>(256.0 * (1.0 - std::log(std::tan(radians) + 1.0 / std::cos(radians)) / M_PI) * 0.5);
        points[i].x = x;
        points[i].y = y;
        points[i].position = {longitude, latitude, 0.0};
    }
    return points;
}

// The same positions bucketed by their tile of the level (8 or coarser) with a running
// centre, in a hash map.
size_t plainClusters(const std::vector<PlainPoint>& points, int level)
{
    const int shift = 8 - level;
    struct Bucket {
        double centre[3] = {0, 0, 0};
        int count = 0;
    };
    std::unordered_map<uint64_t, Bucket> buckets;
    for (const auto& point : points) {
        Bucket& bucket = buckets[static_cast<uint64_t>(point.x >> shift) | (static_cast<uint64_t>(point.y >> shift) << 28)];
        ++bucket.count;
        for (int i = 0; i < 3; ++i)
            bucket.centre[i] += (point.position[i] - bucket.centre[i]) / bucket.count;
    }
    return buckets.size();
}

void BM_PlainClusterBaseline(benchmark::State& state)
{
    const std::vector<PlainPoint> points = plainPoints(scatteredIcons(static_cast<int>(state.range(0)), 7));
    int frame = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(plainClusters(points, 8 - (frame++ & 1)));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The group's cells copied into a plain list (box and its icons' draw records each): a frame
// tests every cell's box, widened as the group widens it, against the view, marks each cell
// shown or not, and copies the draw records of the icons of the cells it shows into the drawn
// list and grows the drawn box by their cells' boxes, as the group does.
struct PlainCells {
    struct Cell {
        double box[6];
        std::vector<Render::RenderInstance> instances;
        // Written for every cell a frame tests, as the group writes its cells' flag.
        bool shown = false;
    };
    std::vector<Cell> cells;
    std::vector<Render::RenderInstance> drawn;
    // The box of the drawn positions, as the group keeps its bounds.
    double bounds[6];

    void clear()
    {
        drawn.clear();
        for (int i = 0; i < 3; ++i) {
            bounds[i] = 3.4e38;
            bounds[i + 3] = -3.4e38;
        }
    }
    void draw(const Cell& cell)
    {
        drawn.insert(drawn.end(), cell.instances.begin(), cell.instances.end());
        for (int i = 0; i < 3; ++i) {
            bounds[i] = std::min(bounds[i], cell.box[i]);
            bounds[i + 3] = std::max(bounds[i + 3], cell.box[i + 3]);
        }
    }

    explicit PlainCells(const MapObject::IconGroup& group)
    {
        for (const auto& entry : group.cells) {
            Cell cell;
            std::copy(entry.second.box, entry.second.box + 6, cell.box);
            for (int32_t id : entry.second.iconIds())
                cell.instances.push_back(group.icons.at(id).instance);
            cells.push_back(std::move(cell));
        }
    }
    // The group's widening: the icon's size in pixels (of an orthographic view, or at the
    // cell's distance from the eye) and its move threshold.
    static double margin(const MapObject::IconGroup& group, const Platform::Camera& camera, double distance = 0.0)
    {
        double pixel = group.scale[0];
        if (group.fixedSize && camera.isOrthographic())
            pixel = std::hypot(camera.orthoSize[0], camera.orthoSize[1]) /
                    std::hypot(static_cast<double>(camera.viewportWidth), static_cast<double>(camera.viewportHeight));
        else if (group.fixedSize)
            pixel = distance * camera.pixelSize;
        double size = 0.0;
        if (!group.meshItems.empty()) {
            const double* box = group.meshItems[0].box;
            size = std::max(box[3] - box[0], box[4] - box[1]);
        }
        return pixel * size + 15.0;
    }
    size_t frame(const Platform::Camera& camera, double margin)
    {
        clear();
        const double* view = camera.orthoBox;
        for (Cell& cell : cells) {
            bool inside = true;
            for (int i = 0; i < 3 && inside; ++i)
                inside = cell.box[i] - margin < view[i + 3] && cell.box[i + 3] + margin > view[i];
            cell.shown = inside;
            if (inside)
                draw(cell);
        }
        return drawn.size();
    }
    // A perspective frame: every cell's box, widened for its centre's distance from the eye,
    // against the frustum's box and planes (the camera's box test).
    size_t perspectiveFrame(const MapObject::IconGroup& group, const Platform::Camera& camera)
    {
        clear();
        for (Cell& cell : cells) {
            const Platform::Vector3 centre{(cell.box[0] + cell.box[3]) / 2.0, (cell.box[1] + cell.box[4]) / 2.0,
                                           (cell.box[2] + cell.box[5]) / 2.0};
            const double m = margin(group, camera, Foundation::length(camera.eye - centre));
            const double box[6] = {cell.box[0] - m, cell.box[1] - m, cell.box[2] - m,
                                   cell.box[3] + m, cell.box[4] + m, cell.box[5] + m};
            cell.shown = camera.isBoxVisible(box);
            if (cell.shown)
                draw(cell);
        }
        return drawn.size();
    }
};

// A perspective camera low over the sea east of the icons, looking east and a little down,
// 40 units deep: most icons lie behind it or beside its view, and icons east of 115 degrees
// beyond it. The four eyes lie more than the move threshold apart, so each frame culls anew.
Platform::Camera perspectiveCamera(int position)
{
    const Platform::Vector3 eyes[4] = {{40.0, 45.0, 5.0}, {40.0, 70.0, 5.0}, {55.0, 58.0, 5.0}, {25.0, 80.0, 5.0}};
    Platform::Camera camera;
    camera.eye = eyes[position % 4];
    camera.target = camera.eye + Platform::Vector3{20.0, 0.0, -2.0};
    camera.up = {0.0, 0.0, 1.0};
    camera.viewportWidth = 1000;
    camera.viewportHeight = 1000;
    camera.fieldOfView = 40.0;
    camera.aspect = 1.0;
    camera.nearPlane = 0.1;
    camera.farPlane = 40.0;
    camera.pixelSize = 2.0 * std::tan(20.0 * M_PI / 180.0) / 1000.0;
    Platform::Camera::computeFrustum(camera.frustum, camera.eye, camera.target, camera.up, camera.nearPlane,
                                     camera.farPlane, camera.fieldOfView, camera.aspect);
    return camera;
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

// The same records read into a plain map by id, doing what every icon update must: the
// record's members are read once against the keys an update may carry, its label is updated,
// and the record is filed again in the cell of its position (out of its old cell's list, onto the end of its new one's;
// the cells in key order, an emptied one dropped, as the group drops it); the records the batch
// did not touch are then removed, and the cells none was filed into since the last batch.
struct PlainRecords {
    // The label every update of an icon updates (made on the record's first update): its
    // alignment settled to one horizontal and one vertical anchor, its depth test set as the
    // group's and its mark of a change.
    struct Label {
        std::string text;
        uint32_t alignment = 0;
        bool depthTest = false;
        bool changed = false;
    };
    struct Record {
        double position[3] = {0, 0, 0};
        std::string data;
        uint64_t cell = 0;
        int32_t zIndex = 0;
        float rotation = 0.0f;
        bool updated = false;
        std::unique_ptr<Label> label;
    };
    struct Cell {
        std::vector<std::pair<int, Record*>> members;
        double sum[3] = {0, 0, 0};
        double centre[3] = {0, 0, 0};
        double box[6] = {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
        bool touched = false;
    };
    std::map<int, Record> records;
    std::map<uint64_t, Cell> cells;

    // The group's cell of a position at level 10: the column and the row through a float angle.
    static uint64_t cellOf(double longitude, double latitude)
    {
        const float n = 1024.0f;
        const float radians = static_cast<float>(latitude * 3.141592653589793 / 180.0);
        const double mercator =
            std::log(std::tan(static_cast<double>(radians)) + 1.0 / std::cos(static_cast<double>(radians))) /
            3.141592653589793;
        const auto y = static_cast<int32_t>(n * (1.0 - mercator) * 0.5);
        const auto x = static_cast<int32_t>(n * ((longitude + 180.0) / 360.0));
        return Platform::TileKey::pack(x, y, 10);
    }

    // Adds the record's position to its cell: sum, mean and box.
    void file(int id, Record& record, uint64_t key, bool listed)
    {
        Cell& cell = cells[key];
        if (!listed)
            cell.members.emplace_back(id, &record);
        for (int i = 0; i < 3; ++i) {
            cell.sum[i] += record.position[i];
            cell.centre[i] = cell.sum[i] / static_cast<double>(cell.members.size());
            cell.box[i] = std::min(cell.box[i], record.position[i]);
            cell.box[i + 3] = std::max(cell.box[i + 3], record.position[i]);
        }
        cell.touched = true;
        record.cell = key;
        record.updated = true;
    }

    void update(const Json::Value& icon)
    {
        const Json::Value *id = nullptr, *longitude = nullptr, *latitude = nullptr, *data = nullptr,
                          *zIndex = nullptr, *rotation = nullptr;
        for (auto member = icon.begin(); member != icon.end(); ++member) {
            const std::string name = member.name();
            if (name == "id")
                id = &*member;
            else if (name == "longitude")
                longitude = &*member;
            else if (name == "latitude")
                latitude = &*member;
            else if (name == "data")
                data = &*member;
            else if (name == "z-index")
                zIndex = &*member;
            else if (name == "rotation")
                rotation = &*member;
        }
        if (!id)
            return;
        const int key = id->asInt();
        auto found = records.find(key);
        const bool existed = found != records.end();
        Record& record = existed ? found->second : records[key];
        const double old[3] = {record.position[0], record.position[1], record.position[2]};
        if (data)
            record.data = data->asString();
        if (zIndex)
            record.zIndex = zIndex->asInt();
        if (rotation)
            record.rotation = rotation->asFloat();
        if (longitude && latitude) {
            record.position[0] = longitude->asDouble();
            record.position[1] = latitude->asDouble();
        }
        if (!record.label)
            record.label = std::make_unique<Label>();
        Label& label = *record.label;
        const uint32_t a = label.alignment;
        const uint32_t horizontal = a & 2u ? 2u : a & 4u ? 4u : a & 1u ? 1u : 0u;
        const uint32_t vertical = a & 8u ? 8u : a & 32u ? 32u : a & 16u ? 16u : 0u;
        label.alignment = horizontal | vertical;
        if ((label.alignment & 0xF0u) == 0)
            label.alignment |= 16u;
        if ((label.alignment & 0x0Fu) == 0)
            label.alignment |= 1u;
        label.depthTest = false;
        label.changed = true;
        const uint64_t cell = cellOf(record.position[0], record.position[1]);
        bool listed = false;
        if (existed) {
            auto filed = cells.find(record.cell);
            if (filed != cells.end()) {
                for (int i = 0; i < 3; ++i)
                    filed->second.sum[i] -= old[i];
                listed = filed->first == cell;
                auto& members = filed->second.members;
                if (!listed) {
                    members.erase(std::find_if(members.begin(), members.end(),
                                               [key](const std::pair<int, Record*>& m) { return m.first == key; }));
                    if (members.empty())
                        cells.erase(filed);
                    else
                        for (int i = 0; i < 3; ++i)
                            filed->second.centre[i] = filed->second.sum[i] / static_cast<double>(members.size());
                }
            }
        }
        file(key, record, cell, listed);
    }

    void batch(const Json::Value& icons)
    {
        for (auto& entry : cells)
            entry.second.touched = false;
        for (auto& entry : records)
            entry.second.updated = false;
        for (const Json::Value& icon : icons)
            update(icon);
        for (auto cell = cells.begin(); cell != cells.end();) {
            Cell& kept = cell->second;
            size_t count = 0;
            double sum[3] = {0, 0, 0};
            for (auto& member : kept.members) {
                if (!kept.touched || !member.second->updated) {
                    records.erase(member.first);
                    continue;
                }
                kept.members[count++] = member;
                for (int i = 0; i < 3; ++i)
                    sum[i] += member.second->position[i];
            }
            kept.members.resize(count);
            for (int i = 0; i < 3; ++i) {
                kept.sum[i] = sum[i];
                kept.centre[i] = count ? sum[i] / static_cast<double>(count) : 0.0;
            }
            cell = count == 0 ? cells.erase(cell) : std::next(cell);
        }
    }
};

void BM_PlainBatchBaseline(benchmark::State& state)
{
    const Json::Value first = scatteredIcons(2000, 7);
    const Json::Value next = scatteredIcons(2000, 8);
    PlainRecords records;
    int round = 0;
    for (auto _ : state) {
        records.batch((round++ & 1) ? first : next);
        benchmark::DoNotOptimize(records.records.size());
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}

BENCHMARK(BM_ClusterFrame)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainClusterBaseline)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CullFrame)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainBatchBaseline)->Unit(benchmark::kMillisecond);

void printRatios()
{
    benchratio::header("icon groups per frame, group / plain code");
    for (int count : {10000, 100000}) {
        const Json::Value icons = scatteredIcons(count, 7);
        MapObject::IconGroup clustered(1, 0, nullptr);
        fill(clustered, icons);
        const std::vector<PlainPoint> points = plainPoints(icons);
        const Platform::Camera view = camera(0.0);
        int frame = 0, plainFrame = 0;
        benchratio::compare("cluster " + std::to_string(count) + " icons / plain bucketing", count,
                            [&] { clustered.update(view, 8 - (frame++ & 1), 12, nullptr); },
                            [&] { benchmark::DoNotOptimize(plainClusters(points, 8 - (plainFrame++ & 1))); });
        for (int level : {8, 7}) {
            clustered.update(view, level, 12, nullptr);
            std::printf("    view level %d: group %zu clusters, plain %zu buckets\n", level, clustered.clusters.size(),
                        plainClusters(points, level));
        }

        // Four camera positions in turn, each a frame: every cell is tested, the drawn list rebuilt.
        MapObject::IconGroup culled(1, 0, nullptr);
        fill(culled, icons);
        PlainCells plain(culled);
        const double margin = PlainCells::margin(culled, camera(0.0));
        int position = 0, plainPosition = 0;
        constexpr int kPositions = 4;
        benchratio::compare(
            "cull " + std::to_string(count) + " icons / plain cell test", kPositions,
            [&] {
                for (int i = 0; i < kPositions; ++i)
                    culled.update(camera(-40.0 + 20.0 * (position++ % kPositions)), 12, 12, nullptr);
            },
            [&] {
                for (int i = 0; i < kPositions; ++i)
                    benchmark::DoNotOptimize(plain.frame(camera(-40.0 + 20.0 * (plainPosition++ % kPositions)), margin));
            });
        for (int i = 0; i < kPositions; ++i) {
            const Platform::Camera at = camera(-40.0 + 20.0 * i);
            culled.update(at, 12, 12, nullptr);
            std::printf("    camera at x %+.0f: group draws %zu, plain %zu\n", at.orthoBox[0], culled.instances[0].size(),
                        plain.frame(at, margin));
        }

        // The same cells seen in perspective from four eyes east of the icons.
        benchratio::compare(
            "cull " + std::to_string(count) + " in perspective / plain", kPositions,
            [&] {
                for (int i = 0; i < kPositions; ++i)
                    culled.update(perspectiveCamera(position++), 12, 12, nullptr);
            },
            [&] {
                for (int i = 0; i < kPositions; ++i)
                    benchmark::DoNotOptimize(plain.perspectiveFrame(culled, perspectiveCamera(plainPosition++)));
            });
        for (int i = 0; i < kPositions; ++i) {
            const Platform::Camera at = perspectiveCamera(i);
            culled.update(at, 12, 12, nullptr);
            std::printf("    eye at (%.0f, %.0f): group draws %zu, plain %zu\n", at.eye.x, at.eye.y,
                        culled.instances[0].size(), plain.perspectiveFrame(culled, at));
        }
    }

    // The same 10,000 icons in view with 90,000 more far to the east, seen from above and in
    // perspective, against the plain cell test over the same 100,000 icons; the group without
    // the 90,000 is drawn beside it to show the icons off screen change nothing drawn.
    {
        MapObject::IconGroup crowded(1, 0, nullptr);
        fill(crowded, scatteredIcons(10000, 7));
        fill(crowded, scatteredIcons(90000, 9, 120.0, 10000));
        MapObject::IconGroup alone(1, 0, nullptr);
        fill(alone, scatteredIcons(10000, 7));
        PlainCells plain(crowded);
        const double margin = PlainCells::margin(crowded, camera(0.0));
        const struct {
            const char* name;
            Platform::Camera (*at)(int);
            bool perspective;
        } kinds[] = {
            {"", [](int i) { return camera(-40.0 + 20.0 * (i % 4)); }, false},
            {" in perspective", perspectiveCamera, true},
        };
        for (const auto& kind : kinds) {
            auto plainFrame = [&](const Platform::Camera& at) {
                return kind.perspective ? plain.perspectiveFrame(crowded, at) : plain.frame(at, margin);
            };
            int position = 0, plainPosition = 0;
            benchratio::compare(
                std::string("cull 10000 + 90000 off screen") + kind.name + " / plain", 4,
                [&] {
                    for (int i = 0; i < 4; ++i)
                        crowded.update(kind.at(position++), 12, 12, nullptr);
                },
                [&] {
                    for (int i = 0; i < 4; ++i)
                        benchmark::DoNotOptimize(plainFrame(kind.at(plainPosition++)));
                });
            for (int i = 0; i < 4; ++i) {
                crowded.update(kind.at(i), 12, 12, nullptr);
                alone.update(kind.at(i), 12, 12, nullptr);
                std::printf("    position %d: group draws %zu (%zu without the 90,000), plain %zu\n", i,
                            crowded.instances[0].size(), alone.instances[0].size(), plainFrame(kind.at(i)));
            }
        }
    }

    MapObject::IconGroup group(1, 0, nullptr);
    const Json::Value first = scatteredIcons(2000, 7);
    const Json::Value next = scatteredIcons(2000, 8);
    fill(group, first);
    PlainRecords records;
    records.batch(first);
    int round = 0, plainRound = 0;
    benchratio::compare(
        "batch of 2000 updates / plain records and cells", 2000,
        [&] {
            const Json::Value& batch = (round++ & 1) ? first : next;
            Json::Value answer;
            group.setAllIconsUpdated(false);
            for (const Json::Value& icon : batch)
                group.addIcons(icon, answer);
            group.removeNotUpdatedIcons();
        },
        [&] { records.batch((plainRound++ & 1) ? first : next); });
    std::printf("    after the last batch: group %zu icons in %zu cells, plain %zu records in %zu cells\n",
                group.icons.size(), group.cells.size(), records.records.size(), records.cells.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (!benchratio::runRegisteredBenchmarks(argc, argv))
        return 1;
    printRatios();
    return 0;
}
