// The heap this thread takes through operator new while a count runs: the bytes live now and
// the most that were live at once, counting only blocks made during the count.
#pragma once
#include <cstdint>

namespace testsupport {

class HeapCount {
public:
    HeapCount();
    ~HeapCount();
    HeapCount(const HeapCount&) = delete;
    HeapCount& operator=(const HeapCount&) = delete;

    int64_t live() const;
    int64_t peak() const;
};

} // namespace testsupport
