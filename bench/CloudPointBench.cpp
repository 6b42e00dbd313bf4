// Point-cloud tiles: the decode of a server tile (zlib and LZMA) through the tile reader against
// zlib and liblzma inflating the same block plus a loop copying its points into vertex records;
// and a frame of 1,000,000 loaded points through the renderer against a hand-written GL loop
// drawing the same buffers as points with the same program's work. Prints the ratios.
#include "BenchDevice.h"
#include "CloudPoint/CloudPointTiles.h"
#include "Orvex/ThreadSlots.h"
#include "Platform/Camera.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "Render/OpenGL2.0/Device.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "Resource/Job.h"
#include "GlFrame.h"
#include "Ratio.h"
#include "platform/gl/EglContext.h"
#include "support/CloudTileWriter.h"

#include <GLES2/gl2.h>
#include <lzma.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The side in pixels of the square surface. The context, the renderer, the camera and the count of
// lit pixels all take it, so both sides of the frame comparison cover the same area.
constexpr int kSize = 256;
// The most points one tile may hold is about 526,000: the frame draws two tiles.
constexpr uint32_t kPointsPerTile = 500000;
// engineDecode accepts a tile only with exactly this many points, and copyPoints is told to read
// this many, so every block built for the decode half must hold this count.
constexpr uint32_t kDecodePoints = 100000;

// Lays the points out on a fixed grid, 1,000 to a row, so each run gets the same data. Point 1,234
// has u = 0.234 and v = 0.001. No two points coincide below 1,000,000; 500,000 of them fill the
// rows up to v = 0.499.
std::vector<testsupport::CloudSample> samples(uint32_t count)
{
    std::vector<testsupport::CloudSample> out;
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const float u = float(i % 1000) / 1000.0f;
        const float v = float(i / 1000 % 1000) / 1000.0f;
        // The casts keep the low byte of the index and the byte above it: point 1,234 gets red 210
        // and green 4 (4 * 256 + 210). The pair repeats after 65,536 points.
        out.push_back({u, v, 0.5f, uint8_t(i), uint8_t(i >> 8), 128});
    }
    return out;
}

std::string block(uint32_t count) { return testsupport::cloudBlock({0, 0, 1, 0}, {-1, -1, 0}, {2, 2, 1}, samples(count)); }

// "LZMA", the property size and bytes, then the raw LZMA1 stream: the engine's framing.
std::string lzmaFramed(const std::string& plain)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Data that does not compress comes out slightly longer than it went in, hence the 1,024 spare
    // bytes. The encoder advances `written` from 0, and the resize below cuts the string to that
    // length.
    std::string stream(plain.size() + 1024, '\0');
    size_t written = 0;
    lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(plain.data()), plain.size(),
                           reinterpret_cast<uint8_t*>(&stream[0]), &written, stream.size());
    stream.resize(written);
    uint8_t properties[5];
    lzma_properties_encode(&filters[0], properties);
    // The header takes 13 bytes: the tag at 0, the property size at 4 and the five property bytes
    // at 8. The baseline in decodeRatios relies on these offsets when it reads the properties at 8
    // and the stream at 13.
    std::string framed = "LZMA";
    const uint32_t p = 5;
    framed.append(reinterpret_cast<const char*>(&p), 4);
    framed.append(reinterpret_cast<const char*>(properties), 5);
    return framed + stream;
}

// The baseline's copy: the block's positions and colours into 16-byte vertex records.
void copyPoints(const uint8_t* plain, uint32_t count, std::vector<uint8_t>& records)
{
    // Sizes the buffer at 16 bytes a point. The caller passes the same vector each time, so its
    // memory is reused after the first tile.
    records.assign(size_t(count) * 16, 0);
    // The block holds all positions first, three 4-byte floats a point, then all colours, three
    // bytes a point. With 100,000 points the positions start at byte 84 and the colours at 84 +
    // 1,200,000 = 1,200,084.
    const uint8_t* positions = plain + 84;
    const uint8_t* colours = positions + size_t(count) * 12;
    for (uint32_t i = 0; i < count; ++i) {
        // Each record is the colour in bytes 0 to 3, with alpha filled in as opaque, then the
        // position in bytes 4 to 15. HandSide::frame describes the same layout to GL.
        uint8_t* record = &records[size_t(i) * 16];
        record[0] = colours[i * 3];
        record[1] = colours[i * 3 + 1];
        record[2] = colours[i * 3 + 2];
        record[3] = 255;
        std::memcpy(record + 4, positions + size_t(i) * 12, 12);
    }
}

