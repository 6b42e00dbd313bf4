// The telemetry announcer over a POSIX UDP socket.
#include "Telemetry/BroadcastRunnable.h"

#include "Foundation/Log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Telemetry {

namespace {
// Sends a short name datagram over UDP each time a timed wait runs out, until it is stopped. The
// constructor opens the socket, run builds the target address and text once and then alternates
// between waiting and sending, and stop ends the loop from another thread through an atomic flag
// and an event. The socket is closed in the destructor, so run must have returned by then.
const size_t kMaxAnnouncement = 63;
}

BroadcastRunnable::BroadcastRunnable(int port, std::string name)
    : BroadcastRunnable(port, std::move(name), "255.255.255.255", kDefaultIntervalMs)
{
}

BroadcastRunnable::BroadcastRunnable(int port, std::string name, const std::string& address, int64_t intervalMs)
    : m_port(htons(static_cast<uint16_t>(port))), m_name(std::move(name)), m_address(address),
      m_intervalMs(intervalMs)
{
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int allow = 1;
    // Sending to a broadcast address needs this option. A failure is only logged, since a plain
    // unicast address works without it.
    if (::setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &allow, sizeof(allow)) != 0)
        Foundation::logWarning("%s failed to setsockopt",
                               "Telemetry::BroadcastRunnable::BroadcastRunnable(int, std::string)");
    Foundation::logInfo("Telemetry broadcast socket : %d", m_socket);
    m_event.reset();
}

BroadcastRunnable::~BroadcastRunnable()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

std::string BroadcastRunnable::announcement(const std::string& name)
{
    // The prefix takes 16 bytes, so at most 47 bytes of the name survive the cut.
    std::string text = "ORVEX_TELEMETRY_" + name;
    if (text.size() > kMaxAnnouncement)
        text.resize(kMaxAnnouncement);
    return text;
}

void BroadcastRunnable::run(void*)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = m_port;
    const bool addressOk = ::inet_pton(AF_INET, m_address.c_str(), &target.sin_addr) == 1;
    const std::string text = announcement(m_name);
    while (!m_stopped.load()) {
        // Only a wait that ran out announces: the first datagram leaves one interval after start.
        if (m_event.timedWait(m_intervalMs) != Threading::WaitTimedOut || m_stopped.load())
            continue;
        // A refused send (no route, no broadcast right) is retried at the next interval.
        if (addressOk && m_socket >= 0 &&
            ::sendto(m_socket, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof(target)) >= 0)
            m_sent.fetch_add(1);
    }
}

void BroadcastRunnable::stop()
{
    // The flag is set before the event so that the woken loop already sees it and leaves without
    // sending or waiting out the interval.
    m_stopped.store(true);
    m_event.set();
}

} // namespace Telemetry
