// Locks, clock, events and threads.
#include "Threading/Clock.h"
#include "Threading/Event.h"
#include "Threading/Mutex.h"
#include "Threading/Thread.h"
#include "support/ManualClock.h"

#include <atomic>
#include <gtest/gtest.h>
#include <sys/time.h>

using namespace Threading;

namespace {

// Blocks in run until released; counts its runs.
class GateRunnable : public Runnable {
public:
    void run(void*) override
    {
        // The count goes up before started is set, so a test that has waited on started already
        // finds this run counted.
        runs.fetch_add(1);
        started.set();
        gate.wait();
    }
    // The gate is a manual-reset event, so stop may come before run reaches its wait, and the
    // opened gate also lets a later run straight through.
    void stop() override { gate.set(); }
    Event started{false};
    Event gate{false};
    std::atomic<int> runs{0};
};

// Its fields are plain, not atomic: a test reads them only after joining the thread that ran it,
// and the join orders the writes before the reads.
class RecordingRunnable : public Runnable {
public:
    void run(void* argument) override
    {
        received = argument;
        threadId = Platform::Thread::currentThreadId();
    }
    void* received = nullptr;
    uint64_t threadId = 0;
};

} // namespace

TEST(Mutex, RecursiveMutexIsFreeAfterAsManyUnlocks)
{
    Mutex mutex(1);
    ASSERT_EQ(0, mutex.lock());
    // The same thread takes the lock twice, so the mutex must count its holds; one unlock would
    // leave the other thread blocked below.
    ASSERT_EQ(0, mutex.lock());
    EXPECT_EQ(0, mutex.unlock());
    EXPECT_EQ(0, mutex.unlock());

    // Another thread can take it now.
    class Locker : public Runnable {
    public:
        explicit Locker(Mutex& m) : m_mutex(m) {}
        void run(void*) override { result = m_mutex.lock(); m_mutex.unlock(); }
        Mutex& m_mutex;
        // Starts at a value that is not success, so a body that never ran cannot pass the check
        // for 0.
        int result = -1;
    };
    // The raw pointer is kept to read the result; the shared pointer made from it owns the object.
    auto* locker = new Locker(mutex);
    Foundation::SharedPtr<Runnable> body(locker);
    Platform::Thread thread;
    ASSERT_EQ(0, thread.start(body, nullptr));
    ASSERT_TRUE(thread.join(-1));
    EXPECT_EQ(0, locker->result);
}

TEST(RWLock, ReadersShareWritersExclude)
{
    RWLock lock;
    EXPECT_EQ(0, lock.readLock());
    EXPECT_EQ(0, lock.readLock());
    EXPECT_EQ(0, lock.unlock());
    EXPECT_EQ(0, lock.unlock());
    // Asked for only after both read locks are given back: this one thread would otherwise wait
    // for itself.
    EXPECT_EQ(0, lock.writeLock());
    EXPECT_EQ(0, lock.unlock());
}

TEST(Clock, FollowsWallClockInMilliseconds)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    // Whole milliseconds, rounded down: 999999 microseconds count as 999. The engine's clock is
    // read after this one, so it may be equal or later, but not earlier.
    const int64_t expected = int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
    const int64_t now = getTimeMs();
    EXPECT_GE(now, expected);
    EXPECT_LT(now - expected, 1000);
}

TEST(Clock, TestSeamReplacesAndRestoresTheSource)
{
    {
        testsupport::ManualClock clock(5000);
        EXPECT_EQ(5000, getTimeMs());
        clock.advance(1000);
        EXPECT_EQ(6000, getTimeMs());
    }
    // The manual clock went out of scope above, so real time is back. The bound, in milliseconds
    // since 1970, lies in 2017, far above the 6000 the manual clock ended on.
    EXPECT_GT(getTimeMs(), 1500000000000LL);
}

