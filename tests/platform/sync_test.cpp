#include "event.h"
#include "spinrule.h"
#include "startthread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{
// Waits (within kBound) until nCount threads are blocked on the event, so that a set which comes
// next finds them waiting.
bool AwaitWaiters(HANDLE hEvent, unsigned int nCount)
{
    std::shared_ptr<nmsSync::CEvent> pEvent = nmsHandles::FindAs<nmsSync::CEvent>(hEvent);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
    while (pEvent && pEvent->Waiters() != nCount && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Checked again because the loop also ends at the deadline.
    return pEvent && pEvent->Waiters() == nCount;
}

// A section that lives as long as the test or a thread that a failed test left behind, made with
// a spin count, or as InitializeCriticalSection makes it for kAdaptiveSpins.
struct CSharedSection
{
    explicit CSharedSection(int nSpinCount)
    {
        if (nSpinCount == nmsSync::kAdaptiveSpins)
            InitializeCriticalSection(&cs);
        else
            EXPECT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, static_cast<DWORD>(nSpinCount)));
    }
    ~CSharedSection()
    {
        DeleteCriticalSection(&cs);
    }
    CRITICAL_SECTION cs;
    long nCount = 0; // guarded by cs
};

// Starts with a value that no test expects, so a thread that never stored its result cannot pass
// for one that did.
struct CWaitResult
{
    std::atomic<DWORD> dwResult{0xDEADu};
};
} // namespace

TEST(EventTest, TimedWaitTimesOutAfterAboutTheTimeAsked)
{
    HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, hEvent);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(hEvent, 150));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The clock is read before the wait begins, so a correct wait cannot measure less than 150 ms.
    // The upper limit is wide to allow for a busy machine.
    EXPECT_GE(elapsed, 150ms);
    EXPECT_LT(elapsed, 5s);
    EXPECT_TRUE(CloseHandle(hEvent));
}

// The second argument asks for manual reset and the third for the initial state. Two waits in a
// row succeed because a wait does not use up such an event.
TEST(EventTest, ManualResetEventStaysSetUntilReset)
{
    HANDLE hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(nullptr, hEvent);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hEvent, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hEvent, INFINITE));
    EXPECT_TRUE(ResetEvent(hEvent));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(hEvent, 0));
    EXPECT_TRUE(SetEvent(hEvent));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hEvent, 0));
    EXPECT_TRUE(CloseHandle(hEvent));
}

// The first successful wait takes the signal with it, which is why the second one times out
// although nobody called ResetEvent.
TEST(EventTest, AutoResetEventReleasesOneWait)
{
    HANDLE hEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(nullptr, hEvent);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hEvent, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(hEvent, 0));
    EXPECT_TRUE(SetEvent(hEvent));
    EXPECT_TRUE(SetEvent(hEvent)); // a set event does not count sets
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hEvent, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(hEvent, 0));
    EXPECT_TRUE(CloseHandle(hEvent));
}

TEST(EventTest, AutoResetSetReleasesOneOfTwoBlockedWaiters)
{
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(nullptr, hEvent);
    auto pReleased = std::make_shared<std::atomic<int>>(0);
    std::vector<HANDLE> vThreads;
    for (int i = 0; i < 2; ++i)
    {
        vThreads.push_back(StartThread([=] {
            if (WaitForSingleObject(hEvent, kBound) == WAIT_OBJECT_0)
                ++*pReleased;
        }));
        ASSERT_NE(nullptr, vThreads.back());
    }
    // Both threads must be blocked before the set; a thread arriving after the reset would find
    // nothing and the count below would mean little.
    ASSERT_TRUE(AwaitWaiters(hEvent, 2));
    EXPECT_TRUE(SetEvent(hEvent));
    EXPECT_TRUE(ResetEvent(hEvent)); // the waiter it released stays released
    int nEnded = 0;
    // Waiting on an ended thread does not use up its signal, so the same handles can be waited for
    // again below. One of the two has to run into its 100 ms.
    for (HANDLE hThread : vThreads)
        nEnded += WaitForSingleObject(hThread, 100) == WAIT_OBJECT_0;
    EXPECT_EQ(1, nEnded);
    EXPECT_TRUE(SetEvent(hEvent));
    for (HANDLE hThread : vThreads)
    {
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hThread, kBound));
        EXPECT_TRUE(CloseHandle(hThread));
    }
    EXPECT_EQ(2, pReleased->load());
    // Two sets released two waiters, so no signal may be left over.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(hEvent, 0));
    EXPECT_TRUE(CloseHandle(hEvent));
}

