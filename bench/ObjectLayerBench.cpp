// The object layer's frame (update and render) over 100,000 objects in 100 groups with the
// camera over about 10% of them, against plain code keeping the same records by id with its own
// index (a grid of cells as wide as the clip distance) making the same distance and frustum tests on the objects of the
// cells around the eye, filling the four lists, then clearing a render list and adding an item
// for each drawable group with an object drawn, as the layer's render step does (no group has
// its model here, so neither side adds one).
#include "MapObject/ObjectLayerSupport.h"
#include "InstanceGrid.h"
#include "Ratio.h"

#include <json/json.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kGroups = 100;
constexpr int kPerGroup = 1000;
constexpr int kFrames = 10;
constexpr double kSide = 10000.0;

} // namespace

int main()
{
    objecttest::Harness harness;
    Platform::Camera& camera = harness.composite.getCamera();
    // Looking straight down at the square's centre, seeing all of it, the eye just above it.
    vectortest::orthoCamera(camera, kSide / 2, kSide / 2, 2 * kSide);
    camera.eye.z = 10.0;
    camera.update();
    const double clip = std::sqrt(0.1 * kSide * kSide / 3.141592653589793);

    std::mt19937 random(111);
    const double cell = kSide / 10.0;
    std::uniform_real_distribution<double> within(0.0, cell);
    benchgrid::Records plain;
    {
        // No resource system: each group's model request is refused with a log line.
        std::fflush(stdout);
        const int saved = dup(1);
        const int nowhere = open("/dev/null", O_WRONLY);
        dup2(nowhere, 1);
        for (int g = 0; g < kGroups; ++g) {
            Json::Value group(Json::objectValue);
            group["type"] = "object3d";
            group["id"] = g;
            group["name"] = "g" + std::to_string(g);
            group["url"] = "model.bin";
            group["clip-distance"] = clip;
            Json::Value answer, results(Json::arrayValue);
            harness.layer->callCommand("addObjectGroup", group, answer, results);
            MapObject::Object3DGroup* made = harness.group(g);
            // One cell of a 10 x 10 grid per group.
            const double x0 = (g % 10) * cell, y0 = (g / 10) * cell;
            for (int i = 0; i < kPerGroup; ++i) {
                const int32_t id = g * kPerGroup + i + 1;
                made->placeObject(x0 + within(random), y0 + within(random), 0.0, id, 0.0, 1.0, 1.0, 1.0);
            }
        }
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        close(nowhere);
    }
    // Let every group compute its transforms once; the plain records, by id, are copied from
    // what the groups made.
    harness.frame();
    for (int32_t id = 1; id <= kGroups * kPerGroup; ++id)
        plain[id] = harness.group((id - 1) / kPerGroup)->object(id)->instance;

    size_t engineDrawn = 0, baselineDrawn = 0;
    std::vector<Render::RenderInstance> lists[4];
    benchratio::header("Object layer, 100,000 objects in 100 groups, about 10% under the camera");
    const benchgrid::InstanceGrid grid(plain, kSide, clip);
    Render::RenderList plainList;
    const uint32_t layerId = static_cast<uint32_t>(harness.layer->getId());
    // The plain render step: one item for each group that can draw and has an object in a list.
    auto plainRender = [&] {
        plainList.clear();
        bool drawn[kGroups] = {};
        for (const auto& list : lists)
            for (const Render::RenderInstance& instance : list)
                drawn[(static_cast<int32_t>(instance.id) - 1) / kPerGroup] = true;
        for (int g = 0; g < kGroups; ++g) {
            MapObject::Object3DGroup* group = harness.group(g);
            if (!drawn[g] || !group->isFlagged() || !group->visible)
                continue;
            plainList.items.push_back(Render::RenderItem{group, group->kind, 1.0f, layerId, 0});
            plainList.passMask |= group->passMask;
        }
    };
    benchratio::compare(
        "layer frame / plain grid", kFrames * kGroups * kPerGroup,
        [&] {
            for (int i = 0; i < kFrames; ++i)
                harness.frame();
            engineDrawn = 0;
            for (const auto& group : harness.layer->groups())
                for (const auto& list : group->instances)
                    engineDrawn += list.size();
        },
        [&] {
            for (int i = 0; i < kFrames; ++i) {
                grid.update(camera, clip, lists);
                plainRender();
            }
            baselineDrawn = 0;
            for (const auto& list : lists)
                baselineDrawn += list.size();
        });
    const size_t engineItems = harness.composite.getRenderList().items.size();
    if (engineDrawn != baselineDrawn || engineItems != plainList.items.size()) {
        std::fprintf(stderr, "bench_object_layer: the layer drew %zu objects in %zu items, the loop %zu in %zu\n",
                     engineDrawn, engineItems, baselineDrawn, plainList.items.size());
        return 1;
    }
    std::printf("  objects drawn per frame: %zu, render items: %zu\n", engineDrawn, engineItems);
    return 0;
}
