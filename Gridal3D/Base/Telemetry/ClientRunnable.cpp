// A telemetry client's sending thread.
#include "Telemetry/ClientRunnable.h"

#include "Telemetry/FrameBuffer.h"

#include <sys/socket.h>
#include <unistd.h>

namespace Telemetry {

// Passes frames from the thread that calls enqueue to the thread in run, through a bounded queue
// under a mutex and an event that wakes the sender. Stopping or a failed send turns the client
// inactive, which ends run and makes enqueue refuse further frames. The socket stays open until
// the destructor, so its descriptor cannot be reused while run still sends.
ClientRunnable::ClientRunnable(int socket, uint32_t maxQueuedFrames)
    : m_socket(socket), m_maxQueuedFrames(maxQueuedFrames ? maxQueuedFrames : 1)
{
}

ClientRunnable::~ClientRunnable()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

bool ClientRunnable::enqueue(const Foundation::SharedPtr<FrameBuffer>& frame)
{
    if (!active())
        return false;
    {
        Threading::ScopedLock lock(m_mutex);
        // Only waiting frames are dropped. The one being sent has already left the queue, so its
        // bytes are never cut short by a full queue.
        while (m_queueCount >= m_maxQueuedFrames) {
            m_queue.pop_front();
            --m_queueCount;
            m_dropped.fetch_add(1);
        }
        m_queue.push_back(frame);
        ++m_queueCount;
    }
    m_event.set();
    return true;
}

uint32_t ClientRunnable::queueCount()
{
    Threading::ScopedLock lock(m_mutex);
    return m_queueCount;
}

Foundation::SharedPtr<FrameBuffer> ClientRunnable::takeOldest()
{
    Threading::ScopedLock lock(m_mutex);
    Foundation::SharedPtr<FrameBuffer> frame;
    if (m_queue.empty())
        return frame;
    frame = m_queue.front();
    m_queue.pop_front();
    --m_queueCount;
    // Further frames are taken without waiting.
    if (m_queueCount > 0)
        m_event.set();
    return frame;
}

void ClientRunnable::run(void*)
{
    Foundation::SharedPtr<FrameBuffer> current;
    int32_t sent = 0;
    while (active()) {
        if (current) {
            // No broken-pipe signal: a closed peer only fails the send.
            const ssize_t result = ::send(m_socket, current->data() + sent,
                                          static_cast<size_t>(current->used() - sent), MSG_NOSIGNAL);
            // A send may take only part of a frame: if 60 of 120 bytes go out, the next pass
            // continues at offset 60.
            if (result > 0) {
                sent += static_cast<int32_t>(result);
                if (sent >= current->used())
                    current.reset();
            } else {
                m_failed.store(true);
            }
            continue;
        }
        if (m_event.wait() == Threading::WaitSignalled) {
            current = takeOldest();
            sent = 0;
        } else {
            m_failed.store(true);
        }
    }
}

void ClientRunnable::stop()
{
    // The flag comes first, then the shutdown frees a blocked send and the event frees a blocked
    // wait; either way the loop then finds the client inactive.
    m_stopped.store(true);
    ::shutdown(m_socket, SHUT_RDWR);
    m_event.set();
}

} // namespace Telemetry
