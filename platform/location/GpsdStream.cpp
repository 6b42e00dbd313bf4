// gpsd's stream as the location source reads it: position reports, and the receiver's own output
// beside them, which says what in a report is the receiver's and what gpsd made up.
#include "platform/location/GpsdReport.h"

#include <geodesic.h>
#include <gps.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QList>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace platform {

namespace {

// A position report as read: the fix with gpsd's figures, and the velocity beside them.
struct Tpv {
    GpsdReport kind = GpsdReport::Other;
    LocationFix fix;          // speed and course: the report's "speed" and "track", -1 without
    bool velocity = false;    // the report has a north and east velocity
    double velocitySpeed = -1;
    double velocityCourse = -1;
};

Tpv readTpv(const std::string& line)
{
    Tpv tpv;
    if (line.size() > kLongestReport)
        return tpv;
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), static_cast<qsizetype>(line.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return tpv;
    const QJsonObject report = document.object();
    if (report.value("class").toString() != "TPV")
        return tpv; // only position reports are read
    const QJsonValue mode = report.value("mode");
    // gpsd's own word that the report holds no fix: mode 0 (nothing seen yet) or 1 (no fix), or
    // "status" 0 beside a mode (its client library reads an absent status as "no fix" too, so
    // only the report's text tells).
    if (mode.isDouble() && mode.toDouble() < 2) {
        tpv.kind = GpsdReport::NoFix;
        return tpv;
    }
    const QJsonValue status = report.value("status");
    if (status.isDouble() && status.toInt() == 0 && mode.isDouble()) {
        tpv.kind = GpsdReport::NoFix;
        return tpv;
    }
    // What is read of the report, written again in one flat form: the library's reader meets
    // nothing else (it hangs on some well-formed JSON too, such as empty keys).
    QJsonObject flat{{"class", "TPV"}};
    if (mode.isDouble())
        flat["mode"] = mode.toInt();
    for (const char* key : {"lat", "lon", "eph", "epx", "epy", "track", "speed"}) {
        const QJsonValue value = report.value(key);
        if (value.isDouble() && std::isfinite(value.toDouble()))
            flat[key] = value.toDouble();
    }
    static const QRegularExpression isoTime("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d{1,9})?Z\\z");
    const QString time = report.value("time").toString();
    if (isoTime.match(time).hasMatch())
        flat["time"] = time;
    std::string text = QJsonDocument(flat).toJson(QJsonDocument::Compact).toStdString();
    gps_data_t data{};
    if (gps_unpack(&text[0], &data) != 0)
        return tpv;
    tpv.kind = readGpsdReport(data, tpv.fix);
    const QJsonValue north = report.value("velN"), east = report.value("velE");
    if (tpv.kind == GpsdReport::Fix && north.isDouble() && east.isDouble()) {
        const double speed = std::hypot(north.toDouble(), east.toDouble());
        if (std::isfinite(speed)) {
            tpv.velocity = true;
            tpv.velocitySpeed = speed;
            // A course only while moving: a velocity of nothing points nowhere.
            tpv.velocityCourse =
                speed > 0 ? std::fmod(std::atan2(east.toDouble(), north.toDouble()) * 180 / M_PI + 360, 360.0) : -1;
        }
    }
    return tpv;
}

// "hhmmss[.ss]" as seconds of the day; -1 when it is not one.
double timeOfDay(const QByteArray& text)
{
    if (text.size() < 6)
        return -1;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !(value >= 0 && value < 240000)) // also no number beyond an int, nor NaN
        return -1;
    const int whole = static_cast<int>(value);
    return (whole / 10000) * 3600.0 + (whole / 100 % 100) * 60.0 + (value - (whole / 100) * 100);
}

// Two times of day (seconds) that name one instant; a report's time counts by its time of day.
double secondsApart(double a, double b)
{
    const double apart = std::fabs(std::fmod(a, 86400.0) - std::fmod(b, 86400.0));
    return std::min(apart, 86400.0 - apart);
}
bool sameInstant(double a, double b)
{
    return secondsApart(a, b) < 0.005;
}

// A figure of a sentence: a finite number not below 0, else -1.
double figure(const QByteArray& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) && value >= 0 ? value : -1;
}

// The sentence's fields when its checksum, if it has one, is right; none otherwise.
std::optional<QList<QByteArray>> sentenceFields(const std::string& line)
{
    const QByteArray text = QByteArray::fromStdString(line).trimmed();
    const int star = text.lastIndexOf('*');
    const QByteArray body = text.mid(1, star < 0 ? -1 : star - 1);
    if (star >= 0) {
        bool ok = false;
        const int sum = text.mid(star + 1).toInt(&ok, 16);
        unsigned char computed = 0;
        for (const char c : body)
            computed ^= static_cast<unsigned char>(c);
        if (!ok || text.size() - star - 1 != 2 || sum != computed)
            return std::nullopt;
    }
    return body.split(',');
}

