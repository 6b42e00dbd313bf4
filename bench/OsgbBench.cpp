// Binary scene-graph tiles: the read of a 65,000-vertex tile with an embedded 1024 x 1024 JPEG
// against decoding that JPEG alone with the bitmap decoder (the ratio shows the geometry's share),
// and the memory an active tile keeps for ray hits next to what it uploads.
#include "OSGB/OSGBLoader.h"
#include "Orvex/ThreadSlots.h"
#include "BenchDevice.h"
#include "Ratio.h"
#include "TileImages.h"
#include "support/OsgbWriter.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kSide = 255; // 255 x 255 = 65,025 vertices
constexpr int kImage = 1024;
constexpr int kTiles = 4;

std::vector<uint8_t> benchTile(const std::vector<uint8_t>& jpeg)
{
    testsupport::OsgbFile file;
    file.version = 91;
    file.stateSets[1].image = testsupport::OsgbImage{1, jpeg, kImage, kImage};
    testsupport::OsgbNode geometry;
    geometry.className = "osg::Geometry";
    geometry.geometry.stateSetId = 1;
    std::vector<uint32_t> indices;
    for (int row = 0; row < kSide; ++row)
        for (int column = 0; column < kSide; ++column) {
            const float s = float(column) / (kSide - 1), t = float(row) / (kSide - 1);
            geometry.geometry.positions.insert(geometry.geometry.positions.end(),
                                               {s * 100.0f, t * 100.0f, float((row * 7 + column * 3) % 11)});
            geometry.geometry.texCoords.insert(geometry.geometry.texCoords.end(), {s, t});
            if (row + 1 < kSide && column + 1 < kSide) {
                const uint32_t a = uint32_t(row * kSide + column), b = a + 1, c = a + kSide, d = c + 1;
                indices.insert(indices.end(), {a, b, d, a, d, c});
            }
        }
    geometry.geometry.indexLists = {indices};
    testsupport::OsgbNode geode;
    geode.className = "osg::Geode";
    geode.children = {geometry};
    file.root.children = {geode};
    return testsupport::osgbFile(file);
}

Foundation::Bitmap noisyImage()
{
    Foundation::Bitmap b;
    b.create(kImage, kImage, 1, 0);
    uint32_t noise = 12345;
    for (size_t i = 0; i < b.pixels.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        b.pixels[i] = static_cast<uint8_t>((i / 3 % kImage) ^ (noise >> 29));
    }
    return b;
}

} // namespace

int main()
{
    const std::vector<uint8_t> jpeg = benchtiles::encodeJpeg(noisyImage());
    const std::vector<uint8_t> file = benchTile(jpeg);

    const auto engine = [&]() {
        for (int i = 0; i < kTiles; ++i) {
            OSGB::OSGBLoader loader{Platform::TileKey()};
            if (!loader.load(file.data(), file.size()))
                std::abort();
        }
    };
    // The same image decode and 5-6-5 packing the loader does, without the geometry.
    const auto baseline = [&]() {
        for (int i = 0; i < kTiles; ++i) {
            Foundation::Bitmap image;
            if (!image.decodeByFormat(jpeg.data(), static_cast<uint32_t>(jpeg.size()), false))
                std::abort();
            image.convertToRGB565();
        }
    };
    benchratio::header("binary scene-graph tile, 65,025 vertices + 1024 x 1024 JPEG / that JPEG alone");
    benchratio::compare("tile read / image decode", kTiles, engine, baseline, benchratio::Timing::ThreadCpu, 9);

    benchgl::BenchDevice gl;
    if (!gl.start()) {
        std::fprintf(stderr, "bench_osgb: no GL context\n");
        return 1;
    }
    OSGB::OSGBLoader loader{Platform::TileKey()};
    if (!loader.load(file.data(), file.size()))
        std::abort();
    size_t uploaded = 0;
    for (const OSGB::GeometryPart& part : loader.geometryParts)
        uploaded += part.vertices.size() + part.indices.size() * 2;
    if (!loader.activate())
        std::abort();
    const size_t kept = loader.rayTestBytes();
    std::printf("\nmemory per active tile: %zu bytes kept for ray hits with, 0 without (uploaded geometry %zu bytes, "
                "ratio %.3f)\n",
                kept, uploaded, uploaded ? double(kept) / double(uploaded) : 0.0);
    Render::RenderableMesh::releaseParts(loader, true);
    Orvex::setCurrentRenderSystem(nullptr, nullptr);
    gl.device.reset();
    return 0;
}
