// Version-2 tiles loaded and activated per second (read through the inflate window, decoded,
// worked out, turned into device buffers and textures) against a plain reader: zlib inflating
// the same body in one call, the records walked, every vertex decoded into the same 16-byte
// layout, the indices copied and checked against the block, and plain GL uploads of the
// decoded vertices and indices. The plain decode is checked against the engine's reader first.
// The terrain row's baseline also makes the height map the engine makes for a tile below level
// 0 (every vertex to latitude, longitude and height, then Mercator cells of a 128 x 128 grid, each
// triangle filled row by row keeping the highest value a cell gets, and the mean); the plain map
// is checked equal to the engine's first.
#include "Map3D/Tile3Dv2Geometry.h"
#include "Map3D/Tile3Dv2Loader.h"
#include "Map3D/Tile3Dv2Reader.h"
#include "Orvex/ThreadSlots.h"
#include "Render/OpenGL2.0/Device.h"
#include "Resource/ResourceData.h"
#include "BenchDevice.h"
#include "Ratio.h"
#include "platform/gl/EglContext.h"
#include "support/Tile3Dv2Writer.h"

#include <GLES2/gl2.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kGrid = 65;
constexpr int kTiles = 40;

// A terrain-like tile: a 65 x 65 grid of type 1 vertices with one colour texture.
testsupport::V2File gridTile()
{
    testsupport::V2File file;
    testsupport::V2Object object;
    object.origin[0] = 6378137.0f;
    object.extent[0] = object.extent[1] = object.extent[2] = 40000.0f;
    object.textures.push_back(testsupport::V2Texture{});
    testsupport::V2Block block;
    for (int row = 0; row < kGrid; ++row)
        for (int column = 0; column < kGrid; ++column) {
            testsupport::V2Vertex v;
            v.x = 0.001 * ((row * 7 + column * 3) % 11);
            v.y = static_cast<double>(column) / (kGrid - 1);
            v.z = static_cast<double>(row) / (kGrid - 1);
            v.u = v.y;
            v.v = v.z;
            block.vertices.push_back(v);
        }
    testsupport::V2Part part;
    part.indices = testsupport::v2GridIndices(kGrid);
    object.blocks.push_back(block);
    object.parts.push_back(part);
    file.objects.push_back(object);
    return file;
}

// Reads a value of the body and steps over it.
template <typename T>
T next(const uint8_t*& at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
}

// The plain reader of this benchmark's tiles (one object, colour textures, type 1 blocks, 32-bit
// index counts): the vertices decoded as the engine lays them out (texture pair as two int16,
// then three dequantised floats) and the indices of each part. False on anything else.
bool plainDecode(const std::vector<uint8_t>& body, std::vector<uint8_t>& vertices, std::vector<uint16_t>& indices,
                 float frame[6])
{
    const uint8_t* at = body.data();
    if (next<uint16_t>(at) != 1)
        return false;
    next<uint32_t>(at);
    if (next<uint16_t>(at) != 0 || next<uint16_t>(at) != 0)
        return false;
    for (int text = 0; text < 2; ++text)
        at += next<uint8_t>(at);
    at += 1;
    std::memcpy(frame, at, 6 * sizeof(float));
    at += 6 * sizeof(float);
    for (uint8_t type; (type = next<uint8_t>(at)) != 0;) {
        if (type != 3)
            return false;
        at += 4 * sizeof(float);
    }
    uint32_t vertexCount = 0;
    for (uint8_t type; (type = next<uint8_t>(at)) != 0;) {
        if (type != 1)
            return false;
        float box[6];
        std::memcpy(box, at, sizeof box);
        at += sizeof box + 4 * sizeof(float);
        vertexCount = next<uint16_t>(at);
        vertices.resize(static_cast<size_t>(vertexCount) * 16);
        uint8_t* out = vertices.data();
        for (uint32_t i = 0; i < vertexCount; ++i, out += 16) {
            const int16_t st[2] = {static_cast<int16_t>(next<uint16_t>(at) - 32768),
                                   static_cast<int16_t>(next<uint16_t>(at) - 32768)};
            std::memcpy(out, st, sizeof st);
            for (int axis = 0; axis < 3; ++axis) {
                const float p = box[2 * axis] + (box[2 * axis + 1] - box[2 * axis]) *
                                                    static_cast<float>(next<uint16_t>(at)) / 65535.0f;
                std::memcpy(out + 4 + 4 * axis, &p, 4);
            }
        }
    }
    for (uint8_t type; (type = next<uint8_t>(at)) != 0;) {
        if (type != 1)
            return false;
        at += 2;
        const uint32_t count = next<uint32_t>(at);
        indices.resize(count / 3 * 3);
        std::memcpy(indices.data(), at, indices.size() * 2);
        at += static_cast<size_t>(count) * 2;
        if (!indices.empty() && *std::max_element(indices.begin(), indices.end()) >= vertexCount)
            return false;
    }
    return true;
}


