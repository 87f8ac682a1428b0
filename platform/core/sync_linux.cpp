// Host side, calls the OS: Linux only (futexes, sched_getaffinity).
#include "services.h"
#include "spinrule.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

// The critical section's protocol.
//
// A recursive lock whose waiter may spin before it sleeps: by the adaptive rules of spinrule.h for
// a section made by InitializeCriticalSection (the log's, held through a write), or up to the
// spin count it was made with (the timers' registry's is 0: its holds are shorter than a spin's
// traffic on the word). Recursion is counted by the holder; the kernel is asked only when a thread
// may sleep (FUTEX_WAIT) or a sleeper is to be woken (FUTEX_WAKE).
//
// The lock word (`nLock`) holds three fields:
//   kLocked      bit 0. Set by a taker whose atomic update found it clear (SetLockBit's
//                `lock bts`, or SleepUntilTaken's compare-and-swap): that thread is the holder.
//                Cleared by the holder alone, at its last leave, by one subtraction.
//   kWakePending bit 1. Set by a leaving thread alone (WakeSleeper), by a compare-and-swap from a
//                word with sleepers counted and neither kLocked nor kWakePending, just before it
//                bumps the wake word. Cleared by any thread that has slept, at its next
//                compare-and-swap of the word, whether that takes the lock or counts it again.
//   sleepers     bits 2 and up, in units of kOneSleeper. A waiter adds itself when its
//                compare-and-swap finds kLocked set, before it sleeps; the same thread takes
//                itself off at its next compare-and-swap after the sleep. No one else changes it.
// The wake word (`nWakes`) is bumped by a leaver only, after it set kWakePending; sleepers wait on
// it with the value they read before they counted themselves. Sleepers wait on it rather than on
// the lock word because the lock word may come back to the value a sleeper read (the same count,
// the lock bit set again) and so hide a wake from it.
// `pOwner` is written by the holder alone: its mark after it set kLocked, null before it clears it.
// `nCount` is the holder's alone. `nSpinners`, `nSleepsAtOnce` and `nBackOff` only steer how long
// waiters spin (the rules of spinrule.h); they are read and written by any waiter, relaxed.
//
// Invariants:
//   [Exclusion] Between the update that set kLocked and the subtraction that clears it, one
//     thread holds the section; no other update sets kLocked in between.
//   [Owner] pOwner is a thread's mark only while that thread holds the section, and nCount > 0
//     exactly then; so a thread that reads its own mark holds the section, whatever it reads of
//     another's.
//   [Counted] Each thread inside SleepOn, or between the compare-and-swap that counted it and the
//     next one after its sleep, is counted once among the sleepers; none else is.
//   [Pending] While kWakePending is set, at least one counted sleeper has been woken or will not
//     block (the wake word moved past the value it read) and has not made its next
//     compare-and-swap yet.
//
// Races that are intended:
//   - A thread taking the section sets kLocked whatever the count of sleepers and the pending bit:
//     the lock has no hand-over, and a holder that comes back before a woken sleeper runs takes
//     the section again (as a default pthread mutex does).
//   - Non-holders read pOwner without order; they only compare it with their own mark ([Owner]).
//   - TryTake looks at the word without order before its atomic update; a stale look only spins
//     once more.
//   - Between a leave's subtraction and its wake, another thread may take the section; the wake is
//     then left to that holder's leave.
//   - The spin counters lose updates when waiters race on them; that changes how long a waiter
//     spins, never whether it gets in.
//   - A signal or a spurious return from FUTEX_WAIT ends a sleep early; that thread clears
//     kWakePending though it may not have been the one woken. The next leave then wakes one more
//     than needed, never one fewer.
//
// Why no wake is lost: a sleeper S reads the wake word (seq_cst) before the compare-and-swap that
// counts it, and a leaver L that sees S counted makes its compare-and-swap after S's, then bumps
// the wake word; so in the single order of seq_cst operations S's read comes before L's bump, and
// FUTEX_WAIT with the value S read either returns at once or sleeps before the bump's FUTEX_WAKE,
// which the kernel checks atomically. A leave skips the wake only when
//   - no sleeper is counted: none is lost;
//   - kLocked is set again: the new holder's own leave looks at the word again;
//   - kWakePending is set: by [Pending] a woken sleeper is on its way; its next compare-and-swap
//     either takes the section (and its leave looks again) or finds a holder and clears the bit,
//     so that holder's leave wakes again.
// So while any sleeper is counted, some thread always either holds the section or is on its way
// to the compare-and-swap that settles the pending wake.

