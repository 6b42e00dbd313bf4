// The gpsd reader: libgps on a thread of its own, fixes handed to the main thread.
#include "platform/location/GpsdSource.h"
#include "platform/location/GpsdReport.h"

#include <gps.h>
#include <poll.h>
#include <sys/socket.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QList>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if GPSD_API_MAJOR_VERSION < 9
#error "the gpsd client library is too old: fix times as timespec came with API 9"
#endif

namespace platform {

std::optional<GpsdAddress> GpsdAddress::parse(const QString& text)
{
    GpsdAddress address;
    QString host = text.trimmed();
    QString port;
    if (host.startsWith('[')) {
        const int close = host.indexOf(']');
        if (close < 0)
            return std::nullopt;
        const QString rest = host.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(':'))
            return std::nullopt;
        port = rest.mid(1);
        if (rest.startsWith(':') && port.isEmpty())
            return std::nullopt;
        host = host.mid(1, close - 1);
        if (host.isEmpty())
            return std::nullopt;
    } else if (host.count(':') == 1) {
        port = host.section(':', 1);
        host = host.section(':', 0, 0);
        if (port.isEmpty())
            return std::nullopt;
        if (host.isEmpty())
            host = address.host;
    }
    if (host.isEmpty() || host.contains(' '))
        return std::nullopt;
    address.host = host;
    if (!port.isEmpty()) {
        bool ok = false;
        address.port = port.toInt(&ok);
        if (!ok || address.port < 1 || address.port > 65535)
            return std::nullopt;
    }
    return address;
}

QString GpsdAddress::text() const
{
    return (host.contains(':') ? "[" + host + "]" : host) + ":" + QString::number(port);
}

const char* GpsdSource::stateName(State state)
{
    switch (state) {
    case State::Connecting:
        return "connecting";
    case State::Connected:
        return "connected";
    case State::NoFix:
        return "no-fix";
    case State::Refused:
        return "refused";
    case State::Lost:
        return "lost";
    }
    return "";
}

int GpsdSource::nextRetryMs(int lastMs)
{
    return std::min(lastMs * 2, kLongestRetryMs);
}

// Shared by the source and its thread, which may outlive the source for as long as a
// connection attempt blocks.
struct GpsdSource::Reader {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool finished = false;
    Scheduler* scheduler = nullptr; // cleared on stop: nothing is handed over afterwards

    // What waits for the main thread, in the order it came: fixes, and changes of state (a
    // call). One hand-over at a time is queued and takes all that waits, so a main thread
    // that falls behind the receiver catches up at its next turn instead of working through
    // every report one turn each.
    struct Handoff {
        std::optional<LocationFix> fix;
        std::function<void()> call;
    };
    std::vector<Handoff> waiting;
    bool handoverQueued = false;
    std::function<void()> handover; // set once, before the thread starts

    // Queues the item for the main thread unless the source has stopped.
    bool post(Handoff item)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (stopping || !scheduler)
            return false;
        waiting.push_back(std::move(item));
        if (!handoverQueued) {
            handoverQueued = true;
            scheduler->runOnMain(handover);
        }
        return true;
    }

    std::vector<Handoff> take()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        handoverQueued = false;
        std::vector<Handoff> taken;
        taken.swap(waiting); // leaves the queue empty, not merely moved from
        return taken;
    }

    // Sleeps `ms` or until told to stop; false when stopping.
    bool pause(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return !wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
    }

    bool running()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return !stopping;
    }
};

namespace {

// A TPV report with a position as a fix; course and speed -1 when not reported.
LocationFix fixFrom(const gps_data_t& data)
{
    const gps_fix_t& f = data.fix;
    LocationFix fix;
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
    return fix;
}

// What the receiver's own sentences said, as gpsd passes them on beside its reports: whether
// they mark the fix invalid (gpsd may still report a position from a receiver that does), and
// the receiver's own speed and course of a second. gpsd reports at each sentence it takes for
// the end of a cycle, and a report may come before the second's speed: once a second without an
// RMC has made it take GGA for one, a receiver that sends GGA before RMC gets a report after its
// GGA too, with a speed gpsd made up from the change of position and no course; a receiver with
// no RMC (GGA, VTG, ZDA) gets its only report after GGA, before the VTG that has its speed and
// course. Such a report waits for the second's own figures.
struct ReceiverMarks {
    bool rmcVoid = false;        // RMC status V, or its mode indicator N
    bool ggaVoid = false;        // GGA fix quality 0
    bool gnsVoid = false;        // GNS mode indicators all N
    bool gllVoid = false;        // GLL status V
    bool sentences = false;      // the receiver's sentences come through gpsd
    // The receiver speaks a binary protocol (gpsd's device report says "native": 1): the NMEA
    // lines gpsd passes on are its own, made from its reports, and its speed may be one gpsd
    // worked out from the positions; the receiver's own is in the reports' velocity.
    bool binary = false;
    double sentenceTime = -1;    // seconds of the day of the last sentence with a time
    double motionTime = -1;      // seconds of the day of the last RMC or VTG with a speed
    double ownSpeed = -1;        // its speed (m/s) and course (degrees, -1 without)
    double ownCourse = -1;
    double lastOwnReport = 0;    // the time of the last report with the receiver's own motion

