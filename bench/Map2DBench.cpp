// The 2D map through the whole engine on a 1920 x 1080 headless frame, from a local tile folder
// it makes itself (levels 0 to 3 of 256-pixel PNG tiles):
// - the time from "createLayer" to a complete map (every tile loaded, decoded and faded in);
// - the frame time of the complete map against a minimal GL loop drawing as many textured quads
//   of 16-bit 256-pixel textures, the work the map's tiles amount to;
// - the process memory the complete map added, per tile of the level-3 view.
// Prints the numbers and the ratios; not part of the test run.
#include "Foundation/Bitmap.h"
#include "Foundation/FileSystem.h"
#include "Orvex/ICallbackExecutor.h"
#include "Orvex/Orvex.h"
#include "Resource/ResourceManager.h"
#include "Threading/Event.h"
#include "platform/gl/EglContext.h"

#include <GLES2/gl2.h>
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
constexpr int kFrames = 100;
constexpr int kLoads = 5;

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class Executor : public Orvex::ICallbackExecutor {
public:
    void callback(int, const std::string&) override {}
    void flushCallbacks() override {}
    void requestRender(int) override
    {
        m_redraw.store(true);
        m_wake.set();
    }
    bool loadData(Orvex::DataRequest&) override { return false; }
    void releaseData(Orvex::DataRequest&) override {}
    bool takeRedrawRequest() { return m_redraw.exchange(false); }
    Threading::Event& wake() { return m_wake; }

private:
    std::atomic<bool> m_redraw{false};
    Threading::Event m_wake{false};
};

// Frames while the engine asks for them or loads run: the map is complete when both stop.
void renderUntilComplete(int composite, Executor& executor)
{
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        if (executor.takeRedrawRequest()) {
            Orvex::render(composite);
            continue;
        }
        const Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
        if (!manager || !manager->hasJobs(-1))
            return;
        executor.wake().timedWait(5);
    }
}

