#include "thread.h"

#include "nmssystest.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace
{
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kBound{10000}; // what a working worker never comes near
constexpr milliseconds kQuiet{100};   // how long a test watches for something that must not come

struct CCounts
{
    int nInit = 0;
    int nWork = 0;
    int nFinish = 0;
};

// A worker that counts its steps, so that a test can wait for them; m_fnWork (set before Create)
// runs in each work step with the step's number, from 1.
class CProbe : public CThread
{
  public:
    ~CProbe()
    {
        Done();
    }

    bool m_bInit = true;
    std::function<void(CProbe&, int)> m_fnWork;

    CCounts Counts()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_counts;
    }
    // True once fnDone holds for the counts; false when it did not within the time.
    bool WaitUntil(const std::function<bool(const CCounts&)>& fnDone, milliseconds time = kBound)
    {
        std::unique_lock<std::mutex> lock(m_mtx);
        return m_cv.wait_for(lock, time, [&] { return fnDone(m_counts); });
    }

  protected:
    bool OnInit() override
    {
        Note(&CCounts::nInit);
        return m_bInit;
    }
    void OnWork() override
    {
        const int nStep = Note(&CCounts::nWork);
        if (m_fnWork)
            m_fnWork(*this, nStep);
    }
    void OnFinish() override
    {
        Note(&CCounts::nFinish);
    }

  private:
    int Note(int CCounts::*pnCount)
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        const int n = ++(m_counts.*pnCount);
        m_cv.notify_all();
        return n;
    }

    std::mutex m_mtx;
    std::condition_variable m_cv;
    CCounts m_counts; // guarded by m_mtx
};

// A gate that a step waits at until the test opens it.
class CGate
{
  public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_bOpen = true;
        m_cv.notify_all();
    }
    bool Pass()
    {
        std::unique_lock<std::mutex> lock(m_mtx);
        return m_cv.wait_for(lock, kBound, [&] { return m_bOpen; });
    }

  private:
    std::mutex m_mtx;
    std::condition_variable m_cv;
    bool m_bOpen = false;
};

