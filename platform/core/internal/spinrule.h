#pragma once

// How a thread that finds a critical section held waits: how many rounds it spins before it sleeps.
// Plain values in and out, so that the rules hold apart from any timing; the section keeps the
// counters these read and write.

namespace nmsSync
{
// The spin count of a section made by InitializeCriticalSection: the rules below choose per wait.
// InitializeCriticalSectionAndSpinCount gives one of 0 to kMostSpins.
inline constexpr int kAdaptiveSpins = -1;
// The most rounds a spin count asks for (the bits above it are flags on the device).
inline constexpr int kMostSpins = 0x00FFFFFF;

// The adaptive rules. While a CPU is left over beside the holder and the spinners, a waiter spins
// up to kSpinsBeforeSleep rounds. Where none is (on a dual core, from the first waiter on), a
// spinner keeps the CPU from the thread that is to run next. That pays for a short hold but not for
// a section held across a system call: after a wait longer than kShortSpins, the next waiters
// sleep at once, more of them each time such a wait comes again (1, 3, 7 ... up to
// kMostSleepsAfterLongWait), until a short one ends the run. With one CPU a spin is never answered,
// whatever the spin count. PERFORMANCE.md: adaptive spin.
inline constexpr int kSpinsBeforeSleep = 2000;
inline constexpr int kShortSpins = 40; // about a microsecond on a current x86 core
inline constexpr int kMostSleepsAfterLongWait = 64;

struct CSpinPlan
{
    int nSpins = 0;        // rounds to spin before sleeping; 0 sleeps at once
    bool bJudged = false;  // the wait's length is to set the back-off (BackOffAfter)
    int nSleepsAtOnce = 0; // the section's count of waiters still to sleep at once, after this one
};

// The plan of a waiter that arrives with nSpinnersBefore others spinning, on nCpus usable CPUs,
// at a section with spin count nSpinCount and nSleepsAtOnce waiters still to sleep at once.
constexpr CSpinPlan PlanWait(int nSpinCount, int nSpinnersBefore, int nCpus, int nSleepsAtOnce)
{
    CSpinPlan plan;
    plan.nSleepsAtOnce = nSleepsAtOnce;
    if (nCpus <= 1)
        return plan;
    if (nSpinCount != kAdaptiveSpins)
    {
        plan.nSpins = nSpinCount < 0 ? 0 : (nSpinCount > kMostSpins ? kMostSpins : nSpinCount);
        return plan;
    }
    if (nSpinnersBefore + 2 < nCpus)
    {
        plan.nSpins = kSpinsBeforeSleep;
        return plan;
    }
    if (nSleepsAtOnce > 0)
    {
        plan.nSleepsAtOnce = nSleepsAtOnce - 1;
        return plan;
    }
    plan.nSpins = kSpinsBeforeSleep;
    plan.bJudged = true;
    return plan;
}

// After a judged wait that took the section in nRounds rounds (-1: it stayed held through the
// spin), from the back-off nBackOff: the new back-off, which is also the count of the next waiters
// to sleep at once.
constexpr int BackOffAfter(int nRounds, int nBackOff)
{
    if (nRounds >= 0 && nRounds <= kShortSpins)
        return 0;
    const int nNext = 2 * nBackOff + 1;
    return nNext < kMostSleepsAfterLongWait ? nNext : kMostSleepsAfterLongWait;
}
} // namespace nmsSync