TEST(EventTest, SetWakesWaiterBlockedWithoutLimit)
{
    HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, hEvent);
    auto pResult = std::make_shared<CWaitResult>();
    HANDLE hThread =
        StartThread([=] { pResult->dwResult = WaitForSingleObject(hEvent, INFINITE); });
    ASSERT_NE(nullptr, hThread);
    ASSERT_TRUE(AwaitWaiters(hEvent, 1));
    // Shows that the thread is really held back before the set, and does not return at once from
    // an unlimited wait.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(hThread, 50));
    EXPECT_TRUE(SetEvent(hEvent));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hThread, kBound));
    EXPECT_EQ(WAIT_OBJECT_0, pResult->dwResult.load());
    EXPECT_TRUE(CloseHandle(hThread));
    EXPECT_TRUE(CloseHandle(hEvent));
}

// The reset may come before any woken thread has run. The waiters must therefore be released by
// the set itself; if they only looked at the state again on waking, they would find it cleared and
// go back to sleep.
TEST(EventTest, SetFollowedAtOnceByResetReleasesEveryWaiter)
{
    HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, hEvent);
    constexpr int kWaiters = 4;
    std::vector<std::shared_ptr<CWaitResult>> vResults;
    std::vector<HANDLE> vThreads;
    for (int i = 0; i < kWaiters; ++i)
    {
        auto pResult = std::make_shared<CWaitResult>();
        vResults.push_back(pResult);
        // Half wait without limit, half with one.
        const DWORD dwWait = i % 2 ? INFINITE : kBound;
        vThreads.push_back(
            StartThread([=] { pResult->dwResult = WaitForSingleObject(hEvent, dwWait); }));
        ASSERT_NE(nullptr, vThreads.back());
    }
    // A thread that began to wait after the reset would not be released, and the test would fail
    // for the wrong reason.
    ASSERT_TRUE(AwaitWaiters(hEvent, kWaiters));
    EXPECT_TRUE(SetEvent(hEvent));
    EXPECT_TRUE(ResetEvent(hEvent));
    for (int i = 0; i < kWaiters; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(vThreads[i], kBound));
        EXPECT_EQ(WAIT_OBJECT_0, vResults[i]->dwResult.load());
        EXPECT_TRUE(CloseHandle(vThreads[i]));
    }
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(hEvent, 0));
    EXPECT_TRUE(CloseHandle(hEvent));
}

TEST(EventTest, ClosingAnEventWhileAThreadWaitsOnItIsSafe)
{
    HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, hEvent);
    auto pResult = std::make_shared<CWaitResult>();
    // The wait has a limit because nothing can set the event once its only handle is closed.
    HANDLE hThread = StartThread([=] { pResult->dwResult = WaitForSingleObject(hEvent, 200); });
    ASSERT_NE(nullptr, hThread);
    ASSERT_TRUE(AwaitWaiters(hEvent, 1));
    EXPECT_TRUE(CloseHandle(hEvent));
    // The waiter still holds the event: it times out as it would have, and the handle is gone.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hThread, kBound));
    EXPECT_EQ(WAIT_TIMEOUT, pResult->dwResult.load());
    // The waiter's hold on the event does not keep the handle usable.
    EXPECT_FALSE(SetEvent(hEvent));
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(hEvent, 0));
    EXPECT_TRUE(CloseHandle(hThread));
}