    // Reads one line gpsd passed on; other sentences and reports leave the marks. Any talker
    // (GP, GN, GL, GA, BD...) is read alike.
    void read(const std::string& line)
    {
        if (line.empty())
            return;
        if (line[0] == '{') {
            readDevice(line);
            return;
        }
        if (line[0] != '$' || binary)
            return;
        sentences = true;
        const QList<QByteArray> fields = QByteArray::fromStdString(line).trimmed().split('*').value(0).split(',');
        const QByteArray type = fields.value(0).mid(3); // after "$" and the talker
        if (type == "RMC") {
            const QByteArray mode = fields.value(12);
            rmcVoid = fields.value(2) != "A" || mode == "N";
            sentenceTime = timeOfDay(fields.value(1));
            if (!rmcVoid && !fields.value(7).isEmpty())
                ownMotion(fields.value(7), fields.value(8));
        } else if (type == "GGA") {
            ggaVoid = fields.value(6) == "0";
            sentenceTime = timeOfDay(fields.value(1));
        } else if (type == "GNS") {
            // One mode letter a constellation: N for each, no fix.
            const QByteArray mode = fields.value(6);
            gnsVoid = !mode.isEmpty() && mode.count('N') == mode.size();
            sentenceTime = timeOfDay(fields.value(1));
        } else if (type == "GLL") {
            gllVoid = fields.value(6) == "V" || fields.value(7) == "N";
            sentenceTime = timeOfDay(fields.value(5));
        } else if (type == "ZDA") {
            sentenceTime = timeOfDay(fields.value(1));
        } else if (type == "VTG") {
            // No time of its own: it belongs to the second of the sentences before it.
            if (!fields.value(5).isEmpty() && fields.value(9) != "N")
                ownMotion(fields.value(5), fields.value(1));
        }
    }
    // gpsd's report of the device: whether it speaks a binary protocol.
    void readDevice(const std::string& line)
    {
        if (line.find("\"DEVICE") == std::string::npos || line.size() > kLongestReport)
            return;
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        const QJsonObject device = document.object();
        if (device.value("class").toString() != "DEVICE" || !device.value("native").isDouble())
            return;
        const bool nowBinary = device.value("native").toInt() == 1;
        if (nowBinary != binary)
            *this = ReceiverMarks{};
        binary = nowBinary;
    }
    bool invalid() const { return rmcVoid || ggaVoid || gnsVoid || gllVoid; }

    enum class Motion { Fix, Hold, Drop };
    // What becomes of a fix gpsd reported: a Fix as it is when the receiver's own speed of that
    // second came before it (or the receiver sends no sentences: gpsd reads its own binary
    // protocol); held while the receiver gave its own lately (its figures of the second may
    // follow: `complete` fills them in); else a Fix without speed and course, which gpsd can only
    // have derived from the positions.
    Motion motionOf(LocationFix& fix, bool velocity)
    {
        if (binary) {
            // The receiver's own velocity, else a speed gpsd may have made up: passed over while
            // the receiver gave its own lately, else shown as none.
            if (velocity) {
                lastOwnReport = fix.timestamp;
                return Motion::Fix;
            }
            if (fix.timestamp > 0 && lastOwnReport > 0 && std::fabs(fix.timestamp - lastOwnReport) <= kOwnMotionSeconds)
                return Motion::Drop;
            fix.speed = -1;
            fix.course = -1;
            return Motion::Fix;
        }
        if (!sentences || (fix.timestamp > 0 && motionTime >= 0 && sameSecond(fix.timestamp, motionTime))) {
            // The second's own report after a held one that its figures completed: told once.
            if (fix.timestamp > 0 && fix.timestamp == lastOwnReport)
                return Motion::Drop;
            lastOwnReport = fix.timestamp;
            return Motion::Fix;
        }
        if (fix.timestamp > 0 && motionTime >= 0 && secondsBetween(fix.timestamp, motionTime) <= kOwnMotionSeconds)
            return Motion::Hold;
        fix.speed = -1;
        fix.course = -1;
        return Motion::Fix;
    }
    // A held fix whose second's own figures have come: true with them filled in.
    bool complete(LocationFix& held)
    {
        if (!(held.timestamp > 0 && motionTime >= 0 && sameSecond(held.timestamp, motionTime)))
            return false;
        held.speed = ownSpeed;
        held.course = ownCourse;
        lastOwnReport = held.timestamp;
        return true;
    }
    // A sentence of a later second came: the held fix's second had no figures of its own.
    bool passed(const LocationFix& held) const
    {
        return sentenceTime >= 0 && !sameSecond(held.timestamp, sentenceTime);
    }
    static constexpr double kOwnMotionSeconds = 2;

