// Fixes from gpsd: NMEA logs replayed by gpsfake through a private gpsd on loopback, read by
// the location source's reader thread and delivered on the main thread.
#include "platform/location/GpsdReport.h"
#include "platform/location/GpsdSource.h"
#include "platform/location/LocationManager.h"

#include "support/GpsFake.h"
#include "support/LineGpsd.h"
#include "support/QtPrinters.h"

#include <QTemporaryDir>
#include <QThread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::GpsdAddress;
using platform::LocationFix;
using platform::LocationManager;
using platform::Scheduler;
using namespace testsupport;

TEST(GpsdAddress, ReadsHostAndPort)
{
    const struct {
        const char* text;
        bool valid;
        const char* host;
        int port;
    } cases[] = {
        {"", false, "", 0},
        {"boat.local", true, "boat.local", 2947},
        {"192.168.1.20:10110", true, "192.168.1.20", 10110},
        {":3000", true, "localhost", 3000},
        {"[::1]:2948", true, "::1", 2948},
        {"[::1]:2947", true, "::1", 2947},
        {"::1", true, "::1", 2947},
        {"fe80::1", true, "fe80::1", 2947},
        {"[fe80::1]", true, "fe80::1", 2947},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:", false, "", 0},
        {"host:12ab", false, "", 0},
        {"[::1]x", false, "", 0},
        {"[]:2947", false, "", 0},
        {"two words", false, "", 0},
    };
    for (const auto& c : cases) {
        const auto address = GpsdAddress::parse(c.text);
        ASSERT_EQ(address.has_value(), c.valid) << c.text;
        if (!address)
            continue;
        EXPECT_EQ(address->host, c.host) << c.text;
        EXPECT_EQ(address->port, c.port) << c.text;
        EXPECT_EQ(GpsdAddress::parse(address->text())->host, address->host) << "the text reads back";
    }
}

TEST(GpsdAddress, RetryPausesGrowToTheLongestAndStayThere)
{
    std::vector<int> pauses{platform::GpsdSource::kFirstRetryMs};
    while (pauses.size() < 8)
        pauses.push_back(platform::GpsdSource::nextRetryMs(pauses.back()));
    EXPECT_EQ(pauses, (std::vector<int>{250, 500, 1000, 2000, 4000, 4000, 4000, 4000}));
}

// A location source following a private gpsd, with what it delivered and reported.
class GpsdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!GpsFake::installed())
            GTEST_SKIP() << "gpsfake (Debian package gpsd-clients) is not installed; scripts/install-deps.sh installs it";
        port = freeLoopbackPort();
        ASSERT_GT(port, 0);
        location.startUpdatingLocation();
        location.addListener([this](const LocationFix& fix) {
            EXPECT_TRUE(scheduler.isMainThread());
            fixes.push_back(fix);
        });
        location.setFailureListener([this] { ++failures; });
        location.setSourceTap([this](const QString& line) { states << line.section(':', 0, 0); });
    }

    bool play(const std::vector<NmeaRecord>& records)
    {
        const QString path = dir.filePath(QString("log%1.nmea").arg(++logs));
        return writeLog(path, records) && gpsfake.start(path, port);
    }

    bool seen(const std::vector<NmeaRecord>& records, int second) const
    {
        for (const LocationFix& fix : fixes) {
            const NmeaRecord* record = recordOf(records, fix.timestamp, fix.latitude, fix.longitude);
            if (record && record->second == second)
                return true;
        }
        return false;
    }

    // Every fix heard from `from` on matches the record of its second, with no second missing
    // between the first and the last record.
    void expectFixesMatch(const std::vector<NmeaRecord>& records, std::size_t from = 0)
    {
        std::set<int> seconds;
        for (std::size_t i = from; i < fixes.size(); ++i) {
            const LocationFix& fix = fixes[i];
            const NmeaRecord* record = recordOf(records, fix.timestamp, fix.latitude, fix.longitude);
            ASSERT_NE(record, nullptr) << "a fix that the log does not hold: fix " << i << " of " << fixes.size()
                                       << " at " << fix.latitude << " " << fix.longitude;
            const int second = record->second;
            ASSERT_TRUE(record->fix) << "a fix delivered while the receiver had none, second " << second;
            EXPECT_NEAR(fix.latitude, record->latitude, 1e-8) << second;
            EXPECT_NEAR(fix.longitude, record->longitude, 1e-8) << second;
            EXPECT_GT(fix.horizontalAccuracy, 0);
            // gpsd's first report may come from a position sentence alone: no time, speed or course.
            if (std::fabs(fix.timestamp - (nmeaStartDate() + second)) > 1e-3)
                continue;
            seconds.insert(second);
            EXPECT_NEAR(fix.speed, record->knots * 1852.0 / 3600.0, 1e-3) << second;
            if (record->knots > 0) {
                EXPECT_NEAR(fix.course, record->course, 1e-3) << second;
            }
        }
        ASSERT_FALSE(seconds.empty());
        for (const NmeaRecord& r : records) {
            if (r.fix && r.second >= *seconds.begin()) {
                EXPECT_TRUE(seconds.count(r.second)) << "the fix of second " << r.second << " never came";
            }
        }
    }

    // The states after the first connection: a try may meet no gpsd while gpsfake starts it.
    QStringList statesOnceConnected() const { return states.mid(states.indexOf("gpsd connected")); }
    int refusals() const { return static_cast<int>(states.count("gpsd refused")); }

    QTemporaryDir dir;
    Scheduler scheduler{Scheduler::ClockMode::Wall};
    LocationManager location{scheduler};
    GpsFake gpsfake;
    int port = 0;
    int logs = 0;
    std::vector<LocationFix> fixes;
    int failures = 0;
    QStringList states;
};

