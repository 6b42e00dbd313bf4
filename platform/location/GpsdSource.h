// Fixes from a GNSS receiver as gpsd serves them. A reader thread of its own holds the
// connection (connecting, waiting for reports and reconnecting after a growing pause), so the
// main thread never waits on the network; each fix and each change of the connection's state
// reaches the main thread through the scheduler.
#pragma once
#include "platform/location/LocationManager.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace platform {

struct GpsdAddress {
    QString host = "localhost";
    int port = 2947;

    // "HOST", "HOST:PORT", ":PORT" or "[IPV6]:PORT"; none for an empty host name, a port
    // outside 1..65535 or anything after the port.
    static std::optional<GpsdAddress> parse(const QString& text);
    QString text() const;
};

class GpsdSource {
public:
    enum class State {
        Connecting, // not yet connected (the first try is under way)
        Connected,  // watching, no report yet or the last one a fix
        NoFix,      // the receiver reports that it has lost the fix
        Refused,    // no gpsd at the address (retried)
        Lost,       // gpsd closed the connection (retried)
    };
    // Main thread: a fix as the receiver reported it (its own time in `timestamp`, 0 when it
    // sent none), and each change of state with a line that says why.
    using FixHandler = std::function<void(const LocationFix&)>;
    using StateHandler = std::function<void(State, const QString& detail)>;

    // Pauses between tries: the first, doubled after each failure up to the last.
    static constexpr int kFirstRetryMs = 250;
    static constexpr int kLongestRetryMs = 4000;
    // The pause after one of `lastMs`.
    static int nextRetryMs(int lastMs);

    // Starts connecting at once. `scheduler` must outlive the source.
    GpsdSource(Scheduler& scheduler, GpsdAddress address, FixHandler onFix, StateHandler onState);
    // Stops the reader; no handler runs afterwards.
    ~GpsdSource();
    GpsdSource(const GpsdSource&) = delete;
    GpsdSource& operator=(const GpsdSource&) = delete;

    const GpsdAddress& address() const { return m_address; }
    State state() const { return m_state; }
    static const char* stateName(State state);

private:
    struct Reader;
    GpsdAddress m_address;
    FixHandler m_onFix;
    StateHandler m_onState;
    State m_state = State::Connecting;
    std::shared_ptr<Reader> m_reader;
    std::shared_ptr<int> m_alive; // queued hand-offs run only while it lives
};

} // namespace platform
