// gpsd's own test driver from the tests: NMEA logs written by the test (checksums computed
// here), replayed by `gpsfake` through a private gpsd listening on a free loopback port, and
// the small geometry the tests check the fixes with.
#pragma once
#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <vector>

namespace testsupport {

// One second of the receiver's output: the position as the NMEA text writes it.
struct NmeaRecord {
    int second = 0;        // since 12:00:00 UTC on kNmeaDay
    double latitude = 0;   // degrees
    double longitude = 0;  // degrees
    double knots = 0;      // speed over ground
    double course = 0;     // degrees true
    bool fix = true;       // false: the receiver has lost its fix
    // Without a fix, the sentences that still carry the last position, speed and course and
    // mark them invalid (RMC status V and mode N, GGA quality 0); none: empty sentences. An
    // RMC of NMEA 2.0 has no mode field; some receivers write status V with mode A.
    enum Marks { kEmpty = 0, kRmcVoid = 1, kGgaVoid = 2, kBothVoid = 3, kRmcVoidNoMode = 4, kRmcVoidModeA = 8 };
    int voidMarks = kEmpty;
    bool rmcLost = false; // the second's RMC never arrived (a dropped sentence)
};

// How a receiver writes its seconds.
struct NmeaStyle {
    // The sentences of a second: RMC and GGA; ZDA, GNS, VTG and GLL (talker GN, no RMC or GGA,
    // as NMEA 4 receivers write them); GGA, VTG and ZDA (no RMC).
    enum Sentences { kRmcGga, kZdaGnsVtgGll, kGgaVtgZda };
    Sentences sentences = kRmcGga;
    bool ggaFirst = false;  // GGA before RMC (else RMC first)
    bool ownMotion = true;  // false: RMC with empty speed and course fields
    bool twoD = false;      // a 2D fix: GGA without altitude
    double hdop = 0.9;      // gpsd's error estimate is about 19 m per unit
};

// 15 June 2026, 12:00:00 UTC: the logs' start.
inline double nmeaStartDate()
{
    return static_cast<double>(QDateTime(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC).toSecsSinceEpoch());
}

// "$BODY*HH\r\n" with HH the XOR of the body's bytes.
inline QByteArray nmeaSentence(const QByteArray& body)
{
    unsigned char sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    return "$" + body + "*" + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper() + "\r\n";
}

// Degrees as NMEA's degrees and minutes to 4 decimals, with the hemisphere.
inline QByteArray nmeaAngle(double degrees, int degreeDigits, char positive, char negative)
{
    const double minutesTotal = std::round(std::fabs(degrees) * 60.0 * 10000.0) / 10000.0;
    const int whole = static_cast<int>(minutesTotal / 60.0);
    const double minutes = minutesTotal - whole * 60.0;
    return QByteArray::number(whole).rightJustified(degreeDigits, '0') +
           QByteArray::number(minutes, 'f', 4).rightJustified(7, '0') + "," + (degrees < 0 ? negative : positive);
}

// The degrees that text stands for (what a receiver reports).
inline double nmeaRounded(double degrees)
{
    return std::copysign(std::round(std::fabs(degrees) * 60.0 * 10000.0) / 10000.0 / 60.0, degrees);
}

// An RMC and a GGA sentence per record, as a receiver sends them each second.
inline QByteArray nmeaLog(const std::vector<NmeaRecord>& records, const NmeaStyle& style = {})
{
    QByteArray log;
    for (const NmeaRecord& r : records) {
        const QByteArray time = QTime(12, 0).addSecs(r.second).toString("HHmmss").toLatin1() + ".00";
        if (!r.fix && r.voidMarks == NmeaRecord::kEmpty) {
            log += nmeaSentence("GPRMC," + time + ",V,,,,,,,150626,,,N");
            log += nmeaSentence("GPGGA," + time + ",,,,,0,00,99.99,,,,,,");
            continue;
        }
        const QByteArray position = nmeaAngle(r.latitude, 2, 'N', 'S') + "," + nmeaAngle(r.longitude, 3, 'E', 'W');
        if (style.sentences != NmeaStyle::kRmcGga) {
            // Speed and course only in the VTG, which carries no time of its own.
            const QByteArray zda = nmeaSentence((style.sentences == NmeaStyle::kZdaGnsVtgGll ? "GNZDA," : "GPZDA,") + time +
                                                ",15,06,2026,00,00");
            const QByteArray vtg = nmeaSentence((style.sentences == NmeaStyle::kZdaGnsVtgGll ? "GNVTG," : "GPVTG,") +
                                                QByteArray::number(r.course, 'f', 1) + ",T,,M," +
                                                QByteArray::number(r.knots, 'f', 2) + ",N," +
                                                QByteArray::number(r.knots * 1.852, 'f', 2) + ",K,A");
            const QByteArray hdop = QByteArray::number(style.hdop, 'f', 2);
            if (style.sentences == NmeaStyle::kZdaGnsVtgGll)
                log += zda + nmeaSentence("GNGNS," + time + "," + position + ",AA,08," + hdop + ",5.0,40.0,,") + vtg +
                       nmeaSentence("GNGLL," + position + "," + time + ",A,A");
            else
                log += nmeaSentence("GPGGA," + time + "," + position + ",1,08," + hdop + ",5.0,M,40.0,M,,") + vtg + zda;
            continue;
        }
        const int rmcMarks = NmeaRecord::kRmcVoid | NmeaRecord::kRmcVoidNoMode | NmeaRecord::kRmcVoidModeA;
        const bool rmcVoid = !r.fix && (r.voidMarks & rmcMarks);
        const bool ggaVoid = !r.fix && (r.voidMarks & NmeaRecord::kGgaVoid);
        const QByteArray tail = !rmcVoid                                        ? ",150626,,,A"
                                : (r.voidMarks & NmeaRecord::kRmcVoidNoMode) ? ",150626,,"
                                : (r.voidMarks & NmeaRecord::kRmcVoidModeA)  ? ",150626,,,A"
                                                                              : ",150626,,,N";
        const QByteArray motion = style.ownMotion
                                      ? QByteArray::number(r.knots, 'f', 2) + "," + QByteArray::number(r.course, 'f', 1)
                                      : QByteArray(",");
        const QByteArray rmc =
            r.rmcLost ? QByteArray() : nmeaSentence("GPRMC," + time + (rmcVoid ? ",V," : ",A,") + position + "," + motion + tail);
        const QByteArray quality = ggaVoid ? ",0,00," : ",1,08,";
        const QByteArray gga = nmeaSentence("GPGGA," + time + "," + position + quality +
                                            QByteArray::number(ggaVoid ? 99.99 : style.hdop, 'f', 2) +
                                            (style.twoD ? ",,M,40.0,M,," : ",5.0,M,40.0,M,,"));
        log += style.ggaFirst ? gga + rmc : rmc + gga;
    }
    return log;
}

// Great-circle distance in metres on the mean Earth sphere.
inline double haversine(double lat1, double lon1, double lat2, double lon2)
{
    const double r = 6371008.8, rad = M_PI / 180.0;
    const double a = std::pow(std::sin((lat2 - lat1) * rad / 2), 2) +
                     std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::pow(std::sin((lon2 - lon1) * rad / 2), 2);
    return 2 * r * std::asin(std::sqrt(a));
}

// A boat that waits `restSeconds` at the quay (the receiver's first seconds may be lost while
// gpsd opens it), then sails the legs (seconds, course in degrees, knots) one record a second,
// every position rounded as the NMEA text writes it.
struct Leg {
    int seconds;
    double course;
    double knots;
};
inline std::vector<NmeaRecord> sailedTrack(double latitude, double longitude, int restSeconds,
                                           const std::vector<Leg>& legs, int firstSecond = 0)
{
    std::vector<NmeaRecord> records;
    int second = firstSecond;
    for (int i = 0; i < restSeconds; ++i)
        records.push_back({second++, nmeaRounded(latitude), nmeaRounded(longitude), 0, 0, true});
    const double metresPerDegree = 6371008.8 * M_PI / 180.0;
    for (const Leg& leg : legs) {
        const double metres = leg.knots * 1852.0 / 3600.0;
        for (int i = 0; i < leg.seconds; ++i) {
            latitude += metres * std::cos(leg.course * M_PI / 180.0) / metresPerDegree;
            longitude += metres * std::sin(leg.course * M_PI / 180.0) / (metresPerDegree * std::cos(latitude * M_PI / 180.0));
            records.push_back({second++, nmeaRounded(latitude), nmeaRounded(longitude), leg.knots, leg.course, true});
        }
    }
    return records;
}

// The record a fix was made from: the one of its second, or, for a fix without the
// receiver's time (gpsd's first report may come before the receiver's date), the first at
// its position.
inline const NmeaRecord* recordOf(const std::vector<NmeaRecord>& records, double timestamp, double latitude,
                                  double longitude)
{
    const int second = static_cast<int>(std::lround(timestamp - nmeaStartDate()));
    for (const NmeaRecord& r : records)
        if (r.second == second)
            return &r;
    for (const NmeaRecord& r : records)
        if (r.fix && std::fabs(r.latitude - latitude) < 1e-8 && std::fabs(r.longitude - longitude) < 1e-8)
            return &r;
    return nullptr;
}

// The length of the records' path with a fix, by the haversine formula.
inline double trackLength(const std::vector<NmeaRecord>& records)
{
    double length = 0;
    const NmeaRecord* previous = nullptr;
    for (const NmeaRecord& r : records) {
        if (!r.fix)
            continue;
        if (previous)
            length += haversine(previous->latitude, previous->longitude, r.latitude, r.longitude);
        previous = &r;
    }
    return length;
}

// A port on 127.0.0.1 that nothing listened on a moment ago.
inline int freeLoopbackPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(s);
    return port;
}

