#pragma once

// The table that every replaceable service goes through. It holds the default implementations from
// before any static object is built; a test stands in for one entry with a scoped hook of
// platform/testing/nmssystest.h. A new service is one row of a list below (its face declared in
// coresys.h, or in the framework header of its class), and its default in nmsDefault.

#include "coresys.h"

#include <cstddef>
#include <ctime>

// The core services, each forwarded by its face function of coresys.h:
// X(result, name, table field, (parameters), (arguments)[, fault, failure]).
// A row with the last two columns is one a test can fail (nmsSysTest::CFault): fault is its name
// in nmsSysTest::EService, failure what a failed call answers, an expression over the parameters
// (FailedTransfer(p): FALSE, with the count *p set to 0 when p is not null). The enum, the shims
// and their dispatch in platform/testing are made from these columns.
#define ORLIX_CORE_SERVICES(X)                                                                     \
    X(HANDLE, CreateFileW, pfnCreateFile,                                                          \
      (LPCWSTR szFileName, DWORD dwDesiredAccess, DWORD dwShareMode, void* pSecurity,              \
       DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile),             \
      (szFileName, dwDesiredAccess, dwShareMode, pSecurity, dwCreationDisposition,                 \
       dwFlagsAndAttributes, hTemplateFile),                                                       \
      Open, INVALID_HANDLE_VALUE)                                                                  \
    X(BOOL, ReadFile, pfnReadFile,                                                                 \
      (HANDLE hFile, void* pBuffer, DWORD dwToRead, DWORD* pdwRead, void* pOverlapped),            \
      (hFile, pBuffer, dwToRead, pdwRead, pOverlapped), Read, FailedTransfer(pdwRead))             \
    X(BOOL, WriteFile, pfnWriteFile,                                                               \
      (HANDLE hFile, const void* pBuffer, DWORD dwToWrite, DWORD* pdwWritten, void* pOverlapped),  \
      (hFile, pBuffer, dwToWrite, pdwWritten, pOverlapped), Write, FailedTransfer(pdwWritten))     \
    X(DWORD, GetFileSize, pfnGetFileSize, (HANDLE hFile, DWORD * pdwHigh), (hFile, pdwHigh), Size, \
      INVALID_FILE_SIZE)                                                                           \
    X(BOOL, FlushFileBuffers, pfnFlushFileBuffers, (HANDLE hFile), (hFile), Flush, FALSE)          \
    X(BOOL, CloseHandle, pfnCloseHandle, (HANDLE hObject), (hObject))                              \
    X(DWORD, GetFileAttributesW, pfnGetFileAttributes, (LPCWSTR szFileName), (szFileName))         \
    X(HANDLE, FindFirstFileW, pfnFindFirstFile,                                                    \
      (LPCWSTR szFileName, WIN32_FIND_DATAW * pFindData), (szFileName, pFindData), FindFirst,      \
      INVALID_HANDLE_VALUE)                                                                        \
    X(BOOL, FindNextFileW, pfnFindNextFile, (HANDLE hFind, WIN32_FIND_DATAW * pFindData),          \
      (hFind, pFindData))                                                                          \
    X(BOOL, FindClose, pfnFindClose, (HANDLE hFind), (hFind))                                      \
    X(BOOL, CreateDirectoryW, pfnCreateDirectory, (LPCWSTR szPathName, void* pSecurity),           \
      (szPathName, pSecurity), CreateDirectory, FALSE)                                             \
    X(DWORD, GetTempPathW, pfnGetTempPath, (DWORD nBufferLength, LPWSTR szBuffer),                 \
      (nBufferLength, szBuffer))                                                                   \
    X(UINT, GetTempFileNameW, pfnGetTempFileName,                                                  \
      (LPCWSTR szPath, LPCWSTR szPrefix, UINT uUnique, LPWSTR szTempFileName),                     \
      (szPath, szPrefix, uUnique, szTempFileName))                                                 \
    X(DWORD, GetModuleFileNameW, pfnGetModuleFileName,                                             \
      (HMODULE hModule, LPWSTR szFileName, DWORD nSize), (hModule, szFileName, nSize))             \
    X(void, InitializeCriticalSection, pfnInitializeCriticalSection, (CRITICAL_SECTION * pcs),     \
      (pcs))                                                                                       \
    X(BOOL, InitializeCriticalSectionAndSpinCount, pfnInitializeCriticalSectionAndSpinCount,       \
      (CRITICAL_SECTION * pcs, DWORD dwSpinCount), (pcs, dwSpinCount))                             \
    X(void, EnterCriticalSection, pfnEnterCriticalSection, (CRITICAL_SECTION * pcs), (pcs))        \
    X(void, LeaveCriticalSection, pfnLeaveCriticalSection, (CRITICAL_SECTION * pcs), (pcs))        \
    X(void, DeleteCriticalSection, pfnDeleteCriticalSection, (CRITICAL_SECTION * pcs), (pcs))      \
    X(BOOL, IsCriticalSectionOwned, pfnIsCriticalSectionOwned, (const CRITICAL_SECTION* pcs),      \
      (pcs))                                                                                       \
    X(HANDLE, CreateEventW, pfnCreateEvent,                                                        \
      (void* pSecurity, BOOL bManualReset, BOOL bInitialState, LPCWSTR szName),                    \
      (pSecurity, bManualReset, bInitialState, szName))                                            \
    X(BOOL, SetEvent, pfnSetEvent, (HANDLE hEvent), (hEvent))                                      \
    X(BOOL, ResetEvent, pfnResetEvent, (HANDLE hEvent), (hEvent))                                  \
    X(DWORD, WaitForSingleObject, pfnWaitForSingleObject, (HANDLE hHandle, DWORD dwMilliseconds),  \
      (hHandle, dwMilliseconds))                                                                   \
    X(HANDLE, CreateThread, pfnCreateThread,                                                       \
      (void* pSecurity, DWORD dwStackSize, LPTHREAD_START_ROUTINE pfnStart, void* pParam,          \
       DWORD dwCreationFlags, DWORD* pdwThreadId),                                                 \
      (pSecurity, dwStackSize, pfnStart, pParam, dwCreationFlags, pdwThreadId))                    \
    X(DWORD, GetTickCount, pfnGetTickCount, (), ())                                                \
    X(DWORD, GetCurrentThreadId, pfnGetCurrentThreadId, (), ())                                    \
    X(BOOL, DisableThreadLibraryCalls, pfnDisableThreadLibraryCalls, (HMODULE hModule), (hModule)) \
    X(int, _wcsicmp, pfnWcsicmp, (const unsigned short* sz1, const unsigned short* sz2),           \
      (sz1, sz2))                                                                                  \
    X(int, _wtoi, pfnWtoi, (const unsigned short* sz), (sz))                                       \
    X(int, MultiByteToWideChar, pfnMultiByteToWideChar,                                            \
      (UINT nCodePage, DWORD dwFlags, const char* pSource, int nSource, unsigned short* pTarget,   \
       int nTarget),                                                                               \
      (nCodePage, dwFlags, pSource, nSource, pTarget, nTarget))                                    \
    X(int, WideCharToMultiByte, pfnWideCharToMultiByte,                                            \
      (UINT nCodePage, DWORD dwFlags, const unsigned short* pSource, int nSource, char* pTarget,   \
       int nTarget, const char* szDefault, BOOL* pbUsedDefault),                                   \
      (nCodePage, dwFlags, pSource, nSource, pTarget, nTarget, szDefault, pbUsedDefault))          \
    X(HLOCAL, LocalAlloc, pfnLocalAlloc, (UINT uFlags, SIZE_T uBytes), (uFlags, uBytes),           \
      LocalAlloc, nullptr)                                                                         \
    X(HLOCAL, LocalFree, pfnLocalFree, (HLOCAL hMem), (hMem))                                      \
    X(DWORD, SetFilePointer, pfnSetFilePointer,                                                    \
      (HANDLE hFile, LONG lDistance, PLONG plDistanceHigh, DWORD dwMoveMethod),                    \
      (hFile, lDistance, plDistanceHigh, dwMoveMethod), Seek, INVALID_SET_FILE_POINTER)            \
    X(BOOL, SetEndOfFile, pfnSetEndOfFile, (HANDLE hFile), (hFile), SetEnd, FALSE)                 \
    X(BOOL, RemoveDirectoryW, pfnRemoveDirectory, (LPCWSTR szPathName), (szPathName),              \
      RemoveDirectory, FALSE)                                                                      \
    X(BOOL, DeleteFileW, pfnDeleteFile, (LPCWSTR szFileName), (szFileName), Delete, FALSE)         \
    X(BOOL, MoveFileW, pfnMoveFile, (LPCWSTR szExistingFileName, LPCWSTR szNewFileName),           \
      (szExistingFileName, szNewFileName), Move, FALSE)                                            \
    X(BOOL, CopyFileW, pfnCopyFile,                                                                \
      (LPCWSTR szExistingFileName, LPCWSTR szNewFileName, BOOL bFailIfExists),                     \
      (szExistingFileName, szNewFileName, bFailIfExists), Copy, FALSE)                             \
    X(void, Sleep, pfnSleep, (DWORD dwMilliseconds), (dwMilliseconds))                             \
    X(void, OutputDebugStringW, pfnOutputDebugString, (LPCWSTR szOutputString), (szOutputString))  \
    X(int, MessageBoxW, pfnMessageBox, (HWND hWnd, LPCWSTR szText, LPCWSTR szCaption, UINT uType), \
      (hWnd, szText, szCaption, uType), MessageBox, 0)

