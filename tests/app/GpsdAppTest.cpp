// The boat's position from a receiver through gpsd as the application meets it: gpsfake
// replays NMEA logs written here; the instruments' payload, the trip log and gridal-app's
// screen follow the fixes, and a missing gpsd is said without holding anything up.
#include "AppFixture.h"
#include "AppRun.h"

#include "foundation/NotificationManager.h"
#include "location/LocationManager.h"
#include "platform/location/GpsdSource.h"
#include "utils/Utils.h"

#include "support/GpsFake.h"
#include "support/QtPrinters.h"

#include <QImage>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>

#include <set>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;
using apptest::writeFile;

// Six minutes under sail after four at the quay, three legs at different speeds.
std::vector<NmeaRecord> voyage()
{
    return sailedTrack(59.88, 10.70, 250, {{120, 45, 6}, {120, 135, 6.5}, {120, 270.4, 7.5}});
}

class GpsdAppTest : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        if (!GpsFake::installed())
            GTEST_SKIP() << "gpsfake (Debian package gpsd-clients) is not installed; scripts/install-deps.sh installs it";
        QLocale::setDefault(QLocale::c());
        AppFixture::SetUp();
        app::LocationManager::resetInstance();
        app::NotificationManager::getInstance().addListener(
            this, [this](const platform::Notification& n) { payloads.push_back(*n.userInfo); },
            app::kNotificationLocationUpdated);
        port = freeLoopbackPort();
    }
    void TearDown() override
    {
        if (platform) {
            platform->location().stopGpsd();
            app::NotificationManager::getInstance().removeListener(this, app::kNotificationLocationUpdated);
        }
        app::LocationManager::resetInstance();
        AppFixture::TearDown();
    }

    // The user allowed location; the source follows gpsd until the log's last fix arrived.
    void sail(const std::vector<NmeaRecord>& records, const NmeaStyle& style = {})
    {
        const QString path = home.filePath("voyage.nmea");
        ASSERT_TRUE(writeLog(path, records, style));
        ASSERT_NO_FATAL_FAILURE(replay(path));
        const double last = nmeaStartDate() + records.back().second;
        ASSERT_TRUE(waitFor([&] { return !payloads.empty() && fixOf(payloads.back()).timestamp == last; }, 90000))
            << payloads.size() << " fixes; gpsfake: " << gpsfake.output().toStdString();
        ASSERT_LT(fixOf(payloads.front()).timestamp, nmeaStartDate() + 250) << "gpsd lost more than the time at the quay";
    }

    // gpsfake replays the log through a private gpsd, which the allowed location source follows.
    void replay(const QString& path, double sentenceSeconds = 0.01)
    {
        ASSERT_TRUE(gpsfake.start(path, port, sentenceSeconds));
        app::LocationManager::getInstance();
        platform->location().setAuthorizationStatus(4);
        platform->location().followGpsd({"127.0.0.1", port});
    }

    static platform::LocationFix fixOf(const QVariantMap& payload)
    {
        return payload.value("location").value<platform::LocationFix>();
    }

    GpsFake gpsfake;
    int port = 0;
    std::vector<QVariantMap> payloads;
};

// Four suites on the same fixture, which CTest runs apart: the instruments and the trip log,
// the refused fixes and gpsd's restart, the program, and receivers of other kinds.
using GpsdInstruments = GpsdAppTest;
using GpsdRestart = GpsdAppTest;
using GpsdProgram = GpsdAppTest;
using GpsdReceivers = GpsdAppTest;

