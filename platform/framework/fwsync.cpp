#include "fwsync.h"

CCriticalSection::CCriticalSection() noexcept
{
    InitializeCriticalSection(&m_cs);
}

CCriticalSection::CCriticalSection(DWORD dwSpinCount) noexcept
{
    (void)InitializeCriticalSectionAndSpinCount(&m_cs, dwSpinCount);
}

CCriticalSection::~CCriticalSection()
{
    DeleteCriticalSection(&m_cs);
}

// The section's own lock and unlock, and the scoped lock's, which holds it only while m_bLocked
// says so: beyond what the check follows, and the reason it has the declarations to go by.
BOOL CCriticalSection::Lock() noexcept ORLIX_NO_THREAD_SAFETY_ANALYSIS
{
    EnterCriticalSection(&m_cs);
    return TRUE;
}

BOOL CCriticalSection::Unlock() noexcept ORLIX_NO_THREAD_SAFETY_ANALYSIS
{
    LeaveCriticalSection(&m_cs);
    return TRUE;
}

BOOL CCriticalSection::IsLockedByCurrentThread() const noexcept
{
    return IsCriticalSectionOwned(&m_cs);
}

CSingleLock::CSingleLock(CCriticalSection* pcs,
                         BOOL bInitialLock) noexcept ORLIX_NO_THREAD_SAFETY_ANALYSIS
    : m_pcs(pcs),
      m_bLocked(FALSE)
{
    if (bInitialLock)
        Lock();
}

CSingleLock::~CSingleLock() ORLIX_NO_THREAD_SAFETY_ANALYSIS
{
    Unlock();
}

BOOL CSingleLock::Lock() noexcept ORLIX_NO_THREAD_SAFETY_ANALYSIS
{
    if (!m_pcs)
        return FALSE;
    // a second Lock must not take the section again: the destructor releases it only once
    if (!m_bLocked)
        m_bLocked = m_pcs->Lock();
    return m_bLocked;
}

BOOL CSingleLock::Unlock() noexcept ORLIX_NO_THREAD_SAFETY_ANALYSIS
{
    if (m_bLocked)
        m_bLocked = !m_pcs->Unlock();
    return !m_bLocked;
}