namespace
{
struct CSection
{
    std::atomic<int> nLock;          // kLocked, kWakePending and the count of sleepers
    std::atomic<int> nWakes;         // bumped for each wake; sleepers wait on it
    std::atomic<const void*> pOwner; // the holder's mark, or null; only the holder writes its own
    unsigned int nCount;             // holds by the owner; touched by the owner alone
    std::atomic<int> nSpinners;      // waiters spinning now, not asleep
    std::atomic<int> nSleepsAtOnce;  // waiters still to sleep without a spin after a long wait
    std::atomic<int> nBackOff;       // the sleeps set after the last long wait
    int nSpinCount;                  // set when made: nmsSync::kAdaptiveSpins or the rounds to spin
};
static_assert(sizeof(CSection) <= sizeof(CRITICAL_SECTION::opaque));
static_assert(alignof(CSection) <= alignof(CRITICAL_SECTION));
static_assert(std::atomic<const void*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free && sizeof(std::atomic<int>) == sizeof(int));

constexpr int kLocked = 1;
// A sleeper has been woken and has not yet looked at the word again. Until it has, a leaving thread
// wakes no other: a holder that leaves and takes the section again many times while the woken one
// is on its way (a log line per microsecond, a wake-up taking several) pays no system call for it.
constexpr int kWakePending = 2;
constexpr int kOneSleeper = 4;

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

// The address that the futex calls take for an atomic word.
int* FutexWord(std::atomic<int>& nWord)
{
    return reinterpret_cast<int*>(&nWord);
}

// Sleeps until a wake after nSeen; a signal ends it early as well.
void SleepOn(std::atomic<int>& nWakes, int nSeen)
{
    (void)::syscall(SYS_futex, FutexWord(nWakes), FUTEX_WAIT_PRIVATE, nSeen, nullptr, nullptr, 0);
}

void WakeOne(std::atomic<int>& nWakes)
{
    nWakes.fetch_add(1, std::memory_order_seq_cst);
    (void)::syscall(SYS_futex, FutexWord(nWakes), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Sets the lock bit whatever the count of sleepers beside it, in one `lock bts`: while a woken
// thread is on its way, the holder comes back to a free word with sleepers counted many times.
bool SetLockBit(std::atomic<int>& nLock)
{
    return (nLock.fetch_or(kLocked, std::memory_order_acquire) & kLocked) == 0;
}

bool TryTake(std::atomic<int>& nLock)
{
    return (nLock.load(std::memory_order_relaxed) & kLocked) == 0 && SetLockBit(nLock);
}

// The CPUs this process may run on, counted at the first contention.
int UsableCpus()
{
    static const int s_nCpus = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
            return CPU_COUNT(&set);
        const long nOnline = ::sysconf(_SC_NPROCESSORS_ONLN); // more CPUs than the set holds
        return nOnline > 0 ? static_cast<int>(nOnline) : 1;
    }();
    return s_nCpus;
}

// The rounds it took to take the word, or -1 when it stayed held for all nSpins.
int SpinFor(std::atomic<int>& nLock, int nSpins)
{
    for (int i = 0; i < nSpins; ++i)
    {
        CpuRelax();
        if (TryTake(nLock))
            return i;
    }
    return -1;
}

// After the spins: each pass takes the word or counts this thread among the sleepers; one that has
// slept clears the pending wake, which may have been its own. The count of wakes is read before
// this thread counts itself, so a wake sent after that ends its sleep at once.
void SleepUntilTaken(CSection& section)
{
    std::atomic<int>& nLock = section.nLock;
    bool bSlept = false;
    for (;;)
    {
        const int nSeen = section.nWakes.load(std::memory_order_seq_cst);
        int nWord = nLock.load(std::memory_order_relaxed);
        int nNew = 0;
        do
        {
            nNew = nWord | kLocked;
            if (bSlept)
                nNew = (nNew - kOneSleeper) & ~kWakePending;
            if ((nWord & kLocked) != 0)
                nNew += kOneSleeper;
        } while (!nLock.compare_exchange_weak(nWord, nNew, std::memory_order_seq_cst,
                                              std::memory_order_relaxed));
        if ((nWord & kLocked) == 0)
            return;
        SleepOn(section.nWakes, nSeen);
        bSlept = true;
    }
}

// Out of line, so that an uncontended enter keeps a short frame.
[[gnu::noinline]] void TakeContended(CSection& section)
{
    const int nBefore = section.nSpinners.fetch_add(1, std::memory_order_relaxed);
    const int nSleepsAtOnce = section.nSleepsAtOnce.load(std::memory_order_relaxed);
    const nmsSync::CSpinPlan plan =
        nmsSync::PlanWait(section.nSpinCount, nBefore, UsableCpus(), nSleepsAtOnce);
    if (plan.nSleepsAtOnce != nSleepsAtOnce)
        section.nSleepsAtOnce.store(plan.nSleepsAtOnce, std::memory_order_relaxed);
    const int nRounds = SpinFor(section.nLock, plan.nSpins);
    section.nSpinners.fetch_sub(1, std::memory_order_relaxed);
    if (plan.bJudged)
    {
        const int nBackOff =
            nmsSync::BackOffAfter(nRounds, section.nBackOff.load(std::memory_order_relaxed));
        section.nBackOff.store(nBackOff, std::memory_order_relaxed);
        if (nBackOff > 0)
            section.nSleepsAtOnce.store(nBackOff, std::memory_order_relaxed);
    }
    if (nRounds >= 0)
        return;
    SleepUntilTaken(section);
}

// After a leave that left nWord: wakes a sleeper unless none is left, one is woken already, or a
// new holder has taken the word, whose own leave looks again.
[[gnu::noinline]] void WakeSleeper(CSection& section, int nWord)
{
    while (nWord >= kOneSleeper && (nWord & (kLocked | kWakePending)) == 0)
    {
        if (section.nLock.compare_exchange_weak(
                nWord, nWord | kWakePending, std::memory_order_seq_cst, std::memory_order_relaxed))
        {
            WakeOne(section.nWakes);
            return;
        }
    }
}

void Take(CSection& section)
{
    if (!SetLockBit(section.nLock))
        TakeContended(section);
}

// Makes the section at pcs (nothing for null) with nSpinCount: nmsSync::kAdaptiveSpins or the
// rounds a waiter spins before it sleeps.
void InitializeSection(CRITICAL_SECTION* pcs, int nSpinCount)
{
    if (!pcs)
        return;
    CSection* pSection = new (pcs->opaque) CSection;
    pSection->nLock.store(0, std::memory_order_relaxed);
    pSection->nWakes.store(0, std::memory_order_relaxed);
    pSection->pOwner.store(nullptr, std::memory_order_relaxed);
    pSection->nCount = 0;
    pSection->nSpinners.store(0, std::memory_order_relaxed);
    pSection->nSleepsAtOnce.store(0, std::memory_order_relaxed);
    pSection->nBackOff.store(0, std::memory_order_relaxed);
    pSection->nSpinCount = nSpinCount;
}
} // namespace

void nmsDefault::InitializeCriticalSection(CRITICAL_SECTION* pcs)
{
    InitializeSection(pcs, nmsSync::kAdaptiveSpins);
}

BOOL nmsDefault::InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* pcs, DWORD dwSpinCount)
{
    if (!pcs)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    InitializeSection(pcs, static_cast<int>(dwSpinCount & static_cast<DWORD>(nmsSync::kMostSpins)));
    return TRUE;
}

