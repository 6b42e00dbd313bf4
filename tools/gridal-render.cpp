// gridal-render: a command-line host of the engine. It starts the engine on a headless GL
// context, creates one composite and runs a script of JSON queries, frames, input events,
// idle waits and screenshots, printing every answer and every callback it receives.
//
//   gridal-render [--help] [--check] [--verbose] [--timing] [--config FILE] [--size WxH]
//                 [--clock wall|manual] [--script FILE] [--query JSON]... [--screenshot OUT.png]
//
// "--timing" prints, at the end, how long after the process started its main function ran,
// the first tile (or any resource) was asked for, and the first frame was drawn after which
// no load was left and no layer was refining its picture (the complete map).
// Without "--verbose" the engine's log leaves out Info lines and signatures and says each
// warning once.
// "--check" reads the command line and the script, says what is wrong with them and stops
// before the engine starts (exit 0 when both are good).
//
// With "--clock manual" the engine clock stands still except where the script's "advance MS"
// moves it (and draws a frame) and where "idle" draws a frame (16 ms each), so animations are
// checked at exact times on any machine load.
//
// Exit status: 0 when every directive ran, 1 when the engine or GL could not start (or a
// screenshot could not be taken), 2 on a bad command line or script.
#include "CommandLine.h"
#include "DemoLayer.h"
#include "PngFile.h"
#include "RenderScript.h"

#include "Foundation/Bitmap.h"
#include "Foundation/Log.h"
#include "Compositing/LayerManager.h"
#include "Convertion/Projection.h"
#include "Orvex/ICallbackExecutor.h"
#include "Orvex/Orvex.h"
#include "Orvex/ThreadSlots.h"
#include "Render/IDevice.h"
#include "Resource/ResourceManager.h"
#include "Threading/Clock.h"
#include "Threading/Event.h"
#include "platform/gl/EglContext.h"

#include <GLES2/gl2.h>
#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

std::mutex g_outputMutex;

// The manual engine clock: an arbitrary fixed start, moved only by "advance".
std::atomic<int64_t> g_manualNow{1000000000};
int64_t manualNow() { return g_manualNow.load(); }

