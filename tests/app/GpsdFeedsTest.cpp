// Every kind of receiver feed a boat has, replayed by gpsfake through gpsd into the application:
// gpsd's own recordings of real receivers and feeds written here (sentence sets, talkers, with
// and without ZDA, km/h-only VTG, RMC without a speed, AIS on the same feed, RMC V with its fields
// kept). Fix by fix, the speed and course the application got are the receiver's own, worked out
// here from the recording's sentences or from the receiver's reports as gpsd decodes them (gpsd's
// reports of the replay, as gpsfake's own watch prints them); the position state follows the
// receiver's own word on its fix; and the trip is held against the track. One CTest test a feed.
#include "AppFixture.h"

#include "foundation/NotificationManager.h"
#include "location/LocationManager.h"
#include "platform/location/GpsdSource.h"

#include "support/GpsFake.h"
#include "support/QtPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <set>

namespace {

using namespace testsupport;
using PositionState = app::LocationManager::PositionState;

const double kKnot = 1852.0 / 3600.0;

// What was heard during a replay, in order: fixes as the application's location source got them
// (every one, also those the screens skip), the position state's changes, and gpsd going away.
struct Heard {
    enum Kind { Fix, State, Gone } kind;
    platform::LocationFix fix;
    PositionState state = PositionState::NoGps;
};

// ---- The receiver's own sentences ----

// One second of a receiver's sentences: whether any says there is no fix, the positions they
// give, and the speeds (m/s) and courses its RMC and VTG give.
struct SentenceSecond {
    qint64 ms = 0;  // the time of day, milliseconds
    int order = 0;  // its place in the recording
    bool invalid = false;
    std::vector<std::pair<double, double>> positions;
    std::vector<double> speeds, courses;
};

// "ddmm.mmmm" and its hemisphere as degrees.
std::optional<double> nmeaDegrees(const QByteArray& value, const QByteArray& hemisphere)
{
    bool ok = false;
    const double text = value.toDouble(&ok);
    if (!ok || value.isEmpty())
        return std::nullopt;
    const double whole = std::floor(text / 100);
    const double degrees = whole + (text - whole * 100) / 60;
    return hemisphere == "S" || hemisphere == "W" ? -degrees : degrees;
}

std::optional<qint64> nmeaTime(const QByteArray& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || text.size() < 6)
        return std::nullopt;
    const int whole = static_cast<int>(value);
    return std::llround(((whole / 10000) * 3600 + (whole / 100 % 100) * 60 + (value - (whole / 100) * 100)) * 1000);
}

// The seconds of an NMEA recording, by the sentences' definitions (RMC, GGA, GNS, GLL, ZDA date
// a second; VTG belongs to the one before it; a sentence whose checksum is wrong is no sentence).
std::vector<SentenceSecond> readSentences(const QByteArray& log)
{
    std::vector<SentenceSecond> seconds;
    std::optional<size_t> at; // the second the sentences now belong to
    for (const QByteArray& raw : log.split('\n')) {
        const QByteArray line = raw.trimmed();
        const int star = line.lastIndexOf('*');
        if (!line.startsWith('$') || star < 0)
            continue;
        unsigned char sum = 0;
        for (const char c : line.mid(1, star - 1))
            sum ^= static_cast<unsigned char>(c);
        if (line.mid(star + 1).toInt(nullptr, 16) != sum)
            continue;
        const QList<QByteArray> f = line.left(star).split(',');
        const QByteArray type = f.value(0).right(3);
        const int timeField = type == "GLL" ? 5 : 1;
        if (type == "RMC" || type == "GGA" || type == "GNS" || type == "GLL" || type == "ZDA") {
            if (const auto ms = nmeaTime(f.value(timeField))) {
                const auto found = std::find_if(seconds.begin(), seconds.end(), [&](const SentenceSecond& s) { return s.ms == *ms; });
                at = static_cast<size_t>(found - seconds.begin());
                if (found == seconds.end()) {
                    SentenceSecond second;
                    second.ms = *ms;
                    second.order = static_cast<int>(seconds.size());
                    seconds.push_back(second);
                }
            }
        }
        if (!at)
            continue;
        SentenceSecond* current = &seconds[*at];
        const auto place = [&](int at) {
            const auto latitude = nmeaDegrees(f.value(at), f.value(at + 1));
            const auto longitude = nmeaDegrees(f.value(at + 2), f.value(at + 3));
            if (latitude && longitude)
                current->positions.emplace_back(*latitude, *longitude);
        };
        const auto motion = [&](const QByteArray& knots, const QByteArray& kmh, const QByteArray& course) {
            if (!knots.isEmpty())
                current->speeds.push_back(knots.toDouble() * kKnot);
            else if (!kmh.isEmpty())
                current->speeds.push_back(kmh.toDouble() / 3.6);
            if (!course.isEmpty())
                current->courses.push_back(std::fmod(course.toDouble(), 360.0));
        };
        if (type == "RMC") {
            const bool valid = f.value(2) == "A" && f.value(12) != "N";
            current->invalid |= !valid;
            if (valid) {
                place(3);
                motion(f.value(7), QByteArray(), f.value(8));
            }
        } else if (type == "GGA") {
            current->invalid |= f.value(6) == "0";
            if (f.value(6) != "0")
                place(2);
        } else if (type == "GNS") {
            const QByteArray mode = f.value(6);
            const bool valid = mode.isEmpty() || mode.count('N') != mode.size();
            current->invalid |= !valid;
            if (valid)
                place(2);
        } else if (type == "GLL") {
            const bool valid = f.value(6) != "V" && f.value(7) != "N";
            current->invalid |= !valid;
            if (valid)
                place(1);
        } else if (type == "VTG") {
            if (f.size() > 5) {
                if (f.value(9) != "N")
                    motion(f.value(5), f.value(7), f.value(1));
            } else {
                motion(f.value(3), f.value(4), f.value(1)); // the form without unit letters
            }
        }
    }
    return seconds;
}