TEST(ThreadId, StablePerThreadAndDistinctAcrossLiveThreads)
{
    EXPECT_EQ(Platform::Thread::currentThreadId(), Platform::Thread::currentThreadId());
    auto* gate = new GateRunnable();
    Foundation::SharedPtr<Runnable> body(gate);
    auto* recorder = new RecordingRunnable();
    Foundation::SharedPtr<Runnable> recordBody(recorder);
    Platform::Thread blocker, other;
    ASSERT_EQ(0, blocker.start(body, nullptr));
    // Ids are only sure to differ between threads that live at the same time, so the blocker must
    // be running before the second thread starts.
    ASSERT_EQ(WaitSignalled, gate->started.wait());
    ASSERT_EQ(0, other.start(recordBody, nullptr));
    ASSERT_TRUE(other.join(-1));
    EXPECT_NE(recorder->threadId, Platform::Thread::currentThreadId());
    // The gate has to open before the join, which has no time limit and would never return while
    // run is parked.
    gate->stop();
    EXPECT_TRUE(blocker.join(-1));
}

TEST(EventDeadline, CarriesNanosecondsIntoSeconds)
{
    struct Case { int64_t sec, usec, ms, wantSec, wantNsec; };
    // First row: 999999 us and 999 ms make 1998999000 ns, so one second is carried and 998999000
    // ns remain. Third row: 500000 us and 2500 ms make exactly 3 s, which leaves no nanoseconds.
    const Case cases[] = {
        {100, 999999, 999, 101, 998999000},
        {100, 0, 0, 100, 0},
        {100, 500000, 2500, 103, 0},
        {100, 1, 1500, 101, 500001000},
    };
    for (const Case& c : cases) {
        const timespec ts = eventDeadline(c.sec, c.usec, c.ms);
        EXPECT_EQ(c.wantSec, ts.tv_sec) << c.usec << " + " << c.ms;
        EXPECT_EQ(c.wantNsec, ts.tv_nsec) << c.usec << " + " << c.ms;
    }
}

TEST(Event, AutoResetSignalsCollapseAndReleaseOneWait)
{
    Event event(true);
    event.set();
    // The second set finds the first signal still unused and adds nothing: an auto-reset event
    // holds one signal, not a count.
    event.set();
    EXPECT_EQ(WaitSignalled, event.wait());
    // A limit of 0 only looks at the state, so this shows at once that the wait above used up the
    // signal.
    EXPECT_EQ(WaitTimedOut, event.timedWait(0));
}

TEST(Event, AutoResetTimedWaitConsumesTheSignal)
{
    Event event(true);
    event.set();
    EXPECT_EQ(WaitSignalled, event.timedWait(1000));
    EXPECT_EQ(WaitTimedOut, event.timedWait(0));
}

TEST(Event, ManualResetStaysSetUntilReset)
{
    Event event(false);
    event.set();
    EXPECT_EQ(WaitSignalled, event.wait());
    EXPECT_EQ(WaitSignalled, event.wait());
    EXPECT_EQ(WaitSignalled, event.timedWait(0));
    event.reset();
    EXPECT_EQ(WaitTimedOut, event.timedWait(0));
    EXPECT_EQ(WaitTimedOut, event.timedWait(5));
}

TEST(Event, SetFromAnotherThreadWakesAnUnlimitedWait)
{
    class Setter : public Runnable {
    public:
        explicit Setter(Event& e) : m_event(e) {}
        void run(void*) override { m_event.set(); }
        Event& m_event;
    };
    Event event(true);
    Foundation::SharedPtr<Runnable> body(new Setter(event));
    Platform::Thread thread;
    ASSERT_EQ(0, thread.start(body, nullptr));
    // A limit of -1 waits without end. It does not matter which thread is first: a set that comes
    // before the wait is kept until the wait takes it.
    EXPECT_EQ(WaitSignalled, event.timedWait(-1));
    EXPECT_TRUE(thread.join(-1));
}