// Runs Qt's events until `done` or `timeoutMs` of real time; true when done.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

// A private gpsd fed by gpsfake from a log file, on its own process group so that stopping
// it ends gpsd too.
class GpsFake {
public:
    static bool installed() { return !QStandardPaths::findExecutable("gpsfake").isEmpty(); }

    ~GpsFake() { stop(); }

    // Replays `log` once, a sentence every `sentenceSeconds` (10 ms by default), to clients of
    // 127.0.0.1:`port`. Returns once its gpsd takes connections: gpsfake feeds the log from the
    // start, whether or not a client watches, so a client that first met no gpsd and waits to
    // try again would miss a short log whole. With `watchFirst` gpsfake watches first itself
    // (and prints what gpsd sends): gpsd opens the receiver at once and the feed starts 1.4 s
    // later, so a client that connects at once hears a short log from its first packet.
    bool start(const QString& logPath, int port, double sentenceSeconds = 0.01, bool watchFirst = false)
    {
        stop();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setChildProcessModifier([] { ::setsid(); });
        QStringList arguments{"-1", "-q", "-c", QString::number(sentenceSeconds), "-P", QString::number(port), logPath};
        if (watchFirst)
            arguments.prepend("-p");
        m_process.start("gpsfake", arguments);
        if (!m_process.waitForStarted(10000))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (!listening(port)) {
            if (m_process.state() == QProcess::NotRunning || waited.elapsed() > 30000)
                return false;
            m_process.waitForFinished(20); // gpsfake is still starting its gpsd
        }
        return true;
    }

    // gpsfake does not always end on a polite signal: the whole group is killed.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        const pid_t group = static_cast<pid_t>(m_process.processId());
        if (group > 0)
            ::kill(-group, SIGKILL);
        m_process.waitForFinished(10000);
    }

    QString output() { return QString::fromUtf8(m_process.readAll()); }

    // Whether something takes connections on 127.0.0.1:`port`.
    static bool listening(int port)
    {
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        if (probe < 0)
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool taken = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        return taken;
    }
    // gpsfake has replayed its log and ended.
    bool finished() const { return m_process.state() == QProcess::NotRunning; }

private:
    QProcess m_process;
};

inline bool writeLog(const QString& path, const std::vector<NmeaRecord>& records, const NmeaStyle& style = {})
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(nmeaLog(records, style)) > 0;
}

} // namespace testsupport