bool near(const std::pair<double, double>& position, const platform::LocationFix& fix)
{
    return std::fabs(position.first - fix.latitude) < 1e-7 && std::fabs(position.second - fix.longitude) < 1e-7;
}

// Whether `value` is one of `figures`, or -1 (none) when there are none.
bool oneOf(double value, const std::vector<double>& figures)
{
    if (figures.empty())
        return value == -1;
    return std::any_of(figures.begin(), figures.end(), [&](double f) { return std::fabs(f - value) < 1e-6; });
}

// ---- The binary receiver's reports as gpsd decodes them ----

// Distance on the WGS84 ellipsoid by Vincenty's formula (what gpsd works its speeds out with).
double vincenty(double lat1, double lon1, double lat2, double lon2)
{
    const double a = 6378137.0, f = 1 / 298.257223563, b = (1 - f) * a, rad = M_PI / 180;
    const double L = (lon2 - lon1) * rad;
    const double U1 = std::atan((1 - f) * std::tan(lat1 * rad)), U2 = std::atan((1 - f) * std::tan(lat2 * rad));
    double lambda = L, sinSigma = 0, cosSigma = 1, sigma = 0, cos2Alpha = 1, cos2SigmaM = 0;
    for (int i = 0; i < 200; ++i) {
        sinSigma = std::hypot(std::cos(U2) * std::sin(lambda),
                              std::cos(U1) * std::sin(U2) - std::sin(U1) * std::cos(U2) * std::cos(lambda));
        if (sinSigma == 0)
            return 0;
        cosSigma = std::sin(U1) * std::sin(U2) + std::cos(U1) * std::cos(U2) * std::cos(lambda);
        sigma = std::atan2(sinSigma, cosSigma);
        const double sinAlpha = std::cos(U1) * std::cos(U2) * std::sin(lambda) / sinSigma;
        cos2Alpha = 1 - sinAlpha * sinAlpha;
        cos2SigmaM = cos2Alpha != 0 ? cosSigma - 2 * std::sin(U1) * std::sin(U2) / cos2Alpha : 0;
        const double C = f / 16 * cos2Alpha * (4 + f * (4 - 3 * cos2Alpha));
        const double previous = lambda;
        lambda = L + (1 - C) * f * sinAlpha * (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)));
        if (std::fabs(lambda - previous) < 1e-12)
            break;
    }
    const double u2 = cos2Alpha * (a * a - b * b) / (b * b);
    const double A = 1 + u2 / 16384 * (4096 + u2 * (-768 + u2 * (320 - 175 * u2)));
    const double B = u2 / 1024 * (256 + u2 * (-128 + u2 * (74 - 47 * u2)));
    const double deltaSigma =
        B * sinSigma * (cos2SigmaM + B / 4 * (cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM) -
                                              B / 6 * cos2SigmaM * (-3 + 4 * sinSigma * sinSigma) * (-3 + 4 * cos2SigmaM * cos2SigmaM)));
    return b * A * (sigma - deltaSigma);
}

