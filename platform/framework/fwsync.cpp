#include "fwsync.h"

#include "spinrule.h"

CCriticalSection::CCriticalSection() noexcept
{
    InitializeCriticalSection(&m_cs);
}

CCriticalSection::CCriticalSection(DWORD dwSpinCount) noexcept
{
    nmsSync::InitializeSection(&m_cs, static_cast<int>(dwSpinCount & 0x00FFFFFFu));
}

CCriticalSection::~CCriticalSection()
{
    DeleteCriticalSection(&m_cs);
}

BOOL CCriticalSection::Lock() noexcept
{
    EnterCriticalSection(&m_cs);
    return TRUE;
}

BOOL CCriticalSection::Unlock() noexcept
{
    LeaveCriticalSection(&m_cs);
    return TRUE;
}

BOOL CCriticalSection::IsLockedByCurrentThread() const noexcept
{
    return IsCriticalSectionOwned(&m_cs);
}

CSingleLock::CSingleLock(CCriticalSection* pcs, BOOL bInitialLock) noexcept
    : m_pcs(pcs), m_bLocked(FALSE)
{
    if (bInitialLock)
        Lock();
}

CSingleLock::~CSingleLock()
{
    Unlock();
}

BOOL CSingleLock::Lock() noexcept
{
    if (!m_pcs)
        return FALSE;
    // a second Lock must not take the section again: the destructor releases it only once
    if (!m_bLocked)
        m_bLocked = m_pcs->Lock();
    return m_bLocked;
}

BOOL CSingleLock::Unlock() noexcept
{
    if (m_bLocked)
        m_bLocked = !m_pcs->Unlock();
    return !m_bLocked;
}
