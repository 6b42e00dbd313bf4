// Every operator new of the test program carries a small header with its size and whether it was
// made during a count on its thread, so that its delete takes back only what the count added.
#include "HeapCount.h"

#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kHeader = 16;
thread_local bool t_counting = false;
thread_local int64_t t_live = 0;
thread_local int64_t t_peak = 0;

struct Header {
    std::size_t size;
    std::size_t counted;
};

void* allocate(std::size_t size)
{
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block)
        throw std::bad_alloc();
    auto* header = reinterpret_cast<Header*>(block);
    header->size = size;
    header->counted = t_counting ? 1 : 0;
    if (t_counting) {
        t_live += static_cast<int64_t>(size);
        if (t_live > t_peak)
            t_peak = t_live;
    }
    return block + kHeader;
}

void release(void* pointer) noexcept
{
    if (!pointer)
        return;
    auto* block = static_cast<unsigned char*>(pointer) - kHeader;
    const auto* header = reinterpret_cast<const Header*>(block);
    // A block of a count freed on the thread that counted it (the parse frees on its own thread).
    if (header->counted)
        t_live -= static_cast<int64_t>(header->size);
    std::free(block);
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }

namespace testsupport {

HeapCount::HeapCount()
{
    t_live = 0;
    t_peak = 0;
    t_counting = true;
}

HeapCount::~HeapCount() { t_counting = false; }

int64_t HeapCount::live() const { return t_live; }

int64_t HeapCount::peak() const { return t_peak; }

} // namespace testsupport
