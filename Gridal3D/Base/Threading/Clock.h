// The engine's single clock: wall-clock milliseconds since 1970.
#pragma once
#include <cstdint>

namespace Threading {

// Wall-clock milliseconds since 1970 (not monotonic: follows system time changes).
int64_t getTimeMs();

// Test seam: while a source is installed, getTimeMs answers from it instead of
// the wall clock. Pass nullptr to go back to the wall clock.
using TimeSource = int64_t (*)();
void setTimeSource(TimeSource source);

} // namespace Threading
