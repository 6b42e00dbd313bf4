// The telemetry TCP server over POSIX sockets.
#include "Telemetry/ServerRunnable.h"

#include "Foundation/Log.h"
#include "Telemetry/ClientRunnable.h"
#include "Telemetry/FrameBuffer.h"
#include "Threading/Thread.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Telemetry {

// Accepts connections on one thread and gives each its own sending client, while another thread
// distributes frames to them. One mutex guards the client list and the stopped flag, and is held
// while client threads are joined; this cannot deadlock because those threads use only their own
// client's mutex. The constructor binds and listens at once, so the port is known before run
// starts. The listening socket is closed in the destructor, after which run must no longer use it.
ServerRunnable::ServerRunnable(int port, const std::string& bindAddress, uint32_t maxClients,
                               uint32_t maxQueuedFrames)
    : m_maxClients(maxClients), m_maxQueuedFrames(maxQueuedFrames)
{
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Foundation::logInfo("Telemetry socket : %d", m_socket);
    if (m_socket < 0)
        return;
    const int reuse = 1;
    ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, bindAddress.c_str(), &address.sin_addr) != 1) {
        Foundation::logWarning("Telemetry bind address %s is not an IPv4 address", bindAddress.c_str());
        return;
    }
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return;
    if (::listen(m_socket, 1) != 0)
        return;
    socklen_t length = sizeof(address);
    if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_localPort = ntohs(address.sin_port);
}

ServerRunnable::~ServerRunnable()
{
    stop();
    if (m_socket >= 0)
        ::close(m_socket);
}

void ServerRunnable::run(void*)
{
    while (true) {
        int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0 && errno == EINTR)
            continue;
        Foundation::logInfo("Telemetry client socket %d", client);
        if (client < 0)
            return;
        Threading::ScopedLock lock(m_mutex);
        // A stop may have emptied the list between the accept and this lock. A client added now
        // would never be stopped or joined.
        if (m_stopped) {
            ::close(client);
            return;
        }
        if (m_clients.size() >= m_maxClients) {
            // The bound on clients: further connections are closed at once.
            Foundation::logWarning("Telemetry client refused: %u clients already connected", m_maxClients);
            ::close(client);
            continue;
        }
        ClientEntry entry;
        entry.client = Foundation::SharedPtr<ClientRunnable>(new ClientRunnable(client, m_maxQueuedFrames));
        entry.holder.reset(new Threading::Thread());
        entry.holder->thread.setName("Telemetry Client Network Thread");
        // When the thread does not start, the entry goes out of scope and the client's destructor
        // closes the socket.
        if (entry.holder->start(entry.client, nullptr) != 0)
            continue;
        m_clients.push_back(std::move(entry));
    }
}

void ServerRunnable::stopClient(ClientEntry& entry)
{
    // The client is told to stop before the join, which would otherwise wait on a blocked send or
    // wait. The entry's own pointer keeps it alive until the thread has ended.
    entry.client->stop();
    entry.holder->runnable.reset();
    entry.holder->thread.join(-1);
    entry.holder.reset();
}

void ServerRunnable::stop()
{
    Threading::ScopedLock lock(m_mutex);
    // Set under the lock before the shutdown wakes the accept, so the accept thread cannot add
    // another client. A second call, as from the destructor, finds an empty list.
    m_stopped = true;
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
    for (ClientEntry& entry : m_clients)
        stopClient(entry);
    m_clients.clear();
}

void ServerRunnable::sendFrame(const Foundation::SharedPtr<FrameBuffer>& frame)
{
    Threading::ScopedLock lock(m_mutex);
    for (size_t i = 0; i < m_clients.size();) {
        // Every client queues the same buffer, not a copy. A client whose send failed is noticed
        // only here, so until the next frame it still counts towards the limit.
        if (m_clients[i].client->enqueue(frame)) {
            ++i;
            continue;
        }
        stopClient(m_clients[i]);
        // The index stays put because the next client moves into this slot: erasing 1 of 0, 1, 2
        // puts the former 2 at 1.
        m_clients.erase(m_clients.begin() + static_cast<long>(i));
    }
}

size_t ServerRunnable::clientCount()
{
    Threading::ScopedLock lock(m_mutex);
    return m_clients.size();
}

std::vector<uint32_t> ServerRunnable::clientQueueCounts()
{
    Threading::ScopedLock lock(m_mutex);
    std::vector<uint32_t> counts;
    for (ClientEntry& entry : m_clients)
        counts.push_back(entry.client->queueCount());
    return counts;
}

} // namespace Telemetry
