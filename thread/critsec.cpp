#include "thread.h"

CThread::CCritSec::CCritSec()
{
    InitializeCriticalSection(&m_cs);
    m_bLocked.store(false, std::memory_order_relaxed);
}

CThread::CCritSec::~CCritSec()
{
    if (m_bLocked.load(std::memory_order_relaxed))
    {
        m_bLocked.store(false, std::memory_order_relaxed);
        LeaveCriticalSection(&m_cs);
    }
    DeleteCriticalSection(&m_cs);
}

// The lock and unlock themselves: the check goes by their declarations.
void CThread::CCritSec::Lock() ORLIX_NO_THREAD_SAFETY_ANALYSIS
{
    EnterCriticalSection(&m_cs);
    m_bLocked.store(true, std::memory_order_relaxed);
}

bool CThread::CCritSec::IsLockedByCurrentThread() const
{
    return IsCriticalSectionOwned(&m_cs) != FALSE;
}

void CThread::CCritSec::UnLock() ORLIX_NO_THREAD_SAFETY_ANALYSIS
{
    // Cleared before leaving: once the section is free, another thread may take it (and set the
    // flag) or destroy this object, and neither must see a late write from here.
    m_bLocked.store(false, std::memory_order_relaxed);
    LeaveCriticalSection(&m_cs);
}