TEST_F(GpsdTest, FixesOfASailedTrackMatchTheLog)
{
    const auto records = sailedTrack(59.88, 10.70, 250, {{60, 45, 6}, {60, 135, 6.5}, {60, 270, 7.5}});
    ASSERT_TRUE(play(records));
    location.followGpsd({"127.0.0.1", port});
    ASSERT_TRUE(waitFor([&] { return seen(records, records.back().second); }, 60000))
        << fixes.size() << " fixes; gpsfake: " << gpsfake.output().toStdString();
    ASSERT_LT(recordOf(records, fixes.front().timestamp, fixes.front().latitude, fixes.front().longitude)->second, 250)
        << "gpsd lost more than the boat's time at the quay";
    expectFixesMatch(records);
    EXPECT_NEAR(location.location()->latitude, records.back().latitude, 1e-8);
    EXPECT_NEAR(location.location()->horizontalAccuracy, 17.1, 0.01) << "gpsd's error estimate from the log's HDOP 0.9";
    EXPECT_EQ(statesOnceConnected(), QStringList{"gpsd connected"});
    EXPECT_EQ(failures, refusals());
}

TEST_F(GpsdTest, ALostFixAndARestartedGpsdAreReportedAndOvercome)
{
    // At sea, the receiver loses its fix for five seconds; then gpsd goes away and comes back
    // with the boat further on.
    auto first = sailedTrack(59.88, 10.70, 250, {{20, 90, 6}});
    for (int i = 0; i < 5; ++i)
        first.push_back({first.back().second + 1, 0, 0, 0, 0, false});
    const auto resumed = sailedTrack(59.881, 10.705, 0, {{10, 90, 6}}, first.back().second + 1);
    first.insert(first.end(), resumed.begin(), resumed.end());
    ASSERT_TRUE(play(first));
    location.followGpsd({"127.0.0.1", port});
    ASSERT_TRUE(waitFor([&] { return seen(first, first.back().second); }, 60000)) << gpsfake.output().toStdString();
    expectFixesMatch(first);
    EXPECT_EQ(statesOnceConnected(), (QStringList{"gpsd connected", "gpsd no-fix", "gpsd connected"}));
    EXPECT_EQ(failures, 1 + refusals()) << "the lost fix, once";

    gpsfake.stop();
    ASSERT_TRUE(waitFor([&] { return states.contains("gpsd lost"); }, 10000)) << states.join(", ").toStdString();
    EXPECT_NEAR(location.location()->latitude, first.back().latitude, 1e-8) << "the last fix stays";
    const std::size_t before = fixes.size();
    const auto later = sailedTrack(59.89, 10.72, 250, {{20, 0, 5}}, 2000);
    ASSERT_TRUE(play(later));
    ASSERT_TRUE(waitFor([&] { return seen(later, later.back().second); }, 60000)) << states.join(", ").toStdString();
    expectFixesMatch(later, before);
    // Reconnecting may first meet no gpsd (refused) while the new one starts.
    QStringList afterLoss = states.mid(states.indexOf("gpsd lost") + 1);
    afterLoss.removeAll("gpsd refused");
    EXPECT_EQ(afterLoss, QStringList{"gpsd connected"}) << states.join(", ").toStdString();
    EXPECT_EQ(failures, 2 + refusals()) << "the fix, the connection, each refusal";
}

