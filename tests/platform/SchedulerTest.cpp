// The scheduler: calls at exact times on the manual clock, cancelling, repeating, and the
// hop of work from other threads onto the main thread.
#include "platform/scheduler/Scheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using platform::Scheduler;
using Fired = std::vector<std::pair<std::string, std::int64_t>>;

// Processes Qt events until `done` holds, for at most ten seconds.
template <typename Condition>
bool processEventsUntil(Condition done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(Scheduler, ManualClockRunsCallsAtTheirTimesInOrder)
{
    Scheduler scheduler(Scheduler::ClockMode::Manual, 1000.0);
    Fired fired;
    const auto note = [&](const char* name) { return [&, name] { fired.emplace_back(name, scheduler.elapsedMs()); }; };
    scheduler.callAfter(300, note("a"));
    scheduler.callAfter(100, note("b"));
    scheduler.callAfter(100, note("c")); // same time: order of scheduling
    scheduler.callEvery(250, note("every"));
    scheduler.callAfter(-5, note("past")); // a negative delay is now
    // A call scheduled from a call for "now" runs in the same step, at that time.
    scheduler.callAfter(150, [&] { scheduler.callAfter(0, note("chained")); });

    ASSERT_TRUE(scheduler.advance(600));
    const Fired expected{{"past", 0},      {"b", 100}, {"c", 100},     {"chained", 150},
                         {"every", 250}, {"a", 300}, {"every", 500}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(scheduler.elapsedMs(), 600);
    EXPECT_DOUBLE_EQ(scheduler.now(), 1000.6);
}

TEST(Scheduler, ACancelledAndRescheduledCallFiresOnceAtTheNewTime)
{
    Scheduler scheduler(Scheduler::ClockMode::Manual);
    std::vector<std::int64_t> times;
    const auto call = [&] { times.push_back(scheduler.elapsedMs()); };
    const Scheduler::TimerId first = scheduler.callAfter(100, call);
    EXPECT_TRUE(scheduler.cancel(first));
    EXPECT_FALSE(scheduler.cancel(first));
    const Scheduler::TimerId second = scheduler.callAfter(400, call);
    ASSERT_TRUE(scheduler.advance(1000));
    EXPECT_EQ(times, std::vector<std::int64_t>{400});
    EXPECT_FALSE(scheduler.isScheduled(second));
    EXPECT_EQ(scheduler.scheduledCount(), 0u);

    // A repeating call that cancels itself from its own run stops there.
    int runs = 0;
    Scheduler::TimerId repeating = 0;
    repeating = scheduler.callEvery(10, [&] {
        if (++runs == 3)
            scheduler.cancel(repeating);
    });
    scheduler.advance(100);
    EXPECT_EQ(runs, 3);
}

TEST(Scheduler, AdvanceIsRefusedWhereItCannotHold)
{
    Scheduler manual(Scheduler::ClockMode::Manual);
    EXPECT_FALSE(manual.advance(-1));
    bool nested = true;
    manual.callAfter(10, [&] { nested = manual.advance(5); });
    EXPECT_TRUE(manual.advance(20));
    EXPECT_FALSE(nested) << "a call cannot move the clock under the step that runs it";
    EXPECT_EQ(manual.elapsedMs(), 20);

    Scheduler wall(Scheduler::ClockMode::Wall);
    EXPECT_FALSE(wall.advance(10));
}

TEST(Scheduler, WallClockCallsFireThroughQtTimers)
{
    Scheduler scheduler(Scheduler::ClockMode::Wall);
    int fired = 0;
    scheduler.callAfter(5, [&] { ++fired; });
    const Scheduler::TimerId cancelled = scheduler.callAfter(5, [&] { fired += 100; });
    scheduler.cancel(cancelled);
    EXPECT_TRUE(processEventsUntil([&] { return fired != 0; }));
    EXPECT_EQ(fired, 1);
}

TEST(Scheduler, WorkFromOtherThreadsRunsOnTheMainThread)
{
    Scheduler scheduler(Scheduler::ClockMode::Manual);
    // From the main thread a synchronous hop runs at once instead of waiting on itself.
    bool inline_ = false;
    scheduler.runOnMainSync([&] { inline_ = true; });
    EXPECT_TRUE(inline_);

    std::atomic<bool> onMain{false}, done{false};
    std::vector<int> order;
    std::thread worker([&] {
        scheduler.runOnMain([&] { order.push_back(1); });
        scheduler.runOnMainSync([&] {
            onMain = scheduler.isMainThread();
            order.push_back(2);
        });
        done = true;
    });
    EXPECT_TRUE(processEventsUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(onMain);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    std::thread later([&] { scheduler.runOnMain([&] { order.push_back(3); }); });
    later.join();
    scheduler.runPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

} // namespace
