// Per-frame timing streamed to profiling tools: while started, every frame of Orvex::render
// is recorded as scopes and counters and sent to each connected TCP client, and a UDP
// datagram announces the service. Stopped, every recording call returns after one test.
// Recording calls come from the API thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Telemetry {

// Network settings, read at the next start.
struct Settings {
    // Interface the server listens on; the default is every interface.
    std::string bindAddress = "0.0.0.0";
    // Where the announcement goes, and how often.
    std::string announceAddress = "255.255.255.255";
    int64_t announceIntervalMs = 5000;
    // Connections beyond this many are closed at once.
    uint32_t maxClients = 8;
    // Frames waiting for one client; a slow client loses its oldest frames.
    uint32_t maxQueuedFrames = 8;
};

void setSettings(const Settings& settings);
Settings getSettings();

void start(int port, const std::string& name);
void stop();
bool isStarted();

// The port the server listens on (useful with port 0), -1 when stopped or unbound.
int listeningPort();
size_t clientCount();
std::vector<uint32_t> clientQueueCounts();

void beginFrame();
void endFrame();
void beginScope(const char* name);
void endScope();
void beginCounterScope(const char* name, int64_t value);
void endCounterScope();

// A scope for the lifetime of the object.
class ScopedTimer {
public:
    explicit ScopedTimer(const char* name) { beginScope(name); }
    ~ScopedTimer() { endScope(); }
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;
};

} // namespace Telemetry
