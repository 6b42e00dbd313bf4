// Announces the telemetry service with a UDP datagram "ORVEX_TELEMETRY_<name>" at every
// interval, so that profiling tools on the network can find it.
#pragma once
#include "Threading/Event.h"
#include "Threading/Runnable.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Telemetry {

class BroadcastRunnable final : public Threading::Runnable {
public:
    static constexpr int64_t kDefaultIntervalMs = 5000;

    // To the broadcast address every 5 s.
    BroadcastRunnable(int port, std::string name);
    // To `address` (IPv4 dotted text) every `intervalMs`.
    BroadcastRunnable(int port, std::string name, const std::string& address, int64_t intervalMs);
    ~BroadcastRunnable() override;
    BroadcastRunnable(const BroadcastRunnable&) = delete;
    BroadcastRunnable& operator=(const BroadcastRunnable&) = delete;

    void run(void* argument) override;
    void stop() override;

    // The datagram's text: at most 63 bytes, no terminating zero.
    static std::string announcement(const std::string& name);
    uint64_t sentCount() const { return m_sent.load(); }

private:
    uint16_t m_port; // network byte order
    int m_socket = -1;
    std::atomic<bool> m_stopped{false};
    Threading::Event m_event{false};
    std::string m_name;
    std::string m_address;
    int64_t m_intervalMs;
    std::atomic<uint64_t> m_sent{0};
};

} // namespace Telemetry
