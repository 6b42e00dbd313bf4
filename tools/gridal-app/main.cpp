// gridal-app: the application's program.
//
//   gridal-app [--help] [--headless] [--check] [--script FILE] [--home DIR] [--bundle DIR] [--device phone|pad]
//              [--scale 1|2|3] [--size WxH] [--log-level N] [--trace-engine]
//              [--gpsd HOST[:PORT] | --track FILE]
//
// "--check" reads the command line and the script, says what is wrong with them and stops
// before the application starts (exit 0 when both are good); it needs no display.
//
// "--headless" runs on Qt's offscreen platform (no display) and on the manual clock, which
// moves only by the script's "clock +MS", so a script prints the same lines on every run, and
// ends with the script. Otherwise the application opens in a window after the script has run
// and runs until the window is closed: the window fills the screen's free area (or takes
// "--size", bounded to that area with a word on standard error), draws at the screen's own
// scale unless "--scale" says otherwise, and shows the tablet's root with its panels when it is wide enough, the
// phone's otherwise ("--device" chooses); it can be resized, the map and panels follow.
// The boat's position: "--gpsd" reads the receiver that gpsd serves at that address; "--track"
// replays a recorded track file instead. In a window, without either, gpsd is read at the
// address in the user default "kGpsdAddressKey", else at localhost:2947; headless, only the
// script's fixes and tracks count unless "--gpsd" is given.
// Exit status: 0 when every directive ran, 1 when one failed (or there is no display for a
// window), 2 on a bad command line or script.
#include "AppPlatform.h"
#include "AppScript.h"
#include "foundation/SettingsManager.h"
#include "foundation/TVLog.h"
#include "Foundation/Log.h"
#include "map/DirectGlContext.h"
#include "map/GridalInterface.h"
#include "map/MapVersionManager.h"
#include "map/MapViewController.h"
#include "ScriptMapController.h"
#include "RootScreens.h"
#include "shell/MainViewController.h"
#include "map/TLVDownloadManager.h"
#include "ui/ViewController.h"
#include "store/CoreDataManager.h"
#include "foundation/SitecatalystManager.h"
#include "shell/AppDelegate.h"
#include "shell/PushClient.h"
#include "location/LocationManager.h"
#include "platform/location/GpsdSource.h"
#include "Threading/Clock.h"
#include "platform/net/DownloadSession.h"
#include "platform/net/UrlConnection.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// A connection to the X display, held until Qt's own stands: were it the server's last client
// when it closed, the server would reset under the connections being made.
struct DisplayProbe {
    xcb_connection_t* connection = nullptr;
    void close()
    {
        if (connection)
            xcb_disconnect(connection);
        connection = nullptr;
    }
    ~DisplayProbe() { close(); }
};

// Why the X display Qt is about to open cannot be used (none there, the server refuses this
// client, or it has no screen of the number named), as the end of a line naming the display.
// Only where Qt would take its X platform: another one reports for itself.
std::optional<QByteArray> displayRefusing(DisplayProbe& probe)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool x11 = platform.startsWith("xcb") || (platform.isEmpty() && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
    if (!x11)
        return std::nullopt;
    const QByteArray name = qgetenv("DISPLAY");
    int screen = 0;
    probe.connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screen);
    const QByteArray shown = name.isEmpty() ? QByteArray("(unset)") : name;
    const int error = xcb_connection_has_error(probe.connection);
    // A screen the server lacks (libxcb refuses it, or an older one lets it through and Qt
    // aborts on it) is said as such.
    const bool noSuchScreen =
        error == XCB_CONN_CLOSED_INVALID_SCREEN ||
        (!error && (screen < 0 || screen >= xcb_setup_roots_length(xcb_get_setup(probe.connection))));
    if (noSuchScreen) {
        probe.close();
        return shown + ": the server has no screen " + QByteArray::number(screen);
    }
    if (error) {
        probe.close();
        return shown;
    }
    return std::nullopt;
}

