// Raster map tiles decoded and activated per second (the tile's decode on the calling thread,
// then its quad, texture and buffers made on the device) against libjpeg and libpng decoding the
// same 256 x 256 bytes, the pixels uploaded as 8-bit RGB as the engine uploads an opaque
// tile (no mipmaps), and a quad's vertex and index buffers made; prints the ratio. Fails when
// the tile's pixels differ from the library's.
#include "Foundation/Bitmap.h"
#include "Map/Tile/RasterTileData.h"
#include "Map2D/IMap2DTileService.h"
#include "Map2D/TileImage.h"
#include "Resource/ResourceData.h"
#include "Orvex/ThreadSlots.h"
#include "Render/OpenGL2.0/Device.h"
#include "Resource/Job.h"
#include "BenchDevice.h"
#include "Ratio.h"
#include "TileImages.h"
#include "platform/gl/EglContext.h"

#include <GLES2/gl2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using benchtiles::Bytes;
using benchtiles::kSide;
constexpr int kTiles = 40;

// One level-0 tile over [0, 1] x [0, 1]; the bench asks it for nothing else.
class UnitService : public Map2D::IMap2DTileService {
public:
    UnitService() : IMap2DTileService(1) {}
    int32_t getMaxLod() const override { return 0; }
    double resolution(int32_t) const override { return 1.0 / kSide; }
    void tileKeyForPosition(const Foundation::Vector2d&, int32_t, Platform::TileKey& key) const override
    {
        key.set(0, 0, 0, serviceId);
    }
    void tileBounds(const Platform::TileKey&, Foundation::Vector2d& min, Foundation::Vector2d& max) const override
    {
        min = {0.0, 0.0};
        max = {1.0, 1.0};
    }
    void textureCoordinates(const Foundation::Vector2d&, const Foundation::Vector2d&, Foundation::Vector2d& textureMin,
                            Foundation::Vector2d& textureMax) const override
    {
        textureMin = {0.0, 1.0};
        textureMax = {1.0, 0.0};
    }
    void fillUrl(const Platform::TileKey&, Resource::QueryOptions&) const override {}
};

// The tile's decode and preparation (the steps its load runs) must give the library's decode
// exactly, or the two sides would not be uploading the same picture.
bool samePixels(const Bytes& bytes, bool (*decode)(const Bytes&, Bytes&))
{
    Resource::ResourceData data;
    data.assign(bytes);
    Foundation::Bitmap image, mask;
    Map2D::TileImage::Prepared prepared;
    if (Map2D::TileImage::decode(data, "bench", image, mask) != Map2D::TileImage::Decoded::Images
        || !Map2D::TileImage::prepare(image, mask, false, nullptr, Map2D::TileImage::Packing::EightBit, prepared))
        return false;
    Bytes expected;
    if (!decode(bytes, expected))
        return false;
    const size_t rgbBytes = static_cast<size_t>(kSide) * kSide * 3;
    return image.width == kSide && image.height == kSide && image.bitsPerPixel == 24 && !prepared.hasAlpha
           && image.pixels.size() >= rgbBytes && expected.size() >= rgbBytes
           && std::memcmp(image.pixels.data(), expected.data(), rgbBytes) == 0;
}

} // namespace

int main()
{
    benchgl::BenchDevice gl;
    if (!gl.start()) {
        std::fprintf(stderr, "bench_raster_tile: no GL context\n");
        return 1;
    }
    UnitService service;
    Platform::TileKey key;
    key.set(0, 0, 0, 1);
    key.bounds[2] = key.bounds[3] = 1.0;

    const auto engine = [&](const Bytes& bytes) {
        for (int i = 0; i < kTiles; ++i) {
            Map::RasterTileData tile(&service, key, 0, true, false);
            Resource::Job job;
            job.data.assign(bytes);
            if (tile.onLoad(job) != Resource::LoadStateLoaded || !tile.activate())
                std::abort();
            tile.deactivate();
        }
        glFinish();
    };
    const auto baseline = [&](const Bytes& bytes, bool (*decode)(const Bytes&, Bytes&)) {
        // The tile's quad: (u, v, x, y, z) at the corners, two triangles.
        static const float kQuad[20] = {0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1, 0, 1, 0};
        static const uint16_t kIndices[6] = {0, 1, 2, 2, 3, 0};
        for (int i = 0; i < kTiles; ++i) {
            // The buffers a tile has: its own copy of the bytes (the engine side's job holds one)
            // and a fresh picture, freed once uploaded. Reusing one picture for every tile
            // changes where the allocator puts things and swings the timing either way.
            const Bytes copy(bytes);
            Bytes pixels;
            if (!decode(copy, pixels))
                std::abort();
            // Uploaded as 8-bit RGB without mipmaps, as the engine does an opaque tile.
            GLuint texture = 0;
            glGenTextures(1, &texture);
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, kSide, kSide, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            GLuint buffers[2];
            glGenBuffers(2, buffers);
            glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
            glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kIndices, kIndices, GL_STATIC_DRAW);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            glDeleteBuffers(2, buffers);
            glDeleteTextures(1, &texture);
        }
        glFinish();
    };

    const Bytes& jpeg = benchtiles::jpegTile();
    const Bytes& png = benchtiles::pngTile();
    if (!samePixels(jpeg, benchtiles::decodeJpeg) || !samePixels(png, benchtiles::decodePng)) {
        std::fprintf(stderr, "bench_raster_tile: the tile's pixels differ from the library's decode\n");
        return 1;
    }
    benchratio::header("raster tiles, 256 x 256, decode + activate / library decode + texture upload");
    benchratio::compare("JPEG tile", kTiles, [&] { engine(jpeg); }, [&] { baseline(jpeg, benchtiles::decodeJpeg); },
                        benchratio::Timing::Wall, 11);
    benchratio::compare("PNG tile", kTiles, [&] { engine(png); }, [&] { baseline(png, benchtiles::decodePng); },
                        benchratio::Timing::Wall, 11);
    Orvex::setCurrentRenderSystem(nullptr, nullptr);
    gl.device.reset();
    return 0;
}
