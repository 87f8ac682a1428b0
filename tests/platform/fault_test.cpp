#include "fwalloc.h"
#include "nmssystest.h"
#include "startthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

using nmsSysTest::CFault;
using nmsSysTest::CServiceOverride;
using nmsSysTest::EFault;
using nmsSysTest::EService;

namespace
{
HANDLE const kFakeHandle = reinterpret_cast<HANDLE>(std::uintptr_t{0x7000});

// What the stand-in services were asked for, so the test sees what a fault passed on.
DWORD g_dwAsked = 0;

HANDLE FakeOpen(LPCWSTR, DWORD, DWORD, void*, DWORD, DWORD, HANDLE)
{
    return kFakeHandle;
}
// Fills as many bytes as it is asked for, so the caller's buffer must hold them all. The count
// noted is what arrived here, which is less than the test asked for when a fault has shortened the
// request.
BOOL FakeRead(HANDLE, void* pBuffer, DWORD dwToRead, DWORD* pdwRead, void*)
{
    g_dwAsked = dwToRead;
    std::memset(pBuffer, 'r', dwToRead);
    *pdwRead = dwToRead;
    return TRUE;
}
BOOL FakeWrite(HANDLE, const void*, DWORD dwToWrite, DWORD* pdwWritten, void*)
{
    g_dwAsked = dwToWrite;
    *pdwWritten = dwToWrite;
    return TRUE;
}
BOOL FakeFlush(HANDLE)
{
    return TRUE;
}
// Gives a value that cannot be confused with a failure or an untouched zero; FakeSeek does the
// same with 77.
DWORD FakeSize(HANDLE, DWORD*)
{
    return 1234;
}
BOOL FakeCreateDirectory(LPCWSTR, void*)
{
    return TRUE;
}
HANDLE FakeFindFirst(LPCWSTR, WIN32_FIND_DATAW*)
{
    return kFakeHandle;
}
DWORD FakeSeek(HANDLE, LONG, PLONG, DWORD)
{
    return 77;
}
BOOL FakeHandleCall(HANDLE)
{
    return TRUE;
}
BOOL FakeNameCall(LPCWSTR)
{
    return TRUE;
}
BOOL FakeMove(LPCWSTR, LPCWSTR)
{
    return TRUE;
}
BOOL FakeCopy(LPCWSTR, LPCWSTR, BOOL)
{
    return TRUE;
}
int FakeMessageBox(HWND, LPCWSTR, LPCWSTR, UINT)
{
    return IDOK;
}

// Every service a fault can hit stands in with one that succeeds, so only the fault fails a call.
struct FaultTest : ::testing::Test
{
    CServiceOverride<decltype(&CreateFileW)> m_open{&CServices::pfnCreateFile, &FakeOpen};
    CServiceOverride<decltype(&ReadFile)> m_read{&CServices::pfnReadFile, &FakeRead};
    CServiceOverride<decltype(&WriteFile)> m_write{&CServices::pfnWriteFile, &FakeWrite};
    CServiceOverride<decltype(&FlushFileBuffers)> m_flush{&CServices::pfnFlushFileBuffers,
                                                          &FakeFlush};
    CServiceOverride<decltype(&GetFileSize)> m_size{&CServices::pfnGetFileSize, &FakeSize};
    CServiceOverride<decltype(&CreateDirectoryW)> m_dir{&CServices::pfnCreateDirectory,
                                                        &FakeCreateDirectory};
    CServiceOverride<decltype(&FindFirstFileW)> m_find{&CServices::pfnFindFirstFile,
                                                       &FakeFindFirst};
    CServiceOverride<decltype(&SetFilePointer)> m_seek{&CServices::pfnSetFilePointer, &FakeSeek};
    CServiceOverride<decltype(&SetEndOfFile)> m_setEnd{&CServices::pfnSetEndOfFile,
                                                       &FakeHandleCall};
    CServiceOverride<decltype(&RemoveDirectoryW)> m_removeDir{&CServices::pfnRemoveDirectory,
                                                              &FakeNameCall};
    CServiceOverride<decltype(&DeleteFileW)> m_delete{&CServices::pfnDeleteFile, &FakeNameCall};
    CServiceOverride<decltype(&MoveFileW)> m_move{&CServices::pfnMoveFile, &FakeMove};
    CServiceOverride<decltype(&CopyFileW)> m_copy{&CServices::pfnCopyFile, &FakeCopy};
    CServiceOverride<decltype(&MessageBoxW)> m_box{&CServices::pfnMessageBox, &FakeMessageBox};
};

// One call of the service through the table; true when it succeeded.
bool CallSucceeds(EService eService)
{
    char buffer[8] = {};
    // Starts at a value other than 8, so a read or write only counts as a success when the service
    // has set the count itself.
    DWORD dwCount = 99;
    WIN32_FIND_DATAW findData{};
    switch (eService)
    {
    case EService::Open:
        return CreateFileW(u"\\f"_w, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr) ==
               kFakeHandle;
    case EService::Read:
        return ReadFile(kFakeHandle, buffer, 8, &dwCount, nullptr) && dwCount == 8;
    case EService::Write:
        return WriteFile(kFakeHandle, buffer, 8, &dwCount, nullptr) && dwCount == 8;
    case EService::Flush:
        return FlushFileBuffers(kFakeHandle) == TRUE;
    case EService::Size:
        return GetFileSize(kFakeHandle, nullptr) == 1234;
    case EService::CreateDirectory:
        return CreateDirectoryW(u"\\d"_w, nullptr) == TRUE;
    case EService::FindFirst:
        return FindFirstFileW(u"\\f"_w, &findData) == kFakeHandle;
    case EService::Seek:
        return SetFilePointer(kFakeHandle, 1, nullptr, FILE_BEGIN) == 77;
    case EService::SetEnd:
        return SetEndOfFile(kFakeHandle) == TRUE;
    case EService::RemoveDirectory:
        return RemoveDirectoryW(u"\\d"_w) == TRUE;
    case EService::Delete:
        return DeleteFileW(u"\\f"_w) == TRUE;
    case EService::Move:
        return MoveFileW(u"\\f"_w, u"\\g"_w) == TRUE;
    case EService::Copy:
        return CopyFileW(u"\\f"_w, u"\\g"_w, TRUE) == TRUE;
    case EService::MessageBox:
        return MessageBoxW(nullptr, u"text"_w, u"caption"_w, MB_OK) == IDOK;
    case EService::LocalAlloc: {
        HLOCAL p = LocalAlloc(LPTR, 8);
        (void)LocalFree(p);
        return p != nullptr;
    }
    case EService::AfxAlloc: {
        void* p = AfxAlloc(8);
        AfxFree(p);
        return p != nullptr;
    }
    }
    return false;
}
} // namespace