// Builds a new tile and job on every call, so each decode starts from nothing and that setup
// counts in the engine's time. A load that succeeds with another point count is still a failure.
bool engineDecode(const std::string& reply)
{
    CloudPoint::CloudPointTileData tile;
    Resource::Job job;
    job.data.assign(reply.data(), static_cast<uint32_t>(reply.size()));
    return tile.onLoad(job) == Resource::LoadStateLoaded && tile.pointCount == kDecodePoints;
}

// Both sides of each comparison start from the same compressed body, built before the timing. The
// engine gets it wrapped in a server reply, the baseline gets it bare.
void decodeRatios()
{
    benchratio::header("tiles decoded per second, tile reader / zlib or liblzma and a copy loop");
    const std::string plain = block(kDecodePoints);
    const std::string zlibBody = testsupport::zlibCompressed(plain);
    const std::string lzmaBody = lzmaFramed(plain);
    std::vector<uint8_t> out(plain.size());
    std::vector<uint8_t> records;
    // This is both the work reported to compare and the length of each timed loop; the two must
    // agree for the rates to be in tiles per second.
    constexpr int kTiles = 5;

    const std::string zlibReply = testsupport::cloudTileReply(plain, zlibBody);
    benchratio::compare(
        "zlib tile (" + std::to_string(kDecodePoints) + " points)", kTiles,
        [&] {
            for (int i = 0; i < kTiles; ++i)
                if (!engineDecode(zlibReply))
                    std::fprintf(stderr, "bench_cloud_points: the zlib tile did not load\n");
        },
        [&] {
            for (int i = 0; i < kTiles; ++i) {
                // uncompress takes the buffer's capacity in this variable and overwrites it with
                // the inflated size, so it is set again for every tile.
                uLongf length = static_cast<uLongf>(out.size());
                uncompress(out.data(), &length, reinterpret_cast<const Bytef*>(zlibBody.data()), zlibBody.size());
                copyPoints(out.data(), kDecodePoints, records);
            }
        });

    const std::string lzmaReply = testsupport::cloudTileReply(plain, lzmaBody);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    benchratio::compare(
        "LZMA tile (" + std::to_string(kDecodePoints) + " points)", kTiles,
        [&] {
            for (int i = 0; i < kTiles; ++i)
                if (!engineDecode(lzmaReply))
                    std::fprintf(stderr, "bench_cloud_points: the LZMA tile did not load\n");
        },
        [&] {
            for (int i = 0; i < kTiles; ++i) {
                // Skips the tag and the property size, 8 bytes, and allocates the filter's options
                // from the five property bytes that follow.
                lzma_properties_decode(&filters[0], nullptr, reinterpret_cast<const uint8_t*>(lzmaBody.data()) + 8, 5);
                size_t inPosition = 0;
                size_t outPosition = 0;
                lzma_raw_buffer_decode(filters, nullptr, reinterpret_cast<const uint8_t*>(lzmaBody.data()) + 13,
                                       &inPosition, lzmaBody.size() - 13, out.data(), &outPosition, out.size());
                // With no allocator given, liblzma takes the options from malloc and leaves them
                // to the caller. Without this each tile would leak one set; the null keeps the
                // filter from pointing at freed memory.
                free(filters[0].options);
                filters[0].options = nullptr;
                copyPoints(out.data(), kDecodePoints, records);
            }
        });
}