TEST(EventTest, NamedEventIsRefused)
{
    // Cleared first, so that the error checked below must come from this call.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(nullptr, CreateEventW(nullptr, TRUE, FALSE, u"Orlix"_w));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST(EventTest, MisusedHandlesFail)
{
    HANDLE hClosed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(hClosed));
    HANDLE hThread = StartThread([] {});
    ASSERT_NE(nullptr, hThread);
    int nLocal = 0;
    // Covers values that never were handles, one that no longer is, and a live handle of the wrong
    // kind, which only the event calls must refuse.
    const struct
    {
        const char* szWhat;
        HANDLE h;
        bool bWaitable; // a thread handle may be waited for, but is no event
    } cases[] = {
        {"null", nullptr, false},
        {"invalid handle value", INVALID_HANDLE_VALUE, false},
        {"closed event", hClosed, false},
        {"never a handle", reinterpret_cast<HANDLE>(std::uintptr_t{0x10003}), false},
        {"a pointer", &nLocal, false},
        {"thread", hThread, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szWhat);
        // each failure leaves its reason
        const auto fails = [](auto bFailed) {
            return bFailed && GetLastError() == ERROR_INVALID_HANDLE;
        };
        SetLastError(ERROR_SUCCESS);
        EXPECT_TRUE(fails(!SetEvent(c.h)));
        SetLastError(ERROR_SUCCESS);
        EXPECT_TRUE(fails(!ResetEvent(c.h)));
        // Skipped for the thread: its handle is valid for waiting and closing, and it is still
        // needed after the loop.
        if (!c.bWaitable)
        {
            SetLastError(ERROR_SUCCESS);
            EXPECT_TRUE(fails(WaitForSingleObject(c.h, 0) == WAIT_FAILED));
            SetLastError(ERROR_SUCCESS);
            // Without limit, yet it must return at once, as there is nothing that could ever end
            // such a wait.
            EXPECT_TRUE(fails(WaitForSingleObject(c.h, INFINITE) == WAIT_FAILED));
            SetLastError(ERROR_SUCCESS);
            EXPECT_TRUE(fails(!CloseHandle(c.h)));
        }
    }
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hThread, kBound));
    EXPECT_TRUE(CloseHandle(hThread));
}

namespace
{
// Each test of the section runs with each waiting policy: the adaptive rules, sleeping at once, a
// short spin and a long one. Only the timing may differ between them.
class CriticalSectionTest : public ::testing::TestWithParam<int>
{
  protected:
    std::shared_ptr<CSharedSection> NewSection() const
    {
        return std::make_shared<CSharedSection>(GetParam());
    }
};
} // namespace

INSTANTIATE_TEST_SUITE_P(EachSpinPolicy, CriticalSectionTest,
                         ::testing::Values(nmsSync::kAdaptiveSpins, 0, nmsSync::kShortSpins,
                                           4 * nmsSync::kSpinsBeforeSleep),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return param.param == nmsSync::kAdaptiveSpins
                                        ? std::string("Adaptive")
                                        : "Spin" + std::to_string(param.param);
                         });

TEST_P(CriticalSectionTest, HoldingThreadEntersAgainAndOthersWaitUntilItLeavesAsOften)
{
    auto pShared = NewSection();
    EnterCriticalSection(&pShared->cs);
    EnterCriticalSection(&pShared->cs);
    HANDLE hThread = StartThread([pShared] {
        EnterCriticalSection(&pShared->cs);
        ++pShared->nCount;
        LeaveCriticalSection(&pShared->cs);
    });
    ASSERT_NE(nullptr, hThread);
    LeaveCriticalSection(&pShared->cs);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(hThread, 50));
    EXPECT_EQ(0, pShared->nCount);
    LeaveCriticalSection(&pShared->cs);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hThread, kBound));
    EnterCriticalSection(&pShared->cs);
    EXPECT_EQ(1, pShared->nCount);
    LeaveCriticalSection(&pShared->cs);
    EXPECT_TRUE(CloseHandle(hThread));
}