TEST_F(GpsdInstruments, InstrumentsFollowTheReceiver)
{
    const auto records = voyage();
    // Every fix reaches the application; a busy machine draws only the newest of those that
    // came together, so the instruments' posts may skip a second.
    std::set<int> heard;
    platform->location().addListener([&](const platform::LocationFix& fix) {
        if (const NmeaRecord* record = recordOf(records, fix.timestamp, fix.latitude, fix.longitude);
            record && record->knots > 0)
            heard.insert(record->second);
    });
    sail(records);
    EXPECT_EQ(heard.size(), 360u) << "every second under sail";
    std::set<int> moving;
    for (const QVariantMap& payload : payloads) {
        const platform::LocationFix fix = fixOf(payload);
        const NmeaRecord* record = recordOf(records, fix.timestamp, fix.latitude, fix.longitude);
        ASSERT_NE(record, nullptr) << fix.latitude << " " << fix.longitude;
        // gpsd's first report may carry neither speed nor course (unknown: "-").
        if (fix.speed < 0) {
            EXPECT_EQ(payload.value("speedString"), "-");
            continue;
        }
        EXPECT_NEAR(payload.value("speed").toFloat(), record->knots, 1e-3) << record->second;
        if (record->knots > 0) {
            moving.insert(record->second);
            EXPECT_EQ(payload.value("heading").toInt(), static_cast<int>(record->course)) << record->second;
        }
    }
    EXPECT_GE(moving.size(), 180u) << "the instruments followed the receiver";
    const QVariantMap& last = payloads.back();
    EXPECT_EQ(last.value("speedString"), "7.5");
    EXPECT_EQ(last.value("headingString"), "270");
    EXPECT_EQ(last.value("directionString"), "W");
    EXPECT_EQ(last.value("latitudeString"), app::Utils::coordinateStrings(fixOf(last)).value("latitude"));
    EXPECT_NEAR(app::LocationManager::getInstance().traceArray().back().latitude, records.back().latitude, 1e-8);
}

// The trip log against the track's length by the haversine formula.
TEST_F(GpsdInstruments, TripLogWithinOnePercentOfTheTrack)
{
    const auto records = voyage();
    sail(records);
    const double metres = trackLength(records);
    ASSERT_GT(metres, 1000.0);
    EXPECT_NEAR(payloads.back().value("trip").toDouble() * 1852.0, metres, metres * 0.01);
}

// `metres` north and east of a place, as the NMEA text writes it.
NmeaRecord offsetRecord(int second, double latitude, double longitude, double north, double east)
{
    const double metresPerDegree = 6371008.8 * M_PI / 180.0;
    return {second, nmeaRounded(latitude + north / metresPerDegree),
            nmeaRounded(longitude + east / (metresPerDegree * std::cos(latitude * M_PI / 180.0))), 0, 0, true};
}

// A receiver that sends GGA before RMC and drops an RMC now and then (after which gpsd reports
// at each GGA too, with a speed made up from the positions and no course): at the quay with
// half a metre of scatter and its own 0.44 kn, then under way at 2 kn and at 30 kn. Each fix
// shows the receiver's own speed and course of its second, the trip stays 0 at the quay, and
// under way it is the distance run.
TEST_F(GpsdReceivers, GgaBeforeRmcShowsTheReceiversOwnFiguresAndTheTripIgnoresTheQuay)
{
    const double latitude = 59.88, longitude = 10.70;
    std::vector<NmeaRecord> records;
    for (int second = 0; second < 250; ++second) {
        NmeaRecord r = offsetRecord(second, latitude, longitude, 0.5 * std::sin(1.7 * second), 0.5 * std::cos(2.3 * second));
        r.knots = 0.44;
        r.course = 123.4;
        r.rmcLost = second % 40 == 39;
        records.push_back(r);
    }
    const std::vector<Leg> legs{{120, 45, 2}, {60, 135, 30}};
    const auto underWay = sailedTrack(latitude, longitude, 0, legs, 250);
    records.insert(records.end(), underWay.begin(), underWay.end());
    NmeaStyle style;
    style.ggaFirst = true;
    sail(records, style);

    bool known = false; // speed and course unknown only until the receiver's first own
    int atQuay = 0;
    for (const QVariantMap& payload : payloads) {
        const platform::LocationFix fix = fixOf(payload);
        const NmeaRecord* record = recordOf(records, fix.timestamp, fix.latitude, fix.longitude);
        ASSERT_NE(record, nullptr) << fix.latitude << " " << fix.longitude;
        SCOPED_TRACE(record->second);
        if (!known && fix.speed < 0) {
            EXPECT_EQ(payload.value("speedString"), "-");
            continue;
        }
        known = true;
        EXPECT_FALSE(record->rmcLost) << "a second without the receiver's own report";
        EXPECT_NEAR(payload.value("speed").toFloat(), record->knots, 1e-3);
        EXPECT_EQ(payload.value("heading").toInt(), static_cast<int>(record->course));
        if (record->second < 250) {
            ++atQuay;
            EXPECT_EQ(payload.value("trip").toDouble(), 0.0);
        }
    }
    EXPECT_GT(atQuay, 20); // a busy machine draws fewer of them
    // The distance run: speed times time on each leg.
    double run = 0;
    for (const Leg& leg : legs)
        run += leg.knots * 1852.0 / 3600.0 * leg.seconds;
    EXPECT_NEAR(payloads.back().value("trip").toDouble() * 1852.0, run, run * 0.01);
    EXPECT_EQ(payloads.back().value("speedString"), "30");
    EXPECT_EQ(payloads.back().value("headingString"), "135");
}

