// libFuzzer target over the point-cloud server's replies: the first byte picks the view answer,
// a tile or a cylinder intersection reply; the rest goes to its reader, and what a reader
// accepts is checked against the sizes it claims, then uploaded without a device.
#include "CloudPoint/CloudPointTiles.h"
#include "Resource/Job.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Resource::Job job;
    job.data.assign(data + 1, static_cast<uint32_t>(size - 1));
    switch (data[0] % 3) {
    case 0: {
        Foundation::SharedPtr<CloudPoint::CloudPointQuery> query(new CloudPoint::CloudPointQuery);
        if (query->onLoad(job) == Resource::LoadStateLoaded && query->keys.size() != (size - 1 - 4) / 16)
            __builtin_trap();
        break;
    }
    default: {
        Foundation::SharedPtr<CloudPoint::CloudPointTileData> tile(
            data[0] % 3 == 1 ? new CloudPoint::CloudPointTileData : new CloudPoint::CloudPointTileIntersectData);
        if (tile->onLoad(job) != Resource::LoadStateLoaded)
            break;
        if (tile->points.size() != static_cast<size_t>(tile->pointCount) * 16 ||
            static_cast<uint64_t>(tile->pointCount) * 19 + 84 > CloudPoint::CloudPointTileData::kMaxUncompressedSize)
            __builtin_trap();
        tile->activate();
        break;
    }
    }
    return 0;
}