// Runs each service five times with the fault set on the third call and compares the whole row of
// results, so a fault that comes too early, too late or too often is seen.
TEST_F(FaultTest, NthCallFailsOnceOrFromThenOn)
{
    const EService services[] = {
        EService::Open,      EService::Read,       EService::Write,
        EService::Flush,     EService::Size,       EService::CreateDirectory,
        EService::FindFirst, EService::LocalAlloc, EService::AfxAlloc,
        EService::Seek,      EService::SetEnd,     EService::RemoveDirectory,
        EService::Delete,    EService::Move,       EService::Copy,
        EService::MessageBox};
    const struct
    {
        EFault eFault;
        const char* szWhat;
        // The expected result of each call in order. With "once" calls 1, 2, 4 and 5 succeed; with
        // "from then on" only 1 and 2 do.
        std::vector<bool> vSucceeds;
    } faults[] = {
        {EFault::Once, "once", {true, true, false, true, true}},
        {EFault::FromThenOn, "from then on", {true, true, false, false, false}},
    };
    for (EService eService : services)
        for (const auto& f : faults)
        {
            SCOPED_TRACE(testing::Message()
                         << "service " << static_cast<int>(eService) << ", " << f.szWhat);
            // Made anew for each pair of service and kind, so its count starts at zero.
            CFault fault(eService, 3, f.eFault);
            std::vector<bool> vSucceeds;
            for (std::size_t i = 0; i < f.vSucceeds.size(); ++i)
                vSucceeds.push_back(CallSucceeds(eService));
            EXPECT_EQ(f.vSucceeds, vSucceeds);
            // Failed calls count as well: it is 5 for both kinds, although one lets four calls
            // through and the other two.
            EXPECT_EQ(f.vSucceeds.size(), fault.Calls());
        }
}

