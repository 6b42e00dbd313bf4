#include "foundation/FreedMemory.h"

// Any C library header defines __GLIBC__ (through <features.h>); without one before the test
// below, the trim would be compiled out.
#include <cstdlib>

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace app {

namespace {

std::atomic<bool> g_pending{false};

void trimNow()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace

void releaseFreedMemory()
{
    // One trim covers every free made before it starts.
    if (g_pending.exchange(true))
        return;
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        trimNow();
        g_pending = false;
        return;
    }
    QMetaObject::invokeMethod(
        application,
        [] {
            QTimer::singleShot(kFreedMemoryDeferMs, QCoreApplication::instance(), [] {
                QThreadPool::globalInstance()->start([] {
                    // Cleared first: a free made during the trim asks for another.
                    g_pending = false;
                    trimNow();
                });
            });
        },
        Qt::QueuedConnection);
}

bool freedMemoryReleasePending()
{
    return g_pending.load();
}

} // namespace app
