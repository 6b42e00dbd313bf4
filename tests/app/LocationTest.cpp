// The location source, the number and distance texts, and the man-overboard screen, on the
// stand-in location service and the manual clock; the map image from a loopback server.
#include "AppFixture.h"

#include "boating/ManOverboardViewController.h"
#include "foundation/NotificationManager.h"
#include "location/LocationManager.h"
#include "platform/location/GpsdSource.h"
#include "platform/bundle/PropertyList.h"
#include "platform/photos/PhotoAlbum.h"
#include "shell/TLVAlertManager.h"
#include "ui/NavigationController.h"
#include "utils/NumberFormatter.h"
#include "utils/Utils.h"

#include "support/LineGpsd.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <random>

namespace {

using apptest::writeFile;
using platform::LocationFix;

LocationFix fixAt(double latitude, double longitude, double course = -1, double speed = -1)
{
    LocationFix fix;
    fix.latitude = latitude;
    fix.longitude = longitude;
    fix.course = course;
    fix.speed = speed;
    return fix;
}

// `metres` due north of the latitude, on the sphere of the distances.
double north(double latitude, double metres)
{
    return latitude + metres / 6371000.0 * 180.0 / M_PI;
}

const char kStrings[] = "\"distance_format_short_meters\" = \"%@ m\";\n"
                        "\"distance_format_short_kilometers\" = \"%@ km\";\n"
                        "\"distance_format_short_nautical_miles\" = \"%@ nm\";\n"
                        "\"callEmergencyMessage\" = \"Call %@?\";\n"
                        "\"callEmergencyButton\" = \"Call\";\n"
                        "\"gps_state_none\" = \"No GPS\";\n"
                        "\"gps_state_no_fix\" = \"No fix\";\n"
                        "\"gps_state_lost\" = \"GPS lost\";\n";

class LocationTest : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale::c());
        AppFixture::SetUp();
        writeFile(bundle.filePath("en.lproj/Localizable.strings"), kStrings);
        app::LocationManager::resetInstance();
        app::NotificationManager::getInstance().addListener(
            this, [this](const platform::Notification& n) { payloads.push_back(*n.userInfo); },
            app::kNotificationLocationUpdated);
    }
    void TearDown() override
    {
        app::NotificationManager::getInstance().removeListener(this, app::kNotificationLocationUpdated);
        app::LocationManager::resetInstance();
        QLocale::setDefault(QLocale::c());
        AppFixture::TearDown();
    }
    app::LocationManager& source() { return app::LocationManager::getInstance(); }
    void deliver(const LocationFix& fix)
    {
        source();
        platform->location().startUpdatingLocation();
        ASSERT_TRUE(platform->location().setFix(fix));
    }

    std::vector<QVariantMap> payloads;
};

TEST_F(LocationTest, PayloadOfEachFix)
{
    // The first fix: nothing known of course and speed, no trip yet, nothing traced.
    deliver(fixAt(59.5, 10.25));
    ASSERT_EQ(payloads.size(), 1u);
    const QVariantMap first = payloads[0];
    EXPECT_EQ(first.size(), 12);
    EXPECT_EQ(first.value("headingString"), "-");
    EXPECT_EQ(first.value("directionString"), "");
    EXPECT_EQ(first.value("speedString"), "-");
    EXPECT_EQ(first.value("heading"), QVariant(-1));
    EXPECT_EQ(first.value("speed").typeId(), QMetaType::Float);
    EXPECT_NEAR(first.value("speed").toFloat(), -1.94f, 0.01f);
    EXPECT_EQ(first.value("tripString"), "");
    EXPECT_EQ(first.value("trip").toFloat(), 0.0f);
    EXPECT_EQ(first.value("latitudeString"), "59°30.000N");
    EXPECT_EQ(first.value("longitudeString"), "10°15.000E");
    EXPECT_EQ(first.value("location").value<LocationFix>().latitude, 59.5);
    EXPECT_TRUE(source().traceArray().empty());
    EXPECT_EQ(source().currentInstrumentStrings(), first);

    const struct {
        double course, speed;
        const char *heading, *direction, *speedText;
    } cases[] = {{359.9, 5.144, "0", "N", "10"}, {0.4, 2.6, "0", "N", "5.1"},   {89.6, 0, "90", "E", "0"},
                 {92.4, 0, "92", "E", "0"},      {-1.5, 1, "-", "", "1.9"}, {-1, 1, "-", "", "1.9"}};
    for (const auto& c : cases) {
        deliver(fixAt(59.5, 10.25, c.course, c.speed));
        const QVariantMap& p = payloads.back();
        EXPECT_EQ(p.value("headingString"), c.heading) << c.course;
        EXPECT_EQ(p.value("directionString"), c.direction) << c.course;
        EXPECT_EQ(p.value("speedString"), c.speedText) << c.speed;
        EXPECT_EQ(p.value("speedDecimalString"), "");
        EXPECT_EQ(p.value("tripDecimalString"), "");
    }

    // The locale's decimal separator.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    deliver(fixAt(59.5, 10.25, 10, 2.6));
    EXPECT_EQ(payloads.back().value("speedString"), "5,1");
}

// The length of a track by the haversine formula on the mean earth sphere.
double haversine(const LocationFix& a, const LocationFix& b)
{
    const double r = 6371008.8, rad = M_PI / 180;
    const double dphi = (b.latitude - a.latitude) * rad, dlambda = (b.longitude - a.longitude) * rad;
    const double h = std::pow(std::sin(dphi / 2), 2) +
                     std::cos(a.latitude * rad) * std::cos(b.latitude * rad) * std::pow(std::sin(dlambda / 2), 2);
    return 2 * r * std::asin(std::sqrt(h));
}

TEST_F(LocationTest, TripIsTheTracksLengthFromTheFirstFix)
{
    // Ten minutes at one fix a second along a slow curve, at each speed: the trip is the length
    // of the track, the first leg included, however short each step.
    for (const double speed : {0.9, 1.03, 2.5, 10.0}) {
        SCOPED_TRACE(speed);
        app::LocationManager::resetInstance();
        payloads.clear();
        LocationFix at = fixAt(59.5, 10.25, 45, speed);
        double length = 0;
        deliver(at);
        EXPECT_EQ(payloads.back().value("tripString"), "") << "no step yet";
        for (int second = 1; second <= 600; ++second) {
            const double course = (45 + second * 0.2) * M_PI / 180;
            LocationFix next = fixAt(north(at.latitude, speed * std::cos(course)), 0, 45 + second * 0.2, speed);
            next.longitude = at.longitude + speed * std::sin(course) / (6371000.0 * std::cos(at.latitude * M_PI / 180)) *
                                                180 / M_PI;
            length += haversine(at, next);
            deliver(next);
            at = next;
        }
        const double trip = payloads.back().value("trip").toDouble() * 1852;
        EXPECT_NEAR(trip, length, length * 0.01);
        EXPECT_NEAR(length, speed * 600, speed * 600 * 0.01);
    }

    // A reset starts again from the last fix: the next step counts from it.
    source().resetTrip();
    EXPECT_TRUE(source().traceArray().empty());
    const LocationFix last = source().currentLocation().value();
    deliver(fixAt(north(last.latitude, 926), last.longitude));
    EXPECT_EQ(payloads.back().value("tripString"), "0.5");
    EXPECT_EQ(source().traceArray().size(), 1u);
}