// Receivers that give their speed and course only in VTG, beside the position in GNS, GLL or
// GGA and the time in ZDA: the app shows the receiver's own figures of each second, as it does
// for RMC.
TEST_F(GpsdReceivers, SpeedAndCourseFromEverySentenceSet)
{
    const struct {
        const char* name;
        NmeaStyle::Sentences sentences;
    } kinds[] = {{"ZDA GNS VTG GLL", NmeaStyle::kZdaGnsVtgGll}, {"GGA VTG ZDA", NmeaStyle::kGgaVtgZda}};
    // Every fix reaches the application (a busy machine's instruments show only the newest of
    // those that came together): the seconds under way heard with and without speed.
    std::set<int> known, blank;
    const std::vector<NmeaRecord>* sailing = nullptr;
    struct Listening {
        platform::LocationManager& location;
        int id;
        ~Listening() { location.removeListener(id); }
    } listening{platform->location(), platform->location().addListener([&](const platform::LocationFix& fix) {
                    const NmeaRecord* record =
                        sailing ? recordOf(*sailing, fix.timestamp, fix.latitude, fix.longitude) : nullptr;
                    if (record && record->knots > 0)
                        (fix.speed < 0 ? blank : known).insert(record->second);
                })};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::vector<Leg> legs{{40, 45, 6}, {40, 200, 6.5}};
        // gpsd may lose the first seconds while it opens the receiver: they are spent at the quay.
        const auto records = sailedTrack(59.88, 10.70, 250, legs);
        NmeaStyle style;
        style.sentences = kind.sentences;
        payloads.clear();
        known.clear();
        blank.clear();
        sailing = &records;
        ASSERT_NO_FATAL_FAILURE(sail(records, style));
        for (const QVariantMap& payload : payloads) {
            const platform::LocationFix fix = fixOf(payload);
            const NmeaRecord* record = recordOf(records, fix.timestamp, fix.latitude, fix.longitude);
            ASSERT_NE(record, nullptr);
            if (record->knots == 0)
                continue;
            SCOPED_TRACE(record->second);
            EXPECT_GE(fix.speed, 0);
            EXPECT_NEAR(payload.value("speed").toFloat(), record->knots, 1e-3);
            EXPECT_EQ(payload.value("heading").toInt(), static_cast<int>(record->course));
        }
        // Under way every second has the receiver's own figures.
        EXPECT_GE(known.size(), 79u) << blank.size() << " fixes without speed";
        EXPECT_EQ(blank.size(), 0u);
        sailing = nullptr;
        gpsfake.stop();
        platform->location().stopGpsd();
        port = freeLoopbackPort();
    }
}

// The fastest the receiver's own sentences of a recording say it went (RMC's and VTG's speed in
// knots), -1 when they never say: a binary receiver's log holds no sentences.
double receiversOwnKnots(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    double most = -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split('*').value(0).split(',');
        const QByteArray type = fields.value(0).mid(3);
        const int at = type == "RMC" ? 7 : type == "VTG" ? 5 : -1;
        bool ok = false;
        const double knots = at > 0 ? fields.value(at).toDouble(&ok) : 0;
        if (ok && line.startsWith('$'))
            most = std::max(most, knots);
    }
    return most;
}

