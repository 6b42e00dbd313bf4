// A signalled flag with optional auto reset, waited on with a limit in milliseconds.
#pragma once
#include <cstdint>
#include <ctime>
#include <pthread.h>

namespace Threading {

// Wait results.
enum WaitResult : int {
    WaitFailed = 0,
    WaitTimedOut = 1,
    WaitSignalled = 2,
};

// Absolute deadline `ms` milliseconds after a wall-clock reading of
// (`nowSeconds`, `nowMicroseconds`), with the nanoseconds carried into seconds.
timespec eventDeadline(int64_t nowSeconds, int64_t nowMicroseconds, int64_t ms);

class Event {
public:
    explicit Event(bool autoReset);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    int set();
    // Signals, waking one waiter only: for a queue whose consumers each keep taking work
    // while the event stays signalled, one wake per added item is enough, and the rest sleep on.
    int setOne();
    void reset();
    // Both waits answer a WaitResult; a limit of -1 means no limit.
    int wait();
    int timedWait(int64_t ms);

private:
    pthread_cond_t m_cond;
    pthread_mutex_t m_mutex;
    const bool m_autoReset;
    bool m_signalled = false;
};

} // namespace Threading