struct Cell {
    double x, y, height;
};

// The plain height map: each decoded vertex (origin + extent * position) to latitude and height
// by Bowring's formula on WGS 84, to Web Mercator cells over the tile's bounds (clamped to
// them), then every triangle walked row by row, from the row of its lowest corner to the row of
// its highest: the long edge and the two short ones stepped by whole rows, each row's span
// filled from the column of its left end to its right end with the height carried along the
// edges and across the row, each cell keeping its highest value. A triangle with a value that is
// not finite is skipped.
void plainHeightMap(const std::vector<uint8_t>& vertices, const std::vector<uint16_t>& indices, const float frame[6],
                    const double bounds[4], std::vector<float>& map, double& mean, std::vector<Cell>& cells)
{
    constexpr int kSize = 128;
    constexpr double kA = 6378137.0, kB = 6356752.314245, kE2 = 0.006694379990197555;
    constexpr double kPi = 3.141592653589793, kHalf = 20037508.342789244, kMaxLatitude = 85.05112878;
    const double width = bounds[2] - bounds[0], height = bounds[3] - bounds[1];
    map.assign(static_cast<size_t>(kSize) * kSize, 0.0f);
    const size_t count = vertices.size() / 16;
    cells.resize(count);
    for (size_t v = 0; v < count; ++v) {
        float local[3];
        std::memcpy(local, vertices.data() + v * 16 + 4, sizeof local);
        const double x = frame[0] + static_cast<double>(frame[3]) * local[0];
        const double y = frame[1] + static_cast<double>(frame[4]) * local[1];
        const double z = frame[2] + static_cast<double>(frame[5]) * local[2];
        const double p = std::sqrt(x * x + y * y);
        const double theta = std::atan(z * kA / (p * kB));
        const double s = std::sin(theta), c = std::cos(theta);
        const double latitude = std::atan((z + 42841.31151367536 * s * s * s) / (p - 42697.672707538666 * c * c * c));
        const double longitude = std::atan2(y, x);
        const double sinLat = std::sin(latitude);
        const double h = p / std::cos(latitude) - kA / std::sqrt(1.0 - kE2 * sinLat * sinLat);
        const double lonDegrees = std::clamp(longitude * 180.0 / kPi, -180.0, 180.0);
        const double latDegrees = std::clamp(latitude * 180.0 / kPi, -kMaxLatitude, kMaxLatitude);
        const double mx = std::clamp(lonDegrees * kHalf / 180.0, bounds[0], bounds[2]);
        const double my = std::clamp(std::log(std::tan((latDegrees + 90.0) * kPi / 360.0)) / (kPi / 180.0) * kHalf / 180.0,
                                     bounds[1], bounds[3]);
        cells[v] = Cell{(mx - bounds[0]) / width * kSize, (my - bounds[1]) / height * kSize, h};
    }
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        Cell a = cells[indices[t]], b = cells[indices[t + 1]], c = cells[indices[t + 2]];
        bool finite = true;
        for (const Cell* corner : {&a, &b, &c})
            finite = finite && std::isfinite(corner->x) && std::isfinite(corner->y) && std::isfinite(corner->height);
        if (!finite)
            continue;
        if (a.y > b.y)
            std::swap(a, b);
        if (b.y > c.y)
            std::swap(b, c);
        if (a.y > b.y)
            std::swap(a, b);
        const int ya = static_cast<int>(std::floor(std::clamp(a.y, -2.0, kSize + 2.0)));
        const int yb = static_cast<int>(std::floor(std::clamp(b.y, -2.0, kSize + 2.0)));
        const int yc = static_cast<int>(std::floor(std::clamp(c.y, -2.0, kSize + 2.0)));
        const double longStep = (c.x - a.x) / (yc - ya + 1), longHeight = (c.height - a.height) / (yc - ya + 1);
        const double upStep = (b.x - a.x) / (yb - ya + 1), upHeight = (b.height - a.height) / (yb - ya + 1);
        const double lowStep = (c.x - b.x) / (yc - yb + 1), lowHeight = (c.height - b.height) / (yc - yb + 1);
        for (int row = std::max(0, ya); row <= std::min(kSize - 1, yc); ++row) {
            double left = a.x + (row - ya) * longStep, leftHeight = a.height + (row - ya) * longHeight;
            double right = row <= yb ? a.x + (row - ya) * upStep : b.x + (row - yb) * lowStep;
            double rightHeight = row <= yb ? a.height + (row - ya) * upHeight : b.height + (row - yb) * lowHeight;
            if (right < left) {
                std::swap(left, right);
                std::swap(leftHeight, rightHeight);
            }
            const double step = (rightHeight - leftHeight) / std::max(1.0, right - left);
            const double from = std::floor(std::max(left, -1.0));
            const double to = std::min(right, static_cast<double>(kSize));
            for (int column = std::max(0, static_cast<int>(from)); column <= to && column < kSize; ++column) {
                float& cell = map[static_cast<size_t>(row) * kSize + column];
                cell = std::max(cell, static_cast<float>(leftHeight + (column - from) * step));
            }
        }
    }
    double sum = 0.0;
    for (float value : map)
        sum += value;
    mean = sum * (1.0 / (kSize * kSize));
}

} // namespace