    void ownMotion(const QByteArray& knots, const QByteArray& course)
    {
        bool ok = false;
        const double speed = knots.toDouble(&ok);
        ownSpeed = ok && std::isfinite(speed) && speed >= 0 ? speed * 1852.0 / 3600.0 : -1;
        const double track = course.toDouble(&ok);
        ownCourse = ok && std::isfinite(track) && track >= 0 ? std::fmod(track, 360.0) : -1;
        motionTime = sentenceTime;
    }
    // "hhmmss[.ss]" as seconds of the day; -1 when it is not one.
    static double timeOfDay(const QByteArray& text)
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
    // A report's time (seconds since 1970) and a sentence's (seconds of the day) name one instant.
    static bool sameSecond(double timestamp, double secondsOfDay)
    {
        return secondsBetween(timestamp, secondsOfDay) < 0.005;
    }
    static double secondsBetween(double timestamp, double secondsOfDay)
    {
        const double apart = std::fabs(std::fmod(timestamp, 86400.0) - secondsOfDay);
        return std::min(apart, 86400.0 - apart);
    }
};

} // namespace

GpsdReport readGpsdLine(const std::string& line, LocationFix& fix, bool* velocity)
{
    if (velocity)
        *velocity = false;
    if (line.size() > kLongestReport)
        return GpsdReport::Other;
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), static_cast<qsizetype>(line.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return GpsdReport::Other;
    const QJsonObject report = document.object();
    if (report.value("class").toString() != "TPV")
        return GpsdReport::Other; // only position reports are read
    // gpsd's own word that the report holds no fix (its client library reads an absent status
    // as "no fix" too, so only the report's text tells).
    const QJsonValue status = report.value("status");
    if (status.isDouble() && status.toInt() == 0 && report.value("mode").isDouble())
        return GpsdReport::NoFix;
    // What is read of the report, written again in one flat form: the library's reader meets
    // nothing else (it hangs on some well-formed JSON too, such as empty keys).
    QJsonObject flat{{"class", "TPV"}};
    const QJsonValue mode = report.value("mode");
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
        return GpsdReport::Other;
    const GpsdReport read = readGpsdReport(data, fix);
    const QJsonValue north = report.value("velN"), east = report.value("velE");
    if (read == GpsdReport::Fix && north.isDouble() && east.isDouble() && std::isfinite(north.toDouble()) &&
        std::isfinite(east.toDouble())) {
        const double speed = std::hypot(north.toDouble(), east.toDouble());
        if (std::isfinite(speed)) {
            fix.speed = speed;
            // A course only while moving: a velocity of nothing points nowhere.
            fix.course = speed > 0 ? std::fmod(std::atan2(east.toDouble(), north.toDouble()) * 180 / M_PI + 360, 360.0) : -1;
            if (velocity)
                *velocity = true;
        }
    }
    return read;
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
    fix = fixFrom(data);
    return GpsdReport::Fix;
}

struct GpsdStream::Marks : ReceiverMarks {};

GpsdStream::GpsdStream() : m_marks(std::make_unique<Marks>()) {}

GpsdStream::~GpsdStream() = default;

void GpsdStream::read(const std::string& line, const std::function<void(const LocationFix&)>& onFix,
                      const std::function<void()>& onNoFix)
{
    Marks& marks = *m_marks;
    marks.read(line);
    if (m_held && marks.complete(*m_held)) {
        onFix(*m_held);
        m_held.reset();
    } else if (m_held && marks.passed(*m_held)) {
        m_held.reset();
    }
    LocationFix fix;
    bool velocity = false;
    GpsdReport report = readGpsdLine(line, fix, &velocity);
    if (report == GpsdReport::Fix && marks.invalid())
        report = GpsdReport::NoFix;
    if (report == GpsdReport::NoFix) {
        m_held.reset();
        onNoFix();
        return;
    }
    if (report != GpsdReport::Fix)
        return;
    switch (marks.motionOf(fix, velocity)) {
    case ReceiverMarks::Motion::Fix:
        m_held.reset();
        onFix(fix);
        break;
    case ReceiverMarks::Motion::Hold:
        m_held = fix;
        break;
    case ReceiverMarks::Motion::Drop:
        break;
    }
}