// Whole lines only, flushed at once, so they keep their order with the engine's log lines.
void printLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string withoutFinalLineFeed(std::string text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Prints callbacks as they are delivered and remembers that a frame was asked for.
class ToolExecutor : public Orvex::ICallbackExecutor {
public:
    void callback(int compositeId, const std::string& json) override
    {
        if (json.empty())
            return;
        printLine("callback " + withoutFinalLineFeed(json));
        // The composite's "active-io" covers loads of any kind and layers still refining their
        // picture: a wait for the complete map waits for it, as a host does.
        const int own = m_composite.load();
        if (own == kAnyComposite || compositeId == own) {
            if (json.find("\"active-io\":true") != std::string::npos)
                m_activeIo.store(true);
            else if (json.find("\"active-io\":false") != std::string::npos)
                m_activeIo.store(false);
        }
    }
    void flushCallbacks() override {}
    // Only requests for the tool's composite (or for all) draw: a request for another id is
    // lost on a host with one view, as it would be on a host that draws each view when asked.
    void requestRender(int compositeId) override
    {
        const int own = m_composite.load();
        if (own != kAnyComposite && compositeId != -1 && compositeId != own)
            return;
        m_redraw.store(true);
        m_wake.set();
    }
    // A frame wanted later: kept as an engine time, which "idle" reaches (the manual clock jumps
    // there; the wall clock waits); a later request replaces it, and any frame drawn ends it.
    void requestRenderAfter(int compositeId, int64_t delayMs) override
    {
        if (delayMs <= 0) {
            requestRender(compositeId);
            return;
        }
        const int own = m_composite.load();
        if (own != kAnyComposite && compositeId != -1 && compositeId != own)
            return;
        m_due.store(Threading::getTimeMs() + delayMs);
        m_wake.set();
    }
    bool loadData(Orvex::DataRequest&) override { return false; }
    void releaseData(Orvex::DataRequest&) override {}

    // True once per request: clears the flag.
    bool takeRedrawRequest() { return m_redraw.exchange(false); }
    // The engine time of the frame asked for later, or -1.
    int64_t dueTime() const { return m_due.load(); }
    // A frame is being drawn: every request so far is answered.
    void frameDrawn()
    {
        m_redraw.store(false);
        m_due.store(-1);
    }
    void setComposite(int id) { m_composite.store(id); }
    // The composite's last "active-io" report.
    bool activeIo() const { return m_activeIo.load(); }
    Threading::Event& wake() { return m_wake; }

private:
    static constexpr int kAnyComposite = -2;
    std::atomic<int> m_composite{kAnyComposite};
    std::atomic<bool> m_redraw{false};
    std::atomic<int64_t> m_due{-1};
    std::atomic<bool> m_activeIo{false};
    // Resets as a wait returns, so the idle loop sleeps until the next request.
    Threading::Event m_wake{true};
};

int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The moments "--timing" prints, in milliseconds after the process started.
class StartTiming {
public:
    // Called first thing in main: the kernel's start time of the process (in clock ticks
    // since boot) against the boot clock now gives the time the loader took.
    void begin()
    {
        m_mainNs = steadyNowNs();
        std::ifstream stat("/proc/self/stat");
        std::string text;
        std::getline(stat, text);
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            return;
        std::istringstream fields(text.substr(close + 1));
        std::string field;
        // Field 22 of the line is the start time; the fields after the name begin at field 3.
        for (int index = 3; index <= 22 && fields >> field; ++index) {
            if (index != 22)
                continue;
            timespec boot{};
            const long ticksPerSecond = sysconf(_SC_CLK_TCK);
            if (ticksPerSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
                return;
            const double startMs = std::strtod(field.c_str(), nullptr) * 1000.0 / static_cast<double>(ticksPerSecond);
            const double bootMs = static_cast<double>(boot.tv_sec) * 1000.0 + static_cast<double>(boot.tv_nsec) / 1e6;
            m_loaderMs = std::max(0.0, bootMs - startMs);
        }
    }
    // After each frame: the first frame that leaves no load behind once something was asked for.
    void frameDrawn()
    {
        if (!enabled || m_completeNs != 0 || Resource::ResourceManager::firstRequestTime() == 0)
            return;
        const Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
        if (manager && !manager->hasJobs(-1) && !(executor && executor->activeIo()))
            m_completeNs = steadyNowNs();
    }
    void print() const
    {
        printLine("timing start to main: " + milliseconds(m_mainNs));
        printLine("timing start to first tile request: " + milliseconds(Resource::ResourceManager::firstRequestTime()));
        printLine("timing start to complete map: " + milliseconds(m_completeNs));
    }

private:
    std::string milliseconds(int64_t momentNs) const
    {
        if (momentNs == 0)
            return "never";
        char text[32];
        std::snprintf(text, sizeof text, "%.0f ms", m_loaderMs + static_cast<double>(momentNs - m_mainNs) / 1e6);
        return text;
    }

public:
    bool enabled = false;
    // The host's view of the composite: a layer still refining its picture is no complete map.
    const ToolExecutor* executor = nullptr;

private:
    int64_t m_mainNs = 0;
    int64_t m_completeNs = 0;
    // The process's start to main, to the kernel clock's tick (10 ms here).
    double m_loaderMs = 0.0;
};

StartTiming g_timing;

// One frame, ended as a host ends it: without a flush (or a swap on a window surface) the
// driver keeps every frame's queued work, and memory grows for as long as the tool runs.
void drawFrame(int compositeId)
{
    Orvex::render(compositeId);
    glFlush();
    g_timing.frameDrawn();
}

struct Options {
    std::string config = "{}";
    int width = 512;
    int height = 512;
    bool manualClock = false;
    bool checkOnly = false;
    bool timing = false;
    bool verbose = false;
    tools::RenderScript script;
};

const char* const kHelp =
    "gridal-render: runs the map engine headless on a script of JSON commands, frames, input\n"
    "events, waits and screenshots, printing every answer and callback.\n"
    "\n"
    "usage: gridal-render [options]\n"
    "  --script FILE        the script, one directive a line (see docs/render-tool.md)\n"
    "  --query JSON         a JSON command run before the script's lines (may be repeated)\n"
    "  --screenshot OUT.png saves the last frame as a PNG\n"
    "  --size WxH           the composite's size in pixels (default 512x512)\n"
    "  --clock wall|manual  the engine clock: the wall clock, or moved only by the script\n"
    "                       (default wall; manual for a script that moves it with \"advance\")\n"
    "  --config FILE        the engine's configuration, a JSON object (default {})\n"
    "  --timing             prints when main ran, the first tile was asked for and the map was\n"
    "                       complete\n"
    "  --check              checks the command line and the script, then stops (exit 0 when good)\n"
    "  --verbose            the engine's whole log: start-up detail (GL driver and extensions),\n"
    "                       members' signatures, every repeat of a warning\n"
    "  --help               this text\n"
    "\n"
    "Exit status: 0 when every directive ran, 1 when the engine or GL could not start, 2 on a\n"
    "bad command line or script.\n"
    "\n"
    "example:\n"
    "  gridal-render --size 800x600 --script examples/first-look.txt --screenshot first-look.png\n";

// The keys whose text names a file or folder the engine reads, where a path with no scheme is
// read from disk; a template's folder is the part before its first placeholder.
const std::set<std::string> kPathKeys{"url", "urls", "baseurl", "base-url", "imageroot", "address", "blob", "bitmap",
                                      "cluster-bitmap", "icon", "font", "kdop-url-base", "navigationpath",
                                      "water-normalmaps", "water-cubemap-template"};
// Of those, the keys naming a folder.
const std::set<std::string> kFolderKeys{"imageroot", "base-url", "kdop-url-base", "navigationpath"};

// A script that names a folder or file that is not there draws nothing of it and says nothing:
// standard error names it, once a run, with the working folder a relative one was sought in.
class MissingPaths {
public:
    explicit MissingPaths(const std::string& config)
    {
        Json::Value root;
        if (parse(config, root) && root.isObject() && root["diskSources"].isArray())
            for (const Json::Value& folder : root["diskSources"])
                if (folder.isString())
                    m_folders.push_back(folder.asString());
    }

    void check(const std::string& query)
    {
        Json::Value root;
        if (parse(query, root))
            walk(root, std::string());
    }

private:
    // The reader throws past its nesting limit; such text names no path here, and the engine
    // answers it as text that does not parse.
    static bool parse(const std::string& text, Json::Value& root)
    {
        try {
            return Json::Reader().parse(text, root, false);
        } catch (const std::exception&) {
            return false;
        }
    }

    void walk(const Json::Value& value, const std::string& key)
    {
        if (value.isString() && kPathKeys.count(key)) {
            checkPath(value.asString(), kFolderKeys.count(key) != 0);
        } else if (value.isArray()) {
            for (const Json::Value& element : value)
                walk(element, key);
        } else if (value.isObject()) {
            for (auto it = value.begin(); it != value.end(); ++it)
                if (it.name() != "setImage") // its URL is a name below the layer's image root
                    walk(*it, it.name());
        }
    }

    bool exists(const std::string& path) const
    {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0)
            return true;
        if (!path.empty() && path[0] == '/')
            return false;
        for (const std::string& folder : m_folders)
            if (::stat((folder + "/" + path).c_str(), &info) == 0)
                return true;
        return false;
    }

    void checkPath(const std::string& text, bool folder)
    {
        if (text.empty() || text.find("://") != std::string::npos || text.compare(0, 4, "http") == 0 ||
            text.compare(0, 7, "archive") == 0)
            return;
        // The folder must be there; so must a file named whole (with a suffix: a name without
        // one may be the start of the names a layer makes, "sky-" for "sky-px.png"...).
        const size_t placeholder = std::min(text.find('%'), text.find('{'));
        const std::string fixed = text.substr(0, placeholder);
        const size_t slash = fixed.rfind('/');
        std::string path;
        if (slash != std::string::npos)
            path = slash == 0 ? "/" : fixed.substr(0, slash);
        else if (!folder || placeholder != std::string::npos)
            return; // a bare name: a file the layer finds in its own place
        const std::string name = fixed.substr(slash == std::string::npos ? 0 : slash + 1);
        if ((path.empty() || exists(path)) && placeholder == std::string::npos &&
            (folder || name.find('.') != std::string::npos))
            path = fixed;
        if (exists(path) || !m_told.insert(path).second)
            return;
        std::string where;
        char working[4096];
        if (path[0] != '/' && ::getcwd(working, sizeof working))
            where = std::string(" (sought from ") + working + ")";
        std::fprintf(stderr, "gridal-render: %s does not exist%s: nothing is read from it\n", path.c_str(),
                     where.c_str());
    }

    std::vector<std::string> m_folders;
    std::set<std::string> m_told;
};

int usage(const std::string& message)
{
    return tools::commandLineError("gridal-render", message);
}

bool readFile(const std::string& path, std::string& text)
{
    // A folder opens as a stream too, and then reads as nothing.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream stream;
    stream << file.rdbuf();
    if (file.bad())
        return false;
    text = stream.str();
    return true;
}

bool parseSize(const std::string& text, int& width, int& height)
{
    int w = 0;
    int h = 0;
    char x = 0;
    char extra = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || x != 'x' || w < 1 || h < 1 || w > 16384 ||
        h > 16384)
        return false;
    // The screenshot is one RGBA bitmap: a frame larger than a bitmap may be could never be saved.
    if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4u > Foundation::Bitmap::kMaxBytes)
        return false;
    width = w;
    height = h;
    return true;
}