// One position report of gpsd's for the recording, with what the application is to show for it:
// the receiver's own speed and track; where gpsd's speed is the distance from its last fix of
// another time over the time between them (the receiver gave none), the report's north and east
// velocity, else nothing (and the report may be passed over).
struct PacketReport {
    bool fix = false;
    double time = 0, latitude = 0, longitude = 0;
    double speed = -1, course = -1;
    bool madeUp = false;
};

std::vector<PacketReport> readReports(const QByteArray& output)
{
    std::vector<PacketReport> reports;
    std::optional<PacketReport> last, before;
    for (const QByteArray& line : output.split('\n')) {
        const QJsonObject r = QJsonDocument::fromJson(line).object();
        if (r.value("class") != "TPV")
            continue;
        PacketReport report;
        const QDateTime when = QDateTime::fromString(r.value("time").toString(), Qt::ISODateWithMs);
        report.fix = r.value("mode").toInt() >= 2 && r.contains("lat") && when.isValid() &&
                     !(r.contains("status") && r.value("status").toInt() == 0);
        if (!report.fix) {
            reports.push_back(report);
            continue;
        }
        report.time = when.toMSecsSinceEpoch() / 1000.0;
        report.latitude = r.value("lat").toDouble();
        report.longitude = r.value("lon").toDouble();
        if (!last || last->time != report.time) {
            before = last;
            last = report;
        }
        if (r.contains("speed") && before && report.time > before->time) {
            const double metres = vincenty(before->latitude, before->longitude, report.latitude, report.longitude);
            const double seconds = report.time - before->time, worked = metres / seconds;
            report.madeUp = metres > 0 && std::fabs(r.value("speed").toDouble() - worked) <= 0.001 + (0.0005 + 0.001 * worked) / seconds;
        }
        if (r.contains("speed") && !report.madeUp) {
            report.speed = r.value("speed").toDouble();
            report.course = r.contains("track") ? std::fmod(r.value("track").toDouble(), 360.0) : -1;
        } else if (r.contains("velN") && r.contains("velE")) {
            const double north = r.value("velN").toDouble(), east = r.value("velE").toDouble();
            report.speed = std::hypot(north, east);
            report.course = report.speed > 0 ? std::fmod(std::atan2(east, north) * 180 / M_PI + 360, 360.0) : -1;
        }
        reports.push_back(report);
    }
    return reports;
}

// ---- Feeds written here ----

// A receiver's feed: its sentence set, talker and what it leaves out or adds.
struct FeedKind {
    const char* name;
    enum Set { GgaVtg, GnsVtg, GllVtg, RmcGga } set;
    const char* talker;
    bool zda = false;
    bool kmhOnly = false;     // VTG with its knots field empty
    bool rmcNoSpeed = false;  // RMC with an empty speed but a course
    bool ais = false;         // an AIS transponder's !AIVDM lines between the sentences
    bool voidKept = false;    // RMC status V for a while, the last position, speed and course kept
};

// Five seconds at the quay, then 6 kn at 45 degrees and 4.5 kn at 200; the voided seconds keep
// writing the last position.
std::vector<NmeaRecord> feedTrack()
{
    return sailedTrack(59.88, 10.70, 5, {{40, 45, 6}, {30, 200, 4.5}});
}
bool voided(const NmeaRecord& r)
{
    return r.second >= 20 && r.second < 24;
}

QByteArray feedLog(const FeedKind& kind, const std::vector<NmeaRecord>& records)
{
    QByteArray log;
    const QByteArray t = kind.talker;
    const NmeaRecord* kept = nullptr;
    for (const NmeaRecord& r : records) {
        const QByteArray time = QTime(12, 0).addSecs(r.second).toString("HHmmss").toLatin1() + ".00";
        if (kind.voidKept && voided(r)) {
            const NmeaRecord& k = *kept;
            log += nmeaSentence(t + "RMC," + time + ",V," + nmeaAngle(k.latitude, 2, 'N', 'S') + "," +
                                nmeaAngle(k.longitude, 3, 'E', 'W') + "," + QByteArray::number(k.knots, 'f', 2) + "," +
                                QByteArray::number(k.course, 'f', 1) + ",150626,,,N");
            continue;
        }
        kept = &r;
        const QByteArray position = nmeaAngle(r.latitude, 2, 'N', 'S') + "," + nmeaAngle(r.longitude, 3, 'E', 'W');
        const QByteArray knots = QByteArray::number(r.knots, 'f', 2), course = QByteArray::number(r.course, 'f', 1);
        const QByteArray vtg = nmeaSentence(t + "VTG," + course + ",T,,M," + (kind.kmhOnly ? QByteArray() : knots) + ",N," +
                                            QByteArray::number(r.knots * 1.852, 'f', 2) + ",K,A");
        const QByteArray zda = kind.zda ? nmeaSentence(t + "ZDA," + time + ",15,06,2026,00,00") : QByteArray();
        switch (kind.set) {
        case FeedKind::GgaVtg:
            log += nmeaSentence(t + "GGA," + time + "," + position + ",1,08,0.9,5.0,M,40.0,M,,") + vtg + zda;
            break;
        case FeedKind::GnsVtg:
            log += zda + nmeaSentence(t + "GNS," + time + "," + position + ",AA,08,0.9,5.0,40.0,,") + vtg;
            break;
        case FeedKind::GllVtg:
            log += zda + nmeaSentence(t + "GLL," + position + "," + time + ",A,A") + vtg;
            break;
        case FeedKind::RmcGga:
            log += nmeaSentence(t + "RMC," + time + ",A," + position + "," + (kind.rmcNoSpeed ? QByteArray() : knots) + "," +
                                course + ",150626,,,A");
            if (kind.ais)
                log += "!AIVDM,1,1,,B,13u?etPv2;0n:dDPwUM1U1Cb069D,0*24\r\n";
            log += nmeaSentence(t + "GGA," + time + "," + position + ",1,08,0.9,5.0,M,40.0,M,,");
            break;
        }
    }
    return log;
}

