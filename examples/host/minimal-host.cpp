// A minimal host of the map engine: an OpenGL ES 2.0 context, a callback executor, one composite
// with a map camera and a line on it, frames drawn while the engine asks for them, and the last
// frame written as a picture. docs/embedding.md walks through it.
//
//   minimal-host [OUT.ppm]
//
// Prints each callback the engine delivers and how many frames it drew; with OUT.ppm the last
// frame is written there (binary PPM, top row first). Exit status 0, or 1 when EGL or the engine
// cannot start.
#include "Orvex/ICallbackExecutor.h"
#include "Orvex/Orvex.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 128;

// The host's side of the engine: callbacks may come from any engine thread, so they are only
// queued here and handed out on the API thread when the engine flushes them at a frame's start;
// a redraw request only marks that a frame is wanted, now or at a time.
class Executor : public Orvex::ICallbackExecutor {
public:
    void callback(int compositeId, const std::string& json) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queued.emplace_back(compositeId, json);
    }
    void flushCallbacks() override
    {
        std::vector<std::pair<int, std::string>> delivered;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            delivered.swap(m_queued);
        }
        // The host's handlers run here, on the API thread; they may call Orvex::execute.
        for (const auto& [compositeId, json] : delivered)
            std::printf("callback %d %s%s", compositeId, json.c_str(), !json.empty() && json.back() == '\n' ? "" : "\n");
    }
    void requestRender(int) override { m_frameWanted = true; }
    // A frame wanted in `delayMs` (a fade's next step, an animation's next picture): the time is
    // kept, a later request replacing an earlier one.
    void requestRenderAfter(int compositeId, int64_t delayMs) override
    {
        if (delayMs <= 0)
            return requestRender(compositeId);
        m_dueMs = nowMs() + delayMs;
    }
    // No data of the host's own: the engine's other sources serve every request.
    bool loadData(Orvex::DataRequest&) override { return false; }
    void releaseData(Orvex::DataRequest&) override {}

    // Whether a frame was asked for since the last call.
    bool takeFrameWanted() { return m_frameWanted.exchange(false); }
    // When a frame was asked for later (-1: none); a frame drawn answers it.
    int64_t takeDueMs() { return m_dueMs.exchange(-1); }
    static int64_t nowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_queued;
    std::atomic<bool> m_frameWanted{false};
    std::atomic<int64_t> m_dueMs{-1};
};

// An OpenGL ES 2.0 context on a pbuffer, current on this thread: headless through Mesa's
// surfaceless platform where it has one, else the default display. A windowed host makes its
// window's context current instead.
bool makeGlContext()
{
    EGLDisplay display = EGL_NO_DISPLAY;
    const auto platformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (platformDisplay)
        display = platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
        display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
            return false;
    }
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                       EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                       EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglBindAPI(EGL_OPENGL_ES_API) || !eglChooseConfig(display, configAttributes, &config, 1, &count) ||
        count < 1)
        return false;
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    const EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    const EGLint surfaceAttributes[] = {EGL_WIDTH, kWidth, EGL_HEIGHT, kHeight, EGL_NONE};
    const EGLSurface surface = eglCreatePbufferSurface(display, config, surfaceAttributes);
    return context != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE &&
           eglMakeCurrent(display, surface, surface, context) == EGL_TRUE;
}

bool run(int id, const std::string& query)
{
    std::string answer;
    const bool ok = Orvex::execute(id, query, answer);
    std::printf("answer %s %s", ok ? "true" : "false", answer.c_str());
    return ok;
}

bool writePicture(const char* path)
{
    std::vector<unsigned char> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    std::fprintf(file, "P6\n%d %d\n255\n", kWidth, kHeight);
    // GL counts rows from the bottom; the picture starts with the top row.
    for (int y = kHeight - 1; y >= 0; --y)
        for (int x = 0; x < kWidth; ++x)
            std::fwrite(&rgba[(static_cast<size_t>(y) * kWidth + x) * 4], 1, 3, file);
    return std::fclose(file) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    // 1. A GL context current on the thread that will call the engine: the API thread.
    if (!makeGlContext()) {
        std::fprintf(stderr, "minimal-host: no OpenGL ES 2.0 context (EGL error 0x%04x)\n",
                     static_cast<unsigned>(eglGetError()));
        return 1;
    }
    // 2. Start the engine with its configuration and the executor, which must outlive every
    //    engine thread: the engine keeps it until the process ends.
    static Executor executor;
    if (!Orvex::initialize("{}", &executor)) {
        std::fprintf(stderr, "minimal-host: the engine did not start\n");
        return 1;
    }
    // 3. One composite, one map view, with the window it draws into.
    const int id = Orvex::createComposite();
    Orvex::setCompositeWindow(id, 0, 0, kWidth, kHeight);
    // 4. Configure it with JSON commands: a sea-blue background, the 2D map camera over Oslo and
    //    a yellow line along the view's middle.
    run(id, R"({"configure": {"clear-r": 0.05, "clear-g": 0.25, "clear-b": 0.45, "clear-a": 1.0, "clear": true}})");
    run(id, R"({"setProjection": {"projection": "EPSG:3857"}})");
    run(id, R"({"createLayer": {"type": "Map2D", "id": 1}})");
    run(id, R"({"executeOnLayer": {"id": 1, "query": {"setPosition": {"longitude": 10.75, "latitude": 59.9, "lod": 12}}}})");
    run(id, R"({"createLayer": {"type": "Vector", "id": 5}})");
    run(id, R"({"executeOnLayer": {"id": 5, "query": {"addObject": {"id": 201, "type": "lines", "inner-size": 6,)"
            R"( "outer-size": 0, "inner-color": {"r": 1, "g": 0.85, "b": 0.1, "a": 1},)"
            R"( "points": [{"x": 10.70, "y": 59.9}, {"x": 10.80, "y": 59.9}]}}}})");
    // 5. Draw while the engine asks for frames, now or within a second (each render first
    //    flushes the queued callbacks); a host with a display link renders on its tick instead.
    int frames = 0;
    for (;;) {
        executor.takeDueMs();
        Orvex::render(id);
        ++frames;
        if (frames >= 100)
            break;
        if (executor.takeFrameWanted())
            continue;
        const int64_t due = executor.takeDueMs();
        if (due < 0 || due > Executor::nowMs() + 1000)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max<int64_t>(0, due - Executor::nowMs())));
    }
    std::printf("frames %d\n", frames);
    if (argc > 1 && !writePicture(argv[1])) {
        std::fprintf(stderr, "minimal-host: cannot write %s\n", argv[1]);
        return 1;
    }
    // 6. Shut down: destroy the composites on the context they were drawn on. The engine itself
    //    has no shutdown call; it ends with the process.
    Orvex::destroyComposite(id);
    return 0;
}