void nmsDefault::EnterCriticalSection(CRITICAL_SECTION* pcs)
{
    if (!pcs)
        return;
    CSection* pSection = Section(pcs);
    const void* pSelf = Self();
    if (pSection->pOwner.load(std::memory_order_relaxed) == pSelf)
    {
        ++pSection->nCount;
        return;
    }
    Take(*pSection);
    pSection->pOwner.store(pSelf, std::memory_order_relaxed);
    pSection->nCount = 1;
}

void nmsDefault::LeaveCriticalSection(CRITICAL_SECTION* pcs)
{
    if (!pcs)
        return;
    CSection* pSection = Section(pcs);
    // A thread that does not hold the section cannot release it.
    if (pSection->pOwner.load(std::memory_order_relaxed) != Self())
        return;
    if (--pSection->nCount == 0)
    {
        pSection->pOwner.store(nullptr, std::memory_order_relaxed);
        const int nWord = pSection->nLock.fetch_sub(kLocked, std::memory_order_seq_cst) - kLocked;
        if (nWord != 0)
            WakeSleeper(*pSection, nWord);
    }
}

BOOL nmsDefault::IsCriticalSectionOwned(const CRITICAL_SECTION* pcs)
{
    return pcs && Section(pcs)->pOwner.load(std::memory_order_relaxed) == Self();
}

void nmsDefault::DeleteCriticalSection(CRITICAL_SECTION* pcs)
{
    if (!pcs)
        return;
    Section(pcs)->~CSection();
}