// A receiver that loses its fix but keeps writing its last position, speed and course,
// marked invalid in one sentence or both: no fix is delivered until it is valid again. An RMC's
// status V is enough on its own, whatever its mode field says or when it has none (NMEA 2.0).
TEST_F(GpsdTest, PositionsTheReceiverMarksInvalidAreNoFix)
{
    for (const int marks : {NmeaRecord::kRmcVoid, NmeaRecord::kGgaVoid, NmeaRecord::kBothVoid,
                            NmeaRecord::kRmcVoidNoMode, NmeaRecord::kRmcVoidModeA}) {
        SCOPED_TRACE(marks);
        fixes.clear();
        states.clear();
        auto records = sailedTrack(59.88, 10.70, 250, {{20, 90, 6}, {10, 90, 6}, {10, 90, 6}});
        for (NmeaRecord& r : records)
            if (r.second >= 270 && r.second < 280) {
                r.fix = false;
                r.voidMarks = marks;
            }
        ASSERT_TRUE(play(records));
        if (marks == NmeaRecord::kRmcVoid)
            location.followGpsd({"127.0.0.1", port});
        ASSERT_TRUE(waitFor([&] { return seen(records, records.back().second); }, 60000)) << gpsfake.output().toStdString();
        expectFixesMatch(records);
        ASSERT_TRUE(states.contains("gpsd no-fix")) << states.join(", ").toStdString();
        EXPECT_EQ(states.mid(states.lastIndexOf("gpsd no-fix")), (QStringList{"gpsd no-fix", "gpsd connected"}))
            << states.join(", ").toStdString();
    }
}

// An address in brackets reaches that IPv6 host and port: a listener on [::1] sees the reader
// connect, and the state line names the address.
TEST(Gpsd, AnIpv6AddressReachesItsHostAndPort)
{
    const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in6 bound{};
    bound.sin6_family = AF_INET6;
    bound.sin6_addr = in6addr_loopback;
    socklen_t size = sizeof bound;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
        ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        if (listener >= 0)
            ::close(listener);
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    }
    const int port = ntohs(bound.sin6_port);
    const auto address = GpsdAddress::parse(QString("[::1]:%1").arg(port));
    ASSERT_TRUE(address.has_value());

    Scheduler scheduler(Scheduler::ClockMode::Wall);
    LocationManager location(scheduler);
    QStringList states;
    location.setSourceTap([&](const QString& line) { states << line; });
    location.followGpsd(*address);
    int accepted = -1;
    const bool connected = waitFor(
        [&] {
            if (accepted < 0)
                accepted = ::accept(listener, nullptr, nullptr);
            return accepted >= 0;
        },
        10000);
    EXPECT_TRUE(connected) << "waited 10 s for the reader to connect to [::1]:" << port << "; states "
                           << states.join(", ").toStdString();
    const QString expected = QString("gpsd connected: gpsd at [::1]:%1").arg(port);
    EXPECT_TRUE(waitFor([&] { return states.contains(expected); }, 10000))
        << "waited 10 s for \"" << expected.toStdString() << "\"; states " << states.join(", ").toStdString();
    location.stopGpsd();
    if (accepted >= 0)
        ::close(accepted);
    ::close(listener);
}

// What comes from the address is read line by line, whoever sends it: reports that make gpsd's
// client library loop for ever (malformed, or well-formed with empty keys), a position off the
// globe and a cut line are passed over, and the fix after them arrives.
TEST(Gpsd, ReportsTheClientLibraryCannotReadOrOffTheGlobeArePassedOver)
{
    LineGpsd gpsd;
    ASSERT_TRUE(gpsd.start());
    Scheduler scheduler(Scheduler::ClockMode::Wall);
    LocationManager location(scheduler);
    std::vector<LocationFix> fixes;
    location.startUpdatingLocation();
    location.addListener([&](const LocationFix& fix) { fixes.push_back(fix); });
    location.followGpsd({"127.0.0.1", gpsd.port()});
    ASSERT_TRUE(gpsd.awaitWatch()) << "waited 20 s for the reader to ask for reports";
    gpsd.sendBytes("{s\"class\":\"TPV\"\r\n"
                   "{\"\":\"\",\"\":[{\"class\":\"DEVICE\",\"\":\"\",\"\":1}]}\r\n"
                   "{\"class\":\"TPV\",\"mode\":2,\"lat\":1000,\"lon\":10.7}\r\n"
                   "{\"class\":\"TPV\",\"mode\":2,\"lat\":59.9,\"lon\":10.7,\"epx\":1e308,\"epy\":1e308}\r\n"
                   "{\"class\":\"TPV\",\"mode\":3,\"la");
    EXPECT_TRUE(waitFor([&] { return !fixes.empty(); }, 20000)) << "waited 20 s for the fix after the bad reports";
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_EQ(fixes[0].latitude, 59.9);
    EXPECT_EQ(fixes[0].longitude, 10.7);
    EXPECT_TRUE(std::isfinite(fixes[0].horizontalAccuracy)) << fixes[0].horizontalAccuracy;
    location.stopGpsd();
}

