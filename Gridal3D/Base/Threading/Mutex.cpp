// POSIX mutex and read-write lock wrappers.
#include "Threading/Mutex.h"

namespace Threading {

// Each lock object initialises its POSIX primitive in the constructor and destroys it in the
// destructor, and the calls in between pass the platform's result code straight back.
Mutex::Mutex(int recursive)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // A recursive mutex needs one unlock for each lock by its holder; a normal one deadlocks when
    // its holder locks it again.
    pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

Mutex::~Mutex() { pthread_mutex_destroy(&m_mutex); }
int Mutex::lock() { return pthread_mutex_lock(&m_mutex); }
int Mutex::tryLock() { return pthread_mutex_trylock(&m_mutex); }
int Mutex::unlock() { return pthread_mutex_unlock(&m_mutex); }

RWLock::RWLock() { pthread_rwlock_init(&m_lock, nullptr); }
RWLock::~RWLock() { pthread_rwlock_destroy(&m_lock); }
int RWLock::readLock() { return pthread_rwlock_rdlock(&m_lock); }
int RWLock::writeLock() { return pthread_rwlock_wrlock(&m_lock); }
int RWLock::unlock() { return pthread_rwlock_unlock(&m_lock); }

} // namespace Threading
