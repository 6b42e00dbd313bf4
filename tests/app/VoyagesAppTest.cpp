// Voyages under way in gridal-app's window, the boat's receiver replayed by gpsfake through
// gpsd: a route started by taps on the phone's screens and followed at several speeds, each
// point taken in turn, then a receiver that loses its fix while still writing its position.
#include "AppRun.h"
#include "XvfbServer.h"

#include "support/GpsFake.h"
#include "support/QtPrinters.h"

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace testsupport;

// The replay's pace: fast enough for a short test, slow enough to leave the program's
// event loop time for its timers (a page turn's scroll) between the fixes.
constexpr int kFixesPerSecond = 10;

// The boat's track: a quay, five legs with a corner each, and a last stretch; the route's
// points lie 40 m north of the corners, so the boat passes inside every point's circle.
struct Voyage {
    std::vector<NmeaRecord> records;
    std::vector<std::pair<double, double>> points;
    int lastValidSecond = 0;
};

Voyage voyageAt(double knots)
{
    const double legs[][2] = {{90, 200}, {45, 220}, {120, 220}, {60, 200}, {150, 220}, {150, 150}};
    const double metresPerSecond = knots * 1852.0 / 3600.0;
    Voyage voyage;
    // The receiver is replayed once the program's navigation has started, and gpsd sends it on
    // from then, while the program may still be waiting to try again (up to 4 s): ten seconds
    // at the quay at the replay's pace.
    voyage.records = sailedTrack(59.88, 10.70, 10 * kFixesPerSecond, {});
    for (const auto& [course, metres] : legs) {
        const int seconds = static_cast<int>(std::lround(metres / metresPerSecond));
        const NmeaRecord from = voyage.records.back();
        const auto leg = sailedTrack(from.latitude, from.longitude, 0, {{seconds, course, knots}}, from.second + 1);
        voyage.records.insert(voyage.records.end(), leg.begin(), leg.end());
        if (voyage.points.size() < 5)
            voyage.points.push_back({voyage.records.back().latitude + 40.0 / 111195.0, voyage.records.back().longitude});
    }
    // Ten seconds without a fix, the receiver still writing where it was going, marked invalid
    // in its RMC sentence only (gpsd then still reports a 3D fix).
    voyage.lastValidSecond = voyage.records.back().second;
    const std::vector<NmeaRecord> drift =
        sailedTrack(voyage.records.back().latitude, voyage.records.back().longitude, 0, {{10, 150, knots}},
                    voyage.lastValidSecond + 1);
    for (NmeaRecord r : drift) {
        r.fix = false;
        r.voidMarks = NmeaRecord::kRmcVoid;
        voyage.records.push_back(r);
    }
    return voyage;
}

// The phone's screens: the guide answered, the route stored, the route list opened from the
// home menu, the route's row and its start button tapped; then the end of the navigation and
// the lost fix awaited.
QString voyageScript(const Voyage& voyage)
{
    QString script = apptest::kAnswerTheGuide;
    script += "store new route\n";
    for (const auto& [latitude, longitude] : voyage.points)
        script += QString("store point route 1 %1 %2\n").arg(latitude, 0, 'f', 7).arg(longitude, 0, 'f', 7);
    script += "tap homeButton\nclock +400\ntap home.row.1.1\nclock +400\nidle\n"
              "tap routeListCell\nclock +600\nidle\ntap startStopButton\nclock +400\n";
    // The end of the route and the lost fix, however early they came: a busy program may have
    // heard them before the script gets to ask. The voyage takes about a minute.
    script += "await kNotificationRouteStopNavigation heard within 150\n"
              "await kNotificationLocationStateChanged state=No fix within 60\nclock +400\n"
              "dump\nscreenshot voyage.png\n";
    return script;
}

double metresTo(const QString& locationLine, const std::pair<double, double>& point)
{
    const QStringList w = locationLine.split(' ');
    const int at = static_cast<int>(w.indexOf("location"));
    return haversine(w.value(at + 1).toDouble(), w.value(at + 2).toDouble(), point.first, point.second);
}

// At 4, 6 and 12 knots, one after the other: each program has the machine's time for its own
// page turns between the fixes.
class ReceiverVoyages : public ::testing::TestWithParam<double> {};

