// Version-2 tiles loaded and activated per second (read through the inflate window, decoded,
// worked out, turned into device buffers and textures) against a plain reader: zlib inflating
// the same body in one call, the records walked, every vertex decoded into the same 16-byte
// layout, the indices copied and checked against the block, and plain GL uploads of the
// decoded vertices and indices. The plain decode is checked against the engine's reader first.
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
bool plainDecode(const std::vector<uint8_t>& body, std::vector<uint8_t>& vertices, std::vector<uint16_t>& indices)
{
    const uint8_t* at = body.data();
    if (next<uint16_t>(at) != 1)
        return false;
    next<uint32_t>(at);
    if (next<uint16_t>(at) != 0 || next<uint16_t>(at) != 0)
        return false;
    for (int text = 0; text < 2; ++text)
        at += next<uint8_t>(at);
    at += 1 + 6 * sizeof(float);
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

    // The plain decode gives what the engine's reader gives.
    {
        Map3D::Tile3Dv2Data decoded;
        Resource::ResourceData stream;
        stream.assign(file);
        if (!Map3D::readTile3Dv2(stream, Map3D::Tile3Dv2ReadOptions(), decoded) || !plainDecode(body, vertices, indices) ||
            decoded.blocks.size() != 1 || decoded.parts.size() != 1 || decoded.blocks[0].vertices != vertices ||
            decoded.parts[0].indices != indices) {
            std::fprintf(stderr, "bench_tile3dv2: the plain decode differs from the engine's reader\n");
            return 1;
        }
    }
    const auto engine = [&](int level) {
        for (int i = 0; i < kTiles; ++i) {
            Platform::TileKey key;
            key.set(0, 0, level, 1);
            key.bounds[2] = key.bounds[3] = 39135.75848201024;
            Map3D::Tile3Dv2Loader loader(key, false, false, 0.0, 0);
            Resource::ResourceData stream;
            stream.assign(file);
            if (!loader.load(stream) || !loader.activate())
                std::abort();
            Render::RenderableMesh::releaseParts(loader, true);
        }
        glFinish();
    };
    const auto baseline = [&]() {
        for (int i = 0; i < kTiles; ++i) {
            uLongf size = static_cast<uLongf>(inflated.size());
            if (uncompress(inflated.data(), &size, file.data() + 19, static_cast<uLong>(file.size() - 19)) != Z_OK)
                std::abort();
            if (!plainDecode(inflated, vertices, indices))
                std::abort();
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
    benchratio::compare("tile, level 0 (no height map)", kTiles, [&] { engine(0); }, baseline,
                        benchratio::Timing::Wall, 11);
    benchratio::compare("terrain tile, level 1 (height map)", kTiles, [&] { engine(1); }, baseline,
                        benchratio::Timing::Wall, 11);
    Orvex::setCurrentRenderSystem(nullptr, nullptr);
    gl.device.reset();
    return 0;
}
