#pragma once

// The table that every core service goes through. It holds the POSIX implementation from before
// any static object is built; a test stands in for one entry with nmsSysTest::CServiceOverride.

#include "coresys.h"

struct CServices
{
    decltype(&CreateFileW) pfnCreateFile;
    decltype(&ReadFile) pfnReadFile;
    decltype(&WriteFile) pfnWriteFile;
    decltype(&GetFileSize) pfnGetFileSize;
    decltype(&FlushFileBuffers) pfnFlushFileBuffers;
    decltype(&CloseHandle) pfnCloseHandle;
    decltype(&GetFileAttributesW) pfnGetFileAttributes;
    decltype(&FindFirstFileW) pfnFindFirstFile;
    decltype(&FindClose) pfnFindClose;
    decltype(&CreateDirectoryW) pfnCreateDirectory;
    decltype(&GetTempPathW) pfnGetTempPath;
    decltype(&GetTempFileNameW) pfnGetTempFileName;
    decltype(&GetModuleFileNameW) pfnGetModuleFileName;
    decltype(&InitializeCriticalSection) pfnInitializeCriticalSection;
    decltype(&EnterCriticalSection) pfnEnterCriticalSection;
    decltype(&LeaveCriticalSection) pfnLeaveCriticalSection;
    decltype(&DeleteCriticalSection) pfnDeleteCriticalSection;
    decltype(&CreateEventW) pfnCreateEvent;
    decltype(&SetEvent) pfnSetEvent;
    decltype(&ResetEvent) pfnResetEvent;
    decltype(&WaitForSingleObject) pfnWaitForSingleObject;
    decltype(&CreateThread) pfnCreateThread;
    decltype(&GetTickCount) pfnGetTickCount;
    decltype(&GetCurrentThreadId) pfnGetCurrentThreadId;
    decltype(&DisableThreadLibraryCalls) pfnDisableThreadLibraryCalls;
    decltype(&_wcsicmp) pfnWcsicmp;
    decltype(&_wtoi) pfnWtoi;
    decltype(&MultiByteToWideChar) pfnMultiByteToWideChar;
    decltype(&WideCharToMultiByte) pfnWideCharToMultiByte;
    decltype(&LocalAlloc) pfnLocalAlloc;
    decltype(&LocalFree) pfnLocalFree;
};

// Changed only by tests, while no other thread calls a service.
ORLIX_PLATFORM_API extern CServices g_services;

// The default implementations, for an override that passes some calls on.
namespace nmsDefault
{
ORLIX_PLATFORM_API HANDLE CreateFileW(LPCWSTR, DWORD, DWORD, void*, DWORD, DWORD, HANDLE);
ORLIX_PLATFORM_API BOOL ReadFile(HANDLE, void*, DWORD, DWORD*, void*);
ORLIX_PLATFORM_API BOOL WriteFile(HANDLE, const void*, DWORD, DWORD*, void*);
ORLIX_PLATFORM_API DWORD GetFileSize(HANDLE, DWORD*);
ORLIX_PLATFORM_API BOOL FlushFileBuffers(HANDLE);
ORLIX_PLATFORM_API BOOL CloseHandle(HANDLE);
ORLIX_PLATFORM_API DWORD GetFileAttributesW(LPCWSTR);
ORLIX_PLATFORM_API HANDLE FindFirstFileW(LPCWSTR, WIN32_FIND_DATAW*);
ORLIX_PLATFORM_API BOOL FindClose(HANDLE);
ORLIX_PLATFORM_API BOOL CreateDirectoryW(LPCWSTR, void*);
ORLIX_PLATFORM_API DWORD GetTempPathW(DWORD, LPWSTR);
ORLIX_PLATFORM_API UINT GetTempFileNameW(LPCWSTR, LPCWSTR, UINT, LPWSTR);
ORLIX_PLATFORM_API DWORD GetModuleFileNameW(HMODULE, LPWSTR, DWORD);
ORLIX_PLATFORM_API void InitializeCriticalSection(CRITICAL_SECTION*);
ORLIX_PLATFORM_API void EnterCriticalSection(CRITICAL_SECTION*);
ORLIX_PLATFORM_API void LeaveCriticalSection(CRITICAL_SECTION*);
ORLIX_PLATFORM_API void DeleteCriticalSection(CRITICAL_SECTION*);
ORLIX_PLATFORM_API HANDLE CreateEventW(void*, BOOL, BOOL, LPCWSTR);
ORLIX_PLATFORM_API BOOL SetEvent(HANDLE);
ORLIX_PLATFORM_API BOOL ResetEvent(HANDLE);
ORLIX_PLATFORM_API DWORD WaitForSingleObject(HANDLE, DWORD);
ORLIX_PLATFORM_API HANDLE CreateThread(void*, DWORD, LPTHREAD_START_ROUTINE, void*, DWORD, DWORD*);
ORLIX_PLATFORM_API DWORD GetTickCount();
ORLIX_PLATFORM_API DWORD GetCurrentThreadId();
ORLIX_PLATFORM_API BOOL DisableThreadLibraryCalls(HMODULE);
ORLIX_PLATFORM_API int _wcsicmp(const unsigned short*, const unsigned short*);
ORLIX_PLATFORM_API int _wtoi(const unsigned short*);
ORLIX_PLATFORM_API int MultiByteToWideChar(UINT, DWORD, const char*, int, unsigned short*, int);
ORLIX_PLATFORM_API int WideCharToMultiByte(UINT, DWORD, const unsigned short*, int, char*, int,
                                           const char*, BOOL*);
ORLIX_PLATFORM_API HLOCAL LocalAlloc(UINT, SIZE_T);
ORLIX_PLATFORM_API HLOCAL LocalFree(HLOCAL);
} // namespace nmsDefault
