// One connected telemetry client: its own thread sends the frames queued for it, oldest
// first. The queue is bounded so that a client that never reads cannot grow it without end.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Threading/Event.h"
#include "Threading/Mutex.h"
#include "Threading/Runnable.h"

#include <atomic>
#include <cstdint>
#include <deque>

namespace Telemetry {

class FrameBuffer;

class ClientRunnable final : public Threading::Runnable {
public:
    // Takes ownership of the connected socket; at most `maxQueuedFrames` (at least 1) wait.
    ClientRunnable(int socket, uint32_t maxQueuedFrames);
    ~ClientRunnable() override;
    ClientRunnable(const ClientRunnable&) = delete;
    ClientRunnable& operator=(const ClientRunnable&) = delete;

    void run(void* argument) override;
    void stop() override;

    // False once the client stopped or a send failed. A full queue drops its oldest frame.
    bool enqueue(const Foundation::SharedPtr<FrameBuffer>& frame);
    uint32_t queueCount();
    // Frames dropped because the queue was full.
    uint64_t droppedCount() const { return m_dropped.load(); }

private:
    bool active() const { return !m_stopped.load() && !m_failed.load(); }
    Foundation::SharedPtr<FrameBuffer> takeOldest();

    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_failed{false};
    Threading::Event m_event{true};
    std::deque<Foundation::SharedPtr<FrameBuffer>> m_queue;
    uint32_t m_queueCount = 0;
    Threading::Mutex m_mutex;
    const int m_socket;
    const uint32_t m_maxQueuedFrames;
    std::atomic<uint64_t> m_dropped{0};
};

} // namespace Telemetry
