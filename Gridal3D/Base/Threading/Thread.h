// One platform thread running one runnable, and the holder owners keep to stop it.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Threading/Event.h"
#include "Threading/Runnable.h"

#include <cstdint>
#include <pthread.h>
#include <string>

namespace Threading {
namespace Platform {

class Thread {
public:
    Thread();
    // Joins without limit: an owner stops the body before destroying a running thread.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // 0 on success or while a handle is held (nothing is started then); 1 when the
    // platform refused to create the thread.
    int start(const Foundation::SharedPtr<Runnable>& runnable, void* argument);
    // True when the thread ended and was joined, or was never started; -1 waits without limit.
    bool join(int64_t timeoutMs);
    void setName(const std::string& name) { m_name = name; }
    const std::string& name() const { return m_name; }
    bool isStarted() const { return m_hasHandle; }

    static uint64_t currentThreadId();

protected:
    virtual void run();

private:
    static void* entry(void* self);

    Event m_finished{false};
    Foundation::SharedPtr<Runnable> m_runnable;
    pthread_t m_handle{};
    bool m_hasHandle = false;
    void* m_argument = nullptr;
    std::string m_name;
};

} // namespace Platform

// Keeps a second reference to the body so the owner can call `stop` while it runs.
class Thread {
public:
    int start(const Foundation::SharedPtr<Runnable>& runnable, void* argument);

    Platform::Thread thread;
    Foundation::SharedPtr<Runnable> runnable;
};

} // namespace Threading