// For a state that no event announces: true once fn holds, false when it did not in time.
bool Eventually(const std::function<bool()>& fn)
{
    const auto deadline = steady_clock::now() + kBound;
    while (!fn())
    {
        if (steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}
} // namespace

TEST(ThreadTest, AWorkerWhoseInitFailsRunsNoStepAndEndsByItself)
{
    CProbe probe;
    probe.m_bInit = false;
    ASSERT_TRUE(probe.Create());
    ASSERT_TRUE(probe.WaitUntil([](const CCounts& c) { return c.nInit == 1; }));
    EXPECT_TRUE(Eventually([&] { return !probe.IsCreated(); }));
    EXPECT_EQ(0, probe.Counts().nWork);
    EXPECT_EQ(0, probe.Counts().nFinish);
    // its handles are closed: a new worker can start
    EXPECT_TRUE(probe.Create());
    EXPECT_TRUE(probe.WaitUntil([](const CCounts& c) { return c.nInit == 2; }));
}

TEST(ThreadTest, ASecondCreateFailsWhileTheWorkerRunsAndSucceedsAfterItEnded)
{
    CProbe probe;
    ASSERT_TRUE(probe.Create());
    ASSERT_TRUE(probe.WaitUntil([](const CCounts& c) { return c.nWork >= 1; }));
    EXPECT_FALSE(probe.Create());
    const int nWork = probe.Counts().nWork;
    EXPECT_TRUE(probe.WaitUntil([&](const CCounts& c) { return c.nWork > nWork; }));
    EXPECT_EQ(1, probe.Counts().nInit);

    probe.Done();
    EXPECT_FALSE(probe.IsCreated());
    EXPECT_EQ(1, probe.Counts().nFinish);
    const int nWorkDone = probe.Counts().nWork;
    ASSERT_TRUE(probe.Create());
    EXPECT_TRUE(
        probe.WaitUntil([&](const CCounts& c) { return c.nInit == 2 && c.nWork > nWorkDone; }));
    probe.Done();
    EXPECT_EQ(2, probe.Counts().nFinish);
}

TEST(ThreadTest, CreateFailsWhileTheWorkerIsStopping)
{
    CProbe probe;
    CGate gate;
    probe.m_fnWork = [&](CProbe&, int) { (void)gate.Pass(); };
    ASSERT_TRUE(probe.Create());
    ASSERT_TRUE(probe.WaitUntil([](const CCounts& c) { return c.nWork == 1; }));
    probe.DoneAsync();
    EXPECT_FALSE(probe.Create());
    EXPECT_TRUE(probe.IsCreated());
    gate.Open();
    probe.Done();
    EXPECT_EQ(1, probe.Counts().nInit);
    EXPECT_EQ(1, probe.Counts().nFinish);
}

TEST(ThreadTest, WithoutAPeriodTheStepsRunBackToBack)
{
    CProbe probe;
    ASSERT_TRUE(probe.Create());
    // Even a rest of one millisecond would take longer than the bound.
    EXPECT_TRUE(probe.WaitUntil([](const CCounts& c) { return c.nWork >= 20000; }));
    probe.Done();
    EXPECT_EQ(1, probe.Counts().nFinish);
}

TEST(ThreadTest, DoneDuringARestReturnsWithoutWaitingForItsEnd)
{
    for (unsigned int dwPeriod : {1000u, INFINITE})
    {
        SCOPED_TRACE(dwPeriod);
        CProbe probe;
        probe.SetTime(dwPeriod);
        ASSERT_TRUE(probe.Create());
        ASSERT_TRUE(probe.WaitUntil([](const CCounts& c) { return c.nWork == 1; }));
        const auto start = steady_clock::now();
        probe.Done();
        EXPECT_LT(steady_clock::now() - start, milliseconds(500));
        EXPECT_FALSE(probe.IsCreated());
        EXPECT_EQ(1, probe.Counts().nWork);
        EXPECT_EQ(1, probe.Counts().nFinish);
    }
}

TEST(ThreadTest, APeriodSetInAStepRulesTheRestAfterItAndTheNextWorker)
{
    CProbe probe;
    probe.m_fnWork = [](CProbe& self, int nStep) {
        if (nStep == 3)
            self.SetTime(INFINITE);
    };
    ASSERT_TRUE(probe.Create());
    ASSERT_TRUE(probe.WaitUntil([](const CCounts& c) { return c.nWork == 3; }));
    EXPECT_FALSE(probe.WaitUntil([](const CCounts& c) { return c.nWork > 3; }, kQuiet));
    probe.Done();

    ASSERT_TRUE(probe.Create());
    ASSERT_TRUE(probe.WaitUntil([](const CCounts& c) { return c.nWork == 4; }));
    EXPECT_FALSE(probe.WaitUntil([](const CCounts& c) { return c.nWork > 4; }, kQuiet));
    probe.Done();
    EXPECT_EQ(2, probe.Counts().nFinish);
}

TEST(ThreadTest, APauseDuringAStepSkipsTheRestAndContinueStepsAtOnce)
{
    CProbe probe;
    probe.SetTime(INFINITE); // a step after a rest would never come
    probe.m_fnWork = [](CProbe& self, int nStep) {
        if (nStep == 1)
            self.Pause();
    };
    ASSERT_TRUE(probe.Create());
    ASSERT_TRUE(probe.WaitUntil([](const CCounts& c) { return c.nWork == 1; }));
    EXPECT_FALSE(probe.WaitUntil([](const CCounts& c) { return c.nWork > 1; }, kQuiet));
    probe.Continue();
    EXPECT_TRUE(probe.WaitUntil([](const CCounts& c) { return c.nWork == 2; }));
    probe.Done();
    EXPECT_EQ(2, probe.Counts().nWork);
}

TEST(ThreadTest, PauseFromOutsideHoldsTheLoopUntilContinue)
{
    CProbe probe;
    ASSERT_TRUE(probe.Create());
    ASSERT_TRUE(probe.WaitUntil([](const CCounts& c) { return c.nWork >= 1; }));
    probe.Pause();
    // the step that was running when the pause came may still end
    const int nHeld = probe.Counts().nWork + 1;
    EXPECT_FALSE(probe.WaitUntil([&](const CCounts& c) { return c.nWork > nHeld; }, kQuiet));
    probe.Continue();
    EXPECT_TRUE(probe.WaitUntil([&](const CCounts& c) { return c.nWork > nHeld; }));
}

TEST(ThreadTest, ContinueWithoutAPauseChangesNothing)
{
    // Steps back to back go on as before; a worker resting without end rests on, whether the
    // Continue comes from outside or from its own step, and a later pause still holds it.
    const struct
    {
        const char* szCase;
        DWORD dwPeriod;
        bool bFromTheStep;
    } cases[] = {{"back to back", 0, false},
                 {"resting, from outside", INFINITE, false},
                 {"resting, from the step", INFINITE, true}};
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.szCase);
        CProbe probe;
        probe.SetTime(row.dwPeriod);
        probe.m_fnWork = [&](CProbe& self, int nStep) {
            if (row.bFromTheStep && nStep == 1)
                self.Continue();
        };
        ASSERT_TRUE(probe.Create());
        ASSERT_TRUE(probe.WaitUntil([](const CCounts& n) { return n.nWork >= 1; }));
        if (!row.bFromTheStep)
            probe.Continue();
        const int nNow = probe.Counts().nWork;
        if (row.dwPeriod == 0)
        {
            EXPECT_TRUE(probe.WaitUntil([&](const CCounts& n) { return n.nWork > nNow + 2; }));
            probe.Pause();
            const int nHeld = probe.Counts().nWork + 1;
            EXPECT_FALSE(
                probe.WaitUntil([&](const CCounts& n) { return n.nWork > nHeld; }, kQuiet));
        }
        else
        {
            EXPECT_FALSE(probe.WaitUntil([](const CCounts& n) { return n.nWork > 1; }, kQuiet));
        }
        EXPECT_TRUE(probe.IsCreated());
        EXPECT_EQ(0, probe.Counts().nFinish);
        probe.Done();
        EXPECT_EQ(1, probe.Counts().nFinish);
    }
}

