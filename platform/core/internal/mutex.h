#pragma once

// The platform's own plain lock: a std::mutex that clang's thread-safety check knows as a lock
// (the standard library's is not marked), with its scoped holder.

#include "threadsafety.h"

#include <mutex>

namespace nmsSync
{
class ORLIX_CAPABILITY("mutex") CMutex
{
  public:
    // The check goes by these declarations; the bodies are the standard mutex's.
    void Lock() ORLIX_ACQUIRE() ORLIX_NO_THREAD_SAFETY_ANALYSIS
    {
        m_mtx.lock();
    }
    void Unlock() ORLIX_RELEASE() ORLIX_NO_THREAD_SAFETY_ANALYSIS
    {
        m_mtx.unlock();
    }

  private:
    friend class CMutexLock;
    std::mutex m_mtx;
};

// Holds a CMutex for its block; a condition variable waits on its Std(), which gives the mutex
// back while it sleeps and takes it again before it returns, as the check assumes it held.
class ORLIX_SCOPED_CAPABILITY CMutexLock
{
  public:
    explicit CMutexLock(CMutex& mtx) ORLIX_ACQUIRE(mtx) : m_lock(mtx.m_mtx)
    {
    }
    ~CMutexLock() ORLIX_RELEASE()
    {
    }
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;
    std::unique_lock<std::mutex>& Std()
    {
        return m_lock;
    }

  private:
    std::unique_lock<std::mutex> m_lock;
};
} // namespace nmsSync