// What the framework classes ask of the host, called through the table by their members (rows as
// above): the
// storage of AfxAlloc and its release, the current time and its local form (false when it cannot
// be broken down).
#define ORLIX_FRAMEWORK_SERVICES(X)                                                                \
    X(void*, AfxAlloc, pfnAfxAlloc, (std::size_t nBytes) noexcept, (nBytes), AfxAlloc, nullptr)    \
    X(void, AfxFree, pfnAfxFree, (void* p) noexcept, (p))                                          \
    X(std::time_t, CurrentTime, pfnCurrentTime, () noexcept, ())                                   \
    X(bool, LocalTm, pfnLocalTm, (std::time_t t, std::tm * ptm) noexcept, (t, ptm))

#define ORLIX_SERVICES(X) ORLIX_CORE_SERVICES(X) ORLIX_FRAMEWORK_SERVICES(X)

struct CServices
{
// NOLINTNEXTLINE(bugprone-macro-parentheses): params is a parameter list, not an expression
#define ORLIX_SERVICE_FIELD(result, name, field, params, args, ...) result(*field) params;
    ORLIX_SERVICES(ORLIX_SERVICE_FIELD)
#undef ORLIX_SERVICE_FIELD
};

// Changed only by tests, while no other thread calls a service.
ORLIX_PLATFORM_API extern CServices g_services;

// The default implementations, for an override that passes some calls on.
namespace nmsDefault
{
#define ORLIX_SERVICE_DEFAULT(result, name, field, params, args, ...)                              \
    ORLIX_PLATFORM_API result name params;
ORLIX_SERVICES(ORLIX_SERVICE_DEFAULT)
#undef ORLIX_SERVICE_DEFAULT
} // namespace nmsDefault
