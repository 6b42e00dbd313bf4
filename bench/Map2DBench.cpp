// The 2D map through the whole engine on a 1920 x 1080 headless frame, from a local tile folder
// it makes itself (levels 0 to 3 of 256-pixel RGB PNG tiles), against hand-written GL doing the
// same work, interleaved through Ratio.h, each frame finished with glFinish:
// - the first complete map (wall time): "createLayer" until every tile shows, against reading and decoding
//   the view's tiles, uploading them as RGBA8 textures and drawing three frames of them;
// - the frame of the complete map against a loop drawing the view's 48 tiles as textured quads
//   with the same textures at the same places (checked once: both frames must match), in the
//   process's CPU time: the rasteriser's threads do the work and idle between rounds. The loop
//   uploads RGBA8, what this driver samples fastest (llvmpipe converts RGB textures in every
//   draw), so a poor upload format of the engine's shows in the ratio;
// - the same loop with 8-bit RGB textures against it with RGBA8: what the format costs here;
// - the memory over 1,000 frames of the complete map, not finished, which must stay flat;
// - the frame of the same complete map drawn by the generic "Map" layer (under an "OrthoInput"
//   camera) against the same hand-written loop.
// Not part of the test run.
#include "Foundation/Bitmap.h"
#include "Foundation/FileSystem.h"
#include "HeadlessHost.h"
#include "Orvex/ICallbackExecutor.h"
#include "Orvex/Orvex.h"
#include "Ratio.h"
#include "Resource/ResourceManager.h"
#include "Threading/Event.h"
#include "platform/gl/EglContext.h"

#include <GLES2/gl2.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kTile = 256;
constexpr int kLevel = 3;
// Level 3 centred on (0, 0): the world is 2048 pixels wide, so all 8 columns show, and rows 1
// to 6 reach the frame's top and bottom edges.
constexpr int kFirstRow = 1;
constexpr int kRows = 6;
constexpr int kColumns = 8;
constexpr int kViewTiles = kRows * kColumns;
constexpr int kFramesPerRound = 20;
constexpr int kMemoryFrames = 1000;

using Clock = std::chrono::steady_clock;

using benchhost::Executor;
using benchhost::renderUntilComplete;

// The tile's pixels: a gradient, its blue telling level, column and row apart.
Foundation::Bitmap tileBitmap(int level, int x, int y)
{
    Foundation::Bitmap bitmap;
    bitmap.create(kTile, kTile, 1, 0);
    for (int i = 0; i < kTile * kTile; ++i) {
        bitmap.pixels[static_cast<size_t>(i) * 3] = static_cast<uint8_t>(i % kTile);
        bitmap.pixels[static_cast<size_t>(i) * 3 + 1] = static_cast<uint8_t>(i / kTile);
        bitmap.pixels[static_cast<size_t>(i) * 3 + 2] = static_cast<uint8_t>(40 * level + 9 * x + 17 * y);
    }
    return bitmap;
}

std::string tilePath(const std::string& folder, int level, int x, int y)
{
    return folder + "/" + std::to_string(level) + "/" + std::to_string(x) + "/" + std::to_string(y) + ".png";
}

bool writeTiles(const std::string& folder)
{
    for (int level = 0; level <= kLevel; ++level) {
        for (int x = 0; x < (1 << level); ++x) {
            for (int y = 0; y < (1 << level); ++y) {
                std::vector<uint8_t> png;
                if (!tileBitmap(level, x, y).encodePNG(png))
                    return false;
                Foundation::FileSystem::createDirectories(folder + "/" + std::to_string(level) + "/" + std::to_string(x),
                                                          1);
                std::ofstream file(tilePath(folder, level, x, y), std::ios::binary);
                file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
                if (!file)
                    return false;
            }
        }
    }
    return true;
}

long residentKilobytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool run(int composite, const std::string& query)
{
    return benchhost::run("bench_map2d", composite, query);
}