TEST(ThreadTest, DoneWakesAPausedWorkerWhichFinishes)
{
    CProbe probe;
    probe.m_fnWork = [](CProbe& self, int nStep) {
        if (nStep == 1)
            self.Pause();
    };
    ASSERT_TRUE(probe.Create());
    ASSERT_TRUE(probe.WaitUntil([](const CCounts& c) { return c.nWork == 1; }));
    probe.Done();
    EXPECT_FALSE(probe.IsCreated());
    EXPECT_EQ(1, probe.Counts().nWork);
    EXPECT_EQ(1, probe.Counts().nFinish);
}

TEST(ThreadTest, APauseAfterAStopRequestDoesNotHoldTheWorkerBack)
{
    CProbe probe;
    CGate gate;
    probe.m_fnWork = [&](CProbe&, int) { (void)gate.Pass(); };
    ASSERT_TRUE(probe.Create());
    ASSERT_TRUE(probe.WaitUntil([](const CCounts& c) { return c.nWork == 1; }));
    probe.DoneAsync();
    probe.Pause();
    gate.Open();
    EXPECT_TRUE(probe.WaitUntil([](const CCounts& c) { return c.nFinish == 1; }));
    EXPECT_TRUE(Eventually([&] { return !probe.IsCreated(); }));
    EXPECT_EQ(1, probe.Counts().nWork);
}