// A binary receiver's packet as gpsd writes it out in raw mode: hex digits, two a byte.
bool hexPacket(const std::string& line)
{
    size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == ' '))
        --end;
    if (end < 2 || end % 2 != 0)
        return false;
    return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(end),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

} // namespace

GpsdReport readGpsdLine(const std::string& line, LocationFix& fix)
{
    const Tpv tpv = readTpv(line);
    if (tpv.kind == GpsdReport::Fix)
        fix = tpv.fix;
    return tpv.kind;
}

GpsdReport readGpsdReport(const gps_data_t& data, LocationFix& fix)
{
    if (!(data.set & MODE_SET))
        return GpsdReport::Other; // not a position report
    if (data.fix.mode < MODE_2D)
        return GpsdReport::NoFix;
    // A position off the globe is no position.
    if (!(data.set & LATLON_SET) || !(std::fabs(data.fix.latitude) <= 90) || !(std::fabs(data.fix.longitude) <= 180))
        return GpsdReport::Other;
    const gps_fix_t& f = data.fix;
    fix = LocationFix{};
    fix.latitude = f.latitude;
    fix.longitude = f.longitude;
    fix.speed = (data.set & SPEED_SET) && std::isfinite(f.speed) && f.speed >= 0 ? f.speed : -1;
    fix.course = (data.set & TRACK_SET) && std::isfinite(f.track) && f.track >= 0 ? std::fmod(f.track, 360.0) : -1;
    // gpsd's horizontal error estimate, else one from the two axes' errors.
    if (std::isfinite(f.eph) && f.eph >= 0)
        fix.horizontalAccuracy = f.eph;
    else if (std::isfinite(std::hypot(f.epx, f.epy)))
        fix.horizontalAccuracy = std::hypot(f.epx, f.epy);
    // The report's own time (absent from a TPV without one, which leaves it 0).
    fix.timestamp = f.time.tv_sec > 0 ? static_cast<double>(f.time.tv_sec) + static_cast<double>(f.time.tv_nsec) * 1e-9 : 0;
    return GpsdReport::Fix;
}

// What the receiver's own output says about gpsd's reports.
//
// An NMEA receiver's sentences carry its own figures: RMC, VTG (knots, else km/h; the old form
// without unit letters too) give the speed and course of a second, RMC, GGA, GNS, GLL and ZDA date
// the second (VTG belongs to the second of the sentences before it), and RMC status V (or mode
// N), GGA quality 0, GNS with every mode N and GLL status V (or mode N) say there is no fix,
// whatever gpsd still reports. Any talker is read alike; AIS lines beside them change nothing. gpsd
// reports at each sentence it takes for the end of a cycle, so a report may come before its
// second's speed (after the GGA of a receiver that sends GGA before RMC, or of one without RMC);
// such a report waits for its second's figures, and one of a second without them is passed over
// while the receiver gave its own lately (its first report waits too, and is shown without them
// if its second had none). A report without a time of its own (a receiver that sends no date)
// belongs to the second of the sentences before it.
//
// A binary receiver's packets come as hex. Its reports carry its own speed and track, except where
// a cycle's packets gave none: then gpsd works out the speed as the distance from its last fix of
// another time over the time between them, a figure a reader can work out too (on the WGS84
// ellipsoid, as gpsd does). Such a speed is not the receiver's; the report's north and east
// velocity then is, where it has one; else the report is passed over while the receiver gave its
// own lately, or shown without speed and course. Reports with nothing of the receiver's beside
// them are read by the same rule.
struct GpsdStream::Receiver {
    enum class Source { None, Sentences, Packets };
    Source source = Source::None; // what came last before a report

    // The sentences' word on the fix, each until the same kind of sentence says otherwise.
    bool rmcVoid = false, ggaVoid = false, gnsVoid = false, gllVoid = false;
    double sentenceTime = -1; // seconds of the day of the last sentence with a time
    double motionTime = -1;   // the second of the last RMC or VTG with a speed or a course
    double ownSpeed = -1;     // its speed (m/s) and course (degrees), -1 where it gave none
    double ownCourse = -1;
    double lastOwnSecond = -1; // the second of the last fix shown with the sentences' figures
    double heldSecond = -1;    // the second of the report held for its figures
    // Before the receiver has given figures of its own, a report waits for them too: held
    // until its second has passed, the first time, and shown without them if none came.
    bool heldUntold = false;   // the held report waits for a receiver not yet heard to give any
    bool silent = false;       // a second passed without figures before any came: it gives none