// ---- The replays ----

class GpsdFeed : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        if (!GpsFake::installed())
            GTEST_SKIP() << "gpsfake (Debian package gpsd-clients) is not installed; scripts/install-deps.sh installs it";
        QLocale::setDefault(QLocale::c());
        AppFixture::SetUp();
        app::LocationManager::resetInstance();
        app::NotificationManager::getInstance().addListener(
            this,
            [this](const platform::Notification&) {
                heard.push_back({Heard::State, {}, app::LocationManager::getInstance().positionState()});
            },
            app::kNotificationLocationStateChanged);
    }
    void TearDown() override
    {
        if (platform) {
            platform->location().stopGpsd();
            platform->location().setSourceTap(nullptr);
            app::NotificationManager::getInstance().removeListener(this, app::kNotificationLocationStateChanged);
        }
        app::LocationManager::resetInstance();
        AppFixture::TearDown();
    }

    // gpsfake replays the log through a private gpsd, watching first itself so that the whole
    // log is heard; the allowed application follows gpsd until gpsd goes away after the log.
    void replay(const QString& path, double sentenceSeconds)
    {
        const int port = freeLoopbackPort();
        ASSERT_TRUE(gpsfake.start(path, port, sentenceSeconds, true)) << gpsfake.output().toStdString();
        app::LocationManager::getInstance();
        platform->location().addListener([this](const platform::LocationFix& fix) { heard.push_back({Heard::Fix, fix}); });
        platform->location().setSourceTap([this](const QString& line) {
            if (line.startsWith("gpsd lost"))
                heard.push_back({Heard::Gone, {}});
        });
        platform->location().setAuthorizationStatus(4);
        platform->location().followGpsd({"127.0.0.1", port});
        const bool gone = waitFor(
            [&] { return std::any_of(heard.begin(), heard.end(), [](const Heard& h) { return h.kind == Heard::Gone; }); },
            120000);
        ASSERT_TRUE(gone) << "waited 120 s for gpsfake to replay " << path.toStdString() << " and end; "
                          << fixes().size() << " fixes heard";
        // gpsfake's own watch printed what gpsd sent; all of it once gpsfake has ended.
        ASSERT_TRUE(waitFor([&] { return gpsfake.finished(); }, 30000)) << "waited 30 s for gpsfake to end";
        trip = app::LocationManager::getInstance().currentInstrumentStrings().value("trip").toDouble() * 1852;
    }

    std::vector<platform::LocationFix> fixes() const
    {
        std::vector<platform::LocationFix> all;
        for (const Heard& h : heard)
            if (h.kind == Heard::Fix)
                all.push_back(h.fix);
        return all;
    }
    // The states said before gpsd went away.
    std::vector<PositionState> statesWhileConnected() const
    {
        std::vector<PositionState> states;
        for (const Heard& h : heard) {
            if (h.kind == Heard::Gone)
                break;
            if (h.kind == Heard::State)
                states.push_back(h.state);
        }
        return states;
    }

    // Each fix against the recording's own sentences: a second the receiver held a fix in, its
    // position, and its own speed and course (none where it gave none). The position state says
    // "No fix" between two fixes the receiver marked a second invalid between, never "No GPS" once
    // the receiver is heard, nor "GPS lost" while gpsd is there. Returns the seconds shown with
    // figures (a speed or a course), in the order they came.
    std::vector<const SentenceSecond*> expectOwnSentences(const std::vector<SentenceSecond>& seconds)
    {
        std::vector<const SentenceSecond*> shown;
        const SentenceSecond* lastShown = nullptr;
        bool noFixSince = false;
        for (const Heard& h : heard) {
            if (h.kind == Heard::Gone)
                break;
            if (h.kind == Heard::State) {
                noFixSince |= h.state == PositionState::NoFix;
                EXPECT_NE(h.state, PositionState::Lost) << "said lost while gpsd was there";
                if (lastShown) {
                    EXPECT_NE(h.state, PositionState::NoGps) << "said there is no receiver after a fix";
                }
                continue;
            }
            const platform::LocationFix& fix = h.fix;
            std::vector<const SentenceSecond*> candidates;
            for (const SentenceSecond& s : seconds) {
                const bool byTime = fix.ownTime &&
                                    std::llabs(std::llround(std::fmod(fix.timestamp, 86400.0) * 1000) - s.ms) <= 5;
                const bool byPlace = !fix.ownTime && std::any_of(s.positions.begin(), s.positions.end(),
                                                                        [&](const auto& p) { return near(p, fix); });
                if (byTime || byPlace)
                    candidates.push_back(&s);
            }
            const std::string at = QString("fix at %1 %2 time %3")
                                       .arg(fix.latitude, 0, 'f', 7)
                                       .arg(fix.longitude, 0, 'f', 7)
                                       .arg(fix.timestamp, 0, 'f', 3)
                                       .toStdString();
            if (candidates.empty()) {
                ADD_FAILURE() << "a fix the recording does not hold: " << at;
                continue;
            }
            // A second of the fix's place (and time, where it has one) with those figures; of
            // several (a receiver lying still), the first after the last fix's.
            const auto fits = [&](const SentenceSecond* s) {
                return !s->invalid && std::any_of(s->positions.begin(), s->positions.end(), [&](const auto& p) { return near(p, fix); }) &&
                       oneOf(fix.speed, s->speeds) && oneOf(fix.course, s->courses);
            };
            auto match = std::find_if(candidates.begin(), candidates.end(), [&](const SentenceSecond* s) {
                return fits(s) && (!lastShown || s->order > lastShown->order);
            });
            if (match == candidates.end())
                match = std::find_if(candidates.begin(), candidates.end(), fits);
            if (match == candidates.end()) {
                const SentenceSecond& s = *candidates.front();
                ADD_FAILURE() << at << ": its second " << s.ms / 1000.0 << (s.invalid ? " has no fix" : "") << ", speed "
                              << fix.speed << " where the receiver gave "
                              << (s.speeds.empty() ? std::string("none") : std::to_string(s.speeds.front())) << ", course "
                              << fix.course << " where it gave "
                              << (s.courses.empty() ? std::string("none") : std::to_string(s.courses.front()));
                continue;
            }
            const SentenceSecond* second = *match;
            // An invalid second between the last fix shown and this one: "No fix" was said.
            if (lastShown && second->order > lastShown->order) {
                const bool voidBetween = std::any_of(seconds.begin(), seconds.end(), [&](const SentenceSecond& s) {
                    return s.invalid && s.order > lastShown->order && s.order < second->order;
                });
                if (voidBetween) {
                    EXPECT_TRUE(noFixSince) << at << ": the receiver marked a second between it and the last fix invalid, "
                                            << "and \"No fix\" was not said";
                }
            }
            noFixSince = false;
            lastShown = second;
            if (!second->speeds.empty() || !second->courses.empty())
                shown.push_back(second);
        }
        // No fix after the last one shown: said so before gpsd went away.
        if (lastShown && std::any_of(seconds.begin(), seconds.end(),
                                     [&](const SentenceSecond& s) { return s.invalid && s.order > lastShown->order; })) {
            EXPECT_TRUE(noFixSince) << "the receiver's last seconds have no fix, and \"No fix\" was not said";
        }
        return shown;
    }

    // The most the trip may count: each step between two fixes with the receiver's own times,
    // what the faster of their own speeds allows over the time between them; between others, the
    // step itself.
    double ownSpeedsAllow() const
    {
        double metres = 0;
        std::optional<platform::LocationFix> previous;
        for (const platform::LocationFix& fix : fixes()) {
            if (previous) {
                const double seconds = fix.timestamp - previous->timestamp;
                const double speed = std::max(fix.speed, previous->speed);
                if (fix.ownTime && previous->ownTime && speed >= 0)
                    metres += seconds > 0 ? speed * seconds : 0;
                else
                    metres += haversine(previous->latitude, previous->longitude, fix.latitude, fix.longitude);
            }
            previous = fix;
        }
        return metres;
    }

    GpsFake gpsfake;
    std::vector<Heard> heard;
    double trip = 0;
};