TEST(ThreadTest, DoneFromWithinAStepReturnsAtOnceAndTheWorkerFinishes)
{
    CProbe probe;
    std::atomic<bool> bReturned{false};
    probe.m_fnWork = [&](CProbe& self, int) {
        self.Done();
        bReturned = true;
    };
    ASSERT_TRUE(probe.Create());
    ASSERT_TRUE(probe.WaitUntil([](const CCounts& c) { return c.nFinish == 1; }));
    EXPECT_TRUE(bReturned);
    EXPECT_EQ(1, probe.Counts().nWork);
    EXPECT_TRUE(Eventually([&] { return !probe.IsCreated(); }));
}

TEST(ThreadTest, ControlsWithoutAWorkerDoNothing)
{
    CProbe probe;
    probe.Pause();
    probe.DoneAsync();
    probe.Continue();
    probe.Done();
    EXPECT_FALSE(probe.IsCreated());
    EXPECT_EQ(0, probe.Counts().nInit);
    // neither the pause nor the stop request reach the next worker
    ASSERT_TRUE(probe.Create());
    EXPECT_TRUE(probe.WaitUntil([](const CCounts& c) { return c.nWork >= 2; }));
}

TEST(ThreadTest, DoneRightAfterCreateWaitsForTheWorkersEnd)
{
    for (bool bInit : {true, false})
    {
        SCOPED_TRACE(bInit ? "init succeeds" : "init fails");
        for (int i = 0; i < 100; ++i)
        {
            auto pProbe = std::make_unique<CProbe>();
            pProbe->m_bInit = bInit;
            ASSERT_TRUE(pProbe->Create());
            pProbe->Done();
            const CCounts counts = pProbe->Counts();
            ASSERT_EQ(1, counts.nInit);
            ASSERT_EQ(bInit ? 1 : 0, counts.nFinish);
            ASSERT_FALSE(pProbe->IsCreated());
            pProbe.reset(); // at once: nothing of the worker may touch it any more
        }
    }
}

TEST(ThreadTest, AWorkerThatEndedByItselfMayBeDestroyedAtOnce)
{
    for (int i = 0; i < 100; ++i)
    {
        auto pProbe = std::make_unique<CProbe>();
        pProbe->m_bInit = false;
        ASSERT_TRUE(pProbe->Create());
        ASSERT_TRUE(Eventually([&] { return !pProbe->IsCreated(); }));
        pProbe.reset();
    }
}

namespace
{
// Set on a thread, the next critical-section leave there waits after leaving, for the event or
// at most kHoldTime; g_dwHoldResult tells which.
thread_local HANDLE t_hHoldAfterLeave = nullptr;
std::atomic<DWORD> g_dwHoldResult{0};
constexpr DWORD kHoldTime = 200;

void HoldingLeave(CRITICAL_SECTION* pcs)
{
    nmsDefault::LeaveCriticalSection(pcs);
    if (HANDLE hHold = std::exchange(t_hHoldAfterLeave, nullptr))
        g_dwHoldResult = WaitForSingleObject(hHold, kHoldTime);
}

// Its worker holds its first leave after OnInit: the state lock's, in closing the handles. No
// Done of its own: after OnInit its worker calls none of its steps, so the base's wait is shown.
class CHeldAtTheEnd : public CThread
{
  public:
    explicit CHeldAtTheEnd(HANDLE hDestroyed) : m_hDestroyed(hDestroyed)
    {
    }

  protected:
    bool OnInit() override
    {
        t_hHoldAfterLeave = m_hDestroyed;
        return false;
    }
    void OnWork() override
    {
    }

  private:
    HANDLE m_hDestroyed;
};
} // namespace

TEST(ThreadTest, DestructionWaitsForAWorkerThatHasClosedItsHandlesButNotYetEnded)
{
    nmsSysTest::CServiceOverride leave(&CServices::pfnLeaveCriticalSection, &HoldingLeave);
    HANDLE hDestroyed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, hDestroyed);
    auto pThread = std::make_unique<CHeldAtTheEnd>(hDestroyed);
    g_dwHoldResult = 0;
    ASSERT_TRUE(pThread->Create());
    ASSERT_TRUE(Eventually([&] { return !pThread->IsCreated(); }));
    pThread.reset();
    (void)SetEvent(hDestroyed);
    // Destroyed only once the held worker had gone on by itself and released its run lock.
    EXPECT_EQ(WAIT_TIMEOUT, g_dwHoldResult);
    (void)CloseHandle(hDestroyed);
}

