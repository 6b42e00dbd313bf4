// The engine's reference-counted pointer: the count lives in its own 4-byte block
// and is changed only by atomic additions; the object knows nothing of it.
#pragma once
#include <atomic>
#include <cstdint>
#include <utility>

namespace Foundation {

template <class T>
class SharedPtr {
public:
    using Count = std::atomic<int32_t>;

    SharedPtr() = default;

    explicit SharedPtr(T* object) { take(object); }

    SharedPtr(const SharedPtr& other) : m_count(other.m_count), m_object(other.m_object)
    {
        if (m_object)
            m_count->fetch_add(1, std::memory_order_relaxed);
    }

    // A pointer to a derived type converts to its base; both share one count.
    template <class U>
    SharedPtr(const SharedPtr<U>& other) : m_count(other.countBlock()), m_object(other.get())
    {
        if (m_object)
            m_count->fetch_add(1, std::memory_order_relaxed);
    }

    // Moves hand the holder over without touching the count: sorting and shifting
    // containers of pointers costs no atomic operation.
    SharedPtr(SharedPtr&& other) noexcept : m_count(other.m_count), m_object(other.m_object)
    {
        other.m_count = nullptr;
        other.m_object = nullptr;
    }

    template <class U>
    SharedPtr(SharedPtr<U>&& other) noexcept : m_count(other.m_count), m_object(other.m_object)
    {
        other.m_count = nullptr;
        other.m_object = nullptr;
    }

    ~SharedPtr() { release(); }

    // Adds to the source first, so assigning a pointer to itself is harmless.
    SharedPtr& operator=(const SharedPtr& other)
    {
        if (other.m_object)
            other.m_count->fetch_add(1, std::memory_order_relaxed);
        Count* count = other.m_count;
        T* object = other.m_object;
        release();
        m_count = count;
        m_object = object;
        return *this;
    }

    template <class U>
    SharedPtr& operator=(const SharedPtr<U>& other)
    {
        return *this = SharedPtr(other);
    }

    // Takes the other's holder first, so moving a pointer onto itself keeps it.
    SharedPtr& operator=(SharedPtr&& other) noexcept
    {
        Count* count = other.m_count;
        T* object = other.m_object;
        other.m_count = nullptr;
        other.m_object = nullptr;
        release();
        m_count = count;
        m_object = object;
        return *this;
    }

    template <class U>
    SharedPtr& operator=(SharedPtr<U>&& other) noexcept
    {
        return *this = SharedPtr(std::move(other));
    }

    void swap(SharedPtr& other) noexcept
    {
        std::swap(m_count, other.m_count);
        std::swap(m_object, other.m_object);
    }

    void reset() { release(); }

    void reset(T* object)
    {
        release();
        take(object);
    }

    T* get() const { return m_object; }
    T& operator*() const { return *m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    // Current number of holders (0 for an empty pointer); for diagnostics and tests.
    int32_t useCount() const { return m_object ? m_count->load(std::memory_order_acquire) : 0; }

    Count* countBlock() const { return m_count; }

    // The object of `other` seen as T, sharing its count; the caller knows the object is a T.
    template <class U>
    static SharedPtr staticCast(const SharedPtr<U>& other)
    {
        SharedPtr result;
        if (other) {
            result.m_count = other.countBlock();
            result.m_object = static_cast<T*>(other.get());
            result.m_count->fetch_add(1, std::memory_order_relaxed);
        }
        return result;
    }

private:
    template <class U>
    friend class SharedPtr;

    void take(T* object)
    {
        if (!object)
            return;
        m_count = new Count(0);
        m_count->fetch_add(1, std::memory_order_relaxed);
        m_object = object;
    }

    void release()
    {
        if (m_object) {
            // The destroying thread is the one whose own decrement produced zero;
            // acquire/release ordering makes every holder's writes visible to it.
            if (m_count->fetch_sub(1, std::memory_order_acq_rel) == 1) {
                delete m_object;
                delete m_count;
            }
        }
        m_object = nullptr;
        m_count = nullptr;
    }

    Count* m_count = nullptr;
    T* m_object = nullptr;
};

template <class T, class U>
bool operator==(const SharedPtr<T>& a, const SharedPtr<U>& b) { return a.get() == b.get(); }
template <class T, class U>
bool operator!=(const SharedPtr<T>& a, const SharedPtr<U>& b) { return a.get() != b.get(); }

} // namespace Foundation