    // A binary receiver's reports: the last fix and the last of another time before it.
    struct Place {
        double time, latitude, longitude;
    };
    std::optional<Place> lastPlace, placeBefore;
    double lastOwnReport = 0; // the time of the last report with the receiver's own figures

    // "Lately": within a second or two lost of the last second the receiver gave its own.
    static constexpr double kOwnMotionSeconds = 3;

    bool invalid() const { return rmcVoid || ggaVoid || gnsVoid || gllVoid; }

    // Reads a sentence; true when it says there is no fix.
    bool readSentence(const std::string& line)
    {
        const std::optional<QList<QByteArray>> parsed = sentenceFields(line);
        if (!parsed || parsed->value(0).size() < 5)
            return false;
        const QList<QByteArray>& fields = *parsed;
        const QByteArray type = fields.value(0).mid(2); // after the talker
        bool voided = false;
        const auto dated = [&](const QByteArray& text) {
            const double time = timeOfDay(text);
            if (time >= 0)
                sentenceTime = time;
        };
        if (type == "RMC") {
            dated(fields.value(1));
            rmcVoid = fields.value(2) != "A" || fields.value(12) == "N";
            voided = rmcVoid;
            if (!rmcVoid)
                motion(figure(fields.value(7)), fields.value(7).isEmpty(), figure(fields.value(8)), fields.value(8).isEmpty());
        } else if (type == "GGA") {
            dated(fields.value(1));
            ggaVoid = fields.value(6) == "0";
            voided = ggaVoid;
        } else if (type == "GNS") {
            dated(fields.value(1));
            // One mode letter a constellation: N for each, no fix.
            const QByteArray mode = fields.value(6);
            gnsVoid = !mode.isEmpty() && mode.count('N') == mode.size();
            voided = gnsVoid;
        } else if (type == "GLL") {
            dated(fields.value(5));
            gllVoid = fields.value(6) == "V" || fields.value(7) == "N";
            voided = gllVoid;
        } else if (type == "ZDA") {
            dated(fields.value(1));
        } else if (type == "VTG") {
            // No time of its own: it belongs to the second of the sentences before it. The form
            // of NMEA 2 and later has a unit letter after each figure and a mode (N: no figures);
            // the older one only the four figures.
            const bool lettered = fields.size() > 5;
            const QByteArray course = fields.value(1);
            const QByteArray knots = fields.value(lettered ? 5 : 3), kmh = fields.value(lettered ? 7 : 4);
            if (!(lettered && fields.value(9) == "N")) {
                const double kmhSpeed = figure(kmh);
                const double speed = !knots.isEmpty() ? figure(knots) : kmhSpeed >= 0 ? kmhSpeed / 1.852 : -1;
                motion(speed, knots.isEmpty() && kmh.isEmpty(), figure(course), course.isEmpty());
            }
        }
        return voided;
    }

    // The speed (knots) and course the sentence gave for its second; an empty field gives none.
    void motion(double knots, bool noSpeed, double course, bool noCourse)
    {
        if (noSpeed && noCourse)
            return;
        if (!(motionTime >= 0 && sentenceTime >= 0 && sameInstant(motionTime, sentenceTime))) {
            ownSpeed = -1;
            ownCourse = -1;
        }
        if (!noSpeed)
            ownSpeed = knots >= 0 ? knots * 1852.0 / 3600.0 : -1;
        if (!noCourse)
            ownCourse = course >= 0 ? std::fmod(course, 360.0) : -1;
        motionTime = sentenceTime;
    }

    // The second a report belongs to: its own time, else the sentences'.
    double secondOf(const LocationFix& fix) const { return fix.timestamp > 0 ? std::fmod(fix.timestamp, 86400.0) : sentenceTime; }
    bool motionOf(double second) const { return second >= 0 && motionTime >= 0 && sameInstant(second, motionTime); }

    enum class Motion { Fix, Hold, Drop };

    // A report after an NMEA receiver's sentences.
    Motion sentenceMotion(LocationFix& fix)
    {
        const double second = secondOf(fix);
        if (motionOf(second)) {
            // The second's own report after a held one that its figures completed: told once.
            if (lastOwnSecond >= 0 && sameInstant(second, lastOwnSecond))
                return Motion::Drop;
            fix.speed = ownSpeed;
            fix.course = ownCourse;
            lastOwnSecond = second;
            return Motion::Fix;
        }
        heldUntold = second >= 0 && motionTime < 0 && !silent;
        if (heldUntold || (second >= 0 && motionTime >= 0 && secondsApart(second, motionTime) <= kOwnMotionSeconds))
            return Motion::Hold;
        fix.speed = -1;
        fix.course = -1;
        return Motion::Fix;
    }
    // A held report whose second's figures have come: true with them filled in.
    bool complete(LocationFix& held, double second)
    {
        if (!motionOf(second))
            return false;
        held.speed = ownSpeed;
        held.course = ownCourse;
        lastOwnSecond = second;
        return true;
    }
    // A sentence of a later second came: the held report's second had no figures of its own.
    bool passed(double second) const { return sentenceTime >= 0 && second >= 0 && !sameInstant(second, sentenceTime); }