// Every receiver of the recordings from gpsd's own regression suite, replayed through gpsd: no
// speed shown more than 1 kn above the receiver's own; a receiver that gives its speed shows it
// on most fixes; a receiver gpsd keeps in a fix throughout is never said to have lost it. For
// the two binary receivers gpsd fills its reports' speed from the change of position and passes
// on NMEA lines it made itself (the timing receiver's made-up GGA says quality 0 every other
// time): a Trimble Lassen iQ lying still (its own velocity never above 0.93 kn) and a timing
// receiver at rest.
TEST_F(GpsdReceivers, EveryRecordedReceiverShowsItsOwnFigures)
{
    const struct {
        const char* name;
        double lastReport;  // the time of day (UTC) of the recording's last report, in seconds
        double binaryKnots; // a binary receiver's own fastest velocity; -1 for NMEA receivers
        bool alwaysFixed;   // gpsd reports a fix throughout
    } receivers[] = {
        {"ericsson-gru04-02-70sec.log", 21 * 3600 + 38 * 60 + 21, -1, false},
        {"hemi.log", 19 * 3600 + 40 * 60 + 59, -1, false},
        {"garmin-10x.log", 16 * 3600 + 50 * 60 + 48, -1, false},
        {"haicom-305N.log", 9 * 3600 + 54 * 60 + 14, -1, false},
        {"trimble-lassen_iq-playacar.log", 4 * 3600 + 10 * 60 + 12, 0.93, false},
        {"trimble-smtx-dr.log", 22 * 3600 + 23 * 60 + 24, 0, true},
    };
    for (const auto& receiver : receivers) {
        SCOPED_TRACE(receiver.name);
        const QString path = QString(GRIDAL_FIXTURES_DIR "/receivers/") + receiver.name;
        const double own = receiver.binaryKnots >= 0 ? receiver.binaryKnots : receiversOwnKnots(path);
        ASSERT_GE(own, 0);
        // Each receiver on a fresh start: the recordings lie years and continents apart.
        platform->location().stopGpsd();
        app::LocationManager::resetInstance();
        payloads.clear();
        ASSERT_NO_FATAL_FAILURE(replay(path, 0.02));
        bool lostAfterAFix = false;
        ASSERT_TRUE(waitFor(
            [&] {
                lostAfterAFix = lostAfterAFix || (!payloads.empty() && app::LocationManager::getInstance().positionState() ==
                                                                          app::LocationManager::PositionState::NoFix);
                return !payloads.empty() && std::fmod(fixOf(payloads.back()).timestamp, 86400.0) >= receiver.lastReport;
            },
            60000))
            << payloads.size() << " fixes; gpsfake: " << gpsfake.output().toStdString();
        // The Hemisphere recording has a fix for its last few seconds only.
        ASSERT_FALSE(payloads.empty());
        size_t withSpeed = 0;
        for (const QVariantMap& payload : payloads) {
            if (fixOf(payload).speed < 0)
                continue;
            ++withSpeed;
            EXPECT_LE(payload.value("speed").toFloat(), own + 1.0);
        }
        if (receiver.binaryKnots < 0) {
            // All but the first fix, before the receiver's first own figures, may lack it.
            EXPECT_GE(withSpeed * 2 + 1, payloads.size()) << withSpeed << " of " << payloads.size() << " fixes with a speed";
        }
        if (receiver.alwaysFixed) {
            EXPECT_FALSE(lostAfterAFix);
        }
        gpsfake.stop();
        platform->location().stopGpsd();
        port = freeLoopbackPort();
    }
}