// gpsd's own word: a report with a position but "status":0 is no fix: one good report, then
// such a one.
TEST(Gpsd, AReportGpsdMarksWithoutAFixIsNoFix)
{
    LineGpsd gpsd;
    ASSERT_TRUE(gpsd.start());
    Scheduler scheduler(Scheduler::ClockMode::Wall);
    LocationManager location(scheduler);
    location.startUpdatingLocation();
    std::vector<LocationFix> fixes;
    QStringList states;
    location.addListener([&](const LocationFix& fix) { fixes.push_back(fix); });
    location.setSourceTap([&](const QString& line) { states << line.section(':', 0, 0); });
    location.followGpsd({"127.0.0.1", gpsd.port()});
    ASSERT_TRUE(gpsd.awaitWatch()) << "waited 20 s for the reader to ask for reports";
    gpsd.send(R"({"class":"TPV","device":"/dev/ttyS0","mode":3,"lat":59.88,"lon":10.70,"speed":3.1,"track":90.0})");
    gpsd.send(R"({"class":"TPV","device":"/dev/ttyS0","status":0,"mode":3,"lat":59.89,"lon":10.71,"speed":3.1,"track":90.0})");
    EXPECT_TRUE(waitFor([&] { return states.contains("gpsd no-fix"); }, 10000)) << states.join(", ").toStdString();
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_NEAR(fixes[0].latitude, 59.88, 1e-9);
    location.stopGpsd();
}

// A main thread slower than the receiver (its screens take 20 ms a fix here) gets the reports
// that came meanwhile together at its next turn: every fix, in order, with a change of state
// between them in its place, and all but the newest of each hand-over marked superseded, so
// that it catches up instead of falling further behind with every report.
TEST(Gpsd, AMainThreadBehindTheReceiverGetsWhatCameTogetherNewestLast)
{
    LineGpsd gpsd;
    ASSERT_TRUE(gpsd.start());
    Scheduler scheduler(Scheduler::ClockMode::Wall);
    LocationManager location(scheduler);
    location.startUpdatingLocation();
    QStringList heard;
    int drawn = 0;
    location.addListener([&](const LocationFix& fix) {
        heard << QString::number(fix.latitude, 'f', 4);
        if (!fix.superseded) {
            ++drawn;
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the screens' work
        }
    });
    location.setSourceTap([&](const QString& line) { heard << line.section(':', 0, 0); });
    location.followGpsd({"127.0.0.1", gpsd.port()});
    ASSERT_TRUE(gpsd.awaitWatch()) << "waited 20 s for the reader to ask for reports";
    QByteArray burst;
    QStringList sent;
    const auto report = [&](int i, int status) {
        const double latitude = 59 + i / 10000.0;
        burst += QString(R"({"class":"TPV","device":"/dev/ttyS0","status":%1,"mode":3,"lat":%2,"lon":10.7})")
                     .arg(status)
                     .arg(latitude, 0, 'f', 4)
                     .toUtf8() +
                 "\n";
        if (status != 0)
            sent << QString::number(latitude, 'f', 4);
    };
    for (int i = 1; i <= 150; ++i)
        report(i, 1);
    report(151, 0); // the receiver loses its fix
    sent << "gpsd no-fix";
    for (int i = 152; i <= 300; ++i)
        report(i, 1);
    gpsd.sendBytes(burst);
    ASSERT_TRUE(waitFor([&] { return heard.contains(sent.back()); }, 30000)) << heard.size() << " heard";
    heard.removeAll("gpsd connected");
    EXPECT_EQ(heard, sent);
    EXPECT_LT(drawn, 100) << "the main thread took the reports one at a time";
    location.stopGpsd();
}