// gpsd's recordings of NMEA receivers: every fix shows the receiver's own figures of its second,
// most seconds with figures are shown, and the trip never counts more than the receiver's own
// speed allows (nothing where it says it lies still).
struct SentenceRecording {
    const char* name;
    double sentenceSeconds;
};
class GpsdSentenceRecording : public GpsdFeed, public ::testing::WithParamInterface<SentenceRecording> {};

TEST_P(GpsdSentenceRecording, ShowsTheReceiversOwnFiguresAndWord)
{
    const QString path = QString(GRIDAL_FIXTURES_DIR "/receivers/") + GetParam().name;
    const std::vector<SentenceSecond> seconds = readSentences(apptest::readFile(path));
    ASSERT_GT(seconds.size(), 10u);
    ASSERT_NO_FATAL_FAILURE(replay(path, GetParam().sentenceSeconds));
    ASSERT_FALSE(fixes().empty());
    const std::vector<const SentenceSecond*> shown = expectOwnSentences(seconds);
    // Seconds the receiver gave its figures for, between the first and last shown.
    if (!shown.empty()) {
        int owned = 0;
        for (const SentenceSecond& s : seconds)
            owned += !s.invalid && !(s.speeds.empty() && s.courses.empty()) && s.order >= shown.front()->order &&
                     s.order <= shown.back()->order;
        EXPECT_GE(shown.size() * 10, static_cast<size_t>(owned) * 9) << shown.size() << " of " << owned << " seconds shown";
    }
    EXPECT_LE(trip, ownSpeedsAllow() + 0.5) << "the trip counted more than the receiver's own speed allows";
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, GpsdSentenceRecording,
    ::testing::Values(SentenceRecording{"ericsson-gru04-02-70sec.log", 0.005}, SentenceRecording{"hemi.log", 0.005},
                      SentenceRecording{"garmin-10x.log", 0.01}, SentenceRecording{"haicom-305N.log", 0.005},
                      SentenceRecording{"ais-nmea.log", 0.002}, SentenceRecording{"ait250.log", 0.005},
                      SentenceRecording{"meinberg-gps164.log", 0.01}, SentenceRecording{"tomtom-mkII.log", 0.01},
                      SentenceRecording{"bt451.log", 0.01}, SentenceRecording{"sl869.log", 0.01}),
    [](const ::testing::TestParamInfo<SentenceRecording>& info) {
        return QString(info.param.name).section('.', 0, 0).replace('-', '_').toStdString();
    });