GpsdSource::GpsdSource(Scheduler& scheduler, GpsdAddress address, FixHandler onFix, StateHandler onState)
    : m_address(std::move(address)), m_onFix(std::move(onFix)), m_onState(std::move(onState)),
      m_reader(std::make_shared<Reader>()), m_alive(std::make_shared<int>(0))
{
    m_reader->scheduler = &scheduler;
    const std::weak_ptr<int> alive = m_alive;
    // Runs on the main thread, and hands over only while this source lives. A fix with a newer
    // one behind it in the same hand-over is marked superseded.
    m_reader->handover = [this, alive, reader = std::weak_ptr<Reader>(m_reader)] {
        const std::shared_ptr<Reader> from = reader.lock();
        if (!from)
            return;
        std::vector<Reader::Handoff> items = from->take();
        size_t newest = items.size();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].fix)
                newest = i;
        for (size_t i = 0; i < items.size() && alive.lock(); ++i) {
            if (items[i].call) {
                items[i].call();
            } else if (m_onFix) {
                LocationFix fix = *items[i].fix;
                fix.superseded = i != newest;
                m_onFix(fix);
            }
        }
    };
    auto deliverFix = [](const LocationFix& fix) { return Reader::Handoff{fix, nullptr}; };
    auto deliverState = [this, alive](State state, const QString& detail) {
        return Reader::Handoff{std::nullopt, [this, alive, state, detail] {
                                   if (!alive.lock() || state == m_state)
                                       return;
                                   m_state = state;
                                   if (m_onState)
                                       m_onState(state, detail);
                               }};
    };
    const std::string host = m_address.host.toStdString();
    const std::string port = std::to_string(m_address.port);
    const QString where = m_address.text();
    std::thread([reader = m_reader, host, port, where, deliverFix, deliverState] {
        int retryMs = kFirstRetryMs;
        // Each change of state once, not with every report.
        State last = State::Connecting;
        const auto announce = [&](State state, const QString& detail) {
            if (state != last && reader->post(deliverState(state, detail)))
                last = state;
        };
        // Waits before the next try, longer each time a try fails.
        const auto retry = [&] {
            const bool go = reader->pause(retryMs);
            retryMs = nextRetryMs(retryMs);
            return go;
        };
        while (reader->running()) {
            gps_data_t data{};
            if (gps_open(host.c_str(), port.c_str(), &data) != 0) {
                announce(State::Refused,
                         QString("gpsd at %1: %2").arg(where, QString::fromLocal8Bit(gps_errstr(errno))));
                if (!retry())
                    break;
                continue;
            }
            // The receiver's sentences too: they say when it has no fix.
            bool lost = gps_stream(&data, WATCH_ENABLE | WATCH_JSON | WATCH_NMEA, nullptr) != 0;
            GpsdStream stream;
            if (!lost)
                announce(State::Connected, "gpsd at " + where);
            // The reports are read here, line by line, and only well-formed ones reach the
            // library's reader (see readGpsdLine).
            std::string pending;
            const auto deliver = [&](const LocationFix& fix) {
                retryMs = kFirstRetryMs; // a working connection starts the pauses afresh
                announce(State::Connected, "gpsd at " + where);
                reader->post(deliverFix(fix));
            };
            const auto noFix = [&] { announce(State::NoFix, "the receiver at " + where + " has no fix"); };
            while (!lost && reader->running()) {
                // Short waits, so that a stop is seen soon.
                pollfd wait{data.gps_fd, POLLIN, 0};
                const int ready = ::poll(&wait, 1, 250);
                if (ready == 0 || (ready < 0 && errno == EINTR))
                    continue;
                char buffer[4096];
                const ssize_t got = ready < 0 ? -1 : ::recv(data.gps_fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    lost = true;
                    break;
                }
                pending.append(buffer, static_cast<size_t>(got));
                size_t end;
                while ((end = pending.find('\n')) != std::string::npos) {
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    stream.read(line, deliver, noFix);
                }
                // No report is that long: what came is not gpsd's, and is dropped.
                if (pending.size() > kLongestReport)
                    pending.clear();
            }
            gps_close(&data);
            if (!lost)
                break;
            announce(State::Lost, "gpsd at " + where + " closed the connection");
            if (!retry())
                break;
        }
        const std::lock_guard<std::mutex> lock(reader->mutex);
        reader->finished = true;
        reader->wake.notify_all();
    }).detach();
}

GpsdSource::~GpsdSource()
{
    m_alive.reset();
    std::unique_lock<std::mutex> lock(m_reader->mutex);
    m_reader->stopping = true;
    m_reader->scheduler = nullptr;
    m_reader->wake.notify_all();
    // The reader sees the stop within one short wait; a connection attempt to a host that
    // does not answer may take longer, and then the thread ends on its own, touching only
    // what it shares with us.
    m_reader->wake.wait_for(lock, std::chrono::seconds(2), [this] { return m_reader->finished; });
}

} // namespace platform
