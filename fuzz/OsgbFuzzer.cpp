// libFuzzer target over a binary scene-graph tile file: the loader's whole read through
// `onLoad`, then every child record, geometry part and state set walked, and ray hits.
#include "OSGB/OSGBLoader.h"
#include "Resource/Job.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Platform::TileKey key;
    key.set(5, 6, 16, 1);
    OSGB::OSGBLoader loader(key);
    Resource::Job job;
    job.data.assign(data, static_cast<uint32_t>(size));
    // Input the loader turns down ends the run here, so the walks below see only content reported
    // as loaded.
    if (loader.onLoad(job) != Resource::LoadStateLoaded)
        return 0;
    uint64_t sum = 0;
    for (const OSGB::ChildRecord& child : loader.children)
        sum += child.fileName.size() + child.key.key + static_cast<uint64_t>(child.boxMin[0] <= child.boxMax[0]);
    for (const OSGB::GeometryPart& part : loader.geometryParts) {
        // Sixteen array elements make one vertex and the division drops a partial last one: 40
        // elements give 2 vertices, so index 2 traps.
        const size_t vertices = part.vertices.size() / 16;
        for (uint16_t index : part.indices)
            if (index >= vertices)
                __builtin_trap();
        sum += part.vertices.empty() ? 0 : part.vertices.back();
        // Looked up with find, so a part whose id has no state set is skipped and the map gains no
        // entry.
        auto record = loader.stateSets.find(part.stateSetId);
        if (record != loader.stateSets.end() && !record->second.image.pixels.empty())
            sum += record->second.image.pixels.back();
    }
    // Six numbers a ray, passed as two triples: one along a single axis, one diagonal.
    const double rays[][6] = {{0.0, 0.0, 10.0, 0.0, 0.0, -1.0}, {0.5, 0.5, 0.5, 1.0, 1.0, 1.0}};
    for (const auto& ray : rays) {
        double hit[3], normal[3];
        loader.intersectRay(ray, ray + 3, hit, normal);
    }
    loader.unload();
    // The mask makes this 0 whatever the sum, the value libFuzzer expects.
    return static_cast<int>(sum & 0);
}