// Holds the GL objects both sides draw with. Members are destroyed in reverse order, so even when
// start fails halfway the tiles go before the renderer and device, and the context goes last.
struct Scene {
    platform::gl::EglContext gl;
    std::unique_ptr<Render::OGL20::Device> device;
    std::unique_ptr<Render::OGL20::Renderer> renderer;
    std::vector<std::unique_ptr<CloudPoint::CloudPointTileData>> tiles;
    // The tiles' vertex records, for the hand-written side's own buffers.
    std::vector<std::vector<uint8_t>> records;

    // Stops at the first step that fails. The context comes first because the rest needs GL, and
    // the render system is made current before a tile is activated.
    bool start()
    {
        if (!gl.create(kSize, kSize))
            return false;
        if (!benchgl::startRenderer(device, renderer))
            return false;
        renderer->setSurfaceSize(kSize, kSize);
        Orvex::setCurrentRenderSystem(device.get(), renderer.get());
        // Two loaded tiles side by side, uploaded as the render thread does.
        for (int t = 0; t < 2; ++t) {
            // The first tile starts at x = -1 and the second at x = 0, each 1 wide, so they meet
            // in the middle without overlapping.
            const std::string plain = testsupport::cloudBlock({0, 0, 1, 0}, {-1.0 + t, -1, 0}, {1, 2, 1},
                                                              samples(kPointsPerTile));
            auto tile = std::make_unique<CloudPoint::CloudPointTileData>();
            Resource::Job job;
            const std::string reply = testsupport::cloudTileReply(plain);
            job.data.assign(reply.data(), static_cast<uint32_t>(reply.size()));
            if (tile->onLoad(job) != Resource::LoadStateLoaded)
                return false;
            // Copies the records the engine itself decoded, before activate gets the tile, so the
            // hand-written side draws the same bytes.
            records.push_back(tile->points);
            if (!tile->activate())
                return false;
            tile->setState(Resource::Handler::StateActive);
            tiles.push_back(std::move(tile));
        }
        return true;
    }
};

// Not owned. main sets it before frameRatio, as the constructors of EngineSide and HandSide
// already read through it.
Scene* g_scene = nullptr;

// The layer's render items, drawn by the renderer's main pass.
struct EngineSide {
    EngineSide()
    {
        for (auto& tile : g_scene->tiles) {
            // The item keeps a bare pointer, so the scene's tiles must outlive this list. The
            // masks are joined so that the list covers the passes of both tiles.
            list.items.push_back(Render::RenderItem{tile.get(), tile->kind, 1.0f, 1, 0});
            list.passMask |= tile->passMask;
        }
    }
    void begin()
    {
        benchgl::resetState(*g_scene->device, kSize);
        g_scene->renderer->setView(benchgl::identityCamera(kSize), Compositing::RenderOptions());
    }
    void frame()
    {
        benchgl::clearColourAndDepth();
        g_scene->renderer->drawPass(benchgl::identityCamera(kSize), list, 1);
        // Waits until the drawing is done, so that a frame's time includes the GPU's work and not
        // just the queueing of commands. HandSide::frame ends the same way.
        glFinish();
    }
    Render::RenderList list;
};

