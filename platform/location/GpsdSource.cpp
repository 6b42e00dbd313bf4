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
    bool handoverQueued = false;   // a hand-over is queued or running
    bool urgent = false;           // a change of state waits: it goes at once
    std::function<void()> handover; // set once, before the thread starts

    // Fixes are handed over at most once a frame, counted from the end of the last hand-over: a
    // receiver (or a peer) that reports faster than the screens draw has its fixes taken
    // together, each still counted in the trip, and the main thread has the frame between
    // hand-overs for everything else.
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kFrame{20};
    Clock::time_point lastDone{}; // when the last hand-over ended

    // Queues the item for the main thread unless the source has stopped: a change of state at
    // once, a fix at once or once its frame has passed (`queueDue`).
    bool post(Handoff item, bool now)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (stopping || !scheduler)
            return false;
        waiting.push_back(std::move(item));
        urgent = urgent || now;
        if (!handoverQueued && (urgent || Clock::now() - lastDone >= kFrame))
            queue();
        return true;
    }

    // Queues the hand-over of fixes that waited for their frame; the milliseconds until it is
    // due when it is not yet, else -1.
    int queueDue()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (handoverQueued || waiting.empty() || stopping || !scheduler)
            return -1;
        const auto left = lastDone + kFrame - Clock::now();
        if (left > Clock::duration::zero() && !urgent)
            return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        queue();
        return -1;
    }

    // The main thread: what waits, at the start of a hand-over.
    std::vector<Handoff> take()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        urgent = false;
        std::vector<Handoff> taken;
        taken.swap(waiting); // leaves the queue empty, not merely moved from
        return taken;
    }
    // The main thread, at its end: a change of state that came meanwhile goes at once.
    void done()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        handoverQueued = false;
        lastDone = Clock::now();
        if (urgent && !waiting.empty() && !stopping && scheduler)
            queue();
    }

    void queue()
    {
        handoverQueued = true;
        scheduler->runOnMain(handover);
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
        from->done();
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
            if (state != last && reader->post(deliverState(state, detail), true))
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
            // The receiver's own output too, as it sent it ("raw": 1): an NMEA receiver's
            // sentences unchanged, whatever driver gpsd gives the device (AIS on the same feed
            // makes it "AIVDM"), and no NMEA gpsd writes itself; a binary one's packets in hex.
            bool lost = gps_stream(&data, WATCH_ENABLE | WATCH_JSON | WATCH_RARE, nullptr) != 0;
            GpsdStream stream;
            if (!lost)
                announce(State::Connected, "gpsd at " + where);
            // The reports are read here, line by line, and only well-formed ones reach the
            // library's reader (see readGpsdLine).
            std::string pending;
            const auto deliver = [&](const LocationFix& fix) {
                retryMs = kFirstRetryMs; // a working connection starts the pauses afresh
                announce(State::Connected, "gpsd at " + where);
                LocationFix received = fix;
                received.received = std::chrono::duration<double>(Reader::Clock::now().time_since_epoch()).count();
                reader->post(deliverFix(received), false);
            };
            const auto noFix = [&] { announce(State::NoFix, "the receiver at " + where + " has no fix"); };
            while (!lost && reader->running()) {
                // Short waits, so that a stop is seen soon, and none past a hand-over's frame.
                const int due = reader->queueDue();
                pollfd wait{data.gps_fd, POLLIN, 0};
                const int ready = ::poll(&wait, 1, due >= 0 ? std::min(due, 250) : 250);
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
