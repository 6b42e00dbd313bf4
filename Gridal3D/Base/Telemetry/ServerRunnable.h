// The telemetry TCP server: its accept thread adds one client thread per connection, and
// the API thread hands every ended frame to all clients, removing those whose sends failed.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Threading/Mutex.h"
#include "Threading/Runnable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Threading {
class Thread;
}

namespace Telemetry {

class ClientRunnable;
class FrameBuffer;

class ServerRunnable final : public Threading::Runnable {
public:
    // Listens on `bindAddress` (IPv4 dotted text) at the port; port 0 takes a free one.
    // Errors show only later: the first accept then fails and the accept thread ends.
    ServerRunnable(int port, const std::string& bindAddress, uint32_t maxClients, uint32_t maxQueuedFrames);
    ~ServerRunnable() override;
    ServerRunnable(const ServerRunnable&) = delete;
    ServerRunnable& operator=(const ServerRunnable&) = delete;

    void run(void* argument) override;
    void stop() override;

    void sendFrame(const Foundation::SharedPtr<FrameBuffer>& frame);

    // The port actually listened on, -1 when the socket could not be bound.
    int localPort() const { return m_localPort; }
    size_t clientCount();
    // Frames waiting in each client's queue, in connection order.
    std::vector<uint32_t> clientQueueCounts();

private:
    struct ClientEntry {
        std::unique_ptr<Threading::Thread> holder;
        Foundation::SharedPtr<ClientRunnable> client;
    };
    static void stopClient(ClientEntry& entry);

    int m_socket = -1;
    int m_localPort = -1;
    Threading::Mutex m_mutex;
    std::vector<ClientEntry> m_clients;
    bool m_stopped = false;
    const uint32_t m_maxClients;
    const uint32_t m_maxQueuedFrames;
};

} // namespace Telemetry
