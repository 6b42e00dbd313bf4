// The application's start: from launching gridal-app in a window, as a user who has been through
// the first-run guide, to its first complete chart frame painted, against gridal-render launched
// to draw the same chart view at the same size and finish it. Prints two ratios of the times: to
// the first complete map (goal: at most 1.5) and to the map settled, its tiles' fade-in drawn;
// and, beside the first, the window's first paint of any map frame against the same figure, with
// how often that paint already showed the complete map.
//
//   bench_app_start [--runs N] [--sizes WxH,WxH] [--app PROGRAM]
//
// "--app" times another build of gridal-app (one from before a change, say) in place of this one.
//
// Each size gets its own Xvfb screen (a free display, chosen by Xvfb). The window opens at that
// size with its map at scale 1, on a copy of a home that walked the guide once (its pages would
// cover the map), caches emptied. The application runs as a user starts it, without a script, its
// own event loop drawing the map; the lines "--trace-engine" prints time it: the first complete
// map is the window's first paint of a frame read back after the engine's first "active-io":
// false that follows loading (gridal-render's figure is its first frame with nothing left
// loading; both engines load again later for the area around the view), the settled moment the
// last frame read back for the window before a second without one. gridal-render runs the same
// map's engine calls (its configuration and queries, recorded once from the application with
// "--trace-engine", headless), then "idle" (frames until none is asked for and nothing loads)
// and a query whose answer is its timed line. Both waits draw the tiles' fade-in to its end;
// gridal-render's "--timing" figure for its first frame with no load left is printed beside.
//
// Both read the same painted chart tiles. The application runs on a copy of its bundle whose
// default settings then name the bench's own warm pyramid (build/chart-tiles two folders above
// the bundle), painted once from the shoreline file `make tiles` extracts: the world's levels
// and, around the first view, the levels near its own. The application reads them through its
// chart tile source, gridal-render from the folder itself. Runs alternate, the side that goes
// first alternating too.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

const QString kSource = GRIDAL_SOURCE_DIR;
QString g_appPath = GRIDAL_APP_PATH;
const QString kShoreFile = kSource + "/build/chart-data/shoreline.bin";
// The first-run guide's pages answered as a user does, each "Do not show this again" ticked.
const char* const kGuideWalk = "clock +330\n"
                               "tap-if warning.checkboxButton\n"
                               "tap-if warning.nextButton\n"
                               "clock +300\n"
                               "tap-if location.nextButton\n"
                               "location status 4\n"
                               "clock +300\n"
                               "tap-if gps.checkboxButton\n"
                               "tap-if gps.nextButton\n"
                               "clock +300\n"
                               "tap-if notifications.nextButton\n"
                               "push-answer granted\n"
                               "clock +300\n"
                               "default kGpsdAddressKey\n";
const char* const kSettledQuery = R"({"executeOnLayer":{"id":-1,"query":{"getRotation":null},"stop-at-first-success":true}})";

