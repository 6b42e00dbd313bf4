// What AIS ships cost the application's own window: gridal-app at 1280 x 800 points on an X
// server of the bench's own (Xvfb), the tablet's root on the chart at level 15 in the Oslofjord,
// six ships under way at 10 to 25 kn served by a loopback AIS service that answers each poll
// with their true positions at that moment. The program's CPU time (all its threads, llvmpipe's
// included, from /proc/PID/stat) over a fixed stretch of wall time once the chart has settled,
// AIS on against the same window with AIS off, the two interleaved. Prints the share of one
// core with AIS on and off, the X server's share beside it, and which frame path the window took.
#include "ShipVoyage.h"
#include "app/AppRun.h"
#include "support/LoopbackHttpServer.h"

#include "platform/bundle/PropertyList.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kLatitude = 59.9, kLongitude = 10.75;
constexpr int kSettleMs = 12000;  // after the script: the chart painted and cached, the first poll drawn
constexpr int kMeasureMs = 20000; // one poll interval: every ship glides through all of it
// The ships are this far into their voyages when the window starts: spread around the centre.
constexpr double kHeadStartSeconds = 30;

using bench::Track;
const std::vector<Track> kTracks = {{257000001, 10, 45}, {257000002, 15, 180}, {257000003, 20, 290},
                                    {257000004, 12, 0},  {257000005, 18, 120}, {257000006, 25, 240}};

// Where a ship is after `seconds` on its course from the view's centre.
void positionAt(const Track& track, double seconds, double& latitude, double& longitude)
{
    bench::positionAt(kLatitude, kLongitude, track, seconds, latitude, longitude);
}

// The service's answer at `seconds` after the ships set out, stamped with the time now.
std::string answerAt(double seconds)
{
    const std::string stamp =
        QDateTime::currentDateTimeUtc().toString("yyyy-MM-ddTHH:mm:ss.zzzZ").toStdString();
    std::ostringstream out;
    out.precision(9);
    out << R"({"type":"FeatureCollection","features":[)";
    for (size_t i = 0; i < kTracks.size(); ++i) {
        double latitude = 0, longitude = 0;
        positionAt(kTracks[i], seconds, latitude, longitude);
        out << (i ? "," : "") << R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)" << longitude << ","
            << latitude << R"(]},"properties":{"mmsi":)" << kTracks[i].mmsi << R"(,"navStatusCode":0,"sog":)"
            << kTracks[i].knots << R"(,"cog":)" << kTracks[i].course << R"(,"shipTypeCode":37,"time":")" << stamp
            << R"("}})";
    }
    out << "]}";
    return out.str();
}

// utime + stime of a process, in seconds; negative when it is gone.
double cpuSeconds(qint64 pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14)
            user = std::stoull(field);
        else if (index == 15)
            system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The bundle copied, its settings naming the loopback AIS service and the shoreline file.