// A map layer binds its tile service for good: each map gets a service of its own. The 2D map
// layer owns its camera; the generic one ("Map") is seen through an "OrthoInput" camera (id 3).
bool createMap(int composite, const std::string& folder, const char* kind = "Map2D")
{
    const bool generic = std::string(kind) == "Map";
    // The generic layer weighs the viewing angle into each tile's level unless told not to; the
    // camera looks straight down, so every tile is as slanted as the middle one.
    const std::string servers = "{\"servers\": [{\"urls\": [\"" + folder + "/%l/%x/%y.png\"]}]" +
                                (generic ? ", \"lod-using-angle\": false}" : "}");
    return run(composite, R"({"createLayer": {"type": "OpenStreetMapService", "id": 2}})") &&
           run(composite, "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"configure\": " + servers + "}}}") &&
           run(composite, std::string("{\"createLayer\": {\"type\": \"") + kind + "\", \"id\": 1}}") &&
           run(composite, R"({"executeOnLayer": {"id": 1, "query": {"configure": {"blending-time": 0}}}})") &&
           (!generic || run(composite, R"({"createLayer": {"type": "OrthoInput", "id": 3}})")) &&
           run(composite, std::string("{\"executeOnLayer\": {\"id\": ") + (generic ? "3" : "1") +
                              R"(, "query": {"setPosition": {"longitude": 0, "latitude": 0, "lod": 3}}}})");
}

bool destroyMap(int composite, bool generic = false)
{
    return (!generic || run(composite, R"({"destroyLayer": {"id": 3}})")) &&
           run(composite, R"({"destroyLayer": {"id": 1}})") && run(composite, R"({"destroyLayer": {"id": 2}})");
}



// The hand-written side: one program, one quad, one 8-bit texture per view tile, RGBA unless
// told to upload the decoded RGB as it is.
class HandWritten {
public:
    explicit HandWritten(const std::string& folder, bool rgb = false) : m_folder(folder), m_rgb(rgb)
    {
        const char* vertexSource = "attribute vec2 position;\nuniform vec2 offset;\nuniform vec2 scale;\n"
                                   "varying vec2 uv;\nvoid main() { uv = vec2(position.x, 1.0 - position.y);\n"
                                   "gl_Position = vec4(offset + position * scale, 0.0, 1.0); }\n";
        const char* fragmentSource = "precision mediump float;\nuniform sampler2D tile;\nvarying vec2 uv;\n"
                                     "void main() { gl_FragColor = texture2D(tile, uv); }\n";
        m_vertex = benchhost::compileShader(GL_VERTEX_SHADER, vertexSource);
        m_fragment = benchhost::compileShader(GL_FRAGMENT_SHADER, fragmentSource);
        m_program = glCreateProgram();
        glAttachShader(m_program, m_vertex);
        glAttachShader(m_program, m_fragment);
        glBindAttribLocation(m_program, 0, "position");
        glLinkProgram(m_program);
        m_offset = glGetUniformLocation(m_program, "offset");
        m_scale = glGetUniformLocation(m_program, "scale");
        m_sampler = glGetUniformLocation(m_program, "tile");
        const float quad[8] = {0, 0, 1, 0, 0, 1, 1, 1};
        glGenBuffers(1, &m_buffer);
        glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    ~HandWritten()
    {
        unload();
        glDeleteBuffers(1, &m_buffer);
        glDeleteProgram(m_program);
        glDeleteShader(m_vertex);
        glDeleteShader(m_fragment);
    }

    // Reads each view tile's file (open + read), decodes it, widens it to RGBA (unless RGB) and
    // uploads it.
    bool load()
    {
        unload();
        for (int row = kFirstRow; row < kFirstRow + kRows; ++row) {
            for (int column = 0; column < kColumns; ++column) {
                std::vector<uint8_t> bytes;
                if (!readFile(tilePath(m_folder, kLevel, column, row), bytes))
                    return false;
                Foundation::Bitmap bitmap;
                if (!bitmap.decodeByFormat(bytes.data(), static_cast<uint32_t>(bytes.size()), false) ||
                    bitmap.channels != 3)
                    return false;
                GLuint texture = 0;
                glGenTextures(1, &texture);
                glBindTexture(GL_TEXTURE_2D, texture);
                glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
                if (m_rgb) {
                    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, kTile, kTile, 0, GL_RGB, GL_UNSIGNED_BYTE,
                                 bitmap.pixels.data());
                } else {
                    m_rgba.resize(static_cast<size_t>(kTile) * kTile * 4);
                    for (size_t p = 0; p < static_cast<size_t>(kTile) * kTile; ++p) {
                        m_rgba[p * 4] = bitmap.pixels[p * 3];
                        m_rgba[p * 4 + 1] = bitmap.pixels[p * 3 + 1];
                        m_rgba[p * 4 + 2] = bitmap.pixels[p * 3 + 2];
                        m_rgba[p * 4 + 3] = 255;
                    }
                    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kTile, kTile, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                                 m_rgba.data());
                }
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
                m_textures.push_back(texture);
            }
        }
        return true;
    }

    void unload()
    {
        if (!m_textures.empty())
            glDeleteTextures(static_cast<GLsizei>(m_textures.size()), m_textures.data());
        m_textures.clear();
    }

    // One frame: the state it needs (the engine's frames leave theirs), a clear and the tiles.
    // The attribute array it uses is left as found: the engine keeps its own record of those.
    void frame()
    {
        GLint wasEnabled = 0;
        glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &wasEnabled);
        benchhost::plainDrawState(kWidth, kHeight);
        glUseProgram(m_program);
        glUniform1i(m_sampler, 0);
        glUniform2f(m_scale, 2.0f * kTile / kWidth, 2.0f * kTile / kHeight);
        glActiveTexture(GL_TEXTURE0);
        glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(0);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // The view's centre, (0, 0), is the corner of tiles 3 and 4 in both directions.
        size_t i = 0;
        for (int row = kFirstRow; row < kFirstRow + kRows; ++row) {
            for (int column = 0; column < kColumns; ++column) {
                const float left = (kWidth / 2.0f + (column - 4) * kTile) * 2.0f / kWidth - 1.0f;
                const float bottom = (kHeight / 2.0f + (3 - row) * kTile) * 2.0f / kHeight - 1.0f;
                glBindTexture(GL_TEXTURE_2D, m_textures[i++]);
                glUniform2f(m_offset, left, bottom);
                glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            }
        }
        if (!wasEnabled)
            glDisableVertexAttribArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glFinish();
    }

