// Host side: one of the only files that call the OS (POSIX, Linux), all named *_posix.cpp.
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