TEST_P(ReceiverVoyages, ARouteStartedByTapsTakesEveryPointInTurnAndALostFixIsSaid)
{
    if (!GpsFake::installed())
        GTEST_SKIP() << "gpsfake (Debian package gpsd-clients) is not installed; scripts/install-deps.sh installs it";
    apptest::Xvfb server;
    if (server.display().isEmpty())
        GTEST_SKIP() << "no Xvfb to open a window on";
    const Voyage voyage = voyageAt(GetParam());
    const int port = freeLoopbackPort();
    apptest::Program app(server.display(), voyageScript(voyage), {"--gpsd", QString("127.0.0.1:%1").arg(port)});
    // The receiver comes once the navigation has started (the program keeps trying gpsd).
    ASSERT_TRUE(app.waitFor("\"first\":true", 120000)) << app.output().toStdString() << app.errors().toStdString();
    QTemporaryDir logs;
    const QString log = logs.filePath("voyage.nmea");
    ASSERT_TRUE(writeLog(log, voyage.records));
    GpsFake gpsfake;
    // Two sentences a fix.
    ASSERT_TRUE(gpsfake.start(log, port, 0.5 / kFixesPerSecond));
    const bool ended = app.waitFor("screenshot ", 240000);
    // What the navigation did, for a failure's message.
    const QString steps = app.output().split('\n').filter(QRegularExpression(" (post kNotificationRoute|gpsd |error |tap |await )")).join('\n');
    ASSERT_TRUE(ended) << steps.toStdString() << app.errors().toStdString();
    const QStringList lines = app.output().split('\n');
    // Page turns and the end, each with the fixes heard since the one before.
    std::vector<int> turns;
    QStringList heard;
    bool stopped = false;
    for (const QString& line : lines) {
        if (line.contains(" location ")) {
            heard << line;
            // No position the receiver marked invalid reaches the program.
            const QStringList w = line.section(" location ", 1).split(' ');
            for (const NmeaRecord& r : voyage.records) {
                if (!r.fix) {
                    EXPECT_GT(haversine(r.latitude, r.longitude, w[0].toDouble(), w[1].toDouble()), 1.0) << line.toStdString();
                }
            }
        } else if (line.contains(" post kNotificationRouteNavigateToMapPoint ")) {
            const int index = QRegularExpression("\"index\":(\\d+)").match(line).captured(1).toInt();
            turns.push_back(index);
            if (index > 0) {
                // Left only once the boat came within 100 m of the point.
                const auto& point = voyage.points[static_cast<size_t>(index - 1)];
                double closest = 1e9;
                for (const QString& fix : heard)
                    closest = std::min(closest, metresTo(fix, point));
                EXPECT_LE(closest, 100.0) << "point " << index << " left before it was reached";
                ASSERT_FALSE(heard.isEmpty());
                EXPECT_LT(metresTo(heard.back(), point), 250.0) << "point " << index << " left far behind";
            }
            heard.clear();
        } else if (line.contains(" post kNotificationRouteStopNavigation ")) {
            ASSERT_FALSE(heard.isEmpty());
            EXPECT_LE(metresTo(heard.back(), voyage.points.back()), 100.0);
            stopped = true;
        }
    }
    EXPECT_EQ(turns, (std::vector<int>{0, 1, 2, 3, 4})) << steps.toStdString();
    EXPECT_TRUE(stopped);
    // The lost fix said over the map, no speed or course shown as if current.
    const QString dump = app.output().mid(app.output().lastIndexOf(" dump Window "));
    const auto label = [&](const QString& name) {
        const auto match = QRegularExpression(" name=" + name + " [^\\n]*hidden=(\\w+)(?: text=\"([^\"]*)\")?").match(dump);
        return match.captured(1) == "yes" ? QString("(hidden)") : match.captured(2);
    };
    EXPECT_EQ(label("positionStateLabel"), "No fix") << dump.toStdString();
    EXPECT_EQ(label("speedLabel"), "-");
    EXPECT_EQ(label("headingLabel"), "-");
    EXPECT_FALSE(QImage(app.file("voyage.png")).isNull());
}

INSTANTIATE_TEST_SUITE_P(Knots, ReceiverVoyages, ::testing::Values(4.0, 6.0, 12.0));

} // namespace
