// The application's one scheduler of delayed calls and timers, over Qt's timers on the wall
// clock or over a manual clock that only moves when told to, so tests and scripts see exact
// times on any machine. It also carries work from other threads onto the main thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

class QObject;
class QTimer;
class QThread;

namespace platform {

class Scheduler {
public:
    enum class ClockMode { Wall, Manual };
    using TimerId = std::uint64_t;
    // 1 June 2025, 00:00 UTC: where a manual clock's dates start unless told otherwise.
    static constexpr double kManualStartDate = 1748736000.0;

    // The calling thread becomes the main thread. A QCoreApplication must exist for the wall
    // clock and for work sent from other threads.
    explicit Scheduler(ClockMode mode, double manualStartDate = kManualStartDate);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    ClockMode mode() const { return m_mode; }
    // Milliseconds since the scheduler started.
    std::int64_t elapsedMs() const;
    // The date: seconds since 1 January 1970 UTC (on the manual clock, its start plus elapsed).
    double now() const;

    // Main thread only. A negative delay counts as 0; a repeating interval is at least 1 ms.
    TimerId callAfter(std::int64_t delayMs, std::function<void()> call);
    TimerId callEvery(std::int64_t intervalMs, std::function<void()> call);
    // False when the call had already run (one-shot) or was cancelled before.
    bool cancel(TimerId id);
    bool isScheduled(TimerId id) const;
    std::size_t scheduledCount() const { return m_byId.size(); }

    // Manual clock only: moves time forward by `ms`, running every call that falls due on
    // the way at its own time, in time order (same time: order of scheduling). False on the
    // wall clock, for a negative step or when called from inside a call it runs.
    bool advance(std::int64_t ms);
    // Runs work sent to the main thread (and due wall-clock timers) until none is left.
    void runPending();

    // Lives exactly as long as the scheduler: a QPointer to it tells an object that may outlive
    // the scheduler (a download owned by the application object) whether its timers still exist.
    QObject* lifetime() const { return m_context.get(); }

    bool isMainThread() const;
    // From any thread: queues `call` for the main thread.
    void runOnMain(std::function<void()> call);
    // From any thread: runs `call` on the main thread and returns when it has run; on the
    // main thread itself it runs at once, so a hop from the main thread cannot deadlock.
    void runOnMainSync(std::function<void()> call);

private:
    struct Entry {
        TimerId id;
        std::int64_t interval; // 0 for a one-shot call
        std::function<void()> call;
    };
    using Key = std::pair<std::int64_t, std::uint64_t>; // due time, order of scheduling

    TimerId schedule(std::int64_t due, std::int64_t interval, std::function<void()> call);
    void runDue(std::int64_t until);
    void armWallTimer();

    ClockMode m_mode;
    double m_manualStartDate;
    // Read from other threads too (the engine's clock may follow it).
    std::atomic<std::int64_t> m_manualNow{0};
    std::int64_t m_wallStart = 0; // monotonic milliseconds at creation
    std::uint64_t m_sequence = 0;
    TimerId m_nextId = 1;
    std::map<Key, Entry> m_queue;
    std::unordered_map<TimerId, Key> m_byId;
    bool m_advancing = false;
    QThread* m_mainThread;
    std::unique_ptr<QObject> m_context; // lives on the main thread: target of queued work
    QTimer* m_wallTimer = nullptr;      // owned by m_context
    std::atomic<int> m_queuedWork{0};
};

} // namespace platform
