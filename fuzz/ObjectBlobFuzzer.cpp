// libFuzzer target over a binary object file: the handler's decode, then the lines and polygons
// as the vector layer takes them. The first byte chooses whether the rest is a whole file or a
// body that is wrapped in a header and compressed here, so the mutations reach the chunks.
#include "MapObject/ObjectBinaryBlob.h"
#include "MapObject/ObjectBlobReader.h"
#include "Resource/Job.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> wrapBody(const uint8_t* body, size_t size)
{
    uLongf packedSize = compressBound(static_cast<uLong>(size));
    std::vector<uint8_t> out(16 + packedSize);
    if (compress2(out.data() + 16, &packedSize, body, static_cast<uLong>(size), 1) != Z_OK)
        return {};
    out.resize(16 + packedSize);
    const uint32_t header[4] = {0, 0, static_cast<uint32_t>(size), static_cast<uint32_t>(packedSize)};
    std::memcpy(out.data(), header, 16);
    std::memcpy(out.data(), "orBL", 4);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool wrap = data[0] & 0x80;
    ++data;
    --size;
    Resource::Job job;
    if (wrap)
        job.data.assign(wrapBody(data, size));
    else
        job.data.assign(data, static_cast<uint32_t>(size));

    Foundation::SharedPtr<MapObject::ObjectBinaryBlob> blob(new MapObject::ObjectBinaryBlob("", 3));
    if (blob->onLoad(job) != Resource::LoadStateLoaded)
        return 0;
    blob->setState(Resource::Handler::StateActive);
    Foundation::SharedPtr<MapObject::IObjectBlobReader> reader = MapObject::vectorLayerReader(blob, 1);
    double sum = 0.0;
    for (const auto& line : reader->lines())
        for (const auto& p : line.points)
            sum += p.x + p.y + p.z;
    for (const auto& poly : reader->polys()) {
        for (uint16_t index : poly.indices)
            if (index < poly.points.size())
                sum += poly.points[index].x;
    }
    volatile double keep = sum;
    (void)keep;
    return 0;
}
