// libFuzzer target over the two terrain tile loaders that read images: the height-map loader's
// whole load (decode, format checks, window, grid, ring, tint) and its height queries and ray
// hits, and the image loader's load. The first byte chooses the loader, its mode and how many
// levels the node lies below the held tile; the second byte, when set, makes the rest a raw
// float image (the raw header is written here) so the mutations reach the samples.
#include "Map3D/Tile2DLoader.h"
#include "Map3D/TileGeometryLoader.h"
#include "Resource/Job.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The raw image container: "mTex", pixel byte count, width, height and format (15: float
// samples), then the pixels.
std::vector<uint8_t> rawFloatImage(const uint8_t* body, size_t size, uint16_t side)
{
    std::vector<uint8_t> out(16);
    std::memcpy(out.data(), "mTex", 4);
    const uint32_t length = static_cast<uint32_t>(size);
    const uint32_t format = 15;
    std::memcpy(out.data() + 4, &length, 4);
    std::memcpy(out.data() + 8, &side, 2);
    std::memcpy(out.data() + 10, &side, 2);
    std::memcpy(out.data() + 12, &format, 4);
    out.insert(out.end(), body, body + size);
    return out;
}

Platform::TileKey tileKey(int x, int y, int level)
{
    Platform::TileKey key;
    key.set(x, y, level, 1);
    const double half = 20037508.342789244;
    const double width = 2.0 * half / static_cast<double>(1 << level);
    key.bounds[0] = -half + x * width;
    key.bounds[2] = key.bounds[0] + width;
    key.bounds[3] = half - y * width;
    key.bounds[1] = key.bounds[3] - width;
    return key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t options = data[0], raw = data[1];
    data += 2;
    size -= 2;
    Resource::Job job;
    if (raw)
        job.data.assign(rawFloatImage(data, size, static_cast<uint16_t>(raw)));
    else
        job.data.assign(std::vector<uint8_t>(data, data + size));

    const int levels = options & 0x07;
    const Platform::TileKey held = tileKey(1, 1, 2);
    const int scale = 1 << levels;
    const Platform::TileKey node = tileKey(scale + (options >> 5), scale + ((options >> 3) & 3), 2 + levels);
    if (options & 0x80) {
        Map3D::Tile2DLoader loader(node, held);
        loader.onLoad(job);
        return 0;
    }
    const bool draped = (options & 0x40) != 0;
    Map3D::TileGeometryLoader loader(node, held, !draped, draped);
    if (loader.onLoad(job) != Resource::LoadStateLoaded)
        return 0;
    double height;
    loader.sampleHeight(held.bounds[0], held.bounds[1], height);
    loader.sampleHeight(held.bounds[2], held.bounds[3], height);
    loader.sampleHeight((held.bounds[0] + held.bounds[2]) / 2, (held.bounds[1] + held.bounds[3]) / 2, height);
    const double rays[][6] = {{0.0, 0.0, 0.0, 1.0, 1.0, 1.0}, {2e7, 2e7, 2e7, -1.0, -1.0, -1.0}};
    for (const auto& ray : rays) {
        double hit[3], normal[3], out[3];
        loader.intersectRay(ray, ray + 3, hit, normal);
        loader.surfacePoint(ray, out);
    }
    return 0;
}
