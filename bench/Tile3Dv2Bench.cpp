// Version-2 tiles loaded and activated per second (read through the inflate window, decoded,
// worked out, turned into device buffers and textures) against zlib inflating the same body
// in one call plus plain GL uploads of the same vertex and index bytes.
#include "Map3D/Tile3Dv2Loader.h"
#include "Orvex/ThreadSlots.h"
#include "Render/OpenGL2.0/Device.h"
#include "Resource/ResourceData.h"
#include "BenchDevice.h"
#include "Ratio.h"
#include "platform/gl/EglContext.h"
#include "support/Tile3Dv2Writer.h"

#include <GLES2/gl2.h>
#include <zlib.h>

#include <cstdio>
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
    // The baseline uploads what the engine uploads: decoded 16-byte vertices and the indices.
    const size_t vertexBytes = static_cast<size_t>(kGrid) * kGrid * 16;
    const size_t indexBytes = static_cast<size_t>(kGrid - 1) * (kGrid - 1) * 6 * 2;
    std::vector<uint8_t> inflated(body.size());
    std::vector<uint8_t> vertices(vertexBytes, 1);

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
            // Vertices come out of the decode at their own size: copied once, as the engine decodes.
            std::copy(inflated.begin(), inflated.begin() + std::min(inflated.size(), vertexBytes), vertices.begin());
            GLuint buffers[2];
            glGenBuffers(2, buffers);
            glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertexBytes), vertices.data(), GL_STATIC_DRAW);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indexBytes),
                         inflated.data() + inflated.size() - indexBytes - 1, GL_STATIC_DRAW);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            glDeleteBuffers(2, buffers);
        }
        glFinish();
    };

    benchratio::header("version-2 tiles, 65 x 65 vertices, load + activate / inflate + upload");
    benchratio::compare("tile, level 0 (no height map)", kTiles, [&] { engine(0); }, baseline,
                        benchratio::Timing::Wall, 11);
    benchratio::compare("terrain tile, level 1 (height map)", kTiles, [&] { engine(1); }, baseline,
                        benchratio::Timing::Wall, 11);
    Orvex::setCurrentRenderSystem(nullptr, nullptr);
    gl.device.reset();
    return 0;
}
