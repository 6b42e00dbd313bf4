// The thread pool: FIFO order, stop during a job, restart keeps the queue.
#include "Threading/ThreadPool.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

using namespace Threading;
using Foundation::SharedPtr;

namespace {

// Records the order in which jobs ran. Workers append while the test thread may read, so both
// sides take the lock, and get() hands out a copy that stays valid after it is released.
struct Journal {
    std::mutex mutex;
    std::vector<int> order;
    void add(int id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(id);
    }
    std::vector<int> get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return order;
    }
};

class RecordJob : public Runnable {
public:
    RecordJob(Journal& journal, int id, Event* done = nullptr) : m_journal(journal), m_id(id), m_done(done) {}
    void run(void*) override
    {
        // The entry is made before the event is set, so a test that waited for the event is sure
        // to find it.
        m_journal.add(m_id);
        if (m_done)
            m_done->set();
    }
    Journal& m_journal;
    int m_id;
    Event* m_done;
};

// Runs until stopped (or released by the test).
class BlockingJob : public Runnable {
public:
    void run(void*) override
    {
        started.set();
        release.wait();
        returned.store(true);
    }
    // Counts the calls and lets run() go on. The test can thus tell a job ended by the pool, with
    // stops at 1, from one it released itself, with stops at 0.
    void stop() override
    {
        stops.fetch_add(1);
        release.set();
    }
    Event started{false};
    Event release{false};
    std::atomic<int> stops{0};
    std::atomic<bool> returned{false};
};

} // namespace

TEST(ThreadPool, JobsQueuedBeforeStartRunAfterItOldestFirst)
{
    Journal journal;
    Event done(false);
    ThreadPool pool(1);
    // Only the last job carries the event. With one worker and oldest-first order, its signal
    // means the other three are recorded as well.
    for (int i = 1; i <= 4; ++i)
        pool.enqueue(SharedPtr<Runnable>(new RecordJob(journal, i, i == 4 ? &done : nullptr)));
    EXPECT_EQ(4u, pool.queuedJobs());
    pool.start();
    ASSERT_EQ(WaitSignalled, done.timedWait(10000));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), journal.get());
    pool.stop();
}

TEST(ThreadPool, BusyWorkerEmptiesTheQueueBeforeWaiting)
{
    Journal journal;
    Event done(false);
    ThreadPool pool(1);
    pool.start();
    pool.start(); // a second start changes nothing
    auto* blocker = new BlockingJob();
    SharedPtr<Runnable> blockerRef(blocker);
    pool.enqueue(blockerRef);
    // Waits until the worker is inside the blocker, so the jobs added next are sure to queue
    // behind it.
    ASSERT_EQ(WaitSignalled, blocker->started.timedWait(10000));
    for (int i = 1; i <= 3; ++i)
        pool.enqueue(SharedPtr<Runnable>(new RecordJob(journal, i, i == 3 ? &done : nullptr)));
    blocker->release.set();
    ASSERT_EQ(WaitSignalled, done.timedWait(10000));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), journal.get());
    pool.stop();
}

TEST(ThreadPool, StopDuringJobStopsItOnceAndKeepsTheQueue)
{
    Journal journal;
    Event done(false);
    ThreadPool pool(1);
    pool.start();
    auto* blocker = new BlockingJob();
    // The test reads the counters through the raw pointer after the pool has let go of the job, so
    // it needs a reference of its own.
    SharedPtr<Runnable> blockerRef(blocker); // outlives the worker's reference
    pool.enqueue(blockerRef);
    ASSERT_EQ(WaitSignalled, blocker->started.timedWait(10000));
    pool.enqueue(SharedPtr<Runnable>(new RecordJob(journal, 1, &done)));
    pool.stop();
    EXPECT_EQ(1, blocker->stops.load());
    // The flag is set at the very end of run(), so finding it here shows that stop() waited for
    // the job to return.
    EXPECT_TRUE(blocker->returned.load());
    EXPECT_EQ(1u, pool.queuedJobs());
    EXPECT_TRUE(journal.get().empty());

    // The job that stayed in the queue must run now without being added again.
    pool.start();
    ASSERT_EQ(WaitSignalled, done.timedWait(10000));
    EXPECT_EQ((std::vector<int>{1}), journal.get());
    pool.stop();
}

TEST(ThreadPool, StopEndsEveryIdleWorkerAndNeverStartedPoolReturns)
{
    ThreadPool never(3);
    never.stop();

    ThreadPool pool(4);
    pool.start();
    // All four workers are waiting on an empty queue. If one weren't woken, this call would be
    // expected to hang rather than fail a check.
    pool.stop();
    pool.stop();
    Journal journal;
    Event done(false);
    pool.enqueue(SharedPtr<Runnable>(new RecordJob(journal, 9, &done)));
    pool.start();
    ASSERT_EQ(WaitSignalled, done.timedWait(10000));
}

TEST(ThreadPool, DestructorDropsQueuedJobsWithoutRunningThem)
{
    Journal journal;
    SharedPtr<Runnable> job(new RecordJob(journal, 1));
    {
        ThreadPool pool(2);
        pool.enqueue(job);
        // One reference is the test's, the other the queue's. The pool isn't started, so its
        // destructor alone must give the second one back.
        EXPECT_EQ(2, job.useCount());
    }
    EXPECT_EQ(1, job.useCount());
    EXPECT_TRUE(journal.get().empty());
}
