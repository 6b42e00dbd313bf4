// libFuzzer target over a version-2 tile file: the loader's whole load (reader, coverage,
// sub-grid, skirts, height map, merge), then height queries, ray hits and the bounds. The
// first byte chooses the loader's options and whether the rest is a whole file or a body that
// is wrapped in a header and compressed here, so the mutations reach the objects.
#include "Map3D/Tile3Dv2Loader.h"
#include "Resource/ResourceData.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> wrapBody(const uint8_t* body, size_t size, uint16_t version)
{
    uLongf packedSize = compressBound(static_cast<uLong>(size));
    std::vector<uint8_t> out(19 + packedSize);
    if (compress2(out.data() + 19, &packedSize, body, static_cast<uLong>(size), 1) != Z_OK)
        return {};
    out.resize(19 + packedSize);
    const uint16_t type = 0x1705;
    const uint32_t sizes[2] = {static_cast<uint32_t>(size), static_cast<uint32_t>(packedSize)};
    std::memcpy(out.data(), &type, 2);
    std::memcpy(out.data() + 2, &version, 2);
    std::memcpy(out.data() + 11, sizes, 8);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t options = data[0];
    ++data;
    --size;
    std::vector<uint8_t> file;
    if (options & 0x80)
        file = wrapBody(data, size, (options & 0x40) ? 0x0101 : 0x0100);
    else
        file.assign(data, data + size);

    Platform::TileKey key;
    key.set(1, 2, options & 0x07, 1);
    const double bounds[4] = {0.0, 0.0, 39135.75848201024, 39135.75848201024};
    std::copy(bounds, bounds + 4, key.bounds);
    const bool draped = (options & 0x08) != 0;
    const int levels = (options & 0x10) ? 1 : 0;
    const double coverage = (options & 0x20) ? 0.25 : 0.0;
    const bool mirror = (options & 0x04) != 0;
    Map3D::Tile3Dv2Loader loader(key, (options & 0x01) != 0, draped, coverage, levels, mirror);
    Resource::ResourceData stream;
    stream.assign(file);
    if (!loader.load(stream))
        return 0;

    const double points[][3] = {{6378137.0, 0.0, 0.0}, {6378337.0, 20000.0, 20000.0}, {0.0, 0.0, 0.0}};
    for (const auto& point : points) {
        double out[3];
        loader.surfacePoint(point, out);
    }
    const double rays[][6] = {{0.0, 0.0, 10.0, 0.0, 0.0, -1.0}, {0.5, 0.5, 0.5, 1.0, 1.0, 1.0},
                              {6378237.0, 0.0, 0.0, -1.0, 0.0, 0.0}};
    for (const auto& ray : rays) {
        double hit[3], normal[3];
        loader.intersectRay(ray, ray + 3, hit, normal);
    }
    loader.updateBounds();
    return 0;
}
