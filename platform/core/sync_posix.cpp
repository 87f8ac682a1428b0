// Host side: one of the only files that call the OS (POSIX, Linux), all named *_posix.cpp.
#include "services.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <new>

namespace
{
// A recursive lock that spins briefly before it sleeps: the log and the timer registry hand their
// sections between threads many times a millisecond, and putting a waiter to sleep at once costs
// more than the short hold it waits for. The lock word is taken with one compare-and-swap and given
// back with one exchange, and the kernel is asked only when a thread may sleep on it; recursion is
// counted here.
struct CSection
{
    std::atomic<int> state;         // one of the states below
    std::atomic<const void*> owner; // the holder's mark, or null; only the holder writes its own
    unsigned int nCount;            // holds by the owner; touched by the owner alone
};
static_assert(sizeof(CSection) <= sizeof(CRITICAL_SECTION::opaque));
static_assert(alignof(CSection) <= alignof(CRITICAL_SECTION));
static_assert(std::atomic<const void*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free && sizeof(std::atomic<int>) == sizeof(int));

constexpr int kFree = 0;
constexpr int kHeld = 1;
constexpr int kHeldWithSleepers = 2; // the leaving thread wakes one

constexpr int kSpinsBeforeSleep = 2000;

// A thread's mark: the address of a byte of its own, as distinct among running threads as their ids
// and reached without a call. Initial-exec, as the library's other thread-local data.
[[gnu::tls_model("initial-exec")]] thread_local char t_cMark;

const void* Self()
{
    return &t_cMark;
}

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

int* Word(std::atomic<int>& state)
{
    return reinterpret_cast<int*>(&state);
}

// Sleeps while the word still reads nExpected; a wake, a signal or a changed word ends it early.
void SleepOn(std::atomic<int>& state, int nExpected)
{
    (void)::syscall(SYS_futex, Word(state), FUTEX_WAIT_PRIVATE, nExpected, nullptr, nullptr, 0);
}

void WakeOne(std::atomic<int>& state)
{
    (void)::syscall(SYS_futex, Word(state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool TryTake(std::atomic<int>& state)
{
    int nFree = kFree;
    return state.compare_exchange_strong(nFree, kHeld, std::memory_order_acquire,
                                         std::memory_order_relaxed);
}

// Out of line, so that an uncontended enter keeps a short frame.
[[gnu::noinline]] void TakeContended(std::atomic<int>& state)
{
    for (int i = 0; i < kSpinsBeforeSleep; ++i)
    {
        CpuRelax();
        if (state.load(std::memory_order_relaxed) == kFree && TryTake(state))
            return;
    }
    // Whoever takes the word this way may leave sleepers behind, so it marks them for the wake.
    while (state.exchange(kHeldWithSleepers, std::memory_order_acquire) != kFree)
        SleepOn(state, kHeldWithSleepers);
}

void Take(std::atomic<int>& state)
{
    if (!TryTake(state))
        TakeContended(state);
}
} // namespace

void nmsDefault::InitializeCriticalSection(CRITICAL_SECTION* pcs)
{
    if (!pcs)
        return;
    CSection* pSection = new (pcs->opaque) CSection;
    pSection->state.store(kFree, std::memory_order_relaxed);
    pSection->owner.store(nullptr, std::memory_order_relaxed);
    pSection->nCount = 0;
}

void nmsDefault::EnterCriticalSection(CRITICAL_SECTION* pcs)
{
    if (!pcs)
        return;
    CSection* pSection = Section(pcs);
    const void* pSelf = Self();
    if (pSection->owner.load(std::memory_order_relaxed) == pSelf)
    {
        ++pSection->nCount;
        return;
    }
    Take(pSection->state);
    pSection->owner.store(pSelf, std::memory_order_relaxed);
    pSection->nCount = 1;
}

void nmsDefault::LeaveCriticalSection(CRITICAL_SECTION* pcs)
{
    if (!pcs)
        return;
    CSection* pSection = Section(pcs);
    // A thread that does not hold the section cannot release it.
    if (pSection->owner.load(std::memory_order_relaxed) != Self())
        return;
    if (--pSection->nCount == 0)
    {
        pSection->owner.store(nullptr, std::memory_order_relaxed);
        if (pSection->state.exchange(kFree, std::memory_order_release) == kHeldWithSleepers)
            WakeOne(pSection->state);
    }
}

BOOL nmsDefault::IsCriticalSectionOwned(const CRITICAL_SECTION* pcs)
{
    return pcs && Section(pcs)->owner.load(std::memory_order_relaxed) == Self();
}

void nmsDefault::DeleteCriticalSection(CRITICAL_SECTION* pcs)
{
    if (!pcs)
        return;
    Section(pcs)->~CSection();
}