// gpsd's recordings of binary receivers: every fix shows the receiver's own speed and track as
// gpsd decoded them, never a speed gpsd worked out from the positions; "No fix" where gpsd says
// so; the trip within what the receiver's own speed allows.
class GpsdPacketRecording : public GpsdFeed, public ::testing::WithParamInterface<SentenceRecording> {};

TEST_P(GpsdPacketRecording, ShowsTheReceiversOwnVelocity)
{
    const QString path = QString(GRIDAL_FIXTURES_DIR "/receivers/") + GetParam().name;
    ASSERT_NO_FATAL_FAILURE(replay(path, GetParam().sentenceSeconds));
    // gpsd's reports of this replay, as gpsfake's own watch printed them.
    const std::vector<PacketReport> reports = readReports(gpsfake.output().toUtf8());
    ASSERT_FALSE(reports.empty());
    int unmatched = 0;
    std::set<const PacketReport*> shown;
    for (const platform::LocationFix& fix : fixes()) {
        const std::string at = QString("fix at %1 %2 time %3 speed %4 course %5")
                                   .arg(fix.latitude, 0, 'f', 9)
                                   .arg(fix.longitude, 0, 'f', 9)
                                   .arg(fix.timestamp, 0, 'f', 3)
                                   .arg(fix.speed)
                                   .arg(fix.course)
                                   .toStdString();
        bool sameReport = false;
        const PacketReport* match = nullptr;
        for (const PacketReport& r : reports) {
            if (!r.fix || std::fabs(r.time - fix.timestamp) > 0.0005 || std::fabs(r.latitude - fix.latitude) > 1e-8 ||
                std::fabs(r.longitude - fix.longitude) > 1e-8)
                continue;
            sameReport = true;
            if (std::fabs(r.speed - fix.speed) < 1e-6 && std::fabs(r.course - fix.course) < 1e-6)
                match = &r;
        }
        if (!sameReport) {
            ++unmatched;
            continue;
        }
        ASSERT_NE(match, nullptr) << at << ": not the receiver's own figures of that report";
        if (match->speed >= 0)
            shown.insert(match);
    }
    EXPECT_EQ(unmatched, 0) << "fixes of reports gpsd did not make";
    // Reports of one time that gpsd repeats count once among those shown.
    std::set<std::pair<double, double>> ownTimes, shownTimes;
    for (const PacketReport& r : reports)
        if (r.fix && r.speed >= 0)
            ownTimes.insert({r.time, r.latitude});
    for (const PacketReport* r : shown)
        shownTimes.insert({r->time, r->latitude});
    EXPECT_GE(shownTimes.size() * 10, ownTimes.size() * 9) << shownTimes.size() << " of " << ownTimes.size()
                                                             << " reports with the receiver's own speed shown";
    // gpsd's word on the fix.
    bool fixed = false, lostAfter = false;
    for (const PacketReport& r : reports) {
        lostAfter |= fixed && !r.fix;
        fixed |= r.fix;
    }
    const std::vector<PositionState> states = statesWhileConnected();
    const bool saidNoFix = std::count(states.begin(), states.end(), PositionState::NoFix) > 0;
    if (!fixed) {
        EXPECT_TRUE(fixes().empty());
        EXPECT_TRUE(saidNoFix) << "gpsd reports the receiver without a fix: \"No fix\", not \"No GPS\"";
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back(), PositionState::NoFix);
    } else if (lostAfter) {
        EXPECT_TRUE(saidNoFix);
    } else {
        EXPECT_FALSE(saidNoFix) << "a receiver gpsd keeps in a fix throughout is never said to have none";
    }
    EXPECT_EQ(std::count(states.begin(), states.end(), PositionState::Lost), 0);
    EXPECT_LE(trip, ownSpeedsAllow() + 0.5) << "the trip counted more than the receiver's own speed allows";
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, GpsdPacketRecording,
    ::testing::Values(SentenceRecording{"ublox-neo-m8n.log", 0.02}, SentenceRecording{"ublox-x20p.log", 0.005},
                      SentenceRecording{"oncore-binary.log", 0.02}, SentenceRecording{"superstar2.log", 0.02},
                      SentenceRecording{"geostar-geos1m-binary.log", 0.02}, SentenceRecording{"skytraq-bin.log", 0.02},
                      SentenceRecording{"zodiac.log", 0.02}, SentenceRecording{"sirfstarv.log", 0.005},
                      SentenceRecording{"trimble-lassen_iq-playacar.log", 0.01}, SentenceRecording{"trimble-smtx-dr.log", 0.01}),
    [](const ::testing::TestParamInfo<SentenceRecording>& info) {
        return QString(info.param.name).section('.', 0, 0).replace('-', '_').toStdString();
    });