// Returns -1 when the command line is good, else the exit status.
int parseArguments(int argc, char** argv, Options& options)
{
    std::string scriptPath;
    std::vector<std::string> queries;
    std::string screenshot;
    bool clockNamed = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (argument == "--check") {
            options.checkOnly = true;
            continue;
        }
        if (argument == "--timing") {
            options.timing = true;
            continue;
        }
        if (argument == "--verbose") {
            options.verbose = true;
            continue;
        }
        if (const std::string wrong = tools::valuedOptionError(argument, {"--config", "--size", "--clock", "--script", "--query", "--screenshot"}, i, argc); !wrong.empty())
            return usage(wrong);
        const std::string value = argv[++i];
        if (argument == "--config") {
            if (!readFile(value, options.config)) {
                std::fprintf(stderr, "gridal-render: cannot read configuration %s\n", value.c_str());
                return 2;
            }
        } else if (argument == "--size") {
            if (!parseSize(value, options.width, options.height))
                return usage("bad size " + value + " (expected WxH, at most 16384 a side and 64 megapixels)");
        } else if (argument == "--clock") {
            if (value != "wall" && value != "manual")
                return usage("bad clock " + value + " (expected wall or manual)");
            options.manualClock = value == "manual";
            clockNamed = true;
        } else if (argument == "--script") {
            scriptPath = value;
        } else if (argument == "--query") {
            queries.push_back(value);
        } else if (argument == "--screenshot") {
            screenshot = value;
        } else {
            return usage("unknown option " + argument);
        }
    }
    for (const std::string& query : queries) {
        const size_t start = query.find_first_not_of(" \t");
        if (start == std::string::npos || (query[start] != '{' && query[start] != '['))
            return usage("--query needs a JSON object or array: " + query);
        options.script.addLine(query, "--query");
    }
    if (!scriptPath.empty() && !options.script.addFile(scriptPath)) {
        std::fprintf(stderr, "gridal-render: %s\n", options.script.error().c_str());
        return 2;
    }
    if (!screenshot.empty() && !options.script.addLine("screenshot " + screenshot, "--screenshot"))
        return usage("bad screenshot file name " + screenshot);
    // A script that moves the clock itself needs the manual one: it is taken unless the wall
    // clock was asked for.
    if (options.script.advancesClock() && !clockNamed)
        options.manualClock = true;
    if (options.script.advancesClock() && !options.manualClock)
        return usage("\"advance\" moves the manual clock: use --clock manual");
    return -1;
}

