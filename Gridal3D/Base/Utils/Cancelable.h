// Base of anything a worker thread may be asked to stop: a flag set once and
// never cleared, plus an optional callback that reaches whoever does the work.
#pragma once
#include "Utils/CancelableCallback.h"

#include <atomic>

namespace Utils {

class Cancelable {
public:
    Cancelable() = default;
    virtual ~Cancelable() = default;
    Cancelable(const Cancelable&) = delete;
    Cancelable& operator=(const Cancelable&) = delete;

    // Worker threads read the flag without a lock; acquire pairs with the release
    // in cancel so that whatever the canceller wrote before is visible to them.
    bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }

    // Sets the flag and calls the callback when one is registered.
    void cancel()
    {
        m_cancelled.store(true, std::memory_order_release);
        if (CancelableCallback* callback = m_cancelCallback.load(std::memory_order_acquire))
            callback->cancel();
    }

    // A source registers its callback for as long as an outside party works on the
    // job, and clears it (nullptr) when that party is done.
    void setCancelCallback(CancelableCallback* callback)
    {
        m_cancelCallback.store(callback, std::memory_order_release);
    }
    CancelableCallback* cancelCallback() const { return m_cancelCallback.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_cancelled{false};
    std::atomic<CancelableCallback*> m_cancelCallback{nullptr};
};

} // namespace Utils