// The write end is all a signal handler may touch: the event loop reads the other end.
int g_terminatePipe[2] = {-1, -1};

void onTerminateSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_terminatePipe[1], &byte, 1);
}

// The window closed by its user: the program ends, also while a script still runs.
class CloseWatcher : public QObject {
public:
    explicit CloseWatcher(std::function<void()> onClose) : m_onClose(std::move(onClose)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close && event->isAccepted())
            m_onClose();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onClose;
};

// The window destroyed by another X client (a window manager's kill, xdotool's windowclose):
// nothing is left to show or to close, so the program ends as when its window is closed.
// Only the window's present X window counts: one Qt replaced itself goes the same way.
class WindowDestroyedWatcher : public QAbstractNativeEventFilter {
public:
    WindowDestroyedWatcher(QWidget& window, std::function<void()> onGone) : m_window(&window), m_onGone(std::move(onGone))
    {
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t" || !m_window || m_gone)
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY)
            return false;
        const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
        if (m_window->internalWinId() == 0 || destroyed->window != m_window->internalWinId())
            return false;
        m_gone = true;
        m_onGone();
        return false;
    }

private:
    QPointer<QWidget> m_window;
    std::function<void()> m_onGone;
    bool m_gone = false;
};

const char* const kHelp =
    "gridal-app: the chart plotter: nautical charts and land maps, the boat from gpsd, AIS ships,\n"
    "routes, instruments, weather and offline map regions, in a window or headless on a script.\n"
    "\n"
    "usage: gridal-app [options]\n"
    "  --device phone|pad     the layout: the phone's or the tablet's root screen (default: the\n"
    "                         tablet's when the window is at least 700 points wide)\n"
    "  --size WxH             the window's size in points, each side 1 to 8192 (default: the\n"
    "                         screen's free area)\n"
    "  --scale 1|2|3          the screen's scale (default: in a window the screen's own device\n"
    "                         pixel ratio, headless 2)\n"
    "  --gpsd HOST[:PORT]     reads the boat's position from gpsd there (default: the user default\n"
    "                         kGpsdAddressKey, else localhost:2947)\n"
    "  --track FILE           replays a recorded track in place of gpsd\n"
    "  --home DIR             the user's data folder (default ~/.local/share/gridal-app)\n"
    "  --bundle DIR           the settings, texts and pictures (default: share/gridal/bundle\n"
    "                         beside the program's folder, or the build tree's app/bundle)\n"
    "  --script FILE          runs a script of directives first (see docs/app-scripts.md)\n"
    "  --headless             no window: Qt's offscreen platform and the manual clock; ends with\n"
    "                         the script\n"
    "  --check                checks the command line and the script, then stops (exit 0 when good)\n"
    "  --log-level N          what the program says, 0 (everything) to 6 (nothing) (default 3,\n"
    "                         warnings and worse); 2 or lower adds the map engine's start-up\n"
    "                         detail and repeated warnings\n"
    "  --trace-engine         prints every command the application sends the engine, its callbacks\n"
    "                         and, in a window, when a map frame is read back and painted\n"
    "  --engine-on-clock      headless: the engine's animations follow the script's clock too\n"
    "  --help                 this text\n"
    "\n"
    "Exit status: 0 when every directive ran, 1 when one failed (or there is no display for a\n"
    "window), 2 on a bad command line or script.\n"
    "\n"
    "example:\n"
    "  gridal-app --device pad --size 1024x768\n";

// A bad command line: what is wrong, and where the options are told.
int usage(const std::string& message)
{
    std::fprintf(stderr, "gridal-app: %s (see --help)\n", message.c_str());
    return 2;
}

// A file or folder the program cannot use, named.
int pathError(const std::string& message)
{
    std::fprintf(stderr, "gridal-app: %s\n", message.c_str());
    return 2;
}