// A receiver at rest with a poor 2D fix (HDOP 1.75: gpsd's error estimate about 33 m) that
// gives no speed or course of its own: its positions scatter by some metres, and one jumps
// 53 m in a second, within the two fixes' errors. That fix is not refused, the trip stays 0,
// and gpsd's speed made up from the positions is never shown.
TEST_F(GpsdReceivers, AReceiverAtRestScattersWithinItsErrors)
{
    const double latitude = 59.88, longitude = 10.70;
    std::vector<NmeaRecord> records;
    for (int second = 0; second < 300; ++second)
        records.push_back(offsetRecord(second, latitude, longitude, 6 * std::sin(1.3 * second), 6 * std::cos(2.1 * second)));
    const int jump = 280;
    records[jump] = offsetRecord(jump, latitude, longitude, 53, 0);
    const NmeaRecord& before = records[jump - 1];
    const double jumpKnots = haversine(before.latitude, before.longitude, records[jump].latitude, records[jump].longitude) * 3600 / 1852;
    ASSERT_GT(jumpKnots, 100) << "faster than any boat, were the errors not counted";
    NmeaStyle style;
    style.ownMotion = false;
    style.twoD = true;
    style.hdop = 1.75;
    sail(records, style);

    EXPECT_EQ(console.filter("LocationManager: refused the fix at").size(), 0) << console.join('\n').toStdString();
    bool jumped = false;
    for (const QVariantMap& payload : payloads) {
        const platform::LocationFix fix = fixOf(payload);
        const NmeaRecord* record = recordOf(records, fix.timestamp, fix.latitude, fix.longitude);
        ASSERT_NE(record, nullptr);
        SCOPED_TRACE(record->second);
        EXPECT_EQ(payload.value("speedString"), "-");
        EXPECT_EQ(payload.value("headingString"), "-");
        EXPECT_EQ(payload.value("trip").toDouble(), 0.0);
    }
    // The fix 53 m away was believed (the screens draw only the newest of fixes that came
    // together; the trace holds each).
    for (const platform::LocationFix& fix : app::LocationManager::getInstance().traceArray()) {
        const NmeaRecord* record = recordOf(records, fix.timestamp, fix.latitude, fix.longitude);
        if (record && record->second == jump) {
            jumped = true;
            EXPECT_NEAR(fix.horizontalAccuracy, 1.75 * 19, 0.5) << "gpsd's error estimate from the HDOP";
        }
    }
    EXPECT_TRUE(jumped) << "the fix 53 m away was not believed";
}

// Five fixes 1,000 km east in the middle of the voyage are refused: the map never goes there and
// the trip stays the true track's length. gpsd then stops, is said lost, and comes back replaying
// the same voyage from its start: the jump back is not counted, the second voyage is.
TEST_F(GpsdRestart, WildFixesAndARestartLeaveTheTripTrue)
{
    auto records = voyage();
    std::vector<NmeaRecord> good;
    for (NmeaRecord& r : records) {
        if (r.second >= 300 && r.second < 305)
            r.longitude = nmeaRounded(r.longitude + 1000000.0 / (6371008.8 * M_PI / 180.0 * std::cos(r.latitude * M_PI / 180.0)));
        else
            good.push_back(r);
    }
    sail(records);
    const double metres = trackLength(good);
    for (const QVariantMap& payload : payloads)
        ASSERT_LT(std::fabs(fixOf(payload).longitude - 10.70), 0.1) << "the chart jumped to " << fixOf(payload).longitude;
    EXPECT_GE(console.filter("LocationManager: refused the fix at").size(), 1) << console.join('\n').toStdString();
    EXPECT_NEAR(payloads.back().value("trip").toDouble() * 1852.0, metres, metres * 0.01);

    gpsfake.stop();
    EXPECT_TRUE(waitFor(
        [] { return app::LocationManager::getInstance().positionState() == app::LocationManager::PositionState::Lost; },
        5000))
        << "waited 5 s for the position to be said lost";
    payloads.clear();
    const QString path = home.filePath("again.nmea");
    ASSERT_TRUE(writeLog(path, good));
    ASSERT_TRUE(gpsfake.start(path, port));
    ASSERT_TRUE(waitFor([&] { return !payloads.empty() && fixOf(payloads.back()).timestamp == nmeaStartDate() + good.back().second; },
                        90000))
        << "waited for the replay's last fix; " << payloads.size() << " fixes";
    EXPECT_TRUE(app::LocationManager::getInstance().positionLive());
    EXPECT_NEAR(payloads.back().value("trip").toDouble() * 1852.0, 2 * metres, 2 * metres * 0.01);
}

