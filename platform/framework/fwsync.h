#pragma once

// CCriticalSection (recursive) and CSingleLock, the scoped lock that takes it when made and
// releases it at the end of its block.

#include "coresys.h"

class ORLIX_PLATFORM_API ORLIX_CAPABILITY("mutex") CCriticalSection
{
  public:
    CCriticalSection() noexcept;
    // Not a constructor on the device: a waiter spins up to dwSpinCount rounds before it sleeps,
    // as InitializeCriticalSectionAndSpinCount sets.
    explicit CCriticalSection(DWORD dwSpinCount) noexcept;
    ~CCriticalSection();
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;
    // Waits without limit; the holding thread may lock again and unlocks as often.
    BOOL Lock() noexcept ORLIX_ACQUIRE();
    BOOL Unlock() noexcept ORLIX_RELEASE();
    // Not a member on the device: whether the calling thread holds the section, for debug checks
    // of lock order.
    BOOL IsLockedByCurrentThread() const noexcept;

  private:
    CRITICAL_SECTION m_cs;
};

class ORLIX_PLATFORM_API ORLIX_SCOPED_CAPABILITY CSingleLock
{
  public:
    // Takes the section at once unless bInitialLock is FALSE. The thread-safety check takes it as
    // held from here on: code it checks makes the lock with TRUE.
    explicit CSingleLock(CCriticalSection* pcs, BOOL bInitialLock = TRUE) noexcept
        ORLIX_ACQUIRE(pcs);
    // Releases the section if this lock holds it.
    ~CSingleLock() ORLIX_RELEASE();
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;
    BOOL Lock() noexcept ORLIX_ACQUIRE();
    BOOL Unlock() noexcept ORLIX_RELEASE();
    BOOL IsLocked() const noexcept
    {
        return m_bLocked;
    }

  private:
    CCriticalSection* m_pcs;
    BOOL m_bLocked;
};