namespace
{
// Threads go to sleep on a held section; its holder then leaves and enters again at once
// nLeavesAndEnters times before it leaves for good. Each of those leaves may wake a sleeper that
// finds the section held again, and a wake lost on the way leaves a thread asleep for good.
void ExpectEverySleeperGetsIn(int nSpinCount, int nLeavesAndEnters)
{
    auto pShared = std::make_shared<CSharedSection>(nSpinCount);
    constexpr int kThreads = 4;
    EnterCriticalSection(&pShared->cs);
    std::vector<HANDLE> vThreads;
    for (int i = 0; i < kThreads; ++i)
    {
        vThreads.push_back(StartThread([pShared] {
            EnterCriticalSection(&pShared->cs);
            ++pShared->nCount;
            LeaveCriticalSection(&pShared->cs);
        }));
        ASSERT_NE(nullptr, vThreads.back());
    }
    // Held far longer than any waiter spins, so they all sleep.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(vThreads.front(), 50));
    for (int i = 0; i < nLeavesAndEnters; ++i)
    {
        LeaveCriticalSection(&pShared->cs);
        EnterCriticalSection(&pShared->cs);
    }
    LeaveCriticalSection(&pShared->cs);
    for (HANDLE hThread : vThreads)
    {
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hThread, kBound));
        EXPECT_TRUE(CloseHandle(hThread));
    }
    EnterCriticalSection(&pShared->cs);
    EXPECT_EQ(kThreads, pShared->nCount);
    LeaveCriticalSection(&pShared->cs);
}
} // namespace

TEST_P(CriticalSectionTest, EveryThreadThatWentToSleepOnItIsWokenInTurn)
{
    ExpectEverySleeperGetsIn(GetParam(), 0);
}

// The holder is back in before the woken thread runs, most times: that thread sleeps again, and
// the leaves after it must wake it or another.
TEST_P(CriticalSectionTest, SleepersGetInAfterTheHolderTookItBackWhileOneWasWoken)
{
    ExpectEverySleeperGetsIn(GetParam(), 20000);
}

namespace
{
// nThreads threads enter the section nRounds times each; every nLongHoldEvery-th hold of a thread
// (none for 0) outlasts any spin, so that waiters go to sleep as well.
void ExpectSectionExcludesThreads(int nSpinCount, int nThreads, int nRounds, int nLongHoldEvery)
{
    auto pShared = std::make_shared<CSharedSection>(nSpinCount);
    std::vector<HANDLE> vThreads;
    for (int i = 0; i < nThreads; ++i)
    {
        // Read and written apart, inside the section entered twice: another thread in between
        // would lose counts (and a race detector would name it).
        vThreads.push_back(StartThread([pShared, nRounds, nLongHoldEvery] {
            for (int n = 0; n < nRounds; ++n)
            {
                EnterCriticalSection(&pShared->cs);
                EnterCriticalSection(&pShared->cs);
                const long nSeen = pShared->nCount;
                LeaveCriticalSection(&pShared->cs);
                if (nLongHoldEvery > 0 && n % nLongHoldEvery == 0)
                    std::this_thread::sleep_for(200us);
                pShared->nCount = nSeen + 1;
                LeaveCriticalSection(&pShared->cs);
            }
        }));
        ASSERT_NE(nullptr, vThreads.back());
    }
    for (HANDLE hThread : vThreads)
    {
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hThread, 60000));
        EXPECT_TRUE(CloseHandle(hThread));
    }
    EnterCriticalSection(&pShared->cs);
    EXPECT_EQ(long{nThreads} * nRounds, pShared->nCount);
    LeaveCriticalSection(&pShared->cs);
}
} // namespace

TEST_P(CriticalSectionTest, ExcludesOtherThreads)
{
    ExpectSectionExcludesThreads(GetParam(), 4, 10000, 0);
}

// More waiters than CPUs, with holds short and long: where no CPU is spare, a long wait sends the
// next waiters to sleep at once, and every one must still get in.
TEST_P(CriticalSectionTest, ExcludesMoreThreadsThanCpusWithLongAndShortHolds)
{
    const int nThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) + 3;
    ExpectSectionExcludesThreads(GetParam(), nThreads, 2000, 50);
}

TEST_P(CriticalSectionTest, NullSectionIsIgnored)
{
    InitializeCriticalSection(nullptr);
    EnterCriticalSection(nullptr);
    LeaveCriticalSection(nullptr);
    DeleteCriticalSection(nullptr);
}

TEST(CriticalSectionSpinCountTest, NullSectionIsRefused)
{
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(InitializeCriticalSectionAndSpinCount(nullptr, 4000));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}