// Four minutes of fixes a second apart, `step` metres north each, scattered by up to
// `scatter` metres: the receiver's scatter never grows the trip (its own speed says the boat
// lies still, or the scatter stays within the fixes' errors), while a boat under way, with or
// without a speed of its own, logs what it ran.
TEST_F(LocationTest, TripGrowsByMovesNotByScatter)
{
    const struct {
        double speed; // the receiver's own, m/s; -1 unknown
        double accuracy, step, scatter;
    } cases[] = {
        {0, 5, 0, 0.5},       // at the quay
        {0.226, 5, 0, 0.5},   // 0.44 kn of the receiver's noise
        {0.45, 33, 0, 20},    // a poor fix at anchor
        {-1, 33, 0, 20},      // no speed, scatter within the errors
        {-1, 2, 0, 0.9},      // no speed, a precise receiver
        {-1, 5, 3, 0.5},      // no speed, under way
        {1.03, 5, 1.03, 0.1}, // 2 kn
        {15.43, 20, 15.43, 0.5}, // 30 kn
        {0.36, 5, 0.36, 0.5},    // 0.7 kn: drifting, rowing, into a berth
        {0.36, 10, 0.36, 3},     // the same with a poorer fix
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("speed %1, error %2 m, %3 m a second, scatter %4 m").arg(c.speed).arg(c.accuracy).arg(c.step).arg(c.scatter).toStdString());
        app::LocationManager::resetInstance();
        payloads.clear();
        const int fixes = 240;
        for (int i = 0; i < fixes; ++i) {
            LocationFix fix = fixAt(north(59.5, c.step * i + c.scatter * std::sin(1.7 * i)), 10.25, c.speed < 0 ? -1 : 0, c.speed);
            fix.longitude += c.scatter * std::cos(2.3 * i) / (6371000.0 * std::cos(59.5 * M_PI / 180)) * 180 / M_PI;
            fix.horizontalAccuracy = c.accuracy;
            deliver(fix);
        }
        const double run = c.step * (fixes - 1);
        // Under way the trip may lag by what is left of the last step to count.
        EXPECT_NEAR(payloads.back().value("trip").toDouble() * 1852, run, run * 0.01 + 2 * c.accuracy * (c.step > 0));
        if (c.step == 0) {
            EXPECT_EQ(payloads.back().value("tripString"), "0");
        }
    }
}

// Ten minutes at 0.7 kn, then one at 5 kn: the slow water is logged as it is run, so the trip
// never leaps when the boat speeds up, and it ends at the track's length.
TEST_F(LocationTest, SlowWaterIsLoggedAsItIsRun)
{
    const double slow = 0.7 * 1852 / 3600, fast = 5 * 1852 / 3600, accuracy = 5;
    LocationFix at = fixAt(59.5, 10.25, 0, slow);
    at.horizontalAccuracy = accuracy;
    deliver(at);
    double length = 0, trip = 0, largestStep = 0;
    for (int second = 1; second <= 660; ++second) {
        const double speed = second <= 600 ? slow : fast;
        LocationFix next = fixAt(north(at.latitude, speed), at.longitude, 0, speed);
        next.horizontalAccuracy = accuracy;
        length += haversine(at, next);
        deliver(next);
        const double now = payloads.back().value("trip").toDouble() * 1852;
        largestStep = std::max(largestStep, now - trip);
        trip = now;
        at = next;
        if (second == 600) {
            EXPECT_NEAR(trip, length, 2 * 2 * accuracy) << "the slow part's trip";
        }
    }
    EXPECT_NEAR(trip, length, length * 0.01);
    // No step larger than the fixes' error allowance and a second at 5 kn.
    EXPECT_LE(largestStep, 2 * accuracy + fast + 0.5);
}

