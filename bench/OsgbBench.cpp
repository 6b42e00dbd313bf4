// Binary scene-graph tiles: the read of a 65,000-vertex tile with an embedded 1024 x 1024 JPEG
// against a plain reader of the same file (its records walked field by field, the JPEG decoded
// and packed to 5-6-5 with the same bitmap decoder, the indices checked and narrowed to 16 bits,
// positions and texture coordinates packed into the same 16-byte vertices, the bounds), checked
// equal to the loader's output first; and the memory an active tile keeps for ray hits next to
// what it uploads.
#include "OSGB/OSGBLoader.h"
#include "Orvex/ThreadSlots.h"
#include "BenchDevice.h"
#include "Ratio.h"
#include "TileImages.h"
#include "support/OsgbWriter.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <cstdlib>
#include <vector>

namespace {

// Row-major vertex numbers run up to 65,024, so the 32-bit indices written below still fit the 16
// bits plainRead narrows them to. A side of 257 would reach 66,048 and make plainRead throw.
constexpr int kSide = 255; // 255 x 255 = 65,025 vertices
constexpr int kImage = 1024;
// Tiles read by one call of either timed lambda; the same count goes to benchratio::compare, so
// the loops and that argument have to change together.
constexpr int kTiles = 4;

// The tree built here is the one plainRead expects, step by step: a root with one geode, holding
// one geometry, whose state set 1 carries the picture. Adding a node, a material or a second
// texture means changing plainRead too.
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
            // Dividing by kSide - 1 makes the last row and column land exactly on 1, so positions
            // span 0 to 100. The height cycles through 0 to 10, which gives the third axis real
            // bounds to compare.
            const float s = float(column) / (kSide - 1), t = float(row) / (kSide - 1);
            geometry.geometry.positions.insert(geometry.geometry.positions.end(),
                                               {s * 100.0f, t * 100.0f, float((row * 7 + column * 3) % 11)});
            geometry.geometry.texCoords.insert(geometry.geometry.texCoords.end(), {s, t});
            // The last row and column start no cell, as their c or d would lie outside the grid.
            // The first cell has a = 0, b = 1, c = 255, d = 256 and gives triangles 0, 1, 256 and
            // 0, 256, 255; the 254 x 254 cells give 387,096 indices.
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

// The seed is fixed, so every run encodes the same picture. Each byte is a ramp value with its low
// three bits disturbed: for i = 3000 the ramp is 1000, and a noise of 5 makes it 1005, stored as
// 237.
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

// Bounded reads over the file; a read past its end throws.
struct Cursor {
    // The position moves only in take(), which every other read goes through, so it stays between
    // the start of the file and its end.
    const uint8_t* at;
    const uint8_t* end;
    const uint8_t* take(size_t n)
    {
        // The request is compared with the bytes left, not by advancing the pointer first, so a
        // huge count from the file cannot form a pointer beyond the buffer. Asking for exactly the
        // rest is allowed.
        if (n > static_cast<size_t>(end - at))
            throw std::out_of_range("past the end");
        const uint8_t* here = at;
        at += n;
        return here;
    }
    template <typename T> T get()
    {
        T value;
        // Fields follow strings of any length and so may sit at any address; copying the bytes
        // avoids an unaligned read. The value is taken in the machine's own byte order.
        std::memcpy(&value, take(sizeof value), sizeof value);
        return value;
    }
    uint32_t u32() { return get<uint32_t>(); }
    uint8_t byte() { return get<uint8_t>(); }
    void skip(size_t n) { take(n); }
    std::string string()
    {
        // A string is a 4-byte length and then its characters with no terminator, so "0" takes
        // five bytes.
        const uint32_t n = u32();
        return std::string(reinterpret_cast<const char*>(take(n)), n);
    }
    void expect(const char* text)
    {
        // The expected text is itself the exception's message, so main's report names the record
        // at which the reader lost its place.
        if (string() != text)
            throw std::runtime_error(text);
    }
    // A node's preamble without block sizes: type, name, data variance, user data and the rest.
    void preamble() { u32(), string(), skip(4 + 6 + 1 + 4 + 1); }
    // A count of arrays of the older layout, then the array's floats.
    std::vector<float> floats(uint32_t components)
    {
        // The file counts vertices here, not floats: 65,025 positions of 3 components make 195,075
        // floats, or 780,300 bytes.
        const uint32_t n = u32() * components;
        std::vector<float> out(n);
        std::memcpy(out.data(), take(static_cast<size_t>(n) * 4), static_cast<size_t>(n) * 4);
        return out;
    }
};

struct PlainTile {
    // Sixteen bytes a vertex: two 16-bit texture coordinates, then three floats of position. main
    // compares them byte for byte with the loader's.
    std::vector<uint8_t> vertices;
    std::vector<uint16_t> indices;
    Foundation::Bitmap image;
    // These hold nothing meaningful until plainRead has reached its end without throwing.
    double boundsMin[3], boundsMax[3];
};

// The plain reader of the benchmark's layout (version 91, no block sizes): a group holding a
// geode holding one geometry whose state set has a texture with an embedded image.
void plainRead(const std::vector<uint8_t>& file, PlainTile& out)
{
    Cursor in{file.data(), file.data() + file.size()};
    // The checks do the reading as well: || runs left to right, so the order of the tests is the
    // order of the fields in the file. Reordering them would read the wrong bytes.
    if (in.u32() != 0x6C910EA1u || in.u32() != 0x1AFB4545u)
        throw std::runtime_error("magic");
    in.u32();
    in.u32();
    // Attributes other than zero are refused because the fixed skips below fit one layout only.
    if (in.u32() != 0)
        throw std::runtime_error("attributes");
    in.expect("0");
    in.expect("osg::Group");
    in.preamble();
    // A presence byte, then the count. Exactly one child is accepted, which is why the reader can
    // go straight down without recursion.
    if (in.byte() != 1 || in.u32() != 1)
        throw std::runtime_error("children");
    in.expect("osg::Geode");
    in.preamble();
    if (in.byte() != 1 || in.u32() != 1)
        throw std::runtime_error("drawables");
    in.expect("osg::Geometry");
    // preamble() cannot be used here, because the state set sits inside this node's preamble. Of
    // the 16 bytes preamble() skips after the name, 6 are read before the state set (4 + 1 + 1)
    // and the other 10 are skipped after it.
    in.u32();
    in.string();
    in.u32();
    if (in.byte() != 0 || in.byte() != 1)
        throw std::runtime_error("state set");
    // The state set: no material, one texture mode and one 2D texture attribute.
    in.expect("osg::StateSet");
    in.u32();
    in.string();
    in.skip(4 + 2);
    if (in.byte() != 0 || in.byte() != 1)
        throw std::runtime_error("modes");
    in.skip(16);
    if (in.byte() != 1 || in.u32() != 1 || in.u32() != 1)
        throw std::runtime_error("attributes");
    in.expect("osg::Texture2D");
    in.u32();
    in.string();
    // The terms add up to 96 bytes of fixed-size texture settings. One wrong term would shift
    // every later read.
    in.skip(4 + 3 + 5 * 5 + 4 + 4 + 4 * 8 + 4 + 4 + 4 + 4 + 4 + 4);
    if (in.byte() != 1)
        throw std::runtime_error("image");
    in.u32();
    in.string();
    in.u32();
    if (in.u32() != 1)
        throw std::runtime_error("embedded image");
    const uint32_t size = in.u32();
    // The pointer leads into the file's own bytes, so the JPEG is decoded in place without a copy;
    // take() has already checked that all of it is there.
    const uint8_t* bytes = in.take(size);
    out.image = Foundation::Bitmap();
    if (!out.image.decodeByFormat(bytes, size, false))
        throw std::runtime_error("image decode");
    // The loader's pixels are compared with these in main, so the same packing from 3 bytes to 2
    // has to happen here, and its cost belongs in the baseline.
    if (out.image.format == 1 && out.image.bitsPerPixel == 24)
        out.image.convertToRGB565();
    in.string();
    in.skip(4 + 1 + 4 + 4 + 4);
    in.skip(1 + 4 + 4 + 4);
    in.string();
    in.skip(3);
    // The geometry's arrays.
    in.skip(10);
    std::vector<uint32_t> wide;
    for (uint32_t sets = in.u32(); sets > 0; --sets) {
        if (in.u32() != 54)
            throw std::runtime_error("primitive set");
        in.u32();
        const uint32_t n = in.u32();
        // benchTile writes a single index list, so this loop runs once, copying 387,096 indices or
        // 1,548,384 bytes.
        wide.resize(n);
        std::memcpy(wide.data(), in.take(static_cast<size_t>(n) * 4), static_cast<size_t>(n) * 4);
    }
    if (in.byte() != 1 || in.byte() != 1 || in.u32() != 3 || in.u32() != 16)
        throw std::runtime_error("vertex array");
    const std::vector<float> positions = in.floats(3);
    in.skip(1 + 4 + 4 + 4);
    if (in.byte() != 1 || in.byte() != 1)
        throw std::runtime_error("texture coordinates");
    in.skip(3 + 1 + 4 + 4);
    const std::vector<float> coordinates = in.floats(2);
    const size_t count = positions.size() / 3;
    // The loop below indexes both arrays by the same vertex number, so they must describe equally
    // many vertices.
    if (coordinates.size() / 2 != count)
        throw std::runtime_error("array sizes");
    // An index above 0xFFFF would be cut by the narrowing below, and one at or above count would
    // name no vertex. With no indices the highest counts as 0, so a tile without vertices is
    // refused as well.
    const uint32_t highest = wide.empty() ? 0 : *std::max_element(wide.begin(), wide.end());
    if (highest > 0xFFFFu || highest >= count)
        throw std::runtime_error("index");
    out.indices.assign(wide.begin(), wide.end());
    out.vertices.resize(count * 16);
    // Starting from the opposite extremes lets the first vertex set both bounds.
    std::fill(out.boundsMin, out.boundsMin + 3, DBL_MAX);
    std::fill(out.boundsMax, out.boundsMax + 3, -DBL_MAX);
    for (size_t i = 0; i < count; ++i) {
        const double s = coordinates[i * 2], t = coordinates[i * 2 + 1];
        // This maps 0..1 onto the signed 16-bit range, with t flipped: s = 0 gives -32768, s = 1
        // gives 32767, and s = 0.5 gives -0.5, which the cast truncates to 0. The bytes must equal
        // the loader's, so even a change in rounding would fail the check in main.
        const int16_t packed[2] = {static_cast<int16_t>(static_cast<int32_t>(s * 65535.0 - 32768.0)),
                                   static_cast<int16_t>(static_cast<int32_t>((1.0 - t) * 65535.0 - 32768.0))};
        uint8_t* v = out.vertices.data() + i * 16;
        std::memcpy(v, packed, 4);
        std::memcpy(v + 4, &positions[i * 3], 12);
        for (int axis = 0; axis < 3; ++axis) {
            // The type is spelled out because the arguments are a double and a float, from which
            // std::min could not deduce one type.
            out.boundsMin[axis] = std::min<double>(out.boundsMin[axis], positions[i * 3 + axis]);
            out.boundsMax[axis] = std::max<double>(out.boundsMax[axis], positions[i * 3 + axis]);
        }
    }
}

} // namespace

