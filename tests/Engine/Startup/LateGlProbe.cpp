// A host process whose GL context is still being made on another thread while the engine
// starts: it shows a 2D map of the tile folder given (an XYZ pyramid), draws frames until the
// loads are done and the centre pixel holds still, and prints what it saw:
//   "asked-before-gl <0|1>"  the first tile had been asked for when the engine first waited
//                            for the context
//   "waits <n>"              how often the engine asked for the context
//   "pixel <r> <g> <b>"      the centre pixel of the last frame (when a context came)
//   late-gl-probe TILE_FOLDER
#include "Orvex/Orvex.h"
#include "Orvex/ThreadSlots.h"
#include "Resource/ResourceManager.h"
#include "Threading/Clock.h"
#include "platform/gl/EglContext.h"
#include "support/FakeRenderSystem.h"

#include <EGL/egl.h>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSize = 64;

bool execute(int id, const std::string& query)
{
    std::string answer;
    return Orvex::execute(id, query, answer);
}

bool loadsDone()
{
    const Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    return manager && !manager->hasJobs(-1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: late-gl-probe TILE_FOLDER\n");
        return 2;
    }
    platform::gl::EglContext gl;
    int waits = 0;
    bool askedBeforeGl = false;
    Orvex::setContextAwaiter([&] {
        ++waits;
        // No context may be current yet: the engine asks before it touches GL.
        askedBeforeGl = Resource::ResourceManager::firstRequestTime() != 0 && eglGetCurrentContext() == EGL_NO_CONTEXT;
        if (gl.finishCreate())
            return true;
        std::fprintf(stderr, "late-gl-probe: no GL context: %s\n", gl.error().c_str());
        return false;
    });
    static testsupport::RecordingExecutor executor;
    if (!Orvex::initialize("{}", &executor))
        return 1;
    gl.beginCreate(kSize, kSize);
    const int id = Orvex::createComposite();
    Orvex::setCompositeWindow(id, 0, 0, kSize, kSize);
    const std::string folder = argv[1];
    const bool made =
        execute(id, R"({"setProjection": {"projection": "EPSG:3857"}})") &&
        execute(id, R"({"createLayer": {"type": "OpenStreetMapService", "id": 2}})") &&
        execute(id, R"({"executeOnLayer": {"id": 2, "query": {"configure": {"servers": [{"urls": [")" + folder +
                        R"(/%l/%x/%y.png"]}]}}}})") &&
        execute(id, R"({"createLayer": {"type": "Map2D", "id": 1}})") &&
        execute(id, R"({"executeOnLayer": {"id": 1, "query": {"setPosition": {"longitude": 10, "latitude": 10, "lod": 1}}}})");
    if (!made) {
        std::fprintf(stderr, "late-gl-probe: the map could not be made\n");
        return 1;
    }

    // Frames until the loads are done and the last frame asked for no other (the tiles have
    // faded in), within a deadline.
    std::vector<unsigned char> rgba;
    const int64_t deadline = Threading::getTimeMs() + 30000;
    bool idle = false;
    while (!idle && Threading::getTimeMs() < deadline) {
        executor.take();
        Orvex::render(id);
        if (!gl.isValid() || !currentRenderer())
            break;
        gl.readPixels(rgba);
        bool asked = false;
        for (const std::string& event : executor.take())
            asked = asked || event.rfind("render", 0) == 0;
        idle = loadsDone() && !asked;
        if (!idle)
            ::usleep(2000);
    }
    if (!idle && gl.isValid())
        std::fprintf(stderr, "late-gl-probe: the map did not settle within 30 s\n");
    std::printf("asked-before-gl %d\n", askedBeforeGl ? 1 : 0);
    std::printf("waits %d\n", waits);
    if (rgba.size() == static_cast<size_t>(kSize * kSize * 4)) {
        const size_t centre = (static_cast<size_t>(kSize / 2) * kSize + kSize / 2) * 4;
        std::printf("pixel %d %d %d\n", rgba[centre], rgba[centre + 1], rgba[centre + 2]);
    }
    std::fflush(stdout);
    // The engine is never shut down: its threads end with the process.
    ::_exit(0);
}