TEST(Event, SetOneWakesAWaiterAndLeavesAManualEventSignalled)
{
    class Waiter : public Runnable {
    public:
        explicit Waiter(Event& e) : m_event(e) {}
        void run(void*) override { result = m_event.timedWait(-1); }
        Event& m_event;
        std::atomic<int> result{WaitFailed};
    };
    Event event(false);
    auto* waiter = new Waiter(event);
    Foundation::SharedPtr<Runnable> body(waiter);
    Platform::Thread thread;
    ASSERT_EQ(0, thread.start(body, nullptr));
    // No check that the waiter is already waiting is needed, since a signal set early stays on
    // this manual event and ends the wait when it begins.
    event.setOne();
    EXPECT_TRUE(thread.join(-1));
    EXPECT_EQ(WaitSignalled, waiter->result.load());
    // Unlike an auto-reset event, the signal stays for every later wait until reset.
    EXPECT_EQ(WaitSignalled, event.timedWait(0));
    EXPECT_EQ(WaitSignalled, event.timedWait(0));
    event.reset();
    EXPECT_EQ(WaitTimedOut, event.timedWait(0));
}

TEST(Thread, JoinWithoutStartAndAfterJoinAnswersTrue)
{
    Platform::Thread thread;
    EXPECT_TRUE(thread.join(0));
    Foundation::SharedPtr<Runnable> body(new RecordingRunnable());
    ASSERT_EQ(0, thread.start(body, nullptr));
    EXPECT_TRUE(thread.join(-1));
    EXPECT_TRUE(thread.join(-1));
}

TEST(Thread, BoundedJoinOnRunningThreadKeepsTheHandle)
{
    auto* gate = new GateRunnable();
    Foundation::SharedPtr<Runnable> body(gate);
    Platform::Thread thread;
    ASSERT_EQ(0, thread.start(body, nullptr));
    ASSERT_EQ(WaitSignalled, gate->started.wait());
    // With a limit of 0 the join gives up at once, because run is parked at the gate. The failed
    // join must leave the thread joinable, or the one below could not collect it.
    EXPECT_FALSE(thread.join(0));
    EXPECT_TRUE(thread.isStarted());
    gate->stop();
    EXPECT_TRUE(thread.join(-1));
    EXPECT_FALSE(thread.isStarted());
    // The thread dropped its reference at join.
    EXPECT_EQ(1, body.useCount());
}

TEST(Thread, StartOnEndedUnjoinedThreadStartsNothing)
{
    auto* gate = new GateRunnable();
    Foundation::SharedPtr<Runnable> body(gate);
    Platform::Thread thread;
    ASSERT_EQ(0, thread.start(body, nullptr));
    // Opened before the body is known to have started, so run passes the gate without parking and
    // the thread ends by itself, still unjoined.
    gate->stop();
    ASSERT_EQ(WaitSignalled, gate->started.wait());
    // Ended or not, the handle is still held: a second start is ignored.
    EXPECT_EQ(0, thread.start(body, nullptr));
    EXPECT_TRUE(thread.join(-1));
    EXPECT_EQ(1, gate->runs.load());
    // After the join it may run again.
    ASSERT_EQ(0, thread.start(body, nullptr));
    // The gate was never reset, so the second run goes straight through and the join returns.
    EXPECT_TRUE(thread.join(-1));
    EXPECT_EQ(2, gate->runs.load());
}

TEST(Thread, HolderKeepsBodyForStopAndPassesTheArgument)
{
    auto* recorder = new RecordingRunnable();
    Foundation::SharedPtr<Runnable> body(recorder);
    int argument = 7;
    {
        // The holder keeps its own reference to the body, and leaving this scope gives it back:
        // the count below is 1 again, the test's own.
        Threading::Thread holder;
        ASSERT_EQ(0, holder.start(body, &argument));
        EXPECT_TRUE(holder.runnable == body);
        EXPECT_TRUE(holder.thread.join(-1));
        EXPECT_EQ(&argument, recorder->received);
    }
    EXPECT_EQ(1, body.useCount());
}