// The manual clock's step for each frame "idle" draws: a fade or an animation that asks for
// frames moves on and ends, as it would at 60 frames a second.
constexpr int64_t kIdleFrameMs = 16;

void renderUntilIdle(int compositeId, ToolExecutor& executor, long maxMs, bool manualClock)
{
    // Real time, not the engine clock: a manual clock would never reach the deadline. A wait
    // beyond a century is a wait until idle; capping it keeps the deadline from overflowing.
    const long kCenturyMs = 100L * 366 * 24 * 3600 * 1000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(maxMs, kCenturyMs));
    // A frame asked for later is drawn at its time when that falls within MAX_MS of engine time
    // from here (the manual clock jumps there), so that a retry asked for every half minute
    // from a dead server cannot keep a wait going.
    const int64_t lastDue = Threading::getTimeMs() + std::min<int64_t>(maxMs, kCenturyMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (executor.takeRedrawRequest()) {
            if (manualClock)
                g_manualNow.fetch_add(kIdleFrameMs);
            executor.frameDrawn();
            drawFrame(compositeId);
            continue;
        }
        int64_t due = executor.dueTime();
        if (due > lastDue)
            due = -1;
        if (due >= 0 && (manualClock || Threading::getTimeMs() >= due)) {
            // A frame asked for later: the manual clock goes straight to its time.
            if (manualClock && g_manualNow.load() < due)
                g_manualNow.store(due);
            executor.frameDrawn();
            drawFrame(compositeId);
            continue;
        }
        const Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
        if (due < 0 && !executor.activeIo() && (!manager || !manager->hasJobs(-1)))
            return;
        // Jobs are still running, a layer is still refining, or a frame is due later: wait for
        // the next request or the time.
        executor.wake().timedWait(10);
    }
}

