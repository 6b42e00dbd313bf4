// POSIX threads running runnables; joins may be bounded through the finished event.
#include "Threading/Thread.h"

namespace Threading {
namespace Platform {

// Runs one runnable on a POSIX thread: the static entry calls run and then signals the finished
// event, which a bounded join waits on. The handle counts as held from a successful start until a
// successful join, even after the body has returned.
Thread::Thread() = default;

Thread::~Thread() { join(-1); }

uint64_t Thread::currentThreadId()
{
    return static_cast<uint64_t>(pthread_self());
}

int Thread::start(const Foundation::SharedPtr<Runnable>& runnable, void* argument)
{
    if (m_hasHandle)
        return 0;
    m_runnable = runnable;
    m_argument = argument;
    // Cleared before creation, since the new thread may finish at once and its signal must
    // survive.
    m_finished.reset();
    if (pthread_create(&m_handle, nullptr, &Thread::entry, this) != 0)
        return 1;
    m_hasHandle = true;
    return 0;
}

void* Thread::entry(void* self)
{
    Thread* thread = static_cast<Thread*>(self);
    thread->run();
    thread->m_finished.set();
    return nullptr;
}

void Thread::run()
{
    if (m_runnable)
        m_runnable->run(m_argument);
}

bool Thread::join(int64_t timeoutMs)
{
    if (!m_hasHandle)
        return true;
    // pthread_join has no time limit, so a bounded join waits for the event first; 0 just polls.
    if (timeoutMs != -1 && m_finished.timedWait(timeoutMs) != WaitSignalled)
        return false;
    if (pthread_join(m_handle, nullptr) != 0)
        return false;
    m_hasHandle = false;
    m_runnable.reset();
    return true;
}

} // namespace Platform

int Thread::start(const Foundation::SharedPtr<Runnable>& body, void* argument)
{
    runnable = body;
    return thread.start(body, argument);
}

} // namespace Threading
