// Hands the memory the allocator keeps after a large answer was freed back to the system.
#pragma once

namespace app {

// glibc keeps freed heap in each thread's arena for reuse: a tree of hundreds of megabytes
// freed on a worker would stay in the process's resident size. Call it on a worker, after the
// large frees; it walks every arena.
void releaseFreedMemory();

} // namespace app