namespace
{
unsigned int g_nEventCalls;
unsigned int g_nFailingEvent; // the event call that fails, from 1; 0 for none
bool g_bThreadFails;
unsigned int g_nCloses;

HANDLE FailingCreateEvent(void* pSecurity, BOOL bManualReset, BOOL bInitialState, LPCWSTR szName)
{
    if (++g_nEventCalls == g_nFailingEvent)
        return nullptr;
    return nmsDefault::CreateEventW(pSecurity, bManualReset, bInitialState, szName);
}

HANDLE FailingCreateThread(void* pSecurity, DWORD dwStackSize, LPTHREAD_START_ROUTINE pfnStart,
                           void* pParam, DWORD dwFlags, DWORD* pdwThreadId)
{
    if (g_bThreadFails)
        return nullptr;
    return nmsDefault::CreateThread(pSecurity, dwStackSize, pfnStart, pParam, dwFlags, pdwThreadId);
}

BOOL CountingCloseHandle(HANDLE h)
{
    ++g_nCloses;
    return nmsDefault::CloseHandle(h);
}
} // namespace

TEST(ThreadTest, ACreateThatCannotMakeEverythingClosesWhatItMade)
{
    const struct
    {
        const char* szName;
        unsigned int nFailingEvent;
        bool bThreadFails;
        unsigned int nClosesExpected;
    } cases[] = {{"stop event", 1, false, 1}, {"run event", 2, false, 1}, {"thread", 0, true, 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CProbe probe;
        {
            g_nEventCalls = 0;
            g_nFailingEvent = c.nFailingEvent;
            g_bThreadFails = c.bThreadFails;
            g_nCloses = 0;
            nmsSysTest::CServiceOverride events(&CServices::pfnCreateEvent, &FailingCreateEvent);
            nmsSysTest::CServiceOverride thread(&CServices::pfnCreateThread, &FailingCreateThread);
            nmsSysTest::CServiceOverride closes(&CServices::pfnCloseHandle, &CountingCloseHandle);
            EXPECT_FALSE(probe.Create());
            EXPECT_EQ(2u, g_nEventCalls); // the run event is made also when the stop event failed
            EXPECT_EQ(c.nClosesExpected, g_nCloses);
            EXPECT_FALSE(probe.IsCreated());
        }
        // nothing was left behind
        ASSERT_TRUE(probe.Create());
        EXPECT_TRUE(probe.WaitUntil([](const CCounts& cs) { return cs.nWork >= 1; }));
    }
}

TEST(ThreadTest, AWorkerStartedWhileItsLibraryLoadsLetsTheLoadFinish)
{
    // The loader's lock is held while the library's static objects are built; the new thread
    // waits for it, so Create must not wait for the thread.
    const int nStatus = RunInChild([] {
        ::alarm(30); // a hang ends the child instead of the test run
        void* hPlugin = ::dlopen(ORLIX_WORKER_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        if (!hPlugin)
            return 1;
        auto pfnSteps = reinterpret_cast<int (*)()>(::dlsym(hPlugin, "plugin_steps"));
        auto pfnStop = reinterpret_cast<void (*)()>(::dlsym(hPlugin, "plugin_stop"));
        if (!pfnSteps || !pfnStop)
            return 2;
        const auto deadline = steady_clock::now() + kBound;
        while (pfnSteps() < 3 && steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(1));
        const bool bStepped = pfnSteps() >= 3;
        pfnStop();
        ::dlclose(hPlugin);
        return bStepped ? 0 : 3;
    });
    EXPECT_EQ(0, nStatus);
}
