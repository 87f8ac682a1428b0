// Every service of the face that can fail leaves its reason for GetLastError when it does.

#include "devicefs.h"
#include "services.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace
{
// Services whose results hold no failure.
const std::set<std::string> kNeverFail = {"InitializeCriticalSection",
                                          "EnterCriticalSection",
                                          "LeaveCriticalSection",
                                          "DeleteCriticalSection",
                                          "IsCriticalSectionOwned",
                                          "GetTickCount",
                                          "GetCurrentThreadId",
                                          "DisableThreadLibraryCalls",
                                          "_wcsicmp",
                                          "_wtoi",
                                          "LocalFree",
                                          "Sleep",
                                          "OutputDebugStringW",
                                          "MessageBoxW"};

std::set<std::string> CoreServices()
{
    std::set<std::string> names;
#define ORLIX_TEST_SERVICE_NAME(result, name, ...) names.insert(#name);
    ORLIX_CORE_SERVICES(ORLIX_TEST_SERVICE_NAME)
#undef ORLIX_TEST_SERVICE_NAME
    return names;
}

struct LastErrorTest : DeviceFsTest
{
    // A handle value that was one and is closed now.
    static HANDLE StaleHandle()
    {
        HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        EXPECT_TRUE(CloseHandle(h));
        return h;
    }
};

TEST_F(LastErrorTest, EveryFailingServiceOfTheFaceLeavesItsReason)
{
    Put(Dev("Temp"), "a file where the temporary folder goes");
    HANDLE hStale = StaleHandle();
    unsigned short szWide[MAX_PATH] = {};
    char szNarrow[MAX_PATH] = {};
    DWORD dwCount = 0;
    const std::vector<unsigned short> vMissing = Wz(u"\\missing");
    const unsigned short* const szMissing = vMissing.data();
    const struct
    {
        const char* szService;
        std::function<bool()> fnFails; // calls the service; whether it gave its failure result
        DWORD dwError;
    } cases[] = {
        {"CreateFileW",
         [&] {
             return CreateFileW(szMissing, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr) ==
                    INVALID_HANDLE_VALUE;
         },
         ERROR_FILE_NOT_FOUND},
        {"ReadFile", [&] { return !::ReadFile(hStale, szNarrow, 1, &dwCount, nullptr); },
         ERROR_INVALID_HANDLE},
        {"WriteFile", [&] { return !::WriteFile(hStale, "x", 1, &dwCount, nullptr); },
         ERROR_INVALID_HANDLE},
        {"GetFileSize", [&] { return GetFileSize(hStale, nullptr) == INVALID_FILE_SIZE; },
         ERROR_INVALID_HANDLE},
        {"FlushFileBuffers", [&] { return !FlushFileBuffers(hStale); }, ERROR_INVALID_HANDLE},
        {"CloseHandle", [&] { return !CloseHandle(hStale); }, ERROR_INVALID_HANDLE},
        {"GetFileAttributesW",
         [&] { return GetFileAttributesW(szMissing) == INVALID_FILE_ATTRIBUTES; },
         ERROR_FILE_NOT_FOUND},
        {"FindFirstFileW",
         [&] {
             WIN32_FIND_DATAW data;
             return FindFirstFileW(szMissing, &data) == INVALID_HANDLE_VALUE;
         },
         ERROR_FILE_NOT_FOUND},
        {"FindNextFileW",
         [&] {
             WIN32_FIND_DATAW data;
             return !FindNextFileW(hStale, &data);
         },
         ERROR_INVALID_HANDLE},
        {"FindClose", [&] { return !FindClose(hStale); }, ERROR_INVALID_HANDLE},
        {"CreateDirectoryW", [&] { return !CreateDirectoryW(u"\\"_w, nullptr); },
         ERROR_ALREADY_EXISTS},
        // "\Temp" is a file, so the folder cannot be had.
        {"GetTempPathW", [&] { return GetTempPathW(MAX_PATH, szWide) == 0; }, ERROR_PATH_NOT_FOUND},
        {"GetTempFileNameW", [&] { return GetTempFileNameW(nullptr, u"avc"_w, 0, szWide) == 0; },
         ERROR_INVALID_PARAMETER},
        {"GetModuleFileNameW",
         [&] {
             // Below the host's own root the executable has a name, longer than one unit.
             nmsSysTest::SetDeviceRoot("/");
             const bool bFails = GetModuleFileNameW(nullptr, szWide, 1) == 0;
             nmsSysTest::SetDeviceRoot(m_dev.string());
             return bFails;
         },
         ERROR_INSUFFICIENT_BUFFER},
        {"InitializeCriticalSectionAndSpinCount",
         [&] { return !InitializeCriticalSectionAndSpinCount(nullptr, 0); },
         ERROR_INVALID_PARAMETER},
        {"CreateEventW", [&] { return !CreateEventW(nullptr, TRUE, FALSE, u"name"_w); },
         ERROR_INVALID_PARAMETER},
        {"SetEvent", [&] { return !SetEvent(hStale); }, ERROR_INVALID_HANDLE},
        {"ResetEvent", [&] { return !ResetEvent(hStale); }, ERROR_INVALID_HANDLE},
        {"WaitForSingleObject", [&] { return WaitForSingleObject(hStale, 0) == WAIT_FAILED; },
         ERROR_INVALID_HANDLE},
        {"CreateThread", [&] { return !CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"MultiByteToWideChar",
         [&] { return MultiByteToWideChar(CP_ACP, 0, "abc", -1, szWide, 3) == 0; },
         ERROR_INSUFFICIENT_BUFFER},
        {"WideCharToMultiByte",
         [&] {
             return WideCharToMultiByte(CP_ACP, 0, u"abc"_w, -1, szNarrow, 3, nullptr, nullptr) ==
                    0;
         },
         ERROR_INSUFFICIENT_BUFFER},
        {"LocalAlloc", [&] { return LocalAlloc(LMEM_FIXED, SIZE_MAX) == nullptr; },
         ERROR_NOT_ENOUGH_MEMORY},
        {"SetFilePointer",
         [&] { return SetFilePointer(hStale, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER; },
         ERROR_INVALID_HANDLE},
        {"SetEndOfFile", [&] { return !SetEndOfFile(hStale); }, ERROR_INVALID_HANDLE},
        {"RemoveDirectoryW", [&] { return !RemoveDirectoryW(szMissing); }, ERROR_FILE_NOT_FOUND},
        {"DeleteFileW", [&] { return !DeleteFileW(szMissing); }, ERROR_FILE_NOT_FOUND},
        {"MoveFileW", [&] { return !MoveFileW(szMissing, u"\\x"_w); }, ERROR_FILE_NOT_FOUND},
        {"CopyFileW", [&] { return !CopyFileW(szMissing, u"\\x"_w, FALSE); }, ERROR_FILE_NOT_FOUND},
    };
    std::set<std::string> walked;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szService);
        walked.insert(c.szService);
        SetLastError(ERROR_SUCCESS);
        EXPECT_TRUE(c.fnFails());
        EXPECT_EQ(c.dwError, GetLastError());
    }
    // The table walks every service of the face that can fail.
    for (const std::string& strService : CoreServices())
    {
        EXPECT_TRUE(walked.count(strService) == 1 || kNeverFail.count(strService) == 1)
            << strService << " has no case";
    }
    EXPECT_TRUE(CanaryEmpty());
}

TEST_F(LastErrorTest, CodePageConversionsGiveTheirReasonForBadArguments)
{
    unsigned short szWide[8] = {};
    char szNarrow[8] = {};
    const struct
    {
        const char* szCase;
        std::function<int()> fnConvert;
        DWORD dwError;
    } cases[] = {
        {"widen, unknown code page",
         [&] { return MultiByteToWideChar(437, 0, "a", -1, szWide, 8); }, ERROR_INVALID_PARAMETER},
        {"widen, no source", [&] { return MultiByteToWideChar(CP_ACP, 0, nullptr, -1, szWide, 8); },
         ERROR_INVALID_PARAMETER},
        {"widen, no target", [&] { return MultiByteToWideChar(CP_ACP, 0, "a", -1, nullptr, 8); },
         ERROR_INVALID_PARAMETER},
        {"widen, one unit short",
         [&] { return MultiByteToWideChar(CP_ACP, 0, "abcd", 4, szWide, 3); },
         ERROR_INSUFFICIENT_BUFFER},
        {"narrow, unknown code page",
         [&] { return WideCharToMultiByte(437, 0, u"a"_w, -1, szNarrow, 8, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"narrow, negative target",
         [&] { return WideCharToMultiByte(CP_ACP, 0, u"a"_w, -1, szNarrow, -1, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"narrow, one byte short",
         [&] {
             return WideCharToMultiByte(CP_ACP, 0, u"abcd"_w, 4, szNarrow, 3, nullptr, nullptr);
         },
         ERROR_INSUFFICIENT_BUFFER},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szCase);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(0, c.fnConvert());
        EXPECT_EQ(c.dwError, GetLastError());
    }
}

TEST_F(LastErrorTest, SizeThatLooksLikeTheFailureValueLeavesTheReasonAsItWas)
{
    HANDLE h =
        CreateFileW(u"\\big"_w, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // A sparse file of 2^32 - 1 bytes: its size is all the low 32 bits can hold.
    ASSERT_EQ(0, ::truncate(Dev("big").c_str(), off_t{0xFFFFFFFF}));
    SetLastError(ERROR_SUCCESS);
    DWORD dwHigh = 7;
    EXPECT_EQ(INVALID_FILE_SIZE, GetFileSize(h, &dwHigh));
    EXPECT_EQ(0u, dwHigh);
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());
    EXPECT_TRUE(CloseHandle(h));
}
} // namespace