// The same buffers and the point program's work, bound and drawn by hand.
struct HandSide {
    HandSide()
    {
        vs = benchgl::compileShader(GL_VERTEX_SHADER, benchgl::kPointVertex);
        fs = benchgl::compileShader(GL_FRAGMENT_SHADER, benchgl::kColourFragment);
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        // Attribute locations take effect only at linking, so they are bound before it. Numbers 0
        // and 1 are the ones frame uses for position and colour.
        glBindAttribLocation(program, 0, "vertPos");
        glBindAttribLocation(program, 1, "color0");
        glLinkProgram(program);
        world = glGetUniformLocation(program, "worldMat");
        viewProjection = glGetUniformLocation(program, "viewProjMat");
        pointSize = glGetUniformLocation(program, "pointSize");
        for (const std::vector<uint8_t>& records : g_scene->records) {
            GLuint buffer = 0;
            glGenBuffers(1, &buffer);
            glBindBuffer(GL_ARRAY_BUFFER, buffer);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(records.size()), records.data(), GL_STATIC_DRAW);
            buffers.push_back(buffer);
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    // Needs the context still current; it is, because frameRatio returns while main's scene is
    // alive.
    ~HandSide()
    {
        glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
        glDeleteProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        benchgl::resetState(*g_scene->device, kSize);
    }
    void begin()
    {
        benchgl::resetState(*g_scene->device, kSize);
        glUseProgram(program);
        // Matches the identity camera the renderer is given, so both sides project the points
        // alike.
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        glUniformMatrix4fv(viewProjection, 1, GL_FALSE, identity);
        // The tiles' material: back faces culled, depth test less-or-equal with writes.
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_TRUE);
    }
    void frame()
    {
        benchgl::clearColourAndDepth();
        for (size_t t = 0; t < g_scene->tiles.size(); ++t) {
            const CloudPoint::CloudPointTileData& tile = *g_scene->tiles[t];
            const Render::MeshPart& part = tile.parts[0];
            float m[16];
            for (int i = 0; i < 16; ++i)
                m[i] = static_cast<float>(tile.localMatrix.m[i]);
            // glVertexAttribPointer records the buffer bound at the time of the call, so the bind
            // comes first and both pointers are set again for each tile.
            glBindBuffer(GL_ARRAY_BUFFER, buffers[t]);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(4));
            // The colour bytes are normalised, so 255 reaches the shader as 1.0. The null pointer
            // is offset 0 in the record.
            glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 16, nullptr);
            glEnableVertexAttribArray(0);
            glEnableVertexAttribArray(1);
            glUniformMatrix4fv(world, 1, GL_FALSE, m);
            glUniform1f(pointSize, part.material.pointSize);
            glDrawArrays(GL_POINTS, 0, part.indexCount);
        }
        glFinish();
    }
    GLuint vs = 0, fs = 0, program = 0;
    GLint world = -1, viewProjection = -1, pointSize = -1;
    std::vector<GLuint> buffers;
};

// Draws one frame on each side before any timing and refuses to compare them unless they light
// equally many pixels.
bool frameRatio()
{
    benchratio::header("frames per second of 1,000,000 loaded points, renderer / hand-written GL");
    EngineSide engine;
    HandSide hand;
    engine.begin();
    engine.frame();
    // Counted before the hand-written side draws, because its frame clears the same surface.
    const int engineLit = benchgl::litPixels(kSize);
    hand.begin();
    hand.frame();
    const int handLit = benchgl::litPixels(kSize);
    std::printf("  %d pixels lit by the renderer, %d by hand\n", engineLit, handLit);
    // Zero is refused as well, since two blank images would otherwise count as equal.
    if (engineLit != handLit || engineLit == 0) {
        std::fprintf(stderr, "bench_cloud_points: the two sides draw different pixels\n");
        return false;
    }
    benchgl::compareFrames("two tiles of 500,000 points", 10, engine, hand);
    return true;
}

} // namespace

// The decode half needs no GL and runs first, so its ratios are printed even where no context can
// be made. The exit code is 1 when the scene does not start or the two sides differ.
int main()
{
    decodeRatios();
    Scene scene;
    if (!scene.start()) {
        std::fprintf(stderr, "bench_cloud_points: no GL context, device or tiles\n");
        return 1;
    }
    g_scene = &scene;
    const bool fair = frameRatio();
    // The tiles are released while the render system is still current and the context alive. Then
    // the render system is unset before the renderer and device it points to are destroyed; the
    // context goes with the scene when main returns.
    for (auto& tile : scene.tiles)
        tile->deactivate();
    scene.tiles.clear();
    Orvex::setCurrentRenderSystem(nullptr, nullptr);
    scene.renderer.reset();
    scene.device.reset();
    return fair ? 0 : 1;
}
