// A 3D object group's update over 100,000 objects with about 1% within its clip distance,
// against plain code keeping the same records by id with its own index (a grid of cells as wide
// as the clip distance) making the same distance and view tests on the records of the cells
// around the eye and copying the instances drawn into the same four lists.
#include "MapObject/Object3DGroup.h"
#include "Platform/Camera.h"
#include "InstanceGrid.h"
#include "Ratio.h"
#include "MapObject/VectorLayerSupport.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int kObjects = 100000;
constexpr int kUpdates = 20;
constexpr double kSide = 10000.0;

// Looking straight down at the square's centre, seeing all of it, the eye just above it.
Platform::Camera overview()
{
    Platform::Camera camera;
    vectortest::orthoCamera(camera, kSide / 2, kSide / 2, 2 * kSide);
    camera.eye.z = 10.0;
    camera.update();
    return camera;
}

} // namespace

int main()
{
    std::mt19937 random(109);
    std::uniform_real_distribution<double> coordinate(0.0, kSide);
    const double clip = std::sqrt(0.01 * kSide * kSide / 3.141592653589793);
    MapObject::Object3DGroup group(1, 1, nullptr, 2);
    Json::Value configuration;
    configuration["url"] = "model.orvex";
    configuration["clip-distance"] = clip;
    group.configure(configuration);
    for (int i = 0; i < kObjects; ++i) {
        const double x = coordinate(random), y = coordinate(random);
        group.placeObject(x, y, 0.0, i + 1, 0.0, 1.0, 1.0, 1.0);
    }
    const Platform::Camera camera = overview();
    size_t engineDrawn = 0, baselineDrawn = 0;
    std::vector<Render::RenderInstance> lists[4];
    benchratio::header("3D object group, 100,000 objects, 1% within the clip distance");
    // The group's first update computes every transform in range; the plain records are copied
    // from them, by id.
    group.update(camera, 0, 12, nullptr);
    benchgrid::Records plain;
    for (int i = 0; i < kObjects; ++i)
        plain[i + 1] = group.object(i + 1)->instance;
    const benchgrid::InstanceGrid grid(plain, kSide, clip);
    benchratio::compare(
        "group update / plain grid", kUpdates,
        [&] {
            for (int i = 0; i < kUpdates; ++i)
                group.update(camera, 0, 12, nullptr);
            engineDrawn = 0;
            for (const auto& list : group.instances)
                engineDrawn += list.size();
        },
        [&] {
            for (int i = 0; i < kUpdates; ++i)
                grid.update(camera, clip, lists);
            baselineDrawn = 0;
            for (const auto& list : lists)
                baselineDrawn += list.size();
        });
    if (engineDrawn != baselineDrawn) {
        std::fprintf(stderr, "bench_object_group: the group drew %zu objects, the loop %zu\n", engineDrawn,
                     baselineDrawn);
        return 1;
    }
    std::printf("  objects drawn per update: %zu\n", engineDrawn);
    return 0;
}