TEST_F(FaultTest, EntryIsPutBackWhenTheFaultGoes)
{
    {
        CFault fault(EService::Read, 1, EFault::FromThenOn);
        EXPECT_NE(&FakeRead, g_services.pfnReadFile);
    }
    EXPECT_EQ(&FakeRead, g_services.pfnReadFile);
    EXPECT_TRUE(CallSucceeds(EService::Read));
}

// A short read still reports success, which callers must cope with. Half is rounded down: 9 gives
// 4, and 1 gives 0, which looks like the end of the file to a caller.
TEST_F(FaultTest, ShortReadGivesHalfWithSuccess)
{
    const struct
    {
        DWORD dwAsked;
        DWORD dwGiven;
    } cases[] = {{10, 5}, {9, 4}, {2, 1}, {1, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.dwAsked);
        // Set on the second call, so the full reads before and after show that only that one is
        // cut.
        CFault fault(EService::Read, 2, EFault::ShortCount);
        char buffer[16] = {};
        DWORD dwRead = 99;
        EXPECT_TRUE(ReadFile(kFakeHandle, buffer, c.dwAsked, &dwRead, nullptr));
        EXPECT_EQ(c.dwAsked, dwRead);
        EXPECT_TRUE(ReadFile(kFakeHandle, buffer, c.dwAsked, &dwRead, nullptr));
        EXPECT_EQ(c.dwGiven, dwRead);
        EXPECT_EQ(c.dwGiven, g_dwAsked);
        EXPECT_TRUE(ReadFile(kFakeHandle, buffer, c.dwAsked, &dwRead, nullptr));
        EXPECT_EQ(c.dwAsked, dwRead);
    }
}

// Unlike a short read, a short write reports failure, but half of the bytes have gone through and
// the count says so: of 9 bytes, 4 are written.
TEST_F(FaultTest, ShortWriteWritesHalfAndFails)
{
    const struct
    {
        DWORD dwAsked;
        DWORD dwGiven;
    } cases[] = {{10, 5}, {9, 4}, {1, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.dwAsked);
        CFault fault(EService::Write, 1, EFault::ShortCount);
        const char buffer[16] = {};
        DWORD dwWritten = 99;
        EXPECT_FALSE(WriteFile(kFakeHandle, buffer, c.dwAsked, &dwWritten, nullptr));
        EXPECT_EQ(c.dwGiven, dwWritten);
        EXPECT_EQ(c.dwGiven, g_dwAsked);
        EXPECT_TRUE(WriteFile(kFakeHandle, buffer, c.dwAsked, &dwWritten, nullptr));
        EXPECT_EQ(c.dwAsked, dwWritten);
    }
}

TEST_F(FaultTest, FailedReadOrWriteReportsNothingTransferred)
{
    char buffer[8] = {};
    // Set to 99 so that the 0 expected below must have been written by the failing call. It is set
    // again before the write, because the read leaves it at 0.
    DWORD dwCount = 99;
    {
        CFault fault(EService::Read, 1);
        EXPECT_FALSE(ReadFile(kFakeHandle, buffer, 8, &dwCount, nullptr));
        EXPECT_EQ(0u, dwCount);
    }
    dwCount = 99;
    {
        CFault fault(EService::Write, 1);
        EXPECT_FALSE(WriteFile(kFakeHandle, buffer, 8, &dwCount, nullptr));
        EXPECT_EQ(0u, dwCount);
    }
}

