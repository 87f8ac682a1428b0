/*
 * Checks CThread::CCritSec: nested holds between threads, and whether its destructor leaves a lock
 * that is still held. The fixture swaps the platform's leave and delete for counting versions, and
 * tests clear the counters just before a destruction to count only what that does. The last test
 * also stops a thread between the real leave and the end of its first UnLock, through
 * t_hHoldAfterLeave.
 */
#include "thread.h"

#include "nmssystest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace
{
constexpr DWORD kBound = 10000; // what a working lock never comes near

std::atomic<int> g_nLeaves{0};
std::atomic<int> g_nDeletes{0};
// When set, the next leave on this thread waits, after leaving, until the event is signalled.
thread_local HANDLE t_hHoldAfterLeave = nullptr;

void CountingLeave(CRITICAL_SECTION* pcs)
{
    nmsDefault::LeaveCriticalSection(pcs);
    ++g_nLeaves;
    // The handle is cleared as it is read, so one setting delays one leave.
    if (HANDLE hHold = std::exchange(t_hHoldAfterLeave, nullptr))
        (void)WaitForSingleObject(hHold, kBound);
}

void CountingDelete(CRITICAL_SECTION* pcs)
{
    ++g_nDeletes;
    nmsDefault::DeleteCriticalSection(pcs);
}

// A manual-reset event of the platform.
struct CEvent
{
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~CEvent()
    {
        (void)CloseHandle(h);
    }
    bool IsSet(DWORD dwMilliseconds) const
    {
        return WaitForSingleObject(h, dwMilliseconds) == WAIT_OBJECT_0;
    }
};

struct CritSecTest : ::testing::Test
{
    void SetUp() override
    {
        g_nLeaves = 0;
        g_nDeletes = 0;
    }
    // As members, both overrides are in place before SetUp and last through the test body.
    nmsSysTest::CServiceOverride<decltype(&LeaveCriticalSection)> m_leave{
        &CServices::pfnLeaveCriticalSection, &CountingLeave};
    nmsSysTest::CServiceOverride<decltype(&DeleteCriticalSection)> m_delete{
        &CServices::pfnDeleteCriticalSection, &CountingDelete};
};
} // namespace

TEST_F(CritSecTest, DestructionLeavesOnlyALockThatWasNotUndone)
{
    const struct
    {
        const char* szName;
        int nLocks;
        int nUnLocks;
        int nLeavesExpected;
    } cases[] = {{"never locked", 0, 0, 0}, {"locked", 1, 0, 1}, {"locked and unlocked", 1, 1, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        std::optional<CThread::CCritSec> cs(std::in_place);
        for (int i = 0; i < c.nLocks; ++i)
            cs->Lock();
        for (int i = 0; i < c.nUnLocks; ++i)
            cs->UnLock();
        // An UnLock above has already counted its own leave, so the counts restart here.
        g_nLeaves = 0;
        g_nDeletes = 0;
        cs.reset();
        EXPECT_EQ(c.nLeavesExpected, g_nLeaves);
        EXPECT_EQ(1, g_nDeletes);
    }
}

TEST_F(CritSecTest, AnotherThreadWaitsUntilANestedHoldIsUndoneTwice)
{
    CThread::CCritSec cs;
    cs.Lock();
    cs.Lock();
    CEvent taken;
    std::thread other([&] {
        cs.Lock();
        (void)SetEvent(taken.h);
        cs.UnLock();
    });
    EXPECT_FALSE(taken.IsSet(50));
    cs.UnLock();
    EXPECT_FALSE(taken.IsSet(50));
    cs.UnLock();
    EXPECT_TRUE(taken.IsSet(kBound));
    other.join();
}

TEST_F(CritSecTest, ALockTakenTheMomentAnotherThreadLeftIsStillLeftAtDestruction)
{
    auto pcs = std::make_unique<CThread::CCritSec>();
    pcs->Lock();
    CEvent taken;
    CEvent unlocked;
    int nLeavesAtDestruction = -1;
    std::thread other([&] {
        pcs->Lock();
        (void)SetEvent(taken.h);
        // Destroying the lock must wait until the first thread is out of its UnLock.
        if (!unlocked.IsSet(kBound))
            return;
        g_nLeaves = 0;
        pcs.reset(); // still held by this thread
        nLeavesAtDestruction = g_nLeaves;
    });
    // The first UnLock is held right after its leave until the other thread has taken the lock.
    t_hHoldAfterLeave = taken.h;
    // The other thread owns the lock before this call returns. Were the hold's bookkeeping changed
    // after the leave, it would erase the new owner's hold, and the destructor would leave 0 times
    // instead of once.
    pcs->UnLock();
    (void)SetEvent(unlocked.h);
    other.join();
    EXPECT_EQ(1, nLeavesAtDestruction);
}
