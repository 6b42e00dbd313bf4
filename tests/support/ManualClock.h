// Drives Threading::getTimeMs by hand while it lives, so time-outs and intervals
// are tested without sleeping.
#pragma once
#include <cstdint>

namespace testsupport {

class ManualClock {
public:
    explicit ManualClock(int64_t startMs = 1000000);
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void set(int64_t ms);
    void advance(int64_t ms);
    int64_t now() const;
};

} // namespace testsupport