// The stream's rules on lines gpsd does not make in the replays: the old VTG without unit
// letters, a sentence whose checksum is wrong (not the receiver's: neither its figures nor its
// word on the fix), and a binary receiver's report whose speed is the distance from its last fix
// over the time between them (gpsd's own figure: not shown, nor the report while the receiver
// gave its own lately) beside one with its own speed and one with only a velocity.
TEST(GpsdStream, SentencesAndPacketsBesideTheReports)
{
    const auto tpv = [](int second, double latitude, const char* motion) {
        return QString(R"({"class":"TPV","mode":3,"time":"2026-06-15T12:00:%1.000Z","lat":%2,"lon":10.7%3})")
            .arg(second, 2, 10, QChar('0'))
            .arg(latitude, 0, 'f', 9)
            .arg(motion)
            .toStdString();
    };
    const auto sentence = [](const char* body) { return nmeaSentence(body).trimmed().toStdString(); };
    // 3 m north: the WGS84 meridian's metres a degree at 59.9 degrees.
    const double north = 59.9, e2 = 0.00669437999014, sine = std::sin(north * M_PI / 180);
    const double step = 3.0 / (M_PI / 180 * 6378137.0 * (1 - e2) / std::pow(1 - e2 * sine * sine, 1.5));
    const struct {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::pair<double, double>> shown; // speed (m/s), course; -1 none
        int noFix;
    } cases[] = {
        {"old VTG",
         {sentence("GPGGA,120001.00,5954.0000,N,01042.0000,E,1,08,0.9,5.0,M,40.0,M,,"),
          sentence("GPZDA,120001.00,15,06,2026,00,00"), tpv(1, north, ""), sentence("GPVTG,123.4,120.0,5.50,10.19")},
         {{5.5 * 1852 / 3600, 123.4}},
         0},
        {"bad checksum",
         {sentence("GPRMC,120001.00,A,5954.0000,N,01042.0000,E,6.00,45.0,150626,,,A"),
          "$GPRMC,120002.00,V,5954.0000,N,01042.0000,E,9.00,90.0,150626,,,N*00", tpv(1, north, "")},
         {{6 * 1852 / 3600.0, 45}},
         0},
        {"binary, gpsd's own speed",
         {"b56201070102", tpv(1, north, R"(,"speed":0.500,"track":10.0)"), "b56201070102",
          tpv(2, north + step, R"(,"speed":3.000)"), "b56201070102",
          tpv(3, north + 2 * step, R"(,"speed":3.000,"velN":2.9,"velE":0.0)"), "b56201070102",
          tpv(4, north + 3 * step, R"(,"speed":2.900,"track":1.5)")},
         {{0.5, 10}, {2.9, 0}, {2.9, 1.5}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::GpsdStream stream;
        std::vector<std::pair<double, double>> shown;
        int noFix = 0;
        for (const std::string& line : c.lines)
            stream.read(line, [&](const LocationFix& fix) { shown.emplace_back(fix.speed, fix.course); }, [&] { ++noFix; });
        EXPECT_EQ(shown.size(), c.shown.size());
        for (size_t i = 0; i < std::min(shown.size(), c.shown.size()); ++i) {
            EXPECT_NEAR(shown[i].first, c.shown[i].first, 1e-9) << i;
            EXPECT_NEAR(shown[i].second, c.shown[i].second, 1e-9) << i;
        }
        EXPECT_EQ(noFix, c.noFix);
    }
}

TEST(Gpsd, NothingWaitsWhenNoGpsdListens)
{
    const int port = freeLoopbackPort();
    Scheduler scheduler(Scheduler::ClockMode::Wall);
    LocationManager location(scheduler);
    QStringList states;
    int failures = 0, ticks = 0;
    location.setSourceTap([&](const QString& line) { states << line; });
    location.setFailureListener([&] { ++failures; });
    scheduler.callEvery(10, [&] { ++ticks; });
    location.followGpsd({"127.0.0.1", port});
    // The main thread keeps running its timers while the reader is refused and retries.
    ASSERT_TRUE(waitFor([&] { return !states.isEmpty() && ticks >= 100; }, 20000)) << ticks;
    ASSERT_EQ(states.size(), 1) << states.join(", ").toStdString();
    EXPECT_TRUE(states[0].startsWith(QString("gpsd refused: gpsd at 127.0.0.1:%1: ").arg(port))) << states[0].toStdString();
    EXPECT_EQ(failures, 1) << "reported once, not at every retry";
    EXPECT_FALSE(location.location().has_value());
    location.stopGpsd();
    EXPECT_FALSE(location.followsGpsd());
}

} // namespace