// A receiver's fixes a second apart with its own times and speeds, positions scattered afresh
// each second: under way the trip is the track's length within 5 % (its own speed over the time
// between fixes bounds a step), and where its own speed says it lies still the trip stays 0
// whatever the positions do (a receiver writing them to a hundredth of a minute, one settling
// after a cold start). The track and the receiver's speed are worked out here.
TEST_F(LocationTest, TheReceiversOwnSpeedBoundsTheTrip)
{
    struct Motion {
        double north, east, speed; // metres from the start, m/s
    };
    const double kn = 1852.0 / 3600;
    std::mt19937 random(196);
    std::normal_distribution<double> gauss(0, 1);
    // Fresh scatter each second, the given metres on each axis (at most three times that).
    const auto scatter = [&](double metres) { return std::clamp(gauss(random), -3.0, 3.0) * metres; };
    const struct {
        const char* name;
        std::function<Motion(int second)> at; // where the boat is and its speed
        double scatter, accuracy;             // metres
        int seconds;
        double trackAtRest; // the trip where the receiver says it lies still, else -1
    } cases[] = {
        {"5 kn", [&](int s) { return Motion{5 * kn * s, 0, 5 * kn}; }, 3, 5, 600, -1},
        {"2 kn", [&](int s) { return Motion{0, 2 * kn * s, 2 * kn}; }, 3, 5, 600, -1},
        {"1.2 kn, a poor fix", [&](int s) { return Motion{1.2 * kn * s, 0, 1.2 * kn}; }, 8, 20, 600, -1},
        // Swinging on a 30 m rode through 30 degrees each way, a minute a swing.
        {"swinging on a rode",
         [&](int s) {
             const double angle = 0.26 * std::sin(2 * M_PI * s / 60), rate = 0.26 * 2 * M_PI / 60 * std::cos(2 * M_PI * s / 60);
             return Motion{30 * std::cos(angle), 30 * std::sin(angle), std::fabs(30 * rate)};
         },
         1, 3, 900, -1},
        // At rest, positions to a hundredth of a minute (18.5 m north, 9.3 m east here),
        // flipping between two values: its own speed 0.0.
        {"at the quay, coarse positions",
         [&](int s) { return Motion{(s / 7) % 2 * 18.53, (s / 11) % 2 * 9.27, 0}; }, 0, 5, 600, 0},
        // A cold start: the position settles by tens of metres while its own speed is 0.1-0.3 kn.
        {"settling after a cold start",
         [&](int s) { return Motion{60 * std::exp(-s / 20.0), 25 * std::exp(-s / 15.0), (0.1 + 0.2 * (s % 3) / 2) * kn}; }, 2, 15,
         120, 0.3 * kn * 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::LocationManager::resetInstance();
        payloads.clear();
        double track = 0;
        std::optional<Motion> last;
        for (int second = 0; second < c.seconds; ++second) {
            const Motion m = c.at(second);
            if (last)
                track += std::hypot(m.north - last->north, m.east - last->east);
            last = m;
            LocationFix fix = fixAt(north(59.5, m.north + scatter(c.scatter)), 10.25, 0, m.speed);
            fix.longitude += (m.east + scatter(c.scatter)) / (6371000.0 * std::cos(59.5 * M_PI / 180)) * 180 / M_PI;
            fix.horizontalAccuracy = c.accuracy;
            fix.timestamp = 1.75e9 + second;
            deliver(fix);
        }
        const double trip = payloads.back().value("trip").toDouble() * 1852;
        if (c.trackAtRest >= 0) {
            EXPECT_LE(trip, c.trackAtRest) << "more than the receiver's own speed says it went";
        } else {
            EXPECT_NEAR(trip, track, track * 0.05);
        }
    }
}

// Steps whose times cannot explain them are not counted, while a gap of some seconds counts the
// distance sailed across it: at 16 m/s, a jump of 1.9 km with the receiver's clock gone back 52
// minutes (refused as wild, the new place believed at its tenth fix), the same jump in a report
// dated a day on that came a second later, the receiver restarted elsewhere with its clock
// astray; and a gap of 20 s in which the boat sailed 320 m. Twenty seconds at sea follow.
TEST_F(LocationTest, TheTripCountsNoStepItsTimesCannotExplain)
{
    const double speed = 16;
    const struct {
        const char* name;
        double seconds; // the receiver's time from the last fix before the step
        double came;    // seconds between their arrivals
        double metres;  // north
        double counted; // what the step and the twenty seconds after it add
    } cases[] = {
        {"clock back 52 minutes", -52 * 60, 1, 1900, 11 * speed},
        {"dated a day on", 86400 - 52 * 60, 1, 1900, 20 * speed},
        {"restarted elsewhere, clock astray", 20 * 365 * 86400.0, 1, 1900, 20 * speed},
        {"a gap of 20 s", 20, 20, 320, 320 + 20 * speed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::LocationManager::resetInstance();
        payloads.clear();
        double latitude = 55.8, time = 1.26e9, received = 100;
        const auto timed = [&](double metres, double seconds, double came) {
            LocationFix fix = fixAt(latitude = north(latitude, metres), 23.57, 221, speed);
            fix.timestamp = time += seconds;
            fix.received = received += came;
            return fix;
        };
        for (int i = 0; i < 10; ++i)
            deliver(timed(speed, 1, 1));
        const double before = payloads.back().value("trip").toDouble() * 1852;
        EXPECT_NEAR(before, 9 * speed, 0.5);
        deliver(timed(c.metres, c.seconds, c.came));
        for (int i = 0; i < 20; ++i)
            deliver(timed(speed, 1, 1));
        const double trip = payloads.back().value("trip").toDouble() * 1852;
        EXPECT_NEAR(trip - before, c.counted, 1) << console.join('\n').toStdString();
    }
}

// A feed that reports far faster than the screens draw (a hostile or broken peer): the fixes that
// come between two hand-overs are taken together, the screens built once for the newest of them
// (a frame between posts, however fast the main thread turns), and every one counted in the trip
// and the trace.
TEST_F(LocationTest, AFloodOfReportsIsDrawnOnceAFrameAndEveryStepCounted)
{
    testsupport::LineGpsd gpsd;
    ASSERT_TRUE(gpsd.start());
    source();
    platform->location().startUpdatingLocation();
    platform->location().setAuthorizationStatus(4);
    ::platform::GpsdAddress address;
    address.host = "127.0.0.1";
    address.port = gpsd.port();
    platform->location().followGpsd(address);
    ASSERT_TRUE(gpsd.awaitWatch()) << "waited 20 s for the reader to ask gpsd for reports";
    // 3,000 reports a second of the receiver's time apart, 2.5 m north each at its own 2.6 m/s.
    const int reports = 3000;
    QByteArray flood;
    double latitude = 59.5, track = 0;
    for (int i = 0; i < reports; ++i) {
        const double next = north(latitude, 2.5);
        if (i > 0)
            track += haversine(fixAt(latitude, 10.25), fixAt(next, 10.25));
        latitude = next;
        flood += QString(R"({"class":"TPV","device":"/dev/ttyUSB0","mode":3,"time":"%1","lat":%2,"lon":10.25,"eph":5.0,)"
                         R"("speed":2.6,"track":0.0})")
                     .arg(QDateTime::fromSecsSinceEpoch(1750000000 + i, Qt::UTC).toString(Qt::ISODate))
                     .arg(latitude, 0, 'f', 9)
                     .toUtf8() +
                 "\n";
    }
    QElapsedTimer took;
    took.start();
    std::vector<qint64> postedAt;
    app::NotificationManager::getInstance().addListener(
        &postedAt, [&](const platform::Notification&) { postedAt.push_back(took.elapsed()); }, app::kNotificationLocationUpdated);
    gpsd.sendBytes(flood);
    // The main thread takes each hand-over as soon as it comes (no sleeps between turns).
    while (source().traceArray().size() != reports - 1 && took.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const bool all = source().traceArray().size() == reports - 1;
    const qint64 ms = took.elapsed();
    app::NotificationManager::getInstance().removeListener(&postedAt, app::kNotificationLocationUpdated);
    ASSERT_TRUE(all) << "waited 60 s for every report; " << source().traceArray().size() << " traced";
    // A frame (20 ms) from the end of one hand-over to the next: no two posts closer.
    qint64 closest = ms;
    for (size_t i = 1; i < postedAt.size(); ++i)
        closest = std::min(closest, postedAt[i] - postedAt[i - 1]);
    EXPECT_GE(closest, 19) << postedAt.size() << " posts in " << ms << " ms";
    EXPECT_LT(payloads.size(), static_cast<size_t>(reports / 10));
    EXPECT_NEAR(payloads.back().value("location").value<LocationFix>().latitude, latitude, 1e-9) << "the newest drawn last";
    EXPECT_NEAR(payloads.back().value("trip").toDouble() * 1852, track, track * 0.001) << "every step in the trip";
    platform->location().stopGpsd();
}

// Fixes that came together (a main thread behind its receiver): each counts in the trip and the
// trace, but only the newest is posted for the screens, carrying the whole trip.
TEST_F(LocationTest, FixesThatCameTogetherAreCountedAndOnlyTheNewestPosted)
{
    const double speed = 5 * 1852 / 3600.0;
    LocationFix at = fixAt(59.5, 10.25, 0, speed);
    deliver(at);
    double length = 0;
    for (int second = 1; second <= 10; ++second) {
        LocationFix next = fixAt(north(at.latitude, speed), at.longitude, 0, speed);
        next.superseded = second < 10;
        length += haversine(at, next);
        deliver(next);
        at = next;
    }
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_NEAR(payloads.back().value("trip").toDouble() * 1852, length, length * 0.01);
    EXPECT_NEAR(payloads.back().value("location").value<LocationFix>().latitude, at.latitude, 1e-12);
    EXPECT_EQ(source().traceArray().size(), 10u);
}

// The position counts as lost a few of the receiver's intervals after its last fix (at most
// 5 s), said on the bus in words until a fix comes again.
TEST_F(LocationTest, PositionGoesStaleAfterAFewOfTheReceiversIntervals)
{
    std::vector<QString> states;
    app::NotificationManager::getInstance().addListener(
        this, [&](const platform::Notification& n) { states.push_back(n.userInfo->value("state").toString()); },
        app::kNotificationLocationStateChanged);
    EXPECT_EQ(source().positionState(), app::LocationManager::PositionState::NoGps);
    EXPECT_EQ(source().positionStateText(), "No GPS");
    const struct {
        int intervalMs;
        std::int64_t staleMs;
    } rates[] = {{1000, 4000}, {200, 2000}, {2000, 5000}};
    for (const auto& r : rates) {
        SCOPED_TRACE(r.intervalMs);
        for (int i = 0; i < 4; ++i) {
            deliver(fixAt(59.5, 10.25, 90, 3));
            platform->scheduler().advance(r.intervalMs);
        }
        EXPECT_EQ(source().staleAfterMs(), r.staleMs);
        EXPECT_TRUE(source().positionLive());
        EXPECT_EQ(states.back(), "");
        // The last fix came one interval ago.
        platform->scheduler().advance(r.staleMs - r.intervalMs - 1);
        EXPECT_TRUE(source().positionLive());
        platform->scheduler().advance(1);
        EXPECT_EQ(source().positionState(), app::LocationManager::PositionState::Lost);
        EXPECT_EQ(states.back(), "GPS lost");
        // Gaps as long as the loss are not the receiver's rate.
        app::LocationManager::resetInstance();
    }
    app::NotificationManager::getInstance().removeListener(this, app::kNotificationLocationStateChanged);
}

// What gpsd says reaches the screen's words in order: a receiver without a fix is "No fix"
// (gpsd is there), a fix makes the position live, and gpsd going away loses it.
TEST_F(LocationTest, GpsdsReportsBecomeThePositionStatesInOrder)
{
    QStringList states;
    app::NotificationManager::getInstance().addListener(
        this, [&](const platform::Notification& n) { states << n.userInfo->value("state").toString(); },
        app::kNotificationLocationStateChanged);
    // gpsd's own states as the reader reports them; the words on the bus follow in the same call.
    QStringList reports;
    platform->location().setSourceTap([&](const QString& line) { reports << line.section(':', 0, 0); });
    testsupport::LineGpsd gpsd;
    ASSERT_TRUE(gpsd.start());
    source();
    platform->location().startUpdatingLocation();
    ::platform::GpsdAddress address;
    address.host = "127.0.0.1";
    address.port = gpsd.port();
    platform->location().followGpsd(address);
    ASSERT_TRUE(gpsd.awaitWatch()) << "waited 20 s for the reader to ask gpsd for reports";
    const auto await = [&](const char* report) {
        const bool heard = QTest::qWaitFor([&] { return reports.contains(report); }, 20000);
        EXPECT_TRUE(heard) << "waited 20 s for \"" << report << "\"; heard " << reports.join(", ").toStdString();
    };

    gpsd.send(R"({"class":"TPV","device":"/dev/ttyUSB0","mode":1})");
    await("gpsd no-fix");
    EXPECT_EQ(states, QStringList({"No fix"}));
    EXPECT_EQ(source().positionState(), app::LocationManager::PositionState::NoFix);

    gpsd.send(R"({"class":"TPV","device":"/dev/ttyUSB0","mode":3,"time":"2026-03-20T10:00:00.000Z",)"
              R"("lat":59.5,"lon":10.25,"eph":8.5,"speed":2.5,"track":90.0})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !payloads.empty(); }, 20000)) << "waited 20 s for the fix";
    EXPECT_EQ(states, QStringList({"No fix", ""}));
    EXPECT_TRUE(source().positionLive());
    EXPECT_EQ(payloads[0].value("latitudeString"), "59°30.000N");

    gpsd.hangUp();
    await("gpsd lost");
    EXPECT_EQ(states, QStringList({"No fix", "", "GPS lost"}));
    EXPECT_EQ(source().currentLocation()->latitude, 59.5) << "the last fix stays";
    EXPECT_EQ(reports.mid(0, 4), QStringList({"gpsd connected", "gpsd no-fix", "gpsd connected", "gpsd lost"}));
    platform->location().setSourceTap(nullptr);
    platform->location().stopGpsd();
    app::NotificationManager::getInstance().removeListener(this, app::kNotificationLocationStateChanged);
}

// Fixes with the receiver's own times that no boat can have made are refused: not posted, not
// traced, not in the trip; a receiver that keeps to a new place is believed after a while.
TEST_F(LocationTest, WildFixesAreRefused)
{
    double time = 1.75e9;
    const auto timed = [&](double latitude, double longitude, double accuracy = 5) {
        LocationFix fix = fixAt(latitude, longitude, 0, 5);
        fix.timestamp = (time += 1);
        fix.horizontalAccuracy = accuracy;
        return fix;
    };
    // Northward at 5 m/s, with five fixes 1,000 km east among them and one with a 900 m error.
    LocationFix at = timed(59.5, 10.25);
    deliver(at);
    double length = 0;
    for (int second = 1; second <= 60; ++second) {
        if (second >= 20 && second < 25) {
            const std::size_t posted = payloads.size();
            deliver(timed(at.latitude, at.longitude + 1000000 / (111195.0 * std::cos(at.latitude * M_PI / 180))));
            EXPECT_EQ(payloads.size(), posted) << second;
            continue;
        }
        if (second == 40) {
            deliver(timed(north(at.latitude, 5), at.longitude, 900));
            EXPECT_TRUE(console.last().startsWith("LocationManager: refused the fix at")) << console.last().toStdString();
            continue;
        }
        const LocationFix next = timed(north(at.latitude, 5), at.longitude);
        length += haversine(at, next);
        deliver(next);
        at = next;
    }
    EXPECT_EQ(console.filter("LocationManager: refused the fix at").size(), 6) << console.join('\n').toStdString();
    for (const QVariantMap& p : payloads)
        EXPECT_LT(std::fabs(p.value("location").value<LocationFix>().longitude - 10.25), 1e-9);
    EXPECT_EQ(source().traceArray().size(), 54u);
    EXPECT_NEAR(payloads.back().value("trip").toDouble() * 1852, length, length * 0.01);

    // Ten fixes in a row at one new place: believed from the tenth, the jump not counted.
    const double trip = payloads.back().value("trip").toDouble();
    for (int i = 0; i < app::LocationManager::kSettleFixes; ++i)
        deliver(timed(61.0, 5.0));
    EXPECT_EQ(source().currentLocation()->latitude, 61.0);
    EXPECT_EQ(payloads.back().value("trip").toDouble(), trip);
    EXPECT_EQ(console.filter("LocationManager: refused the fix at").size(), 6 + app::LocationManager::kSettleFixes - 1);
}

// A reported error is doubted only when it is both above 100 m and ten times the usual one: a
// receiver whose error grows a little, or a precise one that is now and then less so, is
// still followed.
TEST_F(LocationTest, AnErrorIsDoubtedOnlyWhenLargeAndFarAboveTheUsualOne)
{
    const struct {
        double usual, error;
        bool believed;
    } cases[] = {{50, 150, true},  {5, 80, true},   {5, 100, true},   {20, 200, true},
                 {50, 600, false}, {5, 101, false}, {20, 201, false}, {50, 900, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("%1 m when it is usually %2 m").arg(c.error).arg(c.usual).toStdString());
        app::LocationManager::resetInstance();
        payloads.clear();
        double time = 1.75e9, latitude = 59.5;
        const auto timed = [&](double accuracy) {
            LocationFix fix = fixAt(latitude = north(latitude, 5), 10.25, 0, 5);
            fix.timestamp = (time += 1);
            fix.horizontalAccuracy = accuracy;
            return fix;
        };
        for (int i = 0; i < 5; ++i)
            deliver(timed(c.usual));
        ASSERT_EQ(payloads.size(), 5u);
        deliver(timed(c.error));
        EXPECT_EQ(payloads.size(), c.believed ? 6u : 5u);
        EXPECT_EQ(source().currentLocation()->horizontalAccuracy, c.believed ? c.error : c.usual);
    }
}

TEST_F(LocationTest, PermissionStartsAndStopsTheUpdates)
{
    const struct {
        int status;
        bool startAsks, startUpdates, silentUpdates;
    } cases[] = {{0, true, false, false}, {1, false, true, false}, {2, false, true, false},
                 {3, false, true, true},  {4, false, true, true}};
    for (const auto& c : cases) {
        app::LocationManager::resetInstance();
        platform->location().stopUpdatingLocation();
        platform->location().setAuthorizationStatus(c.status);
        const int asked = platform->location().permissionRequests();
        source().startSilently();
        EXPECT_EQ(platform->location().isUpdating(), c.silentUpdates) << c.status;
        EXPECT_EQ(platform->location().permissionRequests(), asked) << "never asks silently";
        platform->location().stopUpdatingLocation();
        source().start();
        EXPECT_EQ(platform->location().permissionRequests() - asked, c.startAsks ? 1 : 0) << c.status;
        EXPECT_EQ(platform->location().isUpdating(), c.startUpdates) << c.status;
    }
    // Each change is posted; 1 and 2 stop the updates, 3 and 4 start them.
    const struct {
        int status;
        bool updating;
    } changes[] = {{2, false}, {4, true}, {1, false}, {3, true}};
    for (const auto& c : changes) {
        posts.clear();
        platform->location().setAuthorizationStatus(c.status);
        EXPECT_EQ(platform->location().isUpdating(), c.updating) << c.status;
        EXPECT_EQ(posts, QStringList{"kNotificationPermissionLocationUpdated"});
    }

    // The switches are kept for the next start, the trace recorded whatever its switch says.
    source().setBackgroundLocation(true);
    source().setTraceOn(false);
    app::LocationManager::resetInstance();
    EXPECT_TRUE(source().backgroundLocation());
    EXPECT_FALSE(source().traceOn());
    deliver(fixAt(1, 1));
    deliver(fixAt(1, 1));
    EXPECT_EQ(source().traceArray().size(), 1u);
}

TEST_F(LocationTest, TheLocationPermissionIsAskedOnce)
{
    // A desktop answers the request itself: the guide's page was the question.
    platform->location().setRequestAnswer(4);
    auto& location = app::LocationManager::getInstance();
    EXPECT_EQ(location.authorizationStatus(), 0);
    location.start();
    platform->scheduler().advance(0);
    EXPECT_EQ(location.authorizationStatus(), 4);
    EXPECT_TRUE(platform->location().isUpdating());
    EXPECT_TRUE(posts.contains("kNotificationPermissionLocationUpdated"));

    // The next start remembers the answer and starts without asking.
    app::LocationManager::resetInstance();
    start();
    auto& again = app::LocationManager::getInstance();
    EXPECT_EQ(again.authorizationStatus(), 4);
    again.startSilently();
    EXPECT_TRUE(platform->location().isUpdating());
    EXPECT_EQ(platform->location().permissionRequests(), 0);

    // A refusal is remembered as well.
    platform->location().setAuthorizationStatus(2);
    app::LocationManager::resetInstance();
    start();
    EXPECT_EQ(app::LocationManager::getInstance().authorizationStatus(), 2);
}

TEST_F(LocationTest, DistanceAndNumberTextsInTheLocale)
{
    const struct {
        double metres;
        const char* text;
    } distances[] = {{999, "999 m"},      {1000, "1 km"},   {1260, "1.3 km"}, {1250, "1.2 km"} /* ties to even */,
                     {99999, "100 km"},   {150000, "150 km"}, {0, "0 m"},     {999.6, "1,000 m"}};
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const auto& c : distances)
        EXPECT_EQ(app::DistanceFormatter::formatDistance(c.metres), c.text) << c.metres;
    const struct {
        double miles;
        const char* text;
    } miles[] = {{9.96, "10 nm"}, {12.4, "12 nm"}, {9.94, "9.9 nm"}, {2, "2 nm"}};
    for (const auto& c : miles)
        EXPECT_EQ(app::DistanceFormatter::formatNauticalMiles(c.miles), c.text) << c.miles;

    QLocale::setDefault(QLocale(QLocale::NorwegianBokmal, QLocale::Norway));
    EXPECT_EQ(app::DistanceFormatter::formatDistance(1260, false), "1,3");
    EXPECT_EQ(app::tlv_localizedStringFromNumber(0.5, 2, 2), "0,50");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(app::tlv_localizedStringFromNumber(1234.5, 2, 2), "1,234.50");
    EXPECT_EQ(app::tlv_localizedStringFromNumber(0.125, 2), "0.12");
    EXPECT_EQ(app::tlv_localizedStringFromNumber(1000, 1), "1,000") << "never padded";

    // A localised format that does not take one text gives the number alone.
    writeFile(bundle.filePath("en.lproj/Localizable.strings"), "\"distance_format_short_meters\" = \"%d%n m\";\n");
    start();
    EXPECT_EQ(app::DistanceFormatter::formatDistance(12), "12");
}

// The screen over a loopback map service, the photo album in the documents folder.
class ManOverboardTest : public LocationTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        LocationTest::SetUp();
        useTemplate(QString::fromStdString(server.url("/static")) + "?bbox=%f,%f,%f,%f&size=%dx%d&ring=%@");
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        QImage map(640, 300, QImage::Format_RGB32);
        map.fill(kMapColour);
        map.save(&png, "PNG");
        served = png.data().toStdString();
    }
    void TearDown() override
    {
        screen.reset();
        window.reset();
        server.stop();
        LocationTest::TearDown();
    }
    void useTemplate(const QString& format, const QString& number = "112")
    {
        setBundle("2.1", "production",
                  QVariantMap{{"MAP_TILE_URLS", QVariantMap{{"STATIC_MAP_URL", format}}},
                              {"EMERGENCY_NUMBER", number},
                              {"EMERGENCY_VHF", "16"}});
        QFile::remove(savedCopy("2.1")); // the settings of this start, not the last one's
        app::LocationManager::resetInstance();
        start();
        writeFile(bundle.filePath("en.lproj/Localizable.strings"), kStrings);
    }
    void open()
    {
        screen = std::make_unique<app::ManOverboardViewController>();
        screen->loadViewIfNeeded();
    }
    QStringList pictures() const
    {
        return platform::PhotoAlbum(home.filePath("Documents/Pictures")).pictures();
    }
    // Completions come through the event loop; real time only bounds the wait.
    template <typename Condition>
    bool waitFor(Condition condition)
    {
        QElapsedTimer waited;
        waited.start();
        while (!condition() && waited.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return condition();
    }
    void openWindow()
    {
        window = std::make_unique<app::ui::Window>();
        window->resize(320, 480);
        window->setRootViewController(new app::ui::ViewController);
        window->makeKeyAndVisible();
    }
    // Presses the action of the alert on top and lets it fade out; its message.
    QString answerAlert(int action)
    {
        auto* alert = qobject_cast<app::TLVAlertController*>(app::TLVAlertManager::presentingViewController());
        if (!alert || !alert->pressAction(action))
            return "no alert";
        const QString message = alert->message().value_or("");
        platform->scheduler().advance(app::ui::ViewController::kTransitionMs);
        return message;
    }
    bool mapArrived()
    {
        return waitFor([this] { return posts.contains("kNotificationImageLoaded"); });
    }

    static constexpr QRgb kMapColour = 0xffc81e28;
    testsupport::LoopbackHttpServer server;
    std::string served;
    std::unique_ptr<app::ManOverboardViewController> screen;
    std::unique_ptr<app::ui::Window> window;
};

TEST_F(ManOverboardTest, MapRequestFiguresAndSize)
{
    EXPECT_EQ(app::ManOverboardViewController::staticMapURL("%f/%f/%f/%f/%d/%d/%@", 59.5, 10.25, 640, 300),
              "10.220000/59.470001/10.280000/59.529999/640/300/"
              "10.246000,59.502998;10.254000,59.502998;10.254000,59.497002;10.246000,59.497002;10.246000,59.502998");
    const struct {
        int scale;
        QSize pixels;
    } sizes[] = {{1, {320, 150}}, {2, {640, 301}}, {3, {640, 301}}}; // doubled, then truncated
    for (const auto& c : sizes)
        EXPECT_EQ(app::ManOverboardViewController::mapPixels(320, 150.7, c.scale), c.pixels) << c.scale;

    // A template that does not take the seven figures sends nothing.
    for (const char* format : {"%d/%f/%f/%f/%d/%d/%@", "%f/%f/%f/%f/%d/%d", "%f/%f/%f/%f/%d/%d/%@/%@", "%n%f"})
        EXPECT_EQ(app::ManOverboardViewController::staticMapURL(format, 59.5, 10.25, 640, 300), "") << format;
    useTemplate(QString::fromStdString(server.url("/static")) + "?%s");
    deliver(fixAt(59.5, 10.25));
    open();
    EXPECT_EQ(screen->mapRequest(), "");
    platform->scheduler().advance(500);
    EXPECT_EQ(pictures().size(), 1);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ManOverboardTest, ScreenshotsFollowTheMapAnswer)
{
    enum class Answer { Prompt, Late, NotFound, Never };
    const struct {
        Answer answer;
        int screenshots;
        bool withMap;
    } cases[] = {{Answer::Prompt, 1, true}, {Answer::Late, 2, true}, {Answer::NotFound, 1, false}, {Answer::Never, 1, false}};
    for (const auto& c : cases) {
        const int answer = static_cast<int>(c.answer);
        QDir(home.filePath("Documents/Pictures")).removeRecursively();
        QFile::remove(home.filePath("Documents/manOverBoard"));
        testsupport::LoopbackHttpServer::Reply reply{c.answer == Answer::NotFound ? 404 : 200, served};
        reply.stall = c.answer == Answer::Never;
        server.setReply("/static", reply);
        posts.clear();
        console.clear();
        deliver(fixAt(59.5, 10.25, 90, 3));
        // The location source's own watch on its fixes.
        const std::size_t pending = platform->scheduler().scheduledCount();
        open();
        EXPECT_EQ(screen->title(), "MAN OVERBOARD");
        ASSERT_TRUE(waitFor([this] { return server.requestCount() > 0; }));
        const auto request = server.requests().back();
        EXPECT_EQ(request.query, "bbox=10.220000,59.470001,10.280000,59.529999&size=640x300&ring=10.246000,59.502998;"
                                 "10.254000,59.502998;10.254000,59.497002;10.246000,59.497002;10.246000,59.502998");
        switch (c.answer) {
        case Answer::Prompt:
            ASSERT_TRUE(mapArrived());
            platform->scheduler().advance(500);
            break;
        case Answer::Late:
            platform->scheduler().advance(500);
            EXPECT_EQ(pictures().size(), 1);
            ASSERT_TRUE(mapArrived());
            break;
        case Answer::NotFound:
            ASSERT_TRUE(waitFor([this] { return console.join('\n').contains("error in downloading"); }));
            platform->scheduler().advance(500);
            EXPECT_FALSE(QFile::exists(screen->imagePath()));
            break;
        case Answer::Never:
            platform->scheduler().advance(500);
            // Closed before the map comes: the late answer reaches no screen.
            screen.reset();
            server.releaseStalled();
            ASSERT_TRUE(mapArrived());
            break;
        }
        EXPECT_EQ(pictures().size(), c.screenshots) << answer;
        const QImage last(pictures().value(pictures().size() - 1));
        ASSERT_FALSE(last.isNull()) << answer;
        EXPECT_EQ(last.size(), QSize(320, 480)) << answer;
        EXPECT_EQ(last.pixel(160, 75) == kMapColour, c.withMap) << answer;
        EXPECT_EQ(platform->scheduler().scheduledCount(), pending) << answer;
        screen.reset();
    }
}

TEST_F(ManOverboardTest, WithoutAFixNoPositionIsShownAndNoMapAsked)
{
    platform->defaults().setObject("boatVhf", "LA1234");
    open();
    EXPECT_FALSE(screen->location());
    const auto text = [this](const char* name) { return screen->view()->findChild<QLabel*>(name)->text(); };
    EXPECT_EQ(text("latValue"), "-");
    EXPECT_EQ(text("lonValue"), "-");
    EXPECT_EQ(text("timeValue"), "00:00"); // the manual clock's start, UTC
    EXPECT_EQ(text("vhfValue"), "LA1234");
    EXPECT_EQ(text("emergencyNumber"), "112");
    EXPECT_EQ(screen->mapRequest(), "");
    platform->scheduler().advance(500);
    EXPECT_EQ(pictures().size(), 1);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ManOverboardTest, OnlyItsOwnMapAndNothingAfterClosing)
{
    server.setReply("/static", {200, served});
    deliver(fixAt(59.5, 10.25));
    open();
    ASSERT_TRUE(mapArrived());
    EXPECT_EQ(pictures().size(), 1);
    // Another page's image (the same event, the same file) is not this screen's map.
    QObject otherPage;
    app::NotificationManager::getInstance().notifyListeners(app::kNotificationImageLoaded,
                                                            QVariant::fromValue<QObject*>(&otherPage));
    EXPECT_EQ(pictures().size(), 1);

    // A second screen closed at once: neither its timer nor its map call it later.
    // Its map's download (and the download's own time-outs) goes on; its answer is not heard.
    auto second = std::make_unique<app::ManOverboardViewController>();
    const size_t before = platform->scheduler().scheduledCount();
    second->loadViewIfNeeded();
    QObject* gone = second.get();
    const size_t opened = platform->scheduler().scheduledCount();
    EXPECT_GT(opened, before);
    second.reset();
    EXPECT_EQ(platform->scheduler().scheduledCount(), opened - 1) << "the screen's own timer is cancelled";
    app::NotificationManager::getInstance().notifyListeners(app::kNotificationImageLoaded,
                                                            QVariant::fromValue<QObject*>(gone));
    ASSERT_TRUE(waitFor([this] { return posts.count("kNotificationImageLoaded") >= 3; }));
    platform->scheduler().advance(1000);
    EXPECT_EQ(pictures().size(), 1);
}

TEST_F(ManOverboardTest, CallDialsOnlyAPlainNumberAfterConfirming)
{
    const struct {
        const char* number;
        int press;
        bool pad;
        const char* dialled; // nullptr: nothing opened
    } cases[] = {{"112", 1, false, "tel:112"},          {"+4791234567", 1, false, "tel:+4791234567"},
                 {"112", 0, false, nullptr},            {"112;phone-context=x", 1, false, nullptr},
                 {"112,#31#", 1, false, nullptr},       {"", 1, false, nullptr},
                 {"112", 1, true, nullptr} /* a pad does not call */};
    for (const auto& c : cases) {
        useTemplate("unused", c.number);
        if (c.pad)
            start(platform::Device::Idiom::Pad);
        openWindow();
        auto* owned = new app::ManOverboardViewController;
        ASSERT_TRUE(window->rootViewController()->presentViewController(new app::ui::NavigationController(owned), false));
        EXPECT_EQ(owned->callButton()->isVisibleTo(owned->view()), !c.pad) << c.number;
        owned->callEmergency();
        EXPECT_EQ(answerAlert(c.press), QString("Call %1?").arg(c.number));
        const auto& opened = platform->recorders().openURL.entries();
        if (c.dialled) {
            ASSERT_EQ(opened.size(), 1) << c.number;
            EXPECT_EQ(opened[0].value("url").toString(), c.dialled);
        } else {
            EXPECT_TRUE(opened.isEmpty()) << c.number << " " << c.press;
        }
        window.reset();
    }
    // A translation that does not take the number still asks, with the number alone.
    useTemplate("unused");
    writeFile(bundle.filePath("en.lproj/Localizable.strings"), "\"callEmergencyMessage\" = \"Call %d now\";\n");
    openWindow();
    app::ManOverboardViewController alone;
    alone.callEmergency();
    EXPECT_EQ(answerAlert(1), "112");
    ASSERT_EQ(platform->recorders().openURL.entries().size(), 1);
}

// The program as its users run it: a track file replayed, the alarm raised at its last fix, the
// map served on loopback and the saved picture showing it where the map view stands.
TEST_F(ManOverboardTest, ProgramReplaysATrackAndSavesTheScreenWithTheServedMap)
{
    server.setReply("/static", {200, served});
    QTemporaryDir appHome, appBundle, scripts;
    apptest::copyShippedBundle(GRIDAL_APP_BUNDLE_DIR, appBundle.path());
    QFile::remove(appBundle.filePath("AppSettings.plist"));
    writeFile(appBundle.filePath("AppSettings.plist"),
              platform::writePropertyList(QVariantMap{
                  {"MAP_TILE_URLS",
                   QVariantMap{{"STATIC_MAP_URL", QString::fromStdString(server.url("/static")) + "?box=%f,%f,%f,%f&size=%dx%d&ring=%@"}}},
                  {"EMERGENCY_NUMBER", "112"}}));
    writeFile(scripts.filePath("track.txt"), "0 59.49 10.25 -1 -1\n1000 59.495 10.25 0 2.6\n2000 59.5 10.25 0 5.144\n");
    writeFile(scripts.filePath("alarm.txt"), "location status 4\nlocation start\ntrack track.txt\nclock +2000\n"
                                             "man-overboard\nawait kNotificationImageLoaded\nclock +500\nalbum\n");
    QProcess program;
    program.start(GRIDAL_APP_PATH, {"--headless", "--home", appHome.path(), "--bundle", appBundle.path(), "--script",
                                    scripts.filePath("alarm.txt")});
    ASSERT_TRUE(program.waitForFinished(60000));
    const QString output = QString::fromUtf8(program.readAllStandardOutput());
    ASSERT_EQ(program.exitCode(), 0) << output << program.readAllStandardError().toStdString();
    EXPECT_TRUE(output.contains("t=2000 post kNotificationLocationUpdated")) << output;
    EXPECT_TRUE(output.contains("t=2500 album IMG_0001.png 320x436\nt=2500 end\n")) << output;
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_TRUE(QString::fromStdString(server.requests()[0].query)
                    .startsWith("box=10.220000,59.470001,10.280000,59.529999&size=640x300&ring=10.246000,59.502998;"));
    const QImage picture(appHome.filePath("Documents/Pictures/IMG_0001.png"));
    ASSERT_EQ(picture.size(), QSize(320, 436));
    for (const QPoint point : {QPoint(1, 1), QPoint(160, 75), QPoint(318, 148)})
        EXPECT_EQ(picture.pixel(point), kMapColour) << point.x() << "," << point.y();
    EXPECT_NE(picture.pixel(160, 300), kMapColour);
}

// The program with the shipped settings (no static map service) and a pre-painted pyramid of
// the home waters: the alarm's saved picture shows the spot on that chart, and the empty
// template is not reported as one that does not fit.
TEST(ManOverboardProgram, TheSavedPictureShowsTheSpotOnThePrePaintedChart)
{
    QTemporaryDir appHome, appBundle, pyramid, scripts;
    apptest::copyShippedBundle(GRIDAL_APP_BUNDLE_DIR, appBundle.path());
    const double latitude = 59.861, longitude = 10.615;
    const int level = 14, n = 1 << level;
    const double phi = latitude * M_PI / 180;
    const int x = int((longitude + 180) / 360 * n);
    const int y = int((1 - std::log(std::tan(phi) + 1 / std::cos(phi)) / M_PI) / 2 * n);
    const QRgb land = qRgb(239, 227, 196);
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(land);
    for (int dx = -2; dx <= 2; ++dx)
        for (int dy = -1; dy <= 1; ++dy) {
            const QString path = pyramid.filePath(QString("chart/%1/%2/%3.png").arg(level).arg(x + dx).arg(y + dy));
            QDir().mkpath(QFileInfo(path).absolutePath());
            ASSERT_TRUE(tile.save(path));
        }
    writeFile(pyramid.filePath("painted-from-shoreline-file"), "");
    QFile shipped(appBundle.filePath("AppSettings.plist"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    QVariantMap settings = platform::readPropertyList(shipped.readAll()).toMap();
    shipped.close();
    ASSERT_EQ(settings.value("MAP_TILE_URLS").toMap().value("STATIC_MAP_URL").toString(), "");
    QVariantMap chartTiles = settings.value("CHART_TILES").toMap();
    chartTiles["WARM_TILES"] = pyramid.path();
    settings["CHART_TILES"] = chartTiles;
    QFile::remove(appBundle.filePath("AppSettings.plist"));
    writeFile(appBundle.filePath("AppSettings.plist"), platform::writePropertyList(settings));
    writeFile(scripts.filePath("alarm.txt"), "location status 4\nlocation start\nfix 59.861 10.615 90 3\n"
                                             "man-overboard\nclock +500\nalbum\n");
    QProcess program;
    program.start(GRIDAL_APP_PATH, {"--headless", "--home", appHome.path(), "--bundle", appBundle.path(), "--script",
                                    scripts.filePath("alarm.txt")});
    ASSERT_TRUE(program.waitForFinished(60000));
    const QString output = QString::fromUtf8(program.readAllStandardOutput());
    ASSERT_EQ(program.exitCode(), 0) << output << program.readAllStandardError().toStdString();
    EXPECT_FALSE(output.contains("does not fit")) << output;
    EXPECT_TRUE(output.contains("album IMG_0001.png 320x436")) << output;
    const QImage picture(appHome.filePath("Documents/Pictures/IMG_0001.png"));
    ASSERT_FALSE(picture.isNull());
    const QColor spot = picture.pixelColor(160, 75);
    EXPECT_TRUE(spot.red() > 150 && spot.green() < 90 && spot.blue() < 90) << spot.name().toStdString();
    for (const QPoint point : {QPoint(2, 2), QPoint(317, 147)})
        EXPECT_EQ(picture.pixel(point), land) << point.x() << "," << point.y();
}

// The shipped example: no map server, so the picture is taken without the map; the call goes out.
TEST(ManOverboardExample, SavesThePictureAndDialsTheEmergencyNumber)
{
    QTemporaryDir home;
    QProcess program;
    program.start(GRIDAL_APP_PATH, {"--headless", "--home", home.path(), "--script",
                                    QString(GRIDAL_EXAMPLES_DIR) + "/app/man-overboard.txt"});
    ASSERT_TRUE(program.waitForFinished(60000));
    const QString output = QString::fromUtf8(program.readAllStandardOutput());
    ASSERT_EQ(program.exitCode(), 0) << output;
    EXPECT_TRUE(output.contains("\"tripString\":\"0.3\"")) << output;
    EXPECT_TRUE(output.contains("t=2500 album IMG_0001.png 320x436\n")) << output;
    EXPECT_TRUE(output.contains("t=2800 record {\"event\":\"openURL\",\"recorder\":\"openURL\",\"url\":\"tel:112\"}"))
        << output;
}

} // namespace

namespace {

// The width and height in pixels of the red of the spot's ring: from the farthest red pixel
// left of the picture's middle to the farthest right of it, and up to down.
QSize ringSize(const QImage& picture)
{
    const QPoint middle(picture.width() / 2, picture.height() / 2);
    const QPoint steps[4] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    int reach[4] = {0, 0, 0, 0};
    for (int d = 0; d < 4; ++d)
        for (int r = 0; r < 60; ++r) {
            const QPoint at = middle + steps[d] * r;
            if (!picture.rect().contains(at))
                break;
            const QColor c = picture.pixelColor(at);
            if (std::abs(c.red() - 200) + std::abs(c.green() - 16) + std::abs(c.blue() - 30) < 60)
                reach[d] = r;
        }
    return QSize(reach[0] + reach[1] + 1, reach[2] + reach[3] + 1);
}

} // namespace

// Without a map service the page shows the spot on the chart the map draws: the pre-painted
// pyramid of the home waters where it has the spot (read in place, as the map's chart source
// reads it), else the tiles painted into the cache; with neither it says so. An empty template
// is no service, not a template that does not fit.
TEST_F(ManOverboardTest, WithoutAMapServiceTheChartTheMapDrawsShowsTheSpot)
{
    QTemporaryDir warm;
    const double latitude = 59.861, longitude = 10.615;
    const int level = 14, n = 1 << level;
    const double phi = latitude * M_PI / 180;
    const int x = int((longitude + 180) / 360 * n);
    const int y = int((1 - std::log(std::tan(phi) + 1 / std::cos(phi)) / M_PI) / 2 * n);
    const QRgb land = qRgb(239, 227, 196), painted = qRgb(181, 208, 208);
    // The 5x3 tiles around the spot at the level (wider than the picture), in `folder` laid out
    // as the chart cache.
    const auto tiles = [&](const QString& folder, QRgb colour) {
        QImage tile(256, 256, QImage::Format_RGB32);
        tile.fill(colour);
        for (int dx = -2; dx <= 2; ++dx)
            for (int dy = -1; dy <= 1; ++dy) {
                const QString path = folder + QString("/chart/%1/%2/%3.png").arg(level).arg(x + dx).arg(y + dy);
                QDir().mkpath(QFileInfo(path).absolutePath());
                ASSERT_TRUE(tile.save(path));
            }
    };
    tiles(warm.path(), land);
    enum class Pyramid { Marked, Unmarked, None };
    const struct {
        const char* name;
        Pyramid pyramid;
        bool painted;    // tiles of the spot in the cache
        std::optional<QRgb> shown;
    } cases[] = {
        {"the pyramid", Pyramid::Marked, false, land},
        {"the pyramid before the cache", Pyramid::Marked, true, land},
        {"the painted cache", Pyramid::None, true, painted},
        {"an unmarked pyramid is not the map's", Pyramid::Unmarked, true, painted},
        {"neither", Pyramid::Unmarked, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString mark = warm.filePath("painted-from-shoreline-file");
        QFile::remove(mark);
        if (c.pyramid == Pyramid::Marked)
            writeFile(mark, "");
        QVariantMap chartTiles{{"WARM_TILES", c.pyramid == Pyramid::None ? QString() : warm.path()}};
        setBundle("2.1", "production",
                  QVariantMap{{"MAP_TILE_URLS", QVariantMap{{"STATIC_MAP_URL", ""},
                                                            {"NAUTICAL_MAP", "%{CACHES}/chart-tiles/chart/%l/%x/%y.png"}}},
                              {"CHART_TILES", chartTiles},
                              {"EMERGENCY_NUMBER", "112"}});
        QFile::remove(savedCopy("2.1"));
        app::LocationManager::resetInstance();
        console.clear();
        start();
        const QString cache = platform->files().caches() + "/chart-tiles";
        QDir(cache).removeRecursively();
        if (c.painted)
            tiles(cache, painted);
        deliver(fixAt(latitude, longitude, 90, 3));
        open();
        EXPECT_EQ(screen->mapRequest(), "");
        EXPECT_EQ(console.filter("no address for the service of 'STATIC_MAP_URL'").size(), 1)
            << console.join('\n').toStdString();
        EXPECT_TRUE(console.filter("does not fit").isEmpty()) << console.join('\n').toStdString();
        const QLabel* map = screen->mapImageView();
        if (!c.shown) {
            EXPECT_TRUE(map->pixmap().isNull());
            EXPECT_EQ(map->text(), "mob_map_not_configured");
            continue;
        }
        const QImage shown = map->pixmap().toImage();
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown.size(), app::ManOverboardViewController::mapPixels(map->width(), map->height(), 2));
        EXPECT_EQ(shown.pixel(shown.width() / 2, shown.height() / 2), qRgb(200, 16, 30)) << "the spot";
        EXPECT_EQ(shown.pixel(2, 2), *c.shown);
        EXPECT_EQ(shown.pixel(shown.width() - 3, shown.height() - 3), *c.shown);
        EXPECT_EQ(server.requestCount(), 0u);
        // In a narrower panel (a tablet's), the picture keeps its proportions: cut evenly at the
        // sides, never squeezed, the spot still in the middle and its ring round, as wide and as
        // high as in the whole picture.
        const QSize ring = ringSize(shown);
        EXPECT_GT(ring.width(), 20);
        EXPECT_LE(std::abs(ring.width() - ring.height()), 1) << ring.width() << " x " << ring.height();
        screen->view()->show();
        screen->view()->resize(map->width() / 2, screen->view()->height());
        QCoreApplication::processEvents();
        ASSERT_EQ(map->width(), screen->view()->width());
        const QImage narrow = map->pixmap().toImage();
        EXPECT_EQ(narrow.size(), app::ManOverboardViewController::mapPixels(map->width(), map->height(), 2));
        EXPECT_EQ(narrow.pixel(narrow.width() / 2, narrow.height() / 2), qRgb(200, 16, 30)) << "the spot";
        const QSize narrowRing = ringSize(narrow);
        EXPECT_EQ(narrowRing.width(), ring.width()) << "the ring's width";
        EXPECT_EQ(narrowRing.height(), ring.height()) << "the ring's height";
        screen.reset();
    }
}