bool writeBundle(const QString& folder, const QString& aisBase, const QString& shoreline)
{
    if (!apptest::copyFolder(GRIDAL_APP_BUNDLE_DIR, folder))
        return false;
    QFile file(QDir(folder).filePath("AppSettings.plist"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QVariantMap settings = platform::readPropertyList(file.readAll()).toMap();
    file.close();
    settings["AISServiceBaseURL"] = aisBase;
    // The chart painted from the shoreline on demand into the home's cache, as anywhere off
    // the home waters' pyramid.
    QVariantMap chart = settings["CHART_TILES"].toMap();
    chart["SHORELINE"] = shoreline;
    chart.remove("WARM_TILES");
    settings["CHART_TILES"] = chart;
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(platform::writePropertyList(settings)) > 0;
}

struct Share {
    double app = 0, server = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // bench_ais_window [--repetitions N] [--screenshot FILE]: the window with the ships as a
    // picture, taken in the first run (not measured).
    int repetitions = 3;
    QString screenshot;
    const QStringList arguments = application.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--repetitions")
            repetitions = std::max(1, arguments[i + 1].toInt());
        else if (arguments[i] == "--screenshot")
            screenshot = QFileInfo(arguments[i + 1]).absoluteFilePath();
    }
    QTemporaryDir work;
    // The shoreline the chart is painted from: the checkout's (as `make app` leaves it), else made here.
    QString shoreline = QString(GRIDAL_SOURCE_DIR) + "/build/chart-data/shoreline.bin";
    if (!QFileInfo::exists(shoreline)) {
        shoreline = work.filePath("shoreline.bin");
        std::printf("extracting the shoreline (about a minute)\n");
        if (QProcess::execute(GRIDAL_CHART_TILES_PATH, {"--write-shore", shoreline}) != 0) {
            std::fprintf(stderr, "bench_ais_window: cannot write the shoreline file\n");
            return 1;
        }
    }
    // The bench's own X server, the window well inside its screen.
    QProcess xserver;
    xserver.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"});
    QString display;
    QElapsedTimer waited;
    waited.start();
    while (display.isEmpty() && waited.elapsed() < 20000 && xserver.state() != QProcess::NotRunning) {
        xserver.waitForReadyRead(200);
        display = QString::fromLatin1(xserver.readAllStandardOutput()).trimmed();
    }
    if (display.isEmpty()) {
        std::fprintf(stderr, "bench_ais_window: Xvfb did not start\n");
        return 1;
    }
    // Closed on every way out, so no X server outlives the bench.
    struct Closer {
        QProcess& process;
        ~Closer()
        {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(5000);
        }
    } closer{xserver};
    testsupport::LoopbackHttpServer server;
    if (!server.start())
        return 1;
    QElapsedTimer voyage;
    voyage.start();
    const auto serveNow = [&] {
        server.setReply("/ais/sql", {200, answerAt(kHeadStartSeconds + voyage.elapsed() / 1000.0),
                                     {{"Content-Type", "application/json"}}});
    };
    serveNow();
    const QString bundle = work.filePath("bundle"), home = work.filePath("home");
    if (!writeBundle(bundle, QString::fromStdString(server.url("/ais/")), shoreline)) {
        std::fprintf(stderr, "bench_ais_window: cannot write the bundle\n");
        return 1;
    }
    QDir().mkpath(home);
    // A fresh home answers the permissions guide first (the desktop example's steps).
    const auto script = [&](bool ais, bool picture) {
        const QString path = work.filePath(ais ? "on.txt" : "off.txt");
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QString("clock +330\ntap-if warning.nextButton\nclock +300\ntap-if location.nextButton\n"
                               "location status 4\nclock +300\ntap-if gps.nextButton\nclock +300\n"
                               "tap-if notifications.nextButton\npush-answer granted\nclock +300\nidle\n"
                               "position %1 %2 15\nidle\n%3%4")
                           .arg(kLatitude)
                           .arg(kLongitude)
                           .arg(ais ? "ais on\nais wait\n" : "")
                           .arg(picture ? "clock +3000\nscreenshot " + screenshot + "\n" : QString())
                           .toUtf8());
        return path;
    };
    std::string path = "unknown";
    // One run of the window: started, settled, measured over kMeasureMs of wall time, closed.
    const auto run = [&](bool ais, bool picture = false) -> Share {
        // The voyages start again with each window, so the ships stay in view.
        voyage.restart();
        serveNow();
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", ":" + display);
        environment.remove("QT_QPA_PLATFORM");
        app.setProcessEnvironment(environment);
        app.start(GRIDAL_APP_PATH, {"--home", home, "--bundle", bundle, "--size", "1280x800", "--scale", "1",
                                    "--gpsd", "127.0.0.1:9", "--script", script(ais, picture)});
        if (!app.waitForStarted(10000))
            return {-1, -1};
        // With AIS on, until the first poll has reached the service.
        const size_t polled = server.requestCount();
        QElapsedTimer started;
        started.start();
        while (started.elapsed() < 60000 && app.state() == QProcess::Running &&
               ais && server.requestCount() == polled) {
            serveNow();
            app.waitForFinished(100);
        }
        const auto pass = [&](int ms) {
            QElapsedTimer passing;
            passing.start();
            while (passing.elapsed() < ms && app.state() == QProcess::Running) {
                serveNow();
                app.waitForFinished(std::min<qint64>(250, ms - passing.elapsed()));
            }
        };
        pass(kSettleMs);
        const double app0 = cpuSeconds(app.processId()), server0 = cpuSeconds(xserver.processId());
        QElapsedTimer measured;
        measured.start();
        pass(kMeasureMs);
        const double app1 = cpuSeconds(app.processId()), server1 = cpuSeconds(xserver.processId());
        const double seconds = measured.elapsed() / 1000.0;
        const bool endedEarly = app.state() != QProcess::Running;
        app.terminate();
        if (!app.waitForFinished(10000)) {
            app.kill();
            app.waitForFinished(5000);
        }
        const QString errors = QString::fromLocal8Bit(app.readAllStandardError());
        if (app0 < 0 || app1 < 0 || endedEarly)
            std::fprintf(stderr, "bench_ais_window: the window ended by itself:\n%s%s\n",
                         app.readAllStandardOutput().constData(), qPrintable(errors));
        if (errors.contains("straight into an OpenGL ES 2.0 widget") && !errors.contains("does not share"))
            path = "direct (the engine's texture in an OpenGL ES widget)";
        else if (errors.contains("read-back"))
            path = "read-back (the engine's frames painted as images)";
        if (app0 < 0 || app1 < 0)
            return {-1, -1};
        return {100.0 * (app1 - app0) / seconds, 100.0 * (server1 - server0) / seconds};
    };

    std::printf("AIS ships gliding in gridal-app's window under Xvfb, 1280x800 points at scale 1, %d s measured "
                "after %d s settling, %d repetitions each side interleaved\n",
                kMeasureMs / 1000, kSettleMs / 1000, repetitions);
    // The chart's tiles painted into the home's cache once, both sides alike after.
    run(true, !screenshot.isEmpty());
    std::vector<double> on, off, serverOn, serverOff;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        const size_t before = server.requestCount();
        const Share withAIS = run(true);
        if (withAIS.app < 0 || server.requestCount() < before + 2) {
            std::fprintf(stderr, "bench_ais_window: the window did not run with AIS polled\n");
            return 1;
        }
        const Share without = run(false);
        if (without.app < 0)
            return 1;
        on.push_back(withAIS.app);
        serverOn.push_back(withAIS.server);
        off.push_back(without.app);
        serverOff.push_back(without.server);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::printf("  path: %s\n", path.c_str());
    std::printf("  share of one core, gridal-app, median of %d: %.1f %% with six ships under way, %.1f %% with AIS off\n",
                repetitions, median(on), median(off));
    std::printf("  each run, AIS on:");
    for (double value : on)
        std::printf(" %.1f", value);
    std::printf(" %%; AIS off:");
    for (double value : off)
        std::printf(" %.1f", value);
    std::printf(" %%\n  the X server beside it: %.1f %% with AIS on, %.1f %% with AIS off\n", median(serverOn),
                median(serverOff));
    server.stop();
    return 0;
}
