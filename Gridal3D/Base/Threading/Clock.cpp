// Wall clock in milliseconds, with a replaceable source for deterministic tests.
#include "Threading/Clock.h"

#include <atomic>
#include <sys/time.h>

namespace Threading {

namespace {
std::atomic<TimeSource> g_source{nullptr};
}

int64_t getTimeMs()
{
    if (TimeSource source = g_source.load(std::memory_order_acquire))
        return source();
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(static_cast<double>(tv.tv_sec) * 1000.0 +
                                static_cast<double>(tv.tv_usec) / 1000.0);
}

void setTimeSource(TimeSource source)
{
    g_source.store(source, std::memory_order_release);
}

} // namespace Threading
