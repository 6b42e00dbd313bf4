// Events over a condition variable: auto-reset ones release one waiter per signal.
#include "Threading/Event.h"

#include <cerrno>
#include <sys/time.h>

namespace Threading {

// A signal is a flag guarded by a mutex, and the condition variable only tells sleepers to look at
// it again. Setting raises the flag first, so a signal that finds nobody waiting is kept for the
// next wait. Timed waits turn their limit into an absolute deadline, the form the condition
// variable takes.
timespec eventDeadline(int64_t nowSeconds, int64_t nowMicroseconds, int64_t ms)
{
    int64_t seconds = nowSeconds + ms / 1000;
    int64_t nanoseconds = (ms % 1000) * 1000000 + nowMicroseconds * 1000;
    // For a limit of 0 or more the sum stays below two seconds, so one carry is enough: 1500 ms
    // after 10 s and 700000 us gives 11 s and 1200000000 ns, which becomes 12 s and 200000000 ns.
    if (nanoseconds >= 1000000000) {
        nanoseconds -= 1000000000;
        seconds += 1;
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(nanoseconds);
    return ts;
}

Event::Event(bool autoReset) : m_autoReset(autoReset)
{
    pthread_cond_init(&m_cond, nullptr);
    pthread_mutex_init(&m_mutex, nullptr);
}

Event::~Event()
{
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
}

int Event::set()
{
    int rc = pthread_mutex_lock(&m_mutex);
    if (rc != 0)
        return rc;
    m_signalled = true;
    // Every waiter wakes, but on an auto-reset event the first to get the mutex clears the flag
    // and the others go back to waiting.
    pthread_cond_broadcast(&m_cond);
    return pthread_mutex_unlock(&m_mutex);
}

int Event::setOne()
{
    int rc = pthread_mutex_lock(&m_mutex);
    if (rc != 0)
        return rc;
    m_signalled = true;
    pthread_cond_signal(&m_cond);
    return pthread_mutex_unlock(&m_mutex);
}

void Event::reset()
{
    if (pthread_mutex_lock(&m_mutex) != 0)
        return;
    m_signalled = false;
    pthread_mutex_unlock(&m_mutex);
}

int Event::wait()
{
    if (pthread_mutex_lock(&m_mutex) != 0)
        return WaitFailed;
    while (!m_signalled) {
        if (pthread_cond_wait(&m_cond, &m_mutex) != 0) {
            pthread_mutex_unlock(&m_mutex);
            return WaitFailed;
        }
    }
    if (m_autoReset)
        m_signalled = false;
    return pthread_mutex_unlock(&m_mutex) == 0 ? WaitSignalled : WaitFailed;
}

int Event::timedWait(int64_t ms)
{
    if (ms == -1)
        return wait();
    if (pthread_mutex_lock(&m_mutex) != 0)
        return WaitFailed;
    timeval now{};
    gettimeofday(&now, nullptr);
    // Computed once, so a spurious wake-up does not lengthen the wait.
    const timespec deadline = eventDeadline(now.tv_sec, now.tv_usec, ms);
    while (!m_signalled) {
        int rc = pthread_cond_timedwait(&m_cond, &m_mutex, &deadline);
        // Not a return: a signal raised while the mutex was being taken back still counts below.
        if (rc == ETIMEDOUT)
            break;
        if (rc != 0) {
            pthread_mutex_unlock(&m_mutex);
            return WaitFailed;
        }
    }
    int result = WaitTimedOut;
    if (m_signalled) {
        if (m_autoReset)
            m_signalled = false;
        result = WaitSignalled;
    }
    return pthread_mutex_unlock(&m_mutex) == 0 ? result : WaitFailed;
}

} // namespace Threading
