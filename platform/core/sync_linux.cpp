// Host side, calls the OS: Linux only (futexes, sched_getaffinity).
#include "services.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

namespace
{
// A recursive lock that spins briefly before it sleeps: the log and the timer registry hand their
// sections between threads many times a millisecond, and putting a waiter to sleep at once costs
// more than the short hold it waits for. The lock bit is set with one atomic bit set and cleared
// with one subtraction, and the kernel is asked only when a thread may sleep on it; recursion is
// counted here.
struct CSection
{
    std::atomic<int> nLock;          // kLocked, kWakePending and the count of sleepers
    std::atomic<int> nWakes;         // bumped for each wake; sleepers wait on it
    std::atomic<const void*> pOwner; // the holder's mark, or null; only the holder writes its own
    unsigned int nCount;             // holds by the owner; touched by the owner alone
    std::atomic<int> nSpinners;      // waiters spinning now, not asleep
    std::atomic<int> nSleepsAtOnce;  // waiters still to sleep without a spin after a long wait
    std::atomic<int> nBackOff;       // the sleeps set after the last long wait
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

// Where no CPU is left over beside the holder and the spinners (on a dual core, from the first
// waiter on), a spinner keeps the CPU from the thread that is to run next. That pays for a short
// hold but not for a section held across a system call: after a wait longer than a short hold, the
// next waiters sleep at once, more of them each time such a wait comes again, until a short one
// ends the run. With one CPU a spin is never answered.
constexpr int kSpinsBeforeSleep = 2000;
constexpr int kShortSpins = 40; // about a microsecond on a current x86 core
constexpr int kMostSleepsAfterLongWait = 64;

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

// Out of line, so that an uncontended enter keeps a short frame; cold, so that it leaves the hot
// text as it is: the log's line, refetched after each write(2), is slower for a shifted layout.
[[gnu::noinline, gnu::cold]] void TakeContended(CSection& section)
{
    std::atomic<int>& nLock = section.nLock;
    const int nBefore = section.nSpinners.fetch_add(1, std::memory_order_relaxed);
    const int nCpus = UsableCpus();
    const bool bSpare = nBefore + 2 < nCpus;
    int nSpins = bSpare ? kSpinsBeforeSleep : 0;
    if (!bSpare && nCpus > 1)
    {
        const int nSleeps = section.nSleepsAtOnce.load(std::memory_order_relaxed);
        if (nSleeps > 0)
            section.nSleepsAtOnce.store(nSleeps - 1, std::memory_order_relaxed);
        else
            nSpins = kSpinsBeforeSleep;
    }
    const int nRounds = SpinFor(nLock, nSpins);
    section.nSpinners.fetch_sub(1, std::memory_order_relaxed);
    if (!bSpare && nSpins > 0)
    {
        if (nRounds < 0 || nRounds > kShortSpins)
        {
            const int nBackOff = std::min(2 * section.nBackOff.load(std::memory_order_relaxed) + 1,
                                          kMostSleepsAfterLongWait);
            section.nBackOff.store(nBackOff, std::memory_order_relaxed);
            section.nSleepsAtOnce.store(nBackOff, std::memory_order_relaxed);
        }
        else
            section.nBackOff.store(0, std::memory_order_relaxed);
    }
    if (nRounds >= 0)
        return;
    SleepUntilTaken(section);
}

// After a leave that left nWord: wakes a sleeper unless none is left, one is woken already, or a
// new holder has taken the word, whose own leave looks again.
[[gnu::noinline, gnu::cold]] void WakeSleeper(CSection& section, int nWord)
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
} // namespace

void nmsDefault::InitializeCriticalSection(CRITICAL_SECTION* pcs)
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
