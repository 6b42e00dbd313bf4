// The manual clock behind the engine clock's test seam.
#include "support/ManualClock.h"
#include "Threading/Clock.h"

#include <atomic>

namespace testsupport {

namespace {
std::atomic<int64_t> g_now{0};
int64_t manualNow() { return g_now.load(); }
} // namespace

ManualClock::ManualClock(int64_t startMs)
{
    g_now.store(startMs);
    Threading::setTimeSource(&manualNow);
}

ManualClock::~ManualClock() { Threading::setTimeSource(nullptr); }
void ManualClock::set(int64_t ms) { g_now.store(ms); }
void ManualClock::advance(int64_t ms) { g_now.fetch_add(ms); }
int64_t ManualClock::now() const { return g_now.load(); }

} // namespace testsupport
