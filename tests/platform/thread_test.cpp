#include "startthread.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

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

// The kernel's word on one thread's exit, for a thread whose handle is closed: a detached thread
// still running its end when the test returns would be left to the process exit.
class CThreadExit
{
  public:
    explicit CThreadExit(DWORD dwThreadId)
        : m_fd(static_cast<int>(::syscall(SYS_pidfd_open, dwThreadId, kPidfdThread)))
    {
    }
    ~CThreadExit()
    {
        if (m_fd >= 0)
            (void)::close(m_fd);
    }
    CThreadExit(const CThreadExit&) = delete;
    CThreadExit& operator=(const CThreadExit&) = delete;

    // False when the thread still runs after dwMilliseconds. A kernel without thread pidfds
    // cannot tell, and is not waited for.
    bool Wait(DWORD dwMilliseconds) const
    {
        if (m_fd < 0)
            return true;
        pollfd pfd{m_fd, POLLIN, 0};
        int nReady = 0;
        do
            nReady = ::poll(&pfd, 1, static_cast<int>(dwMilliseconds));
        while (nReady < 0 && errno == EINTR);
        return nReady == 1;
    }

  private:
    static constexpr unsigned kPidfdThread = O_EXCL; // PIDFD_THREAD, from Linux 6.9
    const int m_fd;
};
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
    DWORD dwThreadId = 0;
    HANDLE hThread = StartThread(
        [=] {
            (void)WaitForSingleObject(hGo, kBound);
            (void)SetEvent(hDone);
        },
        &dwThreadId);
    ASSERT_NE(nullptr, hThread);
    const CThreadExit threadExit(dwThreadId); // while the thread surely runs, waiting for hGo
    EXPECT_TRUE(CloseHandle(hThread));
    EXPECT_FALSE(CloseHandle(hThread));
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(hThread, 0));
    EXPECT_TRUE(SetEvent(hGo));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hDone, kBound));
    // Its end, which lets go of the thread's object, runs after hDone; the process must not end
    // first, or the object is still held when the leak check looks.
    EXPECT_TRUE(threadExit.Wait(kBound));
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
