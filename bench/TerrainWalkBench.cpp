// One steady view of about 300 terrain tiles walked by the terrain walk (every chain reused)
// against a hand-written recursion making the same view and level tests over the same keys and
// keeping the same drawn list: each key once, the last walk's entry taken over, with its
// distance, nearest first. Prints the ratio.
#include "Ratio.h"

#include "Compositing/LayerFrameContext.h"
#include "Map3D/TerrainTraverse.h"
#include "Map3D/TileLodContext.h"
#include "Platform/Camera.h"
#include "support/LookAtCamera.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kDeepest = 14;

// 2000 km above (45 N, 10 E), looking 30 degrees off the vertical towards the north.
void viewOverEurope(Platform::Camera& camera)
{
    const double lat = 45.0 * M_PI / 180.0, lon = 10.0 * M_PI / 180.0, r = 6378137.0;
    const double up[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    const double north[3] = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
    const Platform::Vector3 target{up[0] * r, up[1] * r, up[2] * r};
    const double back = 2000000.0;
    const Platform::Vector3 eye{target.x + back * (up[0] * 0.866 - north[0] * 0.5),
                                target.y + back * (up[1] * 0.866 - north[1] * 0.5),
                                target.z + back * (up[2] * 0.866 - north[2] * 0.5)};
    testsupport::lookAtCamera(camera, eye, target, {north[0], north[1], north[2]}, 1024, 1000.0, 2.0e7);
}

} // namespace

int main()
{
    Platform::Camera camera;
    viewOverEurope(camera);
    Compositing::LayerFrameContext frame;
    frame.camera = &camera;
    Json::Value json;
    std::istringstream("{\"s\": {\"maxlevel\": " + std::to_string(kDeepest) + "}}") >> json;
    const Foundation::SharedPtr<TileSourceList> sources(new TileSourceList(1, json));

    // The lod factor that gives about 300 tiles.
    double lodFactor = 1024.0;
    size_t tiles = 0;
    for (; lodFactor > 1.0; lodFactor *= 0.8) {
        Map3D::TerrainTraverse probe(sources, nullptr);
        probe.setLodFactor(lodFactor);
        probe.traverse(frame);
        tiles = probe.activeTiles().size();
        if (tiles >= 300)
            break;
    }

    Map3D::TerrainTraverse walk(sources, nullptr);
    walk.setLodFactor(lodFactor);
    size_t sink = 0;
    auto engine = [&] {
        walk.traverse(frame);
        sink += walk.activeTiles().size();
    };

    // The walk's drawn list is the last walk's entries taken over by key (each key once a walk)
    // or new ones, each with its distance, nearest first, and its deepest level: the recursion
    // keeps the same.
    Map3D::TileLodContext context;
    context.lodFactor = lodFactor;
    struct Kept {
        Platform::TileKey key;
        double distance = 0.0;
    };
    std::unordered_map<uint64_t, Kept> previous, current;
    std::vector<std::pair<double, const Kept*>> byDistance;
    std::vector<const Kept*> sorted;
    int32_t deepestKept = 0;
    const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
    auto keep = [&](const Platform::TileKey& key, const Map3D::TileBounds& box) {
        if (current.count(key.key))
            return;
        auto taken = previous.extract(key.key);
        Kept& entry = taken ? current.insert(std::move(taken)).position->second : current[key.key];
        entry.key = key;
        double squared = 0.0;
        for (int axis = 0; axis < 3; ++axis) {
            const double d = (box.min[axis] + box.max[axis]) * 0.5 - eye[axis];
            squared += d * d;
        }
        entry.distance = std::sqrt(squared);
    };
    std::function<void(const Platform::TileKey&)> visit = [&](const Platform::TileKey& key) {
        const Foundation::SharedPtr<Map3D::TileBounds> box = context.getTileBounds(nullptr, key);
        if (context.isCulled(camera, *box)) {
            keep(key, *box);
            return;
        }
        if (key.level < kDeepest && context.mayRefine(nullptr, key) && context.shouldRefine(key, true, *box)) {
            for (int i = 0; i < 4; ++i)
                visit(Map3D::TileTraverse::childKey(key, i));
            return;
        }
        keep(key, *box);
    };
    auto baseline = [&] {
        context.setFrame(&camera);
        previous.swap(current);
        current.clear();
        visit(Map3D::TileTraverse::rootKey());
        byDistance.clear();
        for (const auto& entry : current)
            byDistance.emplace_back(entry.second.distance, &entry.second);
        std::sort(byDistance.begin(), byDistance.end());
        sorted.clear();
        deepestKept = 0;
        for (const auto& entry : byDistance) {
            sorted.push_back(entry.second);
            deepestKept = std::max(deepestKept, entry.second->key.level);
        }
        sink += sorted.size();
    };

    benchratio::compare("terrain walk: steady view of " + std::to_string(tiles) + " tiles", static_cast<double>(tiles),
                        engine, baseline);
    std::printf("(%zu tiles kept, deepest level %d)\n", sink, deepestKept);
    return 0;
}