private:
    static bool readFile(const std::string& path, std::vector<uint8_t>& bytes)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const off_t size = lseek(fd, 0, SEEK_END);
        lseek(fd, 0, SEEK_SET);
        bytes.resize(static_cast<size_t>(size > 0 ? size : 0));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        ::close(fd);
        return done == bytes.size() && !bytes.empty();
    }

    std::string m_folder;
    bool m_rgb = false;
    std::vector<uint8_t> m_rgba;
    GLuint m_vertex = 0;
    GLuint m_fragment = 0;
    GLuint m_program = 0;
    GLuint m_buffer = 0;
    GLint m_offset = -1;
    GLint m_scale = -1;
    GLint m_sampler = -1;
    std::vector<GLuint> m_textures;
};

// The engine's frame of the complete map against the hand-written one: they must match first.
bool framesMatch(int composite, HandWritten& hand, const char* name)
{
    Orvex::render(composite);
    glFinish();
    const std::vector<uint8_t> engineFrame = benchhost::readFrame(kWidth, kHeight);
    hand.frame();
    const std::vector<uint8_t> handFrame = benchhost::readFrame(kWidth, kHeight);
    const long differing = benchhost::differingPixels(engineFrame, handFrame, 8);
    std::printf("  pixels differing between the %s frame and the hand-written one: %ld of %d\n", name, differing,
                kWidth * kHeight);
    if (differing > kWidth * kHeight / 1000) {
        std::fprintf(stderr, "bench_map2d: the two sides do not draw the same map\n");
        return false;
    }
    return true;
}

} // namespace

