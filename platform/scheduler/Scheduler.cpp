// Delayed calls and timers on one ordered queue; the wall clock arms one Qt timer for the
// earliest call, the manual clock runs calls as `advance` passes their times.
#include "platform/scheduler/Scheduler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace platform {

namespace {
std::int64_t monotonicMs()
{
    // A steady clock started on first use, so changing the system time neither delays nor hurries
    // waiting calls.
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}
} // namespace

// Must be constructed on the main thread: the current thread is remembered as the main one, and
// m_context lives there, so calls queued to it run there.
Scheduler::Scheduler(ClockMode mode, double manualStartDate)
    : m_mode(mode),
      m_manualStartDate(manualStartDate),
      m_wallStart(monotonicMs()),
      m_mainThread(QThread::currentThread()),
      m_context(std::make_unique<QObject>())
{
    if (m_mode == ClockMode::Wall) {
        m_wallTimer = new QTimer(m_context.get());
        m_wallTimer->setSingleShot(true);
        QObject::connect(m_wallTimer, &QTimer::timeout, m_context.get(), [this] { runDue(elapsedMs()); });
    }
}

Scheduler::~Scheduler() = default;

std::int64_t Scheduler::elapsedMs() const
{
    return m_mode == ClockMode::Manual ? m_manualNow.load() : monotonicMs() - m_wallStart;
}

double Scheduler::now() const
{
    // The manual date moves only with the manual clock: a start of 100 advanced by 2500 ms reads
    // 102.5. In wall mode this is the system date, while due times use elapsedMs().
    if (m_mode == ClockMode::Manual)
        return m_manualStartDate + static_cast<double>(m_manualNow.load()) / 1000.0;
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

Scheduler::TimerId Scheduler::callAfter(std::int64_t delayMs, std::function<void()> call)
{
    // A negative delay counts as 0. Even then the call is queued, not made from here.
    return schedule(elapsedMs() + std::max<std::int64_t>(delayMs, 0), 0, std::move(call));
}

Scheduler::TimerId Scheduler::callEvery(std::int64_t intervalMs, std::function<void()> call)
{
    // At least 1 ms, because an interval of 0 marks a call that runs once.
    const std::int64_t interval = std::max<std::int64_t>(intervalMs, 1);
    return schedule(elapsedMs() + interval, interval, std::move(call));
}

Scheduler::TimerId Scheduler::schedule(std::int64_t due, std::int64_t interval, std::function<void()> call)
{
    const TimerId id = m_nextId++;
    // The sequence number orders calls with the same due time by when they were queued, and keeps
    // their keys distinct.
    const Key key{due, m_sequence++};
    m_queue.emplace(key, Entry{id, interval, std::move(call)});
    m_byId.emplace(id, key);
    armWallTimer();
    return id;
}

bool Scheduler::cancel(TimerId id)
{
    const auto found = m_byId.find(id);
    // A call that runs once has left both maps before it starts, so cancelling it from inside
    // itself returns false.
    if (found == m_byId.end())
        return false;
    m_queue.erase(found->second);
    m_byId.erase(found);
    armWallTimer();
    return true;
}

bool Scheduler::isScheduled(TimerId id) const
{
    return m_byId.count(id) != 0;
}

void Scheduler::runDue(std::int64_t until)
{
    // The front is read afresh each round, since a call may add or cancel others; one added with a
    // due time within `until` runs in this same pass.
    while (!m_queue.empty() && m_queue.begin()->first.first <= until) {
        auto first = m_queue.begin();
        const std::int64_t due = first->first.first;
        Entry entry = std::move(first->second);
        m_queue.erase(first);
        m_byId.erase(entry.id);
        // The clock steps to each call's own due time, so a call that reads the time or schedules
        // another counts from there and not from the end of the advance.
        if (m_mode == ClockMode::Manual)
            m_manualNow = std::max(m_manualNow.load(), due);
        // A copy, because the entry moves back into the queue below, and a call that cancels
        // itself destroys the queued one while this one is still running.
        std::function<void()> call = entry.call;
        // The next time counts from the due time, not from when the call ran, so lateness does not
        // add up: an interval of 100 due at 100 but run at 130 is next due at 200.
        if (entry.interval > 0) {
            // Back in the queue before the call, under the same id, so the call can cancel it.
            const Key key{due + entry.interval, m_sequence++};
            m_byId.emplace(entry.id, key);
            m_queue.emplace(key, std::move(entry));
        }
        call();
    }
    armWallTimer();
}

void Scheduler::armWallTimer()
{
    if (!m_wallTimer)
        return;
    if (m_queue.empty()) {
        m_wallTimer->stop();
        return;
    }
    const std::int64_t wait = std::max<std::int64_t>(m_queue.begin()->first.first - elapsedMs(), 0);
    // The cap of one day keeps the wait within an int. If the timer fires before anything is due,
    // runDue() runs nothing and arms it again.
    m_wallTimer->start(static_cast<int>(std::min<std::int64_t>(wait, 24 * 3600 * 1000)));
}

bool Scheduler::advance(std::int64_t ms)
{
    // m_advancing refuses an advance made from inside a call that an advance is running.
    if (m_mode != ClockMode::Manual || ms < 0 || m_advancing)
        return false;
    m_advancing = true;
    const std::int64_t target = m_manualNow + ms;
    runDue(target);
    // runDue() leaves the clock at the last call's due time: advancing from 0 by 1000 with one
    // call due at 300 stops at 300, and this covers the rest.
    m_manualNow = target;
    m_advancing = false;
    return true;
}

void Scheduler::runPending()
{
    // Work may queue more work; the bound keeps a call that requeues itself from spinning.
    for (int round = 0; round < 10000; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (m_mode == ClockMode::Wall)
            runDue(elapsedMs());
        // Counts runOnMain() and runOnMainSync() calls not yet completed, including those queued
        // from other threads during this round.
        if (m_queuedWork.load() == 0)
            return;
    }
}

bool Scheduler::isMainThread() const
{
    return QThread::currentThread() == m_mainThread;
}

void Scheduler::runOnMain(std::function<void()> call)
{
    // Raised before the call is posted and lowered after it has run, so runPending() cannot read 0
    // while the call is waiting.
    ++m_queuedWork;
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, call = std::move(call)] {
            call();
            --m_queuedWork;
        },
        Qt::QueuedConnection);
}

void Scheduler::runOnMainSync(std::function<void()> call)
{
    // A blocking queued call to the thread's own event loop would wait for itself forever, so on
    // the main thread the call is made directly.
    if (isMainThread()) {
        call();
        return;
    }
    ++m_queuedWork;
    // The caller blocks until the call has run, which is why capturing `call` by reference is
    // enough here, while runOnMain() has to move it into the lambda.
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, &call] {
            call();
            --m_queuedWork;
        },
        Qt::BlockingQueuedConnection);
}

} // namespace platform