// The bundle beside the program: share/gridal/bundle under an install prefix, else the
// checkout's app/bundle seen from the build tree; both relative to the program, so a moved
// prefix or checkout finds its own. Empty when neither is there.
QString bundleBesideProgram()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    const std::filesystem::path folder = program.parent_path();
    for (const std::filesystem::path& candidate :
         {folder / "../share/gridal/bundle", folder / GRIDAL_APP_BUNDLE_FROM_PROGRAM}) {
        const std::filesystem::path found = std::filesystem::canonical(candidate, error);
        if (!error && std::filesystem::is_directory(found, error))
            return QString::fromStdString(found.string());
    }
    return {};
}

bool parseSize(const QString& text, QSize& size)
{
    const QStringList parts = text.split('x');
    bool w = false, h = false;
    if (parts.size() == 2)
        size = QSize(parts[0].toInt(&w), parts[1].toInt(&h));
    return w && h && size.width() > 0 && size.height() > 0 && size.width() <= 8192 && size.height() <= 8192;
}

// The narrowest window that takes the tablet's root: its home panel beside a usable map.
constexpr int kTabletRootWidth = 700;
// Room the window's title bar and frame take from the screen's free area.
const QSize kWindowFrame(16, 40);

// On a display the window is the whole application in the screen's free area: the tablet's
// root with its panels when the area is wide enough, the phone's otherwise. A named device
// keeps its own size where the area holds it; "--size" sets the window exactly.
void fitWindowToScreen(app::AppOptions& options, bool& deviceNamed, bool sizeGiven, bool scaleGiven)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize area = screen ? screen->availableGeometry().size() - kWindowFrame : QSize(1024, 768);
    // The window draws at the screen's own scale: 1 on a 1x screen, where scale 2 would make the
    // engine draw four times the pixels with every symbol half its size.
    if (!scaleGiven && screen)
        options.scale = std::clamp(static_cast<int>(std::lround(screen->devicePixelRatio())), 1, 3);
    // A size the screen cannot hold would put the instruments off screen.
    if (sizeGiven && (options.screenPoints.width() > area.width() || options.screenPoints.height() > area.height())) {
        const QSize bounded = options.screenPoints.boundedTo(area);
        std::fprintf(stderr, "gridal-app: --size %dx%d does not fit the screen's free area of %dx%d points; the window is %dx%d\n",
                     options.screenPoints.width(), options.screenPoints.height(), area.width(), area.height(),
                     bounded.width(), bounded.height());
        options.screenPoints = bounded;
    }
    if (!deviceNamed) {
        deviceNamed = true;
        if (!sizeGiven)
            options.screenPoints = area;
        options.idiom = options.screenPoints.width() >= kTabletRootWidth ? platform::Device::Idiom::Pad
                                                                         : platform::Device::Idiom::Phone;
        return;
    }
    if (!sizeGiven) {
        const QSize device = options.idiom == platform::Device::Idiom::Pad ? QSize(768, 1024) : options.screenPoints;
        options.screenPoints = device.boundedTo(area).expandedTo(QSize(320, 400));
    }
}

} // namespace

