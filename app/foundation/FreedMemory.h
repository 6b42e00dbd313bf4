// Hands the memory the allocator keeps after a large answer was freed back to the system.
#pragma once

namespace app {

// glibc keeps freed heap in each thread's arena for reuse: a tree of hundreds of megabytes
// freed on a worker would stay in the process's resident size. Call it after the large frees,
// from any thread. The trim walks every arena under its lock, so a main thread that allocates
// meanwhile (a page making its cells for the answer just delivered) waits on it: the trims asked
// for are joined into one, run on a worker once the main thread has gone back to its event loop
// and kFreedMemoryDeferMs have passed. Without an application object it trims at once.
void releaseFreedMemory();

// A trim is asked for and has not finished yet.
bool freedMemoryReleasePending();

constexpr int kFreedMemoryDeferMs = 500;

} // namespace app
