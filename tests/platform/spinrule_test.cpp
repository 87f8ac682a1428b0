/*
 * Tests the rules that decide how long a waiter spins before it sleeps, as plain calculations
 * without threads or clocks. PlanWait turns the spin count, the CPUs and the pending sleeps at
 * once into a plan, and BackOffAfter turns the outcome of a judged spin into the next back-off.
 * The last test feeds each result into the next call, as a run of waits would.
 */
#include "spinrule.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using nmsSync::kAdaptiveSpins;
using nmsSync::kMostSleepsAfterLongWait;
using nmsSync::kShortSpins;
using nmsSync::kSpinsBeforeSleep;
} // namespace

TEST(SpinRuleTest, PlansEachWaitBySpinCountSpareCpusAndTheBackOff)
{
    const struct
    {
        const char* szCase;
        // The cases with 4 CPUs show the boundary: with one spinner before, a CPU is still spare,
        // and with two before, none is, so the spin is judged.
        int nSpinCount, nSpinnersBefore, nCpus, nSleepsAtOnce;
        int nSpins;
        bool bJudged;
        // A wait that sleeps at once for lack of a CPU uses up one of them, 3 becoming 2; the
        // other cases leave the number as it was.
        int nSleepsAtOnceAfter;
    } cases[] = {
        {"one CPU never spins", kAdaptiveSpins, 0, 1, 0, 0, false, 0},
        {"one CPU never spins, whatever the count", 4000, 0, 1, 0, 0, false, 0},
        {"a CPU spare: the full spin", kAdaptiveSpins, 0, 4, 0, kSpinsBeforeSleep, false, 0},
        {"a CPU spare: sleeps at once do not apply", kAdaptiveSpins, 1, 4, 5, kSpinsBeforeSleep,
         false, 5},
        {"the last CPU: judged", kAdaptiveSpins, 2, 4, 0, kSpinsBeforeSleep, true, 0},
        {"a dual core's first waiter: judged", kAdaptiveSpins, 0, 2, 0, kSpinsBeforeSleep, true, 0},
        {"past the CPUs after a long wait: sleeps at once", kAdaptiveSpins, 7, 2, 3, 0, false, 2},
        {"the last to sleep at once", kAdaptiveSpins, 0, 2, 1, 0, false, 0},
        {"a spin count of 0 sleeps at once", 0, 0, 16, 0, 0, false, 0},
        {"a spin count is kept with CPUs spare", 100, 0, 16, 0, 100, false, 0},
        {"a spin count is kept with none spare", 100, 9, 2, 0, 100, false, 0},
        {"a spin count ignores sleeps at once", 100, 9, 2, 4, 100, false, 4},
        {"a spin count above the most", 0x7FFFFFFF, 0, 8, 0, nmsSync::kMostSpins, false, 0},
        {"a negative count sleeps at once", -5, 0, 8, 0, 0, false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szCase);
        const nmsSync::CSpinPlan plan =
            nmsSync::PlanWait(c.nSpinCount, c.nSpinnersBefore, c.nCpus, c.nSleepsAtOnce);
        EXPECT_EQ(c.nSpins, plan.nSpins);
        EXPECT_EQ(c.bJudged, plan.bJudged);
        EXPECT_EQ(c.nSleepsAtOnceAfter, plan.nSleepsAtOnce);
    }
}

TEST(SpinRuleTest, LongWaitsDoubleTheSleepsAtOnceUpToTheMostAndAShortOneEndsThem)
{
    const struct
    {
        const char* szCase;
        // nRounds is -1 when the spin ended without getting in. A long wait takes the back-off
        // from n to 2n + 1, so 0, 1, 3, 7, until the most is reached.
        int nRounds, nBackOff, nExpected;
    } cases[] = {
        {"taken at once", 0, 7, 0},
        {"taken within a short hold", kShortSpins, 7, 0},
        {"taken after a long hold", kShortSpins + 1, 0, 1},
        {"held through the spin", -1, 0, 1},
        {"again", -1, 1, 3},
        {"and again", -1, 3, 7},
        {"up to the most", -1, 63, kMostSleepsAfterLongWait},
        {"and no further", -1, kMostSleepsAfterLongWait, kMostSleepsAfterLongWait},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szCase);
        EXPECT_EQ(c.nExpected, nmsSync::BackOffAfter(c.nRounds, c.nBackOff));
    }
}

// A dual core under long holds: the first waiter spins and is judged; after its long wait the
// next one sleeps at once, then three, then seven; a short wait brings back the spin for the next.
TEST(SpinRuleTest, ARunOfLongWaitsOnADualCoreSendsMoreWaitersToSleepEachTime)
{
    int nSleepsAtOnce = 0;
    int nBackOff = 0;
    std::vector<int> vSpins;
    // nRounds matters only if the plan is judged; a waiter that sleeps at once says nothing about
    // how long the holds are.
    auto wait = [&](int nRounds) {
        const nmsSync::CSpinPlan plan = nmsSync::PlanWait(kAdaptiveSpins, 0, 2, nSleepsAtOnce);
        nSleepsAtOnce = plan.nSleepsAtOnce;
        vSpins.push_back(plan.nSpins);
        if (plan.bJudged)
        {
            nBackOff = nmsSync::BackOffAfter(nRounds, nBackOff);
            if (nBackOff > 0)
                nSleepsAtOnce = nBackOff;
        }
    };
    // Fourteen waits: a spin and 1 sleep, a spin and 3 sleeps, a spin and 7 sleeps.
    for (int i = 0; i < 1 + 1 + 1 + 3 + 1 + 7; ++i)
        wait(-1); // every hold outlasts the spin
    wait(0);      // a judged spin that got in at once
    wait(-1);     // so the next spins again
    const int S = kSpinsBeforeSleep;
    EXPECT_EQ((std::vector<int>{S, 0, S, 0, 0, 0, S, 0, 0, 0, 0, 0, 0, 0, S, S}), vSpins);
    // The short wait had set the back-off to 0, so the last long one starts again at 1 instead of
    // going on from 7 to 15.
    EXPECT_EQ(1, nSleepsAtOnce);
}