int main(int argc, char** argv)
{
    bool headless = false;
    bool traceEngine = false;
    bool engineOnClock = false;
    bool checkOnly = false;
    int logLevel = app::kLogWarning;
    QString scriptPath;
    std::optional<platform::GpsdAddress> gpsd;
    QString trackPath;
    bool deviceNamed = false; // a device's root screen; else the map area alone
    bool sizeGiven = false;
    bool scaleGiven = false;
    app::AppOptions options;
    // Options are read before Qt starts: the platform must be chosen first.
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (name == "--headless") {
            headless = true;
            continue;
        }
        if (name == "--trace-engine") {
            traceEngine = true;
            continue;
        }
        if (name == "--engine-on-clock") {
            engineOnClock = true;
            continue;
        }
        if (name == "--check") {
            checkOnly = true;
            headless = true;
            continue;
        }
        static const char* const kValued[] = {"--script", "--home", "--bundle", "--device", "--scale", "--size",
                                              "--log-level", "--gpsd", "--track"};
        if (std::find(std::begin(kValued), std::end(kValued), name) == std::end(kValued))
            return usage("unknown option " + name);
        if (i + 1 >= argc)
            return usage("missing value for " + name);
        const QString value = QString::fromLocal8Bit(argv[++i]);
        if (name == "--script") {
            scriptPath = value;
        } else if (name == "--home") {
            options.home = value;
        } else if (name == "--bundle") {
            options.bundle = value;
        } else if (name == "--device") {
            const auto idiom = platform::Device::idiomNamed(value);
            if (!idiom)
                return usage("--device is phone or pad");
            options.idiom = *idiom;
            deviceNamed = true;
        } else if (name == "--scale") {
            if (value != "1" && value != "2" && value != "3")
                return usage("--scale is 1, 2 or 3");
            options.scale = value.toInt();
            scaleGiven = true;
        } else if (name == "--size") {
            if (!parseSize(value, options.screenPoints))
                return usage("--size is WxH in points, each side 1 to 8192");
            sizeGiven = true;
        } else if (name == "--gpsd") {
            gpsd = platform::GpsdAddress::parse(value);
            if (!gpsd)
                return usage("--gpsd is HOST, HOST:PORT or [IPV6]:PORT");
        } else if (name == "--track") {
            trackPath = value;
        } else if (name == "--log-level") {
            bool ok = false;
            logLevel = value.toInt(&ok);
            if (!ok || logLevel < 0 || logLevel > 6)
                return usage("--log-level is 0 (everything) to 6 (nothing)");
        }
    }
    if (gpsd && !trackPath.isEmpty())
        return usage("--gpsd and --track are two sources: give one");
    QString scriptText;
    if (!scriptPath.isEmpty()) {
        QFile file(scriptPath);
        if (!QFileInfo(scriptPath).isFile() || !file.open(QIODevice::ReadOnly))
            return pathError("cannot read the script " + scriptPath.toLocal8Bit().toStdString());
        scriptText = QString::fromUtf8(file.readAll());
    }
    if (options.bundle.isEmpty()) {
        options.bundle = bundleBesideProgram();
        if (options.bundle.isEmpty())
            return pathError("no bundle beside the program (share/gridal/bundle next to its bin/ folder): give --bundle DIR");
    }
    if (!QFileInfo(options.bundle).isDir())
        return pathError("the bundle folder " + options.bundle.toLocal8Bit().toStdString() + " does not exist");

    DisplayProbe displayProbe;
    if (headless) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        options.clock = platform::Scheduler::ClockMode::Manual;
    } else if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
               qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Qt would abort the process without a display to open.
        std::fprintf(stderr, "gridal-app: no display to open a window on; run with --headless\n");
        return 1;
    } else if (const std::optional<QByteArray> refused = displayRefusing(displayProbe)) {
        // Qt would abort the process here too, with its own advice about reinstalling.
        std::fprintf(stderr, "gridal-app: cannot open the display %s\n", refused->constData());
        return 1;
    }
    // On a display the engine draws straight into the window where Qt gives an OpenGL ES
    // context (its GLX integration), sharing textures with the one the engine starts on.
    // Where only software draws, the window stays a raster one: the read-back path costs the
    // processor a third of Qt's GL composition of the window.
    const bool direct = !headless && app::directPathWanted();
    if (direct)
        app::requestSharedGlesContexts();
    QApplication application(argc, argv);
    QApplication::setApplicationName("gridal-app");
    displayProbe.close();
    // The engine's own EGL context: the GL driver loads while the screens are built.
    if (!direct)
        app::GridalInterface::setContextBesideStart(true);
    if (direct && app::sharedGlesContextAvailable())
        app::GridalInterface::setContextFactory([](int clientVersion) {
            std::unique_ptr<app::GlContext> context = app::makeDirectGlContext(clientVersion);
            return context ? std::move(context) : app::makeEglContext(clientVersion);
        });
    if (!headless)
        fitWindowToScreen(options, deviceNamed, sizeGiven, scaleGiven);
    // A check leaves the user's own folder alone: it runs in a folder of its own, named after
    // the process so that the next start sweeps it when the check was killed.
    const QString checkPrefix = "gridal-app-check-";
    platform::net::DownloadSessionConfiguration::sweepAbandonedTemporaryFolders(QDir::tempPath().toStdString(),
                                                                                checkPrefix.toStdString());
    struct CheckHome {
        QString path;
        ~CheckHome()
        {
            if (!path.isEmpty())
                QDir(path).removeRecursively();
        }
    } checkHome;
    if (checkOnly) {
        checkHome.path = QDir(QDir::tempPath()).filePath(checkPrefix + QString::number(QCoreApplication::applicationPid()));
        QDir(checkHome.path).removeRecursively();
        options.home = checkHome.path;
    }
    // The partial downloads of a run that was killed go now, not when the first one starts.
    platform::net::DownloadSessionConfiguration::defaultTemporaryFolder();
    if (options.home.isEmpty())
        options.home = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!QDir().mkpath(options.home) || !QFileInfo(options.home).isWritable())
        return pathError("cannot create or write the home folder " + options.home.toLocal8Bit().toStdString());

    app::AppPlatform platform(options);
    // Asked for, on the manual clock the engine's frames take their time from it too: an animation
    // (a ship gliding between polls) then moves as far as the clock moved, not as the wall clock
    // did; tile fades then also wait for the clock.
    struct EngineClock {
        explicit EngineClock(bool manual)
        {
            if (manual)
                Threading::setTimeSource(&manualNowMs);
        }
        ~EngineClock() { Threading::setTimeSource(nullptr); }
        static int64_t manualNowMs()
        {
            return app::AppPlatform::exists()
                       ? static_cast<int64_t>(std::llround(app::AppPlatform::current().scheduler().now() * 1000.0))
                       : 0;
        }
    } engineClock(headless && engineOnClock);
    if (!trackPath.isEmpty()) {
        QString error;
        if (!platform::readTrack(trackPath, &error))
            return pathError(error.toLocal8Bit().toStdString());
    } else if (!gpsd && !headless) {
        gpsd = platform::GpsdAddress::parse(platform.defaults().stringValue("kGpsdAddressKey"));
        if (!gpsd)
            gpsd = platform::GpsdAddress();
    }
    // Positions come from a GPS receiver (gpsd's, or one recorded): the guide does not warn of
    // a device without GPS. A window always reads gpsd; headless, only when it is named.
    platform.device().setHasGpsReceiver(gpsd.has_value() || !trackPath.isEmpty());
    tools::AppScript script(platform);
    QString error;
    if (!script.load(scriptText, QFileInfo(scriptPath).absolutePath(), &error)) {
        std::fprintf(stderr, "gridal-app: %s\n", qPrintable(error));
        return 2;
    }
    if (checkOnly)
        return 0;
    // A start without a script or a trace is the user's: its output is the leveled log alone.
    const bool printsEvents = !scriptPath.isEmpty() || traceEngine;
    script.setPrintsEvents(printsEvents);
    script.print(QString("start %1 scale %2 %3x%4 points")
                     .arg(platform.device().model())
                     .arg(platform.device().scale())
                     .arg(options.screenPoints.width())
                     .arg(options.screenPoints.height()));
    // Start-up through the application delegate: the engine on its GL context, the settings,
    // analytics and the push client, each launch step printed before it runs.
    app::TVLog::getInstance().setActiveLogLevel(logLevel);
    // The engine's start-up detail, members' signatures and repeated warnings come with the
    // application's Info level and below; above Warning only its errors, and at "nothing"
    // none of its lines.
    Foundation::setLogDetail(logLevel <= app::kLogInfo      ? Foundation::LogDetail::Full
                             : logLevel == app::kLogWarning ? Foundation::LogDetail::Plain
                             : logLevel < app::kLogNone     ? Foundation::LogDetail::Errors
                                                            : Foundation::LogDetail::Silent);
    std::unique_ptr<tools::TracingEngine> tracer;
    if (traceEngine) {
        tracer = std::make_unique<tools::TracingEngine>(script);
        app::setEngine(tracer.get());
    }
    // In a window the map's first frame is drawn as soon as the map is set up, before the
    // window shows; headless, frames keep to the script's pace.
    app::MapViewController::setFirstFrameEarly(!headless);
    app::AppDelegate delegate;
    // The offline download manager follows the application into the background and back.
    delegate.setDownloadManager(&app::TLVDownloadManager::sharedManager());
    delegate.setLaunchTap([&script](int step, const QString& name) {
        script.print(QString("launch %1 %2").arg(step).arg(name));
    });
    delegate.didFinishLaunchingWithOptions({});
    // The application's window, its root controller's view under the map view and, over
    // both, the launch picture until the first appearance.
    auto windowOwner = std::make_unique<app::ui::Window>();
    app::ui::Window& window = *windowOwner;
    delegate.window = &window;
    window.resize(options.screenPoints);
    // The root's view holds the map area, whose first map controller makes the program's
    // map view (its composite description chosen by the screen's scale). A named device
    // starts on its own root screen, with its panels around the map.
    app::SplitViewController* split = nullptr;
    app::MapController* firstMap = nullptr;
    const auto makeMapController = [&script]() -> app::MapController* {
        return new tools::ScriptMapController([&script](const QString& line) { script.print(line); });
    };
    if (deviceNamed) {
        app::MainViewControllerBase* deviceRoot =
            tools::makeDeviceRoot(platform, options.screenPoints, makeMapController);
        window.setRootViewController(deviceRoot);
        deviceRoot->view()->setObjectName("root");
        firstMap = tools::deviceRootFirstMap(deviceRoot, &split);
    } else {
        tools::ScriptRootController* root = nullptr;
        root = new tools::ScriptRootController([&](QWidget* view) {
            view->setObjectName("root");
            view->resize(options.screenPoints);
            split = new app::SplitViewController;
            split->setPreferredContentSize(options.screenPoints);
            split->makeMapController = makeMapController;
            root->addChildViewController(split);
            split->view()->setObjectName("split");
            split->view()->setParent(view);
            split->view()->resize(options.screenPoints);
            split->view()->show();
            split->didMoveToParentViewController(root);
        });
        window.setRootViewController(root);
        root->view();
        firstMap = split->mapController1();
    }
    tools::setScriptSplitView(split);
    tools::setScriptMapController(firstMap);
    app::MapViewController& mapView = *firstMap->mapViewController();
    // The path chosen, said once: the engine's texture shown by a GL widget, or the engine's
    // own EGL pbuffer whose frames the map view paints, read back, under the widgets.
    app::MapViewController::setShowsFramesForAll(true);
    const app::GlContext* context = app::GridalInterface::context();
    if (printsEvents || logLevel <= app::kLogInfo) {
        if (context && context->drawsIntoTexture())
            std::fprintf(stderr, "gridal-app: the map is drawn straight into an OpenGL ES 2.0 widget of the window\n");
        else
            std::fprintf(stderr, "gridal-app: the map is drawn into the engine's EGL pbuffer and shown from a read-back image\n");
    }
    // A minimised window is an inactive application: the map pauses, and draws once on return.
    mapView.pauseWhileInactive(window);
    mapView.show();
    window.makeKeyAndVisible();
    script.setMapView(&mapView);
    // A desktop has no system dialog for the location permission: the guide's own page asks,
    // and its Next button is the user's yes.
    if (!headless) {
        platform.location().setRequestAnswer(4);
        // Nor one for notifications: the guide's Allow is the user's yes to every kind.
        app::PushClient::getInstance().setRequestAnswer(app::PushClient::kAlert | app::PushClient::kBadge |
                                                        app::PushClient::kSound);
    }
    if (printsEvents) {
        platform.location().setSourceTap([&script](const QString& line) { script.print(line); });
    } else {
        // The receiver out of reach, lost or without a fix is a warning; the rest is detail.
        platform.location().setSourceTap([](const QString& line) {
            const bool trouble = line.startsWith("gpsd refused") || line.startsWith("gpsd lost") ||
                                 line.startsWith("gpsd no-fix");
            app::consoleLine(line, trouble ? app::kLogWarning : app::kLogInfo);
        });
    }
    if (gpsd) {
        app::LocationManager::getInstance(); // hears the source's failures from the start
        platform.location().followGpsd(*gpsd);
    }
    if (!trackPath.isEmpty())
        platform.location().playTrack(trackPath);
    // In a window the maps draw on the display link from the start, also while a script
    // runs: the screen shows what the script did, as it did it.
    if (!headless)
        app::MapViewController::startDisplayLink();
    // A session that ends (logout, shutdown, a kill) asks the window to go with SIGTERM, a
    // terminal with SIGINT or SIGHUP: the program then ends as when its window is closed, so
    // the place on the map and the settings are saved rather than lost.
    // Whatever is up: every event loop ends (a dialog's too, where quit() would be refused by a
    // window that cannot close), and so does a script still running.
    bool terminated = false;
    const auto endNow = [&terminated] {
        terminated = true;
        tools::AppScript::stop();
        QCoreApplication::exit(0);
    };
    std::unique_ptr<CloseWatcher> closeWatcher;
    std::unique_ptr<WindowDestroyedWatcher> destroyedWatcher;
    if (!headless) {
        closeWatcher = std::make_unique<CloseWatcher>(endNow);
        window.installEventFilter(closeWatcher.get());
        if (QGuiApplication::platformName() == "xcb") {
            destroyedWatcher = std::make_unique<WindowDestroyedWatcher>(window, endNow);
            application.installNativeEventFilter(destroyedWatcher.get());
        }
    }
    std::unique_ptr<QSocketNotifier> terminateNotifier;
    if (!headless && ::pipe2(g_terminatePipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        terminateNotifier = std::make_unique<QSocketNotifier>(g_terminatePipe[0], QSocketNotifier::Read);
        QObject::connect(terminateNotifier.get(), &QSocketNotifier::activated, [endNow] {
            char byte = 0;
            while (::read(g_terminatePipe[0], &byte, 1) > 0) {
            }
            endNow();
        });
        struct sigaction action {};
        action.sa_handler = onTerminateSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int signal : {SIGTERM, SIGINT, SIGHUP})
            sigaction(signal, &action, nullptr);
    }
    const bool ran = script.run();
    // In a window the application runs on until closed.
    if (ran && !headless && !terminated) {
        // The window is the active application: allowed location updates start (a script
        // stands in for this step with "activate").
        delegate.applicationDidBecomeActive();
        application.exec();
    }
    app::MapViewController::stopDisplayLink();
    platform.location().stopGpsd();
    platform.location().setSourceTap(nullptr);
    script.setMapView(nullptr);
    tools::setScriptSplitView(nullptr);
    tools::setScriptMapController(nullptr);
    script.print("end");
    // Screens first, then the services under them, then (leaving main) the platform.
    delegate.window = nullptr;
    windowOwner.reset();
    delegate.applicationWillTerminate();
    // The requests still in flight end with the network access, whose thread is waited for
    // rather than left to end after the program; the platform still stands for the queued
    // calls delivered on the way.
    if (!platform::net::UrlConnection::endNetworkAccess())
        std::fprintf(stderr, "gridal-app: the network thread had not ended 60 s after the program's end\n");
    return ran ? 0 : 1;
}