bool takeScreenshot(const std::string& path, int width, int height)
{
    Render::IDevice* device = currentDevice();
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    if (!device || !device->readPixels(0, 0, width, height, pixels.data())) {
        std::fprintf(stderr, "gridal-render: screenshot %s: the renderer cannot read pixels back yet\n", path.c_str());
        return false;
    }
    // GL rows come bottom first; PNG wants the top row first.
    std::vector<uint8_t> rgba(pixels.size() * 4u);
    const size_t rowBytes = static_cast<size_t>(width) * 4u;
    const uint8_t* source = reinterpret_cast<const uint8_t*>(pixels.data());
    for (int y = 0; y < height; ++y)
        std::copy(source + static_cast<size_t>(height - 1 - y) * rowBytes,
                  source + static_cast<size_t>(height - y) * rowBytes, rgba.begin() + static_cast<long>(y * rowBytes));
    std::string error;
    if (!tools::writePng(path, rgba, width, height, 4, error)) {
        std::fprintf(stderr, "gridal-render: %s\n", error.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    g_timing.begin();
    Options options;
    const int status = parseArguments(argc, argv, options);
    if (status >= 0)
        return status;
    if (options.checkOnly)
        return 0;
    g_timing.enabled = options.timing;
    // A person reads the log: start-up detail, signatures and repeats only when asked for.
    Foundation::setLogDetail(options.verbose ? Foundation::LogDetail::Full : Foundation::LogDetail::Plain);

    if (options.manualClock)
        Threading::setTimeSource(&manualNow);

    // PROJ's set-up overlaps the engine's start; the GL driver's start (the longest wait)
    // overlaps the script's layers and the first frame's update, which asks for the first tiles:
    // the engine waits for the context only where it first needs GL.
    Convertion::Projection::prepareAhead();
    platform::gl::EglContext gl;
    bool glFailed = false;
    const auto awaitGl = [&gl, &glFailed] {
        if (gl.finishCreate())
            return true;
        if (!glFailed)
            std::fprintf(stderr, "gridal-render: no GL context: %s\n", gl.error().c_str());
        glFailed = true;
        return false;
    };
    Orvex::setContextAwaiter(awaitGl);
    // The engine outlives main's context: nothing may wait for it once main has returned.
    struct AwaiterReset {
        ~AwaiterReset() { Orvex::setContextAwaiter(nullptr); }
    } awaiterReset;
    static ToolExecutor executor;
    g_timing.executor = &executor;
    if (!Orvex::initialize(options.config, &executor)) {
        std::fprintf(stderr, "gridal-render: the engine did not start\n");
        return 1;
    }
    // Only now: with the driver loading beside it (tens of milliseconds of mapping and
    // relocating), the engine's start (its threads, its libraries' first calls) takes several
    // times as long.
    gl.beginCreate(options.width, options.height);
    // The tool's own demo layer kind, so scripts can draw before the engine has layer kinds.
    Compositing::LayerManager::getInstance().add(tools::DemoLayer::kTypeName, &tools::DemoLayer::create);
    const int id = Orvex::createComposite();
    if (id < 0 || !Orvex::setCompositeWindow(id, 0, 0, options.width, options.height)) {
        std::fprintf(stderr, "gridal-render: no composite\n");
        return 1;
    }
    executor.setComposite(id);

    MissingPaths missingPaths(options.config);
    for (const tools::Directive& directive : options.script.directives()) {
        if (glFailed)
            return 1;
        switch (directive.kind) {
        case tools::Directive::Query: {
            missingPaths.check(directive.text);
            std::string answer;
            const bool result = Orvex::execute(id, directive.text, answer);
            std::string line = std::string("answer ") + (result ? "true" : "false");
            if (!answer.empty())
                line += " " + withoutFinalLineFeed(answer);
            printLine(line);
            break;
        }
        case tools::Directive::Render:
            for (long i = 0; i < directive.count; ++i) {
                executor.frameDrawn();
                drawFrame(id);
            }
            break;
        case tools::Directive::Input:
            Orvex::inputEvent(id, static_cast<Orvex::InputEventType>(directive.code), directive.values[0],
                              directive.values[1], directive.values[2], directive.values[3], directive.values[4]);
            break;
        case tools::Directive::Advance:
            g_manualNow.fetch_add(directive.count);
            executor.frameDrawn();
            drawFrame(id);
            break;
        case tools::Directive::Idle:
            renderUntilIdle(id, executor, directive.count, options.manualClock);
            break;
        case tools::Directive::Screenshot:
            if (!takeScreenshot(directive.text, options.width, options.height))
                return 1;
            break;
        }
    }
    // A script that never needed GL still starts the renderer (its log says what GL is there)
    // and ends as one that did when there is none.
    if (Orvex::isRenderSystemLate())
        currentDevice();
    if (glFailed)
        return 1;
    if (options.timing)
        g_timing.print();
    return 0;
}
