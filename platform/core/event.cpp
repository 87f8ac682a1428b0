/*
 * Events in the Win32 manner, built on a mutex and a condition variable. The handle functions look
 * an event up and call its methods, which change its state only under its mutex. A manual-reset
 * event stays signalled until Reset, while each Set of an auto-reset event lets one wait through.
 * Set hands its signal to threads already waiting, and keeps it in m_bSignalled for a later Wait
 * only when no waiter is left to take it.
 */
#include "event.h"
#include "mutex.h"

#include "services.h"

#include <memory>
#include <new>

namespace nmsSync
{
CEvent::CEvent(bool bManualReset, bool bInitialState)
    : CObject(kKind), m_bManualReset(bManualReset), m_bSignalled(bInitialState)
{
}

void CEvent::Set()
{
    nmsSync::CMutexLock lock(m_mtx);
    if (m_bManualReset)
    {
        m_bSignalled = true;
        ++m_nGeneration;
        m_cv.notify_all();
    }
    else if (m_nReleases < m_nWaiters)
    {
        // With two waiters blocked, three Sets in a row raise m_nReleases to 1, then 2, and the
        // third sets m_bSignalled for a later Wait. Further Sets then add nothing.
        ++m_nReleases;
        m_cv.notify_all(); // any waiter may take the release; the others wait on
    }
    else
        m_bSignalled = true;
}

void CEvent::Reset()
{
    nmsSync::CMutexLock lock(m_mtx);
    // Takes back only the stored signal: waiters that an earlier Set released still return as
    // signalled.
    m_bSignalled = false;
}

DWORD CEvent::Wait(DWORD dwMilliseconds)
{
    nmsSync::CMutexLock lock(m_mtx);
    if (m_bSignalled)
    {
        if (!m_bManualReset)
            m_bSignalled = false;
        return WAIT_OBJECT_0;
    }
    // A poll returns before it is counted, so Set never reserves a release for it.
    if (dwMilliseconds == 0)
        return WAIT_TIMEOUT;
    ++m_nWaiters;
    bool bReleased;
    if (m_bManualReset)
    {
        // If Set and Reset both run before this thread wakes, m_bSignalled is false again, but the
        // generation has moved, say from 4 to 5, and the wait still succeeds.
        const std::uint64_t nGeneration = m_nGeneration;
        bReleased = WaitUntil(m_cv, lock.Std(), dwMilliseconds,
                              [&]() ORLIX_NO_THREAD_SAFETY_ANALYSIS { // called with m_mtx held
                                  return m_bSignalled || m_nGeneration != nGeneration;
                              });
    }
    else
    {
        bReleased = WaitUntil(m_cv, lock.Std(), dwMilliseconds,
                              [&]() ORLIX_NO_THREAD_SAFETY_ANALYSIS { // with m_mtx held
                                  return m_nReleases > 0;
                              });
        if (bReleased)
            --m_nReleases;
    }
    --m_nWaiters;
    return bReleased ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

unsigned int CEvent::Waiters()
{
    nmsSync::CMutexLock lock(m_mtx);
    return m_nWaiters;
}
} // namespace nmsSync

HANDLE nmsDefault::CreateEventW(void*, BOOL bManualReset, BOOL bInitialState, LPCWSTR szName)
{
    if (szName) // named events would be shared between processes; there are none here
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try
    {
        return nmsHandles::Insert(std::make_shared<nmsSync::CEvent>(bManualReset, bInitialState));
    }
    catch (const std::bad_alloc&)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL nmsDefault::SetEvent(HANDLE hEvent)
{
    // The shared pointer keeps the event alive through Set even if another thread closes the
    // handle.
    std::shared_ptr<nmsSync::CEvent> pEvent = nmsHandles::FindAs<nmsSync::CEvent>(hEvent);
    if (!pEvent)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    pEvent->Set();
    return TRUE;
}

BOOL nmsDefault::ResetEvent(HANDLE hEvent)
{
    std::shared_ptr<nmsSync::CEvent> pEvent = nmsHandles::FindAs<nmsSync::CEvent>(hEvent);
    if (!pEvent)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    pEvent->Reset();
    return TRUE;
}

DWORD nmsDefault::WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    // The wait keeps the object alive, so another thread may close the handle meanwhile.
    std::shared_ptr<nmsHandles::CObject> pObject = nmsHandles::Find(hHandle);
    if (!pObject)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // Unlike SetEvent, this asks for no particular kind, so the object itself decides what a wait
    // on it means.
    return pObject->Wait(dwMilliseconds);
}
