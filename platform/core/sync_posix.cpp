// Host side: one of the only files that call the OS (POSIX, Linux), all named *_posix.cpp.
#include "event.h"

#include "services.h"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <new>

namespace
{
// A recursive lock that spins briefly before it sleeps: the log and the timer registry hand their
// sections between threads many times a millisecond, and putting a waiter to sleep at once costs
// more than the short hold it waits for. The host mutex is plain; recursion is counted here.
struct CSection
{
    pthread_mutex_t mtx;
    std::atomic<pthread_t> owner; // the holder, or 0; only the holder writes its own id
    unsigned int nCount;          // holds by the owner; touched by the owner alone
};
static_assert(sizeof(CSection) <= sizeof(CRITICAL_SECTION::opaque));
static_assert(alignof(CSection) <= alignof(CRITICAL_SECTION));
static_assert(std::atomic<pthread_t>::is_always_lock_free);

constexpr int kSpinsBeforeSleep = 2000;

CSection* Section(CRITICAL_SECTION* pcs)
{
    return std::launder(reinterpret_cast<CSection*>(pcs->opaque));
}

const CSection* Section(const CRITICAL_SECTION* pcs)
{
    return std::launder(reinterpret_cast<const CSection*>(pcs->opaque));
}

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
} // namespace

void nmsDefault::InitializeCriticalSection(CRITICAL_SECTION* pcs)
{
    if (!pcs)
        return;
    CSection* pSection = new (pcs->opaque) CSection;
    (void)::pthread_mutex_init(&pSection->mtx, nullptr);
    pSection->owner.store(pthread_t{}, std::memory_order_relaxed);
    pSection->nCount = 0;
}

void nmsDefault::EnterCriticalSection(CRITICAL_SECTION* pcs)
{
    if (!pcs)
        return;
    CSection* pSection = Section(pcs);
    const pthread_t self = ::pthread_self();
    if (::pthread_equal(pSection->owner.load(std::memory_order_relaxed), self))
    {
        ++pSection->nCount;
        return;
    }
    bool bHeld = false;
    for (int i = 0; i < kSpinsBeforeSleep && !bHeld; ++i)
    {
        if (pSection->owner.load(std::memory_order_relaxed) == pthread_t{})
            bHeld = ::pthread_mutex_trylock(&pSection->mtx) == 0;
        if (!bHeld)
            CpuRelax();
    }
    if (!bHeld)
        (void)::pthread_mutex_lock(&pSection->mtx);
    pSection->owner.store(self, std::memory_order_relaxed);
    pSection->nCount = 1;
}

void nmsDefault::LeaveCriticalSection(CRITICAL_SECTION* pcs)
{
    if (!pcs)
        return;
    CSection* pSection = Section(pcs);
    // A thread that does not hold the section cannot release it.
    if (!::pthread_equal(pSection->owner.load(std::memory_order_relaxed), ::pthread_self()))
        return;
    if (--pSection->nCount == 0)
    {
        pSection->owner.store(pthread_t{}, std::memory_order_relaxed);
        (void)::pthread_mutex_unlock(&pSection->mtx);
    }
}

BOOL nmsDefault::IsCriticalSectionOwned(const CRITICAL_SECTION* pcs)
{
    return pcs &&
           ::pthread_equal(Section(pcs)->owner.load(std::memory_order_relaxed), ::pthread_self());
}

void nmsDefault::DeleteCriticalSection(CRITICAL_SECTION* pcs)
{
    if (!pcs)
        return;
    CSection* pSection = Section(pcs);
    (void)::pthread_mutex_destroy(&pSection->mtx);
    pSection->~CSection();
}

namespace nmsSync
{
CEvent::CEvent(bool bManualReset, bool bInitialState)
    : CObject(kKind), m_bManualReset(bManualReset), m_bSignalled(bInitialState)
{
}

void CEvent::Set()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_bManualReset)
    {
        m_bSignalled = true;
        ++m_nGeneration;
        m_cv.notify_all();
    }
    else if (m_nReleases < m_nWaiters)
    {
        ++m_nReleases;
        m_cv.notify_all(); // any waiter may take the release; the others wait on
    }
    else
        m_bSignalled = true;
}

void CEvent::Reset()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_bSignalled = false;
}

DWORD CEvent::Wait(DWORD dwMilliseconds)
{
    std::unique_lock<std::mutex> lock(m_mtx);
    if (m_bSignalled)
    {
        if (!m_bManualReset)
            m_bSignalled = false;
        return WAIT_OBJECT_0;
    }
    if (dwMilliseconds == 0)
        return WAIT_TIMEOUT;
    ++m_nWaiters;
    bool bReleased;
    if (m_bManualReset)
    {
        const std::uint64_t nGeneration = m_nGeneration;
        bReleased = WaitUntil(m_cv, lock, dwMilliseconds,
                              [&] { return m_bSignalled || m_nGeneration != nGeneration; });
    }
    else
    {
        bReleased = WaitUntil(m_cv, lock, dwMilliseconds, [&] { return m_nReleases > 0; });
        if (bReleased)
            --m_nReleases;
    }
    --m_nWaiters;
    return bReleased ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

unsigned int CEvent::Waiters()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_nWaiters;
}
} // namespace nmsSync

HANDLE nmsDefault::CreateEventW(void*, BOOL bManualReset, BOOL bInitialState, LPCWSTR szName)
{
    if (szName) // named events would be shared between processes; there are none here
        return nullptr;
    try
    {
        return nmsHandles::Insert(std::make_shared<nmsSync::CEvent>(bManualReset, bInitialState));
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

BOOL nmsDefault::SetEvent(HANDLE hEvent)
{
    std::shared_ptr<nmsSync::CEvent> pEvent = nmsHandles::FindAs<nmsSync::CEvent>(hEvent);
    if (!pEvent)
        return FALSE;
    pEvent->Set();
    return TRUE;
}

BOOL nmsDefault::ResetEvent(HANDLE hEvent)
{
    std::shared_ptr<nmsSync::CEvent> pEvent = nmsHandles::FindAs<nmsSync::CEvent>(hEvent);
    if (!pEvent)
        return FALSE;
    pEvent->Reset();
    return TRUE;
}

DWORD nmsDefault::WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    // The wait keeps the object alive, so another thread may close the handle meanwhile.
    std::shared_ptr<nmsHandles::CObject> pObject = nmsHandles::Find(hHandle);
    return pObject ? pObject->Wait(dwMilliseconds) : WAIT_FAILED;
}