int main()
{
    char folderTemplate[] = "/tmp/gridal-map2d-bench-XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    if (!folder || !writeTiles(folder)) {
        std::fprintf(stderr, "bench_map2d: cannot write the tile folder\n");
        return 1;
    }
    platform::gl::EglContext gl;
    static Executor executor;
    const int id = benchhost::openComposite("bench_map2d", gl, executor, kWidth, kHeight);
    if (id < 0)
        return 1;
    if (!run(id, R"({"setProjection": {"projection": "EPSG:3857"}})"))
        return 1;
    HandWritten hand(folder);
    // The composite's own targets and the map shader's programs exist before anything is timed.
    Orvex::render(id);
    glFinish();

    benchratio::header("2D map, 1920x1080, level 3 from a local tile folder");
    std::printf("  (a round of the first map destroys the layer again; the baseline deletes its textures)\n");
    bool ok = true;
    int mapFrames = 0;
    benchratio::compare(
        "first complete map / read+decode+3 frames", 1.0,
        [&] {
            ok = ok && createMap(id, folder);
            Orvex::render(id);
            glFinish();
            mapFrames = 1 + renderUntilComplete(id, executor);
            ok = ok && destroyMap(id);
            Orvex::render(id);
            glFinish();
        },
        [&] {
            ok = ok && hand.load();
            for (int frame = 0; frame < 3; ++frame)
                hand.frame();
            hand.unload();
        },
        benchratio::Timing::Wall, 7);
    std::printf("  frames the engine drew for its first map: %d\n", mapFrames);

    // The complete map for the frame comparison, which first checks both draw the same picture.
    ok = ok && createMap(id, folder) && hand.load();
    Orvex::render(id);
    glFinish();
    renderUntilComplete(id, executor);
    if (!ok)
        return 1;
    if (!framesMatch(id, hand, "2D map"))
        return 1;
    benchhost::compareFrames("map frame / hand-written 48 tiles", kFramesPerRound, id, hand);

    // The upload format alone: the same loop over RGB textures against it over RGBA ones.
    {
        HandWritten rgb(folder, true);
        ok = rgb.load();
        if (!ok)
            return 1;
        benchratio::compare(
            "hand-written frame, RGB textures / RGBA textures", kFramesPerRound,
            [&] {
                for (int frame = 0; frame < kFramesPerRound; ++frame)
                    rgb.frame();
            },
            [&] {
                for (int frame = 0; frame < kFramesPerRound; ++frame)
                    hand.frame();
            },
            benchratio::Timing::ProcessCpu);
    }

    // Memory over many frames of the still, complete map, none of them finished, as a host that
    // never swaps or reads back draws them: after the driver's queue has filled once, nothing
    // may grow.
    for (int frame = 0; frame < kMemoryFrames / 2; ++frame)
        Orvex::render(id);
    glFinish();
    const long residentBefore = residentKilobytes();
    const size_t heapBefore = mallinfo2().uordblks;
    for (int frame = 0; frame < kMemoryFrames; ++frame)
        Orvex::render(id);
    glFinish();
    const long residentGrowth = residentKilobytes() - residentBefore;
    const long heapGrowth = static_cast<long>(mallinfo2().uordblks) - static_cast<long>(heapBefore);
    std::printf("  memory over %d frames: resident %+ld kB (%.2f kB a frame), heap in use %+ld kB\n", kMemoryFrames,
                residentGrowth, static_cast<double>(residentGrowth) / kMemoryFrames, heapGrowth / 1024);
    std::printf("  resident after them: %ld MB\n", residentKilobytes() / 1024);

    // The same view through the generic map layer's tile tree.
    ok = destroyMap(id) && createMap(id, folder, "Map");
    Orvex::render(id);
    glFinish();
    renderUntilComplete(id, executor);
    if (!ok || !framesMatch(id, hand, "generic map"))
        return 1;
    benchhost::compareFrames("generic map frame / hand-written 48 tiles", kFramesPerRound, id, hand);
    destroyMap(id, true);
    Foundation::FileSystem::removeDirectory(folder);
    return 0;
}