bool copyFolder(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    const QDir source(from);
    for (const QFileInfo& entry : source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString target = to + "/" + entry.fileName();
        if (entry.isDir() ? !copyFolder(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// An Xvfb server of one screen of that size, on the display it chose.
class Xvfb {
public:
    // The screen is larger than the window: the application keeps its window inside the
    // screen's free area, which is smaller than the screen.
    explicit Xvfb(const QString& windowSize)
    {
        const QString screen = QString("%1x%2x24")
                                   .arg(windowSize.section('x', 0, 0).toInt() + 128)
                                   .arg(windowSize.section('x', 1, 1).toInt() + 128);
        m_process.setProgram("Xvfb");
        m_process.setArguments({"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
        m_process.start();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000 && !m_process.canReadLine())
            m_process.waitForReadyRead(200);
        const QByteArray line = m_process.readLine().trimmed();
        if (!line.isEmpty())
            m_display = ":" + QString::fromLatin1(line);
    }
    ~Xvfb()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    const QString& display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

// The program started with its standard output read and its errors dropped, `clock` from now.
void launch(QProcess& process, QElapsedTimer& clock, const QString& program, const QStringList& arguments,
            const QProcessEnvironment& environment)
{
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    clock.start();
    process.start(program, arguments);
}

// Asked to end (SIGTERM, which the application ends on as at a logout), then killed.
void end(QProcess& process)
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
    }
    process.waitForFinished(10000);
}

// Runs a program until `occurrence` lines of its standard output have matched; answers the
// seconds from its launch to the last of them (nothing when it ended first or took longer than the limit), then ends it
// (or, when `letFinish`, lets it end by itself).
std::optional<double> timeToLine(const QString& program, const QStringList& arguments,
                                 const QProcessEnvironment& environment, const QRegularExpression& wanted,
                                 QStringList* lines = nullptr, bool letFinish = false, int occurrence = 1)
{
    QProcess process;
    QElapsedTimer clock;
    launch(process, clock, program, arguments, environment);
    std::optional<double> seconds;
    while (!seconds && clock.elapsed() < 180000) {
        if (!process.canReadLine() && !process.waitForReadyRead(100) && process.state() == QProcess::NotRunning)
            break;
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            if (lines)
                lines->append(line);
            if (!seconds && wanted.match(line).hasMatch() && --occurrence == 0)
                seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        }
    }
    // The rest of the output (a trace run wants it whole), then the end of the run.
    if (letFinish)
        process.waitForFinished(30000);
    end(process);
    if (lines)
        for (const QByteArray& line : process.readAllStandardOutput().split('\n'))
            if (!line.trimmed().isEmpty())
                lines->append(QString::fromUtf8(line).trimmed());
    return seconds;
}

// The application as a user starts it (no script: its own event loop draws the map), timed from
// the launch by the lines "--trace-engine" prints: `complete`, the window's first paint of a map
// frame read back after the engine's first "active-io": false that follows loading (the map may
// be complete before the window shows, and the window shows it only then); `firstPaint`, the
// window's first paint of any map frame (where it is also `complete`, the map waited for the
// window, not the window for the map); `settled`, the last frame read back for the window before
// a second without one. Ended once settled.
struct WindowRun {
    std::optional<double> complete;
    std::optional<double> firstPaint;
    std::optional<double> settled;
};

WindowRun runWindow(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    constexpr double kQuietSeconds = 1.0;
    QProcess process;
    QElapsedTimer clock;
    launch(process, clock, program, arguments, environment);
    enum { Before, Loading, Loaded, Read, Painted } step = Before;
    WindowRun run;
    double lastShown = 0.0;
    const auto now = [&clock] { return static_cast<double>(clock.nsecsElapsed()) / 1e9; };
    while (now() < 30.0 && !(step == Painted && now() - lastShown > kQuietSeconds)) {
        if (!process.canReadLine() && !process.waitForReadyRead(50) && process.state() == QProcess::NotRunning)
            break;
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            const bool callback = line.contains(" engine callback ");
            const double at = now();
            if (line.endsWith(" map shown"))
                lastShown = at;
            if (!run.firstPaint && line.endsWith(" map painted"))
                run.firstPaint = at;
            if (step == Before && callback && line.contains("\"active-io\":true"))
                step = Loading;
            else if (step == Loading && callback && line.contains("\"active-io\":false"))
                step = Loaded;
            else if (step == Loaded && line.endsWith(" map shown"))
                step = Read;
            else if (step == Read && line.endsWith(" map painted")) {
                step = Painted;
                run.complete = at;
            }
        }
    }
    if (step == Painted)
        run.settled = lastShown;
    end(process);
    return run;
}

bool writeFile(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text.toUtf8()) == text.toUtf8().size();
}

// The engine calls of the application's first map, as a gridal-render configuration and script.
struct RenderView {
    QString config;
    QString script;
    int queries = 0; // answers the script prints, the last one after the wait
    QString size; // the map view's size in pixels
    double latitude = 0, longitude = 0;
    int level = -1; // the first position the map is given
};

std::optional<RenderView> recordView(const QString& folder, const QString& bundle, const QString& warmTiles,
                                     const QString& size)
{
    const QString home = folder + "/trace-home-" + size;
    const QString scriptPath = folder + "/trace.script";
    if (!writeFile(scriptPath, "idle\n"))
        return std::nullopt;
    QStringList lines;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    timeToLine(g_appPath,
               {"--headless", "--trace-engine", "--bundle", bundle, "--home", home, "--size", size, "--scale", "1",
                "--script", scriptPath},
               environment, QRegularExpression("^t=\\d+ end$"), &lines);
    // The tiles the application names in its cache folder are read from the warm pyramid.
    const QString cache = QDir(home).filePath("Library/Caches/chart-tiles");
    static const QRegularExpression initialize("^t=\\d+ engine initialize (.*)$");
    static const QRegularExpression create("^t=\\d+ engine createComposite (\\d+)$");
    static const QRegularExpression window("^t=\\d+ engine window (\\d+) \\S+ \\S+ (\\d+x\\d+)$");
    static const QRegularExpression query("^t=\\d+ engine query (-?\\d+) (.*)$");
    // What the application asks the camera after each frame it draws (the compass, the scale
    // bar): the headless run's hundreds of frames would put them all before gridal-render's first.
    static const QRegularExpression cameraQuestion(R"re(^\{"executeOnLayer":\{"id":-1,"query":\{"(getRotation|getPositionForScreenCoordinate)")re");
    static const QRegularExpression position(
        "\"setPosition\":\\{\"latitude\":(-?[0-9.]+),\"lod\":(\\d+),\"longitude\":(-?[0-9.]+)");
    RenderView view;
    QString composite;
    for (const QString& line : lines) {
        QRegularExpressionMatch match;
        if ((match = initialize.match(line)).hasMatch() && view.config.isEmpty())
            view.config = match.captured(1);
        else if ((match = create.match(line)).hasMatch() && composite.isEmpty())
            composite = match.captured(1);
        else if ((match = window.match(line)).hasMatch() && match.captured(1) == composite)
            view.size = match.captured(2);
        else if ((match = query.match(line)).hasMatch() && match.captured(1) == composite &&
                 !cameraQuestion.match(match.captured(2)).hasMatch()) {
            view.script += match.captured(2).replace(cache, warmTiles) + "\n";
            ++view.queries;
            const QRegularExpressionMatch at = position.match(line);
            if (at.hasMatch() && view.level < 0) {
                view.latitude = at.captured(1).toDouble();
                view.level = at.captured(2).toInt();
                view.longitude = at.captured(3).toDouble();
            }
        }
    }
    if (view.config.isEmpty() || composite.isEmpty() || view.size.isEmpty() || view.level < 0)
        return std::nullopt;
    // The answer to a query after the wait is the line that marks the settled map.
    view.script += "idle 20000\n" + QString(kSettledQuery) + "\n";
    ++view.queries;
    return view;
}

// The area a map of that size around the view shows, a tile more on each side, as
// SOUTH/NORTH/WEST/EAST in degrees (Web Mercator, 256-pixel tiles).
QString areaAround(const RenderView& view)
{
    const double tiles = std::ldexp(1.0, view.level);
    const double x = (view.longitude + 180.0) / 360.0 * tiles;
    const double latitude = view.latitude * M_PI / 180.0;
    const double y = (1.0 - std::log(std::tan(latitude) + 1.0 / std::cos(latitude)) / M_PI) / 2.0 * tiles;
    const double halfWidth = view.size.section('x', 0, 0).toDouble() / 512.0 + 1.0;
    const double halfHeight = view.size.section('x', 1, 1).toDouble() / 512.0 + 1.0;
    const auto longitudeOf = [&](double tileX) { return std::clamp(tileX / tiles * 360.0 - 180.0, -180.0, 180.0); };
    const auto latitudeOf = [&](double tileY) {
        return std::clamp(std::atan(std::sinh(M_PI * (1.0 - 2.0 * tileY / tiles))) * 180.0 / M_PI, -85.0, 85.0);
    };
    return QString("%1/%2/%3/%4")
        .arg(latitudeOf(y + halfHeight), 0, 'f', 4)
        .arg(latitudeOf(y - halfHeight), 0, 'f', 4)
        .arg(longitudeOf(x - halfWidth), 0, 'f', 4)
        .arg(longitudeOf(x + halfWidth), 0, 'f', 4);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int runs = 5;
    QStringList sizes{"1280x800", "1920x1080"};
    for (int i = 1; i + 1 < argc; i += 2) {
        const QString name = argv[i];
        if (name == "--runs")
            runs = std::max(1, QString(argv[i + 1]).toInt());
        else if (name == "--sizes")
            sizes = QString(argv[i + 1]).split(',', Qt::SkipEmptyParts);
        else if (name == "--app")
            g_appPath = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (!QFileInfo::exists(kShoreFile)) {
        std::fprintf(stderr, "bench_app_start: no shoreline file %s (make it with `make tiles`)\n",
                     qPrintable(kShoreFile));
        return 1;
    }
    std::printf("== the application's start to its first complete chart frame ==\n");
    std::fflush(stdout);
    QTemporaryDir folder;
    const QString bundle = folder.filePath("app/bundle");
    const QString warmTiles = folder.filePath("build/chart-tiles");
    if (!copyFolder(GRIDAL_APP_BUNDLE_DIR, bundle) || !QDir().mkpath(folder.filePath("build/chart-data")) ||
        !QFile::link(kShoreFile, folder.filePath("build/chart-data/shoreline.bin"))) {
        std::fprintf(stderr, "bench_app_start: cannot set up the bundle's copy in %s\n", qPrintable(folder.path()));
        return 1;
    }
    std::vector<RenderView> views;
    for (const QString& size : sizes) {
        const std::optional<RenderView> view = recordView(folder.path(), bundle, warmTiles, size);
        if (!view) {
            std::fprintf(stderr, "bench_app_start: the application's map could not be recorded at %s\n",
                         qPrintable(size));
            return 1;
        }
        views.push_back(*view);
    }
    // One pyramid for every size: the world, and the largest view's area around its level.
    const RenderView& largest = *std::max_element(views.begin(), views.end(), [](const RenderView& a, const RenderView& b) {
        return a.size.section('x', 0, 0).toInt() < b.size.section('x', 0, 0).toInt();
    });
    const int first = std::max(7, largest.level - 3), last = std::min(16, largest.level + 1);
    const QString levels = first <= last ? QString("%1-%2").arg(first).arg(last) : QString("none");
    if (QProcess::execute(GRIDAL_CHART_TILES_PATH, {"--shore", kShoreFile, "--out", warmTiles, "--area",
                                                    areaAround(largest), "--area-levels", levels}) != 0 ||
        !writeFile(warmTiles + "/painted-from-shoreline-file", "")) {
        std::fprintf(stderr, "bench_app_start: cannot paint the chart tiles\n");
        return 1;
    }
    std::printf("chart tiles: the world's levels 0-6, levels %s over %s\n", qPrintable(levels),
                qPrintable(areaAround(largest)));
    for (qsizetype index = 0; index < sizes.size(); ++index) {
        const QString& size = sizes[index];
        const RenderView* view = &views[static_cast<size_t>(index)];
        const QString configPath = folder.filePath("render-" + size + ".json");
        const QString renderScript = folder.filePath("render-" + size + ".script");
        if (!writeFile(configPath, view->config) || !writeFile(renderScript, view->script))
            return 1;
        const Xvfb xvfb(size);
        if (xvfb.display().isEmpty()) {
            std::fprintf(stderr, "bench_app_start: Xvfb did not start\n");
            return 1;
        }
        QProcessEnvironment onDisplay = QProcessEnvironment::systemEnvironment();
        onDisplay.insert("DISPLAY", xvfb.display());
        onDisplay.remove("QT_QPA_PLATFORM");
        onDisplay.remove("WAYLAND_DISPLAY");
        const QProcessEnvironment headless = QProcessEnvironment::systemEnvironment();
        // A user who has been through the first-run guide (its pages would cover the map): a home
        // walked through it once in this window, its caches then emptied, copied for each run.
        const QString guided = folder.filePath("guided-home-" + size);
        const QString guideScript = folder.filePath("guide.script");
        if (!writeFile(guideScript, kGuideWalk) ||
            !timeToLine(g_appPath, {"--bundle", bundle, "--home", guided, "--size", size, "--scale", "1", "--gpsd",
                                    "127.0.0.1:1", "--script", guideScript},
                        onDisplay, QRegularExpression("^t=\\d+ default kGpsdAddressKey")) ||
            !QDir(guided + "/Library/Caches").removeRecursively()) {
            std::fprintf(stderr, "bench_app_start: the guide could not be walked at %s\n", qPrintable(size));
            return 1;
        }
        std::vector<double> appTimes, appLoadedTimes, appFirstPaints, renderTimes, renderOwnTimes, ratios,
            loadedRatios, firstPaintRatios;
        int completeAtFirstPaint = 0;
        for (int run = 0; run < runs; ++run) {
            const QString home = folder.filePath(QString("home-%1-%2").arg(size).arg(run));
            if (!copyFolder(guided, home)) {
                std::fprintf(stderr, "bench_app_start: cannot copy the home to %s\n", qPrintable(home));
                return 1;
            }
            // Also the moment the engine first said it was loading nothing after it began to load
            // (its "active-io" callbacks, printed with "--trace-engine"): the first complete map,
            // gridal-render's own figure's counterpart. Later loads (both engines fetch around the
            // view once it rests) count in the settled time.
            auto app = [&]() -> std::optional<double> {
                const WindowRun window = runWindow(g_appPath,
                                                   {"--trace-engine", "--bundle", bundle, "--home", home, "--size", size,
                                                    "--scale", "1", "--gpsd", "127.0.0.1:1"},
                                                   onDisplay);
                appLoadedTimes.push_back(window.complete.value_or(0.0));
                appFirstPaints.push_back(window.firstPaint.value_or(0.0));
                if (window.complete && window.complete == window.firstPaint)
                    ++completeAtFirstPaint;
                return window.settled;
            };
            // Also its own figure for the first frame with no load left, from the kernel's start
            // of the process (the line comes at its end).
            auto render = [&]() -> std::optional<double> {
                QStringList lines;
                const std::optional<double> settled =
                    timeToLine(GRIDAL_RENDER_PATH,
                               {"--timing", "--size", view->size, "--config", configPath, "--script", renderScript},
                               headless, QRegularExpression("^answer "), &lines, true, view->queries);
                for (const QString& line : lines)
                    if (line.startsWith("timing start to complete map: "))
                        renderOwnTimes.push_back(line.section(' ', 5, 5).toDouble() / 1000.0);
                return settled;
            };
            std::optional<double> a, r;
            if (run % 2 == 0) {
                a = app();
                r = render();
            } else {
                r = render();
                a = app();
            }
            if (!a || !r) {
                std::fprintf(stderr, "bench_app_start: %s did not finish its map at %s\n",
                             a ? "gridal-render" : "gridal-app", qPrintable(size));
                return 1;
            }
            appTimes.push_back(*a);
            if (!renderOwnTimes.empty() && renderOwnTimes.back() > 0.0) {
                loadedRatios.push_back(appLoadedTimes.back() / renderOwnTimes.back());
                firstPaintRatios.push_back(appFirstPaints.back() / renderOwnTimes.back());
            }
            renderTimes.push_back(*r);
            ratios.push_back(*a / *r);
            QDir(home).removeRecursively();
        }
        std::printf("%-10s first complete map: window %5.2f s, gridal-render %5.2f s: ratio %.2f\n",
                    qPrintable(size), median(appLoadedTimes), median(renderOwnTimes), median(loadedRatios));
        // When the window's first paint already shows the complete map, the map waited for the
        // window's start, not the window for the map.
        std::printf("%-10s window's first paint of a map frame: %5.2f s: ratio %.2f; it showed the complete map "
                    "in %d of %d runs\n",
                    qPrintable(size), median(appFirstPaints), median(firstPaintRatios), completeAtFirstPaint, runs);
        std::printf("%-10s map settled (fade-in drawn): window %5.2f s, gridal-render %5.2f s (map %s): ratio %.2f "
                    "[%.2f-%.2f] over %d runs\n",
                    qPrintable(size), median(appTimes), median(renderTimes), qPrintable(view->size), median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                    runs);
        std::fflush(stdout);
    }
    return 0;
}