bool writeTiles(const std::string& folder)
{
    for (int level = 0; level <= 3; ++level) {
        for (int x = 0; x < (1 << level); ++x) {
            for (int y = 0; y < (1 << level); ++y) {
                Foundation::Bitmap bitmap;
                if (!bitmap.create(256, 256, 1, 0))
                    return false;
                for (int i = 0; i < 256 * 256; ++i) {
                    bitmap.pixels[static_cast<size_t>(i) * 3] = static_cast<uint8_t>(i % 256);
                    bitmap.pixels[static_cast<size_t>(i) * 3 + 1] = static_cast<uint8_t>(i / 256);
                    bitmap.pixels[static_cast<size_t>(i) * 3 + 2] = static_cast<uint8_t>(40 * level + x + y);
                }
                std::vector<uint8_t> png;
                if (!bitmap.encodePNG(png))
                    return false;
                const std::string dir = folder + "/" + std::to_string(level) + "/" + std::to_string(x);
                Foundation::FileSystem::createDirectories(dir, 1);
                std::ofstream file(dir + "/" + std::to_string(y) + ".png", std::ios::binary);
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
    std::string answer;
    if (Orvex::execute(composite, query, answer))
        return true;
    std::fprintf(stderr, "bench_map2d: %s failed: %s\n", query.c_str(), answer.c_str());
    return false;
}

// The same number of screen-filling textured quads as the map draws, by hand.
double handWrittenFrameMs(int quads)
{
    const char* vertexSource = "attribute vec2 position;\nuniform vec2 offset;\nvarying vec2 uv;\n"
                               "void main() { uv = position; gl_Position = vec4(offset + position * "
                               "vec2(0.2666, 0.474), 0.0, 1.0); }\n";
    const char* fragmentSource = "precision mediump float;\nuniform sampler2D tile;\nvarying vec2 uv;\n"
                                 "void main() { gl_FragColor = texture2D(tile, uv); }\n";
    auto compile = [](GLenum type, const char* source) {
        const GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        return shader;
    };
    const GLuint vs = compile(GL_VERTEX_SHADER, vertexSource);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, fragmentSource);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glBindAttribLocation(program, 0, "position");
    glLinkProgram(program);
    glUseProgram(program);
    const GLint offset = glGetUniformLocation(program, "offset");
    glUniform1i(glGetUniformLocation(program, "tile"), 0);

    std::vector<GLuint> textures(static_cast<size_t>(quads));
    std::vector<uint16_t> texels(256 * 256);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = static_cast<uint16_t>(i * 37);
    glGenTextures(quads, textures.data());
    for (GLuint texture : textures) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 256, 256, 0, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    const float quad[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glViewport(0, 0, kWidth, kHeight);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);

    const auto start = Clock::now();
    for (int frame = 0; frame < kFrames; ++frame) {
        glClear(GL_COLOR_BUFFER_BIT);
        for (int i = 0; i < quads; ++i) {
            glBindTexture(GL_TEXTURE_2D, textures[static_cast<size_t>(i)]);
            glUniform2f(offset, -1.0f + 0.2666f * static_cast<float>(i % 8), -1.0f + 0.474f * static_cast<float>(i / 8));
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        glFinish();
    }
    const double ms = millisecondsSince(start) / kFrames;
    glDisableVertexAttribArray(0);
    glDeleteBuffers(1, &buffer);
    glDeleteTextures(quads, textures.data());
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    return ms;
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
    if (!gl.create(kWidth, kHeight)) {
        std::fprintf(stderr, "bench_map2d: no GL context: %s\n", gl.error().c_str());
        return 1;
    }
    static Executor executor;
    if (!Orvex::initialize("{}", &executor))
        return 1;
    const int id = Orvex::createComposite();
    if (id < 0 || !Orvex::setCompositeWindow(id, 0, 0, kWidth, kHeight))
        return 1;
    const std::string servers = std::string("{\"servers\": [{\"urls\": [\"") + folder + "/%l/%x/%y.png\"]}]}";
    if (!run(id, R"({"setProjection": {"projection": "EPSG:3857"}})") ||
        !run(id, R"({"createLayer": {"type": "OpenStreetMapService", "id": 2}})") ||
        !run(id, "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"configure\": " + servers + "}}}"))
        return 1;

    // The composite's own frame (clear and the renderer's full-screen chain) before any map, which
    // also makes the renderer's targets before the memory is taken.
    const auto emptyStart = Clock::now();
    for (int frame = 0; frame < kFrames; ++frame) {
        Orvex::render(id);
        glFinish();
    }
    const double emptyFrameMs = millisecondsSince(emptyStart) / kFrames;

    // Level 3 at the middle of the world: 8 columns by 6 rows of tiles fill the frame.
    const int viewTiles = 48;
    const long residentBefore = residentKilobytes();
    double loadMs = 0.0;
    long residentGrowth = 0;
    for (int i = 0; i < kLoads; ++i) {
        const auto start = Clock::now();
        if (!run(id, R"({"createLayer": {"type": "Map2D", "id": 1}})") ||
            !run(id, R"({"executeOnLayer": {"id": 1, "query": {"configure": {"blending-time": 0}}}})") ||
            !run(id, R"({"executeOnLayer": {"id": 1, "query": {"setPosition": {"longitude": 0, "latitude": 0, "lod": 3}}}})"))
            return 1;
        Orvex::render(id);
        renderUntilComplete(id, executor);
        loadMs += millisecondsSince(start);
        if (i == 0)
            residentGrowth = residentKilobytes() - residentBefore;
        if (i + 1 < kLoads && !run(id, R"({"destroyLayer": {"id": 1}})"))
            return 1;
    }

    const auto start = Clock::now();
    for (int frame = 0; frame < kFrames; ++frame) {
        Orvex::render(id);
        glFinish();
    }
    const double mapFrameMs = millisecondsSince(start) / kFrames;
    const double rawFrameMs = handWrittenFrameMs(viewTiles);

    Foundation::FileSystem::removeDirectory(folder);
    std::printf("2D map, %dx%d, level 3 from a local tile folder:\n", kWidth, kHeight);
    std::printf("  createLayer to complete map: %.1f ms (mean of %d)\n", loadMs / kLoads, kLoads);
    std::printf("  frame, empty composite:      %.2f ms\n", emptyFrameMs);
    std::printf("  frame, complete map:         %.2f ms\n", mapFrameMs);
    std::printf("  frame, hand-written GL loop: %.2f ms (%d textured quads)\n", rawFrameMs, viewTiles);
    std::printf("  ratio map / hand-written:    %.2f (%.2f without the empty composite's frame)\n",
                rawFrameMs > 0.0 ? mapFrameMs / rawFrameMs : 0.0,
                rawFrameMs > 0.0 ? (mapFrameMs - emptyFrameMs) / rawFrameMs : 0.0);
    // Tile textures, meshes and decoded bitmaps, with the map shader's programs (compiled by
    // the GL driver on first use, which on llvmpipe is most of it).
    std::printf("  memory of the first map:     %ld kB, %.1f kB per view tile\n", residentGrowth,
                static_cast<double>(residentGrowth) / viewTiles);
    return 0;
}