// Feeds written here, one a kind: every second under way shows its own figures, the voided
// seconds say "No fix" and show nothing, and the trip is the track's length, nothing at the quay.
class GpsdSyntheticFeed : public GpsdFeed, public ::testing::WithParamInterface<FeedKind> {};

TEST_P(GpsdSyntheticFeed, ShowsTheReceiversOwnFiguresAndLogsTheTrack)
{
    const FeedKind& kind = GetParam();
    const std::vector<NmeaRecord> records = feedTrack();
    const QByteArray log = feedLog(kind, records);
    const QString path = home.filePath("feed.nmea");
    apptest::writeFile(path, log);
    const std::vector<SentenceSecond> seconds = readSentences(log);
    ASSERT_EQ(seconds.size(), records.size());
    ASSERT_NO_FATAL_FAILURE(replay(path, 0.01));
    const std::vector<const SentenceSecond*> shown = expectOwnSentences(seconds);
    ASSERT_FALSE(shown.empty());
    // Every second from the first shown on has its fix with its figures (bar the voided ones).
    std::set<qint64> seen;
    for (const SentenceSecond* s : shown)
        seen.insert(s->ms);
    for (const SentenceSecond& s : seconds) {
        if (s.order > shown.front()->order && !s.invalid) {
            EXPECT_TRUE(seen.count(s.ms)) << "second " << s.ms / 1000.0 << " was not shown with its figures";
        }
    }
    if (kind.voidKept) {
        const std::vector<PositionState> states = statesWhileConnected();
        EXPECT_EQ(std::count(states.begin(), states.end(), PositionState::NoFix), 1);
    }
    // The trip: the track's length from the first fix heard (the seconds at the quay add nothing).
    const platform::LocationFix first = fixes().front();
    std::vector<NmeaRecord> sailed;
    for (const NmeaRecord& r : records)
        if (!(kind.voidKept && voided(r)) &&
            (!sailed.empty() || (std::fabs(r.latitude - first.latitude) < 1e-7 && std::fabs(r.longitude - first.longitude) < 1e-7)))
            sailed.push_back(r);
    const double track = trackLength(sailed);
    ASSERT_GT(track, 100);
    // Without a speed of the receiver's own a step counts once it leaves the fixes' errors behind:
    // the trip may lag by that much at the end and at the turn.
    double error = 0;
    for (const platform::LocationFix& fix : fixes())
        error = std::max(error, fix.horizontalAccuracy);
    const double lag = kind.rmcNoSpeed ? 2 * 2 * error : 0;
    EXPECT_NEAR(trip, track, track * 0.05 + lag);
}