int main()
{
    const std::vector<uint8_t> jpeg = benchtiles::encodeJpeg(noisyImage());
    const std::vector<uint8_t> file = benchTile(jpeg);

    const auto engine = [&]() {
        for (int i = 0; i < kTiles; ++i) {
            // A new loader for each read, as the baseline takes a new PlainTile, so neither side
            // reuses memory from the tile before.
            OSGB::OSGBLoader loader{Platform::TileKey()};
            if (!loader.load(file.data(), file.size()))
                std::abort();
        }
    };
    const auto baseline = [&]() {
        for (int i = 0; i < kTiles; ++i) {
            PlainTile tile;
            plainRead(file, tile);
        }
    };

    // The plain reader gives what the loader gives.
    {
        OSGB::OSGBLoader loader{Platform::TileKey()};
        PlainTile plain;
        try {
            // Only this call catches exceptions. The timed baseline reads the same bytes again, so
            // a layout mismatch shows up here first.
            plainRead(file, plain);
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "bench_osgb: the plain reader failed at %s\n", failure.what());
            return 1;
        }
        // The order of the tests matters: the sizes are checked before the first part and the
        // first state set are touched. Bounds are compared exactly, with no tolerance.
        if (!loader.load(file.data(), file.size()) || loader.geometryParts.size() != 1 ||
            loader.geometryParts[0].vertices != plain.vertices || loader.geometryParts[0].indices != plain.indices ||
            !std::equal(plain.boundsMin, plain.boundsMin + 3, loader.boundsMin) ||
            !std::equal(plain.boundsMax, plain.boundsMax + 3, loader.boundsMax) || loader.stateSets.size() != 1 ||
            loader.stateSets.begin()->second.image.pixels != plain.image.pixels) {
            std::fprintf(stderr, "bench_osgb: the plain reader differs from the loader\n");
            return 1;
        }
    }
    benchratio::header("binary scene-graph tile, 65,025 vertices + 1024 x 1024 JPEG / plain reader");
    benchratio::compare("tile read / plain read", kTiles, engine, baseline, benchratio::Timing::ThreadCpu, 9);

    // Only the memory figure needs GL, so the context is made after the timed comparison.
    benchgl::BenchDevice gl;
    if (!gl.start()) {
        std::fprintf(stderr, "bench_osgb: no GL context\n");
        return 1;
    }
    OSGB::OSGBLoader loader{Platform::TileKey()};
    if (!loader.load(file.data(), file.size()))
        std::abort();
    size_t uploaded = 0;
    // For this tile that is 65,025 x 16 + 387,096 x 2 = 1,814,592 bytes.
    for (const OSGB::GeometryPart& part : loader.geometryParts)
        uploaded += part.vertices.size() + part.indices.size() * 2;
    if (!loader.activate())
        std::abort();
    const size_t kept = loader.rayTestBytes();
    std::printf("\nmemory per active tile: %zu bytes kept for ray hits with, 0 without (uploaded geometry %zu bytes, "
                "ratio %.3f)\n",
                kept, uploaded, uploaded ? double(kept) / double(uploaded) : 0.0);
    // The parts are released while the GL device still exists, then the current render system is
    // cleared, and the device goes last.
    Render::RenderableMesh::releaseParts(loader, true);
    Orvex::setCurrentRenderSystem(nullptr, nullptr);
    gl.device.reset();
    return 0;
}