TEST(FaultThreadsTest, CountsCallsOfEveryThread)
{
    constexpr int kThreads = 4;
    constexpr int kCalls = 50;
    // Must be in place before the first thread starts, or early calls would be missed. Call 77
    // lies within the 200 made in all; which thread makes it is left to chance.
    CFault fault(EService::LocalAlloc, 77, EFault::Once);
    // Shared by the threads through a counted pointer, so one that still runs after the test has
    // given up does not touch a counter that is gone.
    auto pFailed = std::make_shared<std::atomic<int>>(0);
    std::vector<HANDLE> vThreads;
    for (int i = 0; i < kThreads; ++i)
    {
        vThreads.push_back(StartThread([pFailed] {
            for (int n = 0; n < kCalls; ++n)
            {
                HLOCAL p = LocalAlloc(LMEM_FIXED, 16);
                if (!p)
                    ++*pFailed;
                (void)LocalFree(p);
            }
        }));
        ASSERT_NE(nullptr, vThreads.back());
    }
    for (HANDLE hThread : vThreads)
    {
        // The wait has a bound, so a thread that hangs fails the test instead of stopping the run.
        // The counts below are only final once every thread has ended.
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hThread, kBound));
        EXPECT_TRUE(CloseHandle(hThread));
    }
    // Exactly one failure among 4 * 50 = 200 calls shows that the threads share one count. With a
    // count for each thread, none would reach 77.
    EXPECT_EQ(1, pFailed->load());
    EXPECT_EQ(unsigned{kThreads * kCalls}, fault.Calls());
}

TEST(ScopedHookTest, HooksLeftByAThrowingTestAreGoneForTheNextOne)
{
    unsigned short sz[MAX_PATH + 1];
    // Taken before any hook is in place, to compare with the length after the exception.
    const DWORD dwNameBefore = GetModuleFileNameW(nullptr, sz, MAX_PATH);
    // A test body that throws while every hook is in place, caught as the test runner catches it.
    const auto throwingTest = [] {
        // The exception destroys these five in reverse order, and each destructor has to put its
        // entries back; no code after the throw does it for them.
        nmsSysTest::CAllocationFault allocation(1, true);
        nmsSysTest::CFault reads(EService::Read, 1, EFault::FromThenOn);
        nmsSysTest::CFixedTick tick(7);
        nmsSysTest::CModuleFileName name(u"\\hooked.exe"_w);
        nmsSysTest::CFixedLocalTime time(2005, 4, 8, 9, 5, 7);
        throw std::runtime_error("the test failed");
    };
    EXPECT_THROW(throwingTest(), std::runtime_error);

    // Tries a real allocation as well as comparing table entries, so a fault that still struck
    // would show even if the entry looked right.
    void* p = AfxAlloc(8);
    EXPECT_NE(nullptr, p);
    AfxFree(p);
    EXPECT_EQ(&nmsDefault::ReadFile, g_services.pfnReadFile);
    EXPECT_EQ(&nmsDefault::GetTickCount, g_services.pfnGetTickCount);
    EXPECT_EQ(&nmsDefault::CurrentTime, g_services.pfnCurrentTime);
    EXPECT_EQ(&nmsDefault::LocalTm, g_services.pfnLocalTm);
    EXPECT_EQ(&nmsDefault::AfxAlloc, g_services.pfnAfxAlloc);
    EXPECT_EQ(&nmsDefault::GetModuleFileNameW, g_services.pfnGetModuleFileName);
    EXPECT_EQ(dwNameBefore, GetModuleFileNameW(nullptr, sz, MAX_PATH));
}
