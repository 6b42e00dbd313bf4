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

#include <QLocale>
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
    void sail(const std::vector<NmeaRecord>& records)
    {
        const QString path = home.filePath("voyage.nmea");
        ASSERT_TRUE(writeLog(path, records));
        ASSERT_TRUE(gpsfake.start(path, port));
        app::LocationManager::getInstance();
        platform->location().setAuthorizationStatus(4);
        platform->location().followGpsd({"127.0.0.1", port});
        const double last = nmeaStartDate() + records.back().second;
        ASSERT_TRUE(waitFor([&] { return !payloads.empty() && fixOf(payloads.back()).timestamp == last; }, 90000))
            << payloads.size() << " fixes; gpsfake: " << gpsfake.output().toStdString();
        ASSERT_LT(fixOf(payloads.front()).timestamp, nmeaStartDate() + 250) << "gpsd lost more than the time at the quay";
    }

    static platform::LocationFix fixOf(const QVariantMap& payload)
    {
        return payload.value("location").value<platform::LocationFix>();
    }

    GpsFake gpsfake;
    int port = 0;
    std::vector<QVariantMap> payloads;
};

TEST_F(GpsdAppTest, InstrumentsFollowTheReceiver)
{
    const auto records = voyage();
    sail(records);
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
    EXPECT_EQ(moving.size(), 360u) << "every second under sail";
    const QVariantMap& last = payloads.back();
    EXPECT_EQ(last.value("speedString"), "7.5");
    EXPECT_EQ(last.value("headingString"), "270");
    EXPECT_EQ(last.value("directionString"), "W");
    EXPECT_EQ(last.value("latitudeString"), app::Utils::coordinateStrings(fixOf(last)).value("latitude"));
    EXPECT_NEAR(app::LocationManager::getInstance().traceArray().back().latitude, records.back().latitude, 1e-8);
}

// The trip log against the track's length by the haversine formula.
TEST_F(GpsdAppTest, TripLogWithinOnePercentOfTheTrack)
{
    const auto records = voyage();
    sail(records);
    const double metres = trackLength(records);
    ASSERT_GT(metres, 1000.0);
    EXPECT_NEAR(payloads.back().value("trip").toDouble() * 1852.0, metres, metres * 0.01);
}

// gridal-app --gpsd: the phone's screen over a replayed voyage, and the same program without a
// gpsd to talk to.
TEST_F(GpsdAppTest, ProgramShowsTheVoyageAndSaysWhenNoGpsdListens)
{
    // A short voyage, so that the program's run stays well inside its time limit.
    auto records = sailedTrack(59.88, 10.70, 250, {{60, 270.4, 7.5}});
    // The receiver loses its fix at the end: the script waits for that to dump the screen.
    for (int i = 0; i < 3; ++i)
        records.push_back({records.back().second + 1, 0, 0, 0, 0, false});
    const QString log = home.filePath("voyage.nmea");
    ASSERT_TRUE(writeLog(log, records));
    ASSERT_TRUE(gpsfake.start(log, port));
    const QString script = home.filePath("gpsd.txt");
    writeFile(script, QByteArray(apptest::kAnswerTheGuide) +
                          "await kNotificationLocationFailed\n"
                      "dump\n");
    QTemporaryDir appHome;
    const apptest::AppRun run = apptest::runApp({"--headless", "--device", "phone", "--home", appHome.path(), "--gpsd",
                                                 QString("127.0.0.1:%1").arg(port), "--script", script});
    ASSERT_EQ(run.status, 0) << run.output.toStdString() << run.errors.toStdString();
    EXPECT_TRUE(run.output.contains(QString("gpsd connected: gpsd at 127.0.0.1:%1\n").arg(port))) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QString("gpsd no-fix: the receiver at 127.0.0.1:%1 has no fix\n").arg(port)));
    const NmeaRecord& last = records[records.size() - 4];
    EXPECT_TRUE(run.output.contains(QString("location %1 %2 course 270.4 speed %3 ")
                                        .arg(last.latitude, 0, 'f', 6)
                                        .arg(last.longitude, 0, 'f', 6)
                                        .arg(QString::number(7.5 * 1852.0 / 3600.0, 'f', 3))))
        << run.output.right(2000).toStdString();
    // The instrument strip under the map shows the last fix's speed and heading.
    const auto label = [&](const QString& name) {
        const QRegularExpression line("dump +\\S+ name=" + name + " [^\\n]*text=\"([^\"]*)\"");
        return line.match(run.output).captured(1);
    };
    EXPECT_EQ(label("speedLabel"), "7.5") << run.output.right(4000).toStdString();
    EXPECT_EQ(label("headingLabel"), "270°");
    EXPECT_EQ(label("directionLabel"), "270 W");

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