std::string feedName(const ::testing::TestParamInfo<FeedKind>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, GpsdSyntheticFeed,
    ::testing::Values(FeedKind{"GGA_VTG_GP", FeedKind::GgaVtg, "GP"}, FeedKind{"GGA_VTG_ZDA_GP", FeedKind::GgaVtg, "GP", true},
                      FeedKind{"GGA_VTG_GL", FeedKind::GgaVtg, "GL"}, FeedKind{"GGA_VTG_ZDA_GL", FeedKind::GgaVtg, "GL", true},
                      FeedKind{"GGA_VTG_GA", FeedKind::GgaVtg, "GA"}, FeedKind{"GGA_VTG_ZDA_GA", FeedKind::GgaVtg, "GA", true},
                      FeedKind{"GGA_VTG_BD", FeedKind::GgaVtg, "BD"}, FeedKind{"GGA_VTG_ZDA_BD", FeedKind::GgaVtg, "BD", true},
                      FeedKind{"GGA_VTG_GN", FeedKind::GgaVtg, "GN"}, FeedKind{"GGA_VTG_ZDA_GN", FeedKind::GgaVtg, "GN", true},
                      FeedKind{"GNS_VTG_GP", FeedKind::GnsVtg, "GP"}, FeedKind{"GNS_VTG_ZDA_GP", FeedKind::GnsVtg, "GP", true},
                      FeedKind{"GNS_VTG_GL", FeedKind::GnsVtg, "GL"}, FeedKind{"GNS_VTG_ZDA_GL", FeedKind::GnsVtg, "GL", true},
                      FeedKind{"GNS_VTG_GA", FeedKind::GnsVtg, "GA"}, FeedKind{"GNS_VTG_ZDA_GA", FeedKind::GnsVtg, "GA", true},
                      FeedKind{"GNS_VTG_BD", FeedKind::GnsVtg, "BD"}, FeedKind{"GNS_VTG_ZDA_BD", FeedKind::GnsVtg, "BD", true},
                      FeedKind{"GNS_VTG_GN", FeedKind::GnsVtg, "GN"}, FeedKind{"GNS_VTG_ZDA_GN", FeedKind::GnsVtg, "GN", true},
                      FeedKind{"GLL_VTG_GP", FeedKind::GllVtg, "GP"}, FeedKind{"GLL_VTG_ZDA_GP", FeedKind::GllVtg, "GP", true},
                      FeedKind{"GLL_VTG_GL", FeedKind::GllVtg, "GL"}, FeedKind{"GLL_VTG_ZDA_GL", FeedKind::GllVtg, "GL", true},
                      FeedKind{"GLL_VTG_GA", FeedKind::GllVtg, "GA"}, FeedKind{"GLL_VTG_ZDA_GA", FeedKind::GllVtg, "GA", true},
                      FeedKind{"GLL_VTG_BD", FeedKind::GllVtg, "BD"}, FeedKind{"GLL_VTG_ZDA_BD", FeedKind::GllVtg, "BD", true},
                      FeedKind{"GLL_VTG_GN", FeedKind::GllVtg, "GN"}, FeedKind{"GLL_VTG_ZDA_GN", FeedKind::GllVtg, "GN", true},
                      FeedKind{"VTG_KMH_ONLY", FeedKind::GgaVtg, "GP", true, true},
                      FeedKind{"RMC_COURSE_NO_SPEED", FeedKind::RmcGga, "GP", false, false, true},
                      FeedKind{"RMC_GGA_AIS", FeedKind::RmcGga, "GP", false, false, false, true},
                      FeedKind{"RMC_VOID_KEPT", FeedKind::RmcGga, "GP", false, false, false, false, true}),
    feedName);

} // namespace
