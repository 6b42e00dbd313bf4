// Thin owners of POSIX mutexes and read-write locks; results are the platform's codes.
#pragma once
#include <pthread.h>

namespace Threading {

class Mutex {
public:
    // Recursive when `recursive` is non-zero, else a plain mutex without error checking.
    explicit Mutex(int recursive = 0);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    int lock();
    // 0 when the mutex was taken; never waits.
    int tryLock();
    int unlock();

private:
    pthread_mutex_t m_mutex;
};

class RWLock {
public:
    RWLock();
    ~RWLock();
    RWLock(const RWLock&) = delete;
    RWLock& operator=(const RWLock&) = delete;

    int readLock();
    int writeLock();
    int unlock();

private:
    pthread_rwlock_t m_lock;
};

// Holds a mutex for one scope so early returns cannot leave it locked.
class ScopedLock {
public:
    explicit ScopedLock(Mutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~ScopedLock() { m_mutex.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Mutex& m_mutex;
};

class ScopedReadLock {
public:
    explicit ScopedReadLock(RWLock& lock) : m_lock(lock) { m_lock.readLock(); }
    ~ScopedReadLock() { m_lock.unlock(); }
    ScopedReadLock(const ScopedReadLock&) = delete;
    ScopedReadLock& operator=(const ScopedReadLock&) = delete;

private:
    RWLock& m_lock;
};

class ScopedWriteLock {
public:
    explicit ScopedWriteLock(RWLock& lock) : m_lock(lock) { m_lock.writeLock(); }
    ~ScopedWriteLock() { m_lock.unlock(); }
    ScopedWriteLock(const ScopedWriteLock&) = delete;
    ScopedWriteLock& operator=(const ScopedWriteLock&) = delete;

private:
    RWLock& m_lock;
};

} // namespace Threading