    // A report of a binary receiver (or with nothing of the receiver's before it).
    Motion packetMotion(LocationFix& fix, const Tpv& tpv)
    {
        if (fix.timestamp > 0 && (!lastPlace || fix.timestamp != lastPlace->time)) {
            placeBefore = lastPlace;
            lastPlace = Place{fix.timestamp, fix.latitude, fix.longitude};
        }
        const bool own = fix.speed >= 0 && !madeUp(fix);
        if (!own && tpv.velocity) {
            fix.speed = tpv.velocitySpeed;
            fix.course = tpv.velocityCourse;
        } else if (!own) {
            if (fix.timestamp > 0 && lastOwnReport > 0 && std::fabs(fix.timestamp - lastOwnReport) <= kOwnMotionSeconds)
                return Motion::Drop;
            fix.speed = -1;
            fix.course = -1;
            return Motion::Fix;
        }
        if (fix.timestamp > 0)
            lastOwnReport = fix.timestamp;
        return Motion::Fix;
    }
    // Whether the report's speed is the one gpsd works out from its last fix of another time:
    // within what the report's figures are written to (speed to a thousandth, position to a
    // billionth of a degree, time to a millisecond). A position that did not move gives no speed
    // to tell by.
    bool madeUp(const LocationFix& fix) const
    {
        if (!placeBefore || !(fix.timestamp > placeBefore->time))
            return false;
        const double seconds = fix.timestamp - placeBefore->time;
        static const geod_geodesic wgs84 = [] {
            geod_geodesic g{};
            geod_init(&g, 6378137, 1 / 298.257223563);
            return g;
        }();
        double metres = 0;
        geod_inverse(&wgs84, placeBefore->latitude, placeBefore->longitude, fix.latitude, fix.longitude, &metres, nullptr,
                     nullptr);
        if (!(metres > 0))
            return false;
        const double worked = metres / seconds;
        return std::fabs(fix.speed - worked) <= 0.001 + (0.0005 + 0.001 * worked) / seconds;
    }
};

GpsdStream::GpsdStream() : m_receiver(std::make_unique<Receiver>()) {}

GpsdStream::~GpsdStream() = default;

void GpsdStream::read(const std::string& line, const std::function<void(const LocationFix&)>& onFix,
                      const std::function<void()>& onNoFix)
{
    using Source = Receiver::Source;
    Receiver& receiver = *m_receiver;
    if (line.empty() || line.size() > kLongestReport)
        return;
    if (line[0] == '$') {
        if (receiver.source == Source::Packets)
            m_held.reset();
        receiver.source = Source::Sentences;
        if (receiver.readSentence(line)) {
            m_held.reset();
            onNoFix();
            return;
        }
        if (m_held && receiver.complete(*m_held, receiver.heldSecond)) {
            onFix(*m_held);
            m_held.reset();
        } else if (m_held && receiver.passed(receiver.heldSecond)) {
            if (receiver.heldUntold) {
                receiver.silent = receiver.motionTime < 0;
                m_held->speed = -1;
                m_held->course = -1;
                onFix(*m_held);
            }
            m_held.reset();
        }
        return;
    }
    if (line[0] == '!')
        return; // AIS beside the receiver's sentences
    if (line[0] != '{') {
        if (hexPacket(line)) {
            if (receiver.source == Source::Sentences)
                m_held.reset();
            receiver.source = Source::Packets;
        }
        return;
    }
    Tpv tpv = readTpv(line);
    LocationFix fix = tpv.fix;
    const bool sentences = receiver.source == Source::Sentences;
    if (tpv.kind == GpsdReport::Fix && sentences && receiver.invalid())
        tpv.kind = GpsdReport::NoFix;
    if (tpv.kind == GpsdReport::NoFix) {
        m_held.reset();
        onNoFix();
        return;
    }
    if (tpv.kind != GpsdReport::Fix)
        return;
    switch (sentences ? receiver.sentenceMotion(fix) : receiver.packetMotion(fix, tpv)) {
    case Receiver::Motion::Fix:
        m_held.reset();
        onFix(fix);
        break;
    case Receiver::Motion::Hold:
        m_held = fix;
        receiver.heldSecond = receiver.secondOf(fix);
        break;
    case Receiver::Motion::Drop:
        break;
    }
}

} // namespace platform