int main()
{
    benchgl::BenchDevice gl;
    if (!gl.start()) {
        std::fprintf(stderr, "bench_tile3dv2: no GL context\n");
        return 1;
    }

    const testsupport::V2File tile = gridTile();
    const std::vector<uint8_t> body = testsupport::v2Body(tile);
    const std::vector<uint8_t> file = testsupport::v2Wrap(body, testsupport::V2Header{});
    std::vector<uint8_t> inflated(body.size());
    std::vector<uint8_t> vertices;
    std::vector<uint16_t> indices;
    float frame[6];
    const auto tileKey = [](int level) {
        Platform::TileKey key;
        key.set(0, 0, level, 1);
        key.bounds[2] = key.bounds[3] = 39135.75848201024;
        return key;
    };
    std::vector<float> heightMap;
    std::vector<Cell> cells;
    double meanHeight = 0.0;

    // The plain decode gives what the engine's reader gives, the plain height map the engine's.
    {
        Map3D::Tile3Dv2Data decoded;
        Resource::ResourceData stream;
        stream.assign(file);
        if (!Map3D::readTile3Dv2(stream, Map3D::Tile3Dv2ReadOptions(), decoded) ||
            !plainDecode(body, vertices, indices, frame) || decoded.blocks.size() != 1 || decoded.parts.size() != 1 ||
            decoded.blocks[0].vertices != vertices || decoded.parts[0].indices != indices) {
            std::fprintf(stderr, "bench_tile3dv2: the plain decode differs from the engine's reader\n");
            return 1;
        }
        Foundation::Bitmap engineMap;
        double engineMean = 0.0;
        Map3D::buildHeightMap(decoded, tileKey(1).bounds, engineMap, engineMean);
        plainHeightMap(vertices, indices, frame, tileKey(1).bounds, heightMap, meanHeight, cells);
        if (engineMap.pixels.size() != heightMap.size() * sizeof(float) ||
            std::memcmp(engineMap.pixels.data(), heightMap.data(), engineMap.pixels.size()) != 0 ||
            engineMean != meanHeight) {
            std::fprintf(stderr, "bench_tile3dv2: the plain height map differs from the engine's\n");
            return 1;
        }
        std::printf("height map: mean %.3f m over 128 x 128 cells on both sides\n", meanHeight);
    }
    // The job's bytes as a source leaves them, read from the start by every load (the plain side
    // reads the file where it lies too).
    Resource::ResourceData stream;
    stream.assign(file);
    const auto engine = [&](int level) {
        for (int i = 0; i < kTiles; ++i) {
            const Platform::TileKey key = tileKey(level);
            Map3D::Tile3Dv2Loader loader(key, false, false, 0.0, 0);
            stream.seek(0, 0);
            if (!loader.load(stream) || !loader.activate())
                std::abort();
            Render::RenderableMesh::releaseParts(loader, true);
        }
        glFinish();
    };
    const auto baseline = [&](bool withHeightMap) {
        const Platform::TileKey key = tileKey(1);
        for (int i = 0; i < kTiles; ++i) {
            uLongf size = static_cast<uLongf>(inflated.size());
            if (uncompress(inflated.data(), &size, file.data() + 19, static_cast<uLong>(file.size() - 19)) != Z_OK)
                std::abort();
            if (!plainDecode(inflated, vertices, indices, frame))
                std::abort();
            if (withHeightMap)
                plainHeightMap(vertices, indices, frame, key.bounds, heightMap, meanHeight, cells);
            GLuint buffers[2];
            glGenBuffers(2, buffers);
            glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size()), vertices.data(), GL_STATIC_DRAW);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * 2), indices.data(),
                         GL_STATIC_DRAW);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            glDeleteBuffers(2, buffers);
        }
        glFinish();
    };

    benchratio::header("version-2 tiles, 65 x 65 vertices, load + activate / plain decode + upload");
    benchratio::compare("tile, level 0 (no height map)", kTiles, [&] { engine(0); }, [&] { baseline(false); },
                        benchratio::Timing::Wall, 11);
    benchratio::compare("terrain tile, level 1 (height map)", kTiles, [&] { engine(1); }, [&] { baseline(true); },
                        benchratio::Timing::Wall, 11);
    Orvex::setCurrentRenderSystem(nullptr, nullptr);
    gl.device.reset();
    return 0;
}
