#include "startthread.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

namespace
{
bool KernelKnowsThread(DWORD dwThreadId)
{
    struct stat st
    {
    };
    return ::stat(("/proc/self/task/" + std::to_string(dwThreadId)).c_str(), &st) == 0;
}
} // namespace

TEST(CreateThreadTest, HandleIsSignalledWhenTheThreadHasEnded)
{
    HANDLE hGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, hGo);
    HANDLE hThread = StartThread([=] { (void)WaitForSingleObject(hGo, kBound); });
    ASSERT_NE(nullptr, hThread);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(hThread, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(hThread, 20));
    EXPECT_TRUE(SetEvent(hGo));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hThread, kBound));
    // It stays signalled, for every later wait.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hThread, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hThread, INFINITE));
    EXPECT_TRUE(CloseHandle(hThread));
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(hThread, 0));
    EXPECT_TRUE(CloseHandle(hGo));
}

TEST(CreateThreadTest, HandleIsSignalledOnlyAfterTheThreadsOwnStorageIsGone)
{
    static std::atomic<bool> s_bGone{false};
    struct CPerThread
    {
        ~CPerThread()
        {
            // Takes a while, so that a handle signalled too early would be seen.
            HANDLE hNever = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            (void)WaitForSingleObject(hNever, 50);
            (void)CloseHandle(hNever);
            s_bGone = true;
        }
        void Use()
        {
        }
    };
    HANDLE hThread = StartThread([] {
        thread_local CPerThread perThread;
        perThread.Use();
    });
    ASSERT_NE(nullptr, hThread);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hThread, kBound));
    EXPECT_TRUE(s_bGone.load());
    EXPECT_TRUE(CloseHandle(hThread));
}

TEST(CreateThreadTest, RunsTheStartRoutineWithItsArgumentAndGivesTheKernelThreadId)
{
    struct CSeen
    {
        std::atomic<DWORD> dwThreadId{0};
        std::atomic<bool> bKnown{false};
    };
    auto pSeen = std::make_shared<CSeen>();
    DWORD dwThreadId = 0;
    HANDLE hThread = StartThread(
        [=] {
            pSeen->dwThreadId = GetCurrentThreadId();
            pSeen->bKnown = KernelKnowsThread(GetCurrentThreadId());
        },
        &dwThreadId);
    ASSERT_NE(nullptr, hThread);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hThread, kBound));
    EXPECT_EQ(pSeen->dwThreadId.load(), dwThreadId);
    EXPECT_TRUE(pSeen->bKnown.load());
    EXPECT_NE(GetCurrentThreadId(), dwThreadId);
    EXPECT_TRUE(CloseHandle(hThread));
}

TEST(CreateThreadTest, MainThreadIdIsTheProcessIdAlsoInAForkedChild)
{
    EXPECT_EQ(static_cast<DWORD>(::getpid()), GetCurrentThreadId());
    EXPECT_EQ(0, RunInChild([] {
                  return GetCurrentThreadId() == static_cast<DWORD>(::getpid()) ? 0 : 1;
              }));
}

TEST(CreateThreadTest, ClosingTheHandleBeforeTheThreadEndsIsSafe)
{
    HANDLE hGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE hDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, hGo);
    ASSERT_NE(nullptr, hDone);
    HANDLE hThread = StartThread([=] {
        (void)WaitForSingleObject(hGo, kBound);
        (void)SetEvent(hDone);
    });
    ASSERT_NE(nullptr, hThread);
    EXPECT_TRUE(CloseHandle(hThread));
    EXPECT_FALSE(CloseHandle(hThread));
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(hThread, 0));
    EXPECT_TRUE(SetEvent(hGo));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hDone, kBound));
    EXPECT_TRUE(CloseHandle(hGo));
    EXPECT_TRUE(CloseHandle(hDone));
}

TEST(CreateThreadTest, NoStartRoutineGivesNoThread)
{
    DWORD dwThreadId = 7;
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(nullptr, CreateThread(nullptr, 0, nullptr, nullptr, 0, &dwThreadId));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST(CreateThreadTest, ThreadLibraryCallsAreAccepted)
{
    EXPECT_TRUE(DisableThreadLibraryCalls(nullptr));
}