// gridal-app --gpsd: the phone's screen over a replayed voyage, what it says when the receiver
// loses its fix and when gpsd goes away, and the same program without a gpsd to talk to.
TEST_F(GpsdProgram, ProgramShowsTheVoyageAndSaysWhenNoGpsdListens)
{
    // A short voyage, so that the program's run stays well inside its time limit.
    auto records = sailedTrack(59.88, 10.70, 250, {{60, 270.4, 7.5}});
    // The receiver loses its fix at the end (status V, empty fields); then gpsd is stopped.
    for (int i = 0; i < 3; ++i)
        records.push_back({records.back().second + 1, 0, 0, 0, 0, false});
    const QString log = home.filePath("voyage.nmea");
    ASSERT_TRUE(writeLog(log, records));
    ASSERT_TRUE(gpsfake.start(log, port));
    const QString script = home.filePath("gpsd.txt");
    writeFile(script, QByteArray(apptest::kAnswerTheGuide) +
                          // Fixes coming (a busy program draws only the newest of those that
                          // came together, at most one a frame, a few a second beside a full
                          // machine), then
                          // two failures: the fix lost and gpsd gone, or, when the program read
                          // the replay in one burst, gpsd gone and the retry refused.
                          "await kNotificationLocationUpdated 10\n"
                          "dump\n"
                          "await kNotificationLocationFailed\n"
                          "dump\n"
                          "await kNotificationLocationFailed\n"
                          "dump\n"
                          "screenshot " + home.filePath("lost.png").toUtf8() + "\n");
    QTemporaryDir appHome;
    QProcess program;
    program.start(GRIDAL_APP_PATH, {"--headless", "--device", "phone", "--home", appHome.path(), "--gpsd",
                                    QString("127.0.0.1:%1").arg(port), "--script", script});
    QString output;
    const auto heard = [&](const QString& text) {
        output += QString::fromUtf8(program.readAllStandardOutput());
        return output.contains(text);
    };
    // Stopped once the screen with no fix has been dumped.
    const auto dumpedNoFix = [&] {
        heard("");
        const auto at = output.indexOf("console LocationManager: No fix\n");
        return at >= 0 && output.indexOf(" dump ", at) >= 0 && output.indexOf("\n", output.lastIndexOf(" dump ")) >= 0;
    };
    ASSERT_TRUE(waitFor(dumpedNoFix, 60000))
        << "waited 60 s for the program to dump its screen with no fix\n" << output.right(3000).toStdString();
    // gpsd stops: the screen says so.
    gpsfake.stop();
    EXPECT_TRUE(waitFor([&] { return heard("console LocationManager: GPS lost\n"); }, 60000))
        << "waited 60 s for the program to say that the GPS is lost\n" << output.right(3000).toStdString();
    ASSERT_TRUE(program.waitForFinished(240000)) << "waited 240 s for the program to end\n" << output.right(3000).toStdString();
    heard("");
    apptest::AppRun run;
    run.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    for (const QString& line : output.split('\n'))
        if (line.startsWith("t="))
            run.output += line + "\n";
    run.errors = QString::fromUtf8(program.readAllStandardError());
    ASSERT_EQ(run.status, 0) << run.output.toStdString() << run.errors.toStdString();
    EXPECT_TRUE(run.output.contains(QString("gpsd connected: gpsd at 127.0.0.1:%1\n").arg(port))) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QString("gpsd no-fix: the receiver at 127.0.0.1:%1 has no fix\n").arg(port)));
    const NmeaRecord& last = records[records.size() - 4];
    EXPECT_TRUE(run.output.contains(QString("location %1 %2 course 270.4 speed %3 ")
                                        .arg(last.latitude, 0, 'f', 6)
                                        .arg(last.longitude, 0, 'f', 6)
                                        .arg(QString::number(7.5 * 1852.0 / 3600.0))))
        << run.output.right(2000).toStdString();
    // The replay runs in real time and the program reads it in bursts when the machine is busy:
    // a dump may come later than its place in the script. Each shows what the program had heard
    // last when it was made (a fix, the lost fix or gpsd gone), and what was heard came in the
    // voyage's order. A dump is a run of "dump" lines.
    std::vector<QStringList> dumps;
    QStringList heardBefore; // for each dump: "fix", "No fix" or "GPS lost"
    QStringList order;       // the changes heard, in order
    QString latest;
    bool inDump = false;
    for (const QString& line : run.output.split('\n')) {
        const QString was = latest;
        if (line.contains(QRegularExpression("^t=\\d+ location ")))
            latest = "fix";
        else if (line.contains("LocationManager: No fix"))
            latest = "No fix";
        else if (line.contains("LocationManager: GPS lost"))
            latest = "GPS lost";
        if (latest != was)
            order << latest;
        const bool dumpLine = line.contains(QRegularExpression("^t=\\d+ dump "));
        if (dumpLine && !inDump) {
            dumps.emplace_back();
            heardBefore << latest;
        }
        if (dumpLine)
            dumps.back() << line;
        inDump = dumpLine;
    }
    EXPECT_EQ(order, QStringList({"fix", "No fix", "GPS lost"})) << run.output.right(3000).toStdString();
    ASSERT_EQ(dumps.size(), 3u) << run.output.right(3000).toStdString();
    EXPECT_EQ(heardBefore.back(), "GPS lost") << "gpsd stopped once the fix was lost";
    const auto label = [&](int dump, const QString& name) {
        const QRegularExpression line("dump +\\S+ name=" + name + " [^\\n]*hidden=(\\w+)(?: text=\"([^\"]*)\")?");
        const auto match = line.match(dumps[dump].join('\n'));
        return match.captured(1) == "yes" ? QString("(hidden)") : match.captured(2);
    };
    for (int dump = 0; dump < 3; ++dump) {
        SCOPED_TRACE("dump " + std::to_string(dump) + " after " + heardBefore[dump].toStdString());
        if (heardBefore[dump] == "fix") {
            // The instrument strip under the map shows the fix's speed and heading; nothing over the map.
            EXPECT_TRUE(QRegularExpression("^(0\\.0|7\\.5)$").match(label(dump, "speedLabel")).hasMatch())
                << label(dump, "speedLabel").toStdString() << run.output.right(6000).toStdString();
            EXPECT_TRUE(label(dump, "headingLabel").endsWith("°")) << label(dump, "headingLabel").toStdString();
            EXPECT_EQ(label(dump, "positionStateLabel"), "(hidden)");
            continue;
        }
        // No fix, or gpsd gone: said over the map, no speed or course shown as if current; the
        // last position stays.
        EXPECT_EQ(label(dump, "positionStateLabel"), heardBefore[dump]);
        EXPECT_EQ(label(dump, "speedLabel"), "-");
        EXPECT_EQ(label(dump, "headingLabel"), "-");
        EXPECT_EQ(label(dump, "directionLabel"), "");
        EXPECT_EQ(label(dump, "latitudeLabel"), app::Utils::coordinateStrings(platform::LocationFix{last.latitude, last.longitude}).value("latitude"));
    }
    const QImage lost(home.filePath("lost.png"));
    ASSERT_FALSE(lost.isNull()) << run.output.right(3000).toStdString();

    // No gpsd: refused, said once, and the script goes on.
    const int nobody = freeLoopbackPort();
    writeFile(script, "location start-silently\n"
                      "await kNotificationLocationFailed\n"
                      "clock +1000\n");
    const apptest::AppRun alone = apptest::runApp({"--headless", "--home", appHome.path(), "--gpsd",
                                                   QString("127.0.0.1:%1").arg(nobody), "--script", script});
    ASSERT_EQ(alone.status, 0) << alone.output.toStdString() << alone.errors.toStdString();
    EXPECT_EQ(alone.output.count("gpsd refused: gpsd at 127.0.0.1:" + QString::number(nobody) + ": "), 1)
        << alone.output.toStdString();
    EXPECT_TRUE(alone.output.contains("t=1000 end\n")) << alone.output.toStdString();
}

} // namespace
