// The object layer's frame (update and render) over 100,000 objects in 100 groups with the
// camera over about 10% of them, against a hand-written loop that makes the same distance and
// frustum tests over all objects and fills the four lists.
#include "MapObject/ObjectLayerSupport.h"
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
    std::vector<Render::RenderInstance> plain;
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
                plain.push_back(made->object(id)->instance);
            }
        }
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        close(nowhere);
    }
    // Let every group compute its transforms once; the loop reads the boxes the groups made.
    harness.frame();
    for (Render::RenderInstance& instance : plain) {
        const int32_t id = static_cast<int32_t>(instance.id);
        instance = harness.group((id - 1) / kPerGroup)->object(id)->instance;
    }

    size_t engineDrawn = 0, baselineDrawn = 0;
    std::vector<Render::RenderInstance> lists[4];
    benchratio::header("Object layer, 100,000 objects in 100 groups, about 10% under the camera");
    benchratio::compare(
        "layer frame / distance and frustum loop over all", kFrames * kGroups * kPerGroup,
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
                for (auto& list : lists)
                    list.clear();
                for (const Render::RenderInstance& instance : plain) {
                    const double dx = instance.position.x - camera.eye.x, dy = instance.position.y - camera.eye.y,
                                 dz = instance.position.z - camera.eye.z;
                    const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
                    const double box[6] = {instance.boundsMin[0], instance.boundsMin[1], instance.boundsMin[2],
                                           instance.boundsMax[0], instance.boundsMax[1], instance.boundsMax[2]};
                    if (dist < clip && camera.isBoxVisible(box))
                        lists[std::min(3, std::max(0, 3 - static_cast<int>(dist / clip * 4.0)))].push_back(instance);
                }
            }
            baselineDrawn = 0;
            for (const auto& list : lists)
                baselineDrawn += list.size();
        });
    if (engineDrawn != baselineDrawn) {
        std::fprintf(stderr, "bench_object_layer: the layer drew %zu objects, the loop %zu\n", engineDrawn,
                     baselineDrawn);
        return 1;
    }
    std::printf("  objects drawn per frame: %zu\n", engineDrawn);
    return 0;
}
