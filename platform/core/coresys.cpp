#include "services.h"

// constinit: ready before any static object of any library is built.
constinit CServices g_services = {
    &nmsDefault::CreateFileW,
    &nmsDefault::ReadFile,
    &nmsDefault::WriteFile,
    &nmsDefault::GetFileSize,
    &nmsDefault::FlushFileBuffers,
    &nmsDefault::CloseHandle,
    &nmsDefault::GetFileAttributesW,
    &nmsDefault::FindFirstFileW,
    &nmsDefault::FindClose,
    &nmsDefault::CreateDirectoryW,
    &nmsDefault::GetTempPathW,
    &nmsDefault::GetTempFileNameW,
    &nmsDefault::GetModuleFileNameW,
    &nmsDefault::InitializeCriticalSection,
    &nmsDefault::EnterCriticalSection,
    &nmsDefault::LeaveCriticalSection,
    &nmsDefault::DeleteCriticalSection,
    &nmsDefault::CreateEventW,
    &nmsDefault::SetEvent,
    &nmsDefault::ResetEvent,
    &nmsDefault::WaitForSingleObject,
    &nmsDefault::CreateThread,
    &nmsDefault::GetTickCount,
    &nmsDefault::GetCurrentThreadId,
    &nmsDefault::DisableThreadLibraryCalls,
    &nmsDefault::_wcsicmp,
    &nmsDefault::_wtoi,
    &nmsDefault::MultiByteToWideChar,
    &nmsDefault::WideCharToMultiByte,
    &nmsDefault::LocalAlloc,
    &nmsDefault::LocalFree,
};

HANDLE CreateFileW(LPCWSTR szFileName, DWORD dwDesiredAccess, DWORD dwShareMode, void* pSecurity,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    return g_services.pfnCreateFile(szFileName, dwDesiredAccess, dwShareMode, pSecurity,
                                    dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}

BOOL ReadFile(HANDLE hFile, void* pBuffer, DWORD dwToRead, DWORD* pdwRead, void* pOverlapped)
{
    return g_services.pfnReadFile(hFile, pBuffer, dwToRead, pdwRead, pOverlapped);
}

BOOL WriteFile(HANDLE hFile, const void* pBuffer, DWORD dwToWrite, DWORD* pdwWritten,
               void* pOverlapped)
{
    return g_services.pfnWriteFile(hFile, pBuffer, dwToWrite, pdwWritten, pOverlapped);
}

DWORD GetFileSize(HANDLE hFile, DWORD* pdwHigh)
{
    return g_services.pfnGetFileSize(hFile, pdwHigh);
}

BOOL FlushFileBuffers(HANDLE hFile)
{
    return g_services.pfnFlushFileBuffers(hFile);
}

BOOL CloseHandle(HANDLE hObject)
{
    return g_services.pfnCloseHandle(hObject);
}

DWORD GetFileAttributesW(LPCWSTR szFileName)
{
    return g_services.pfnGetFileAttributes(szFileName);
}

HANDLE FindFirstFileW(LPCWSTR szFileName, WIN32_FIND_DATAW* pFindData)
{
    return g_services.pfnFindFirstFile(szFileName, pFindData);
}

BOOL FindClose(HANDLE hFind)
{
    return g_services.pfnFindClose(hFind);
}

BOOL CreateDirectoryW(LPCWSTR szPathName, void* pSecurity)
{
    return g_services.pfnCreateDirectory(szPathName, pSecurity);
}

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR szBuffer)
{
    return g_services.pfnGetTempPath(nBufferLength, szBuffer);
}

UINT GetTempFileNameW(LPCWSTR szPath, LPCWSTR szPrefix, UINT uUnique, LPWSTR szTempFileName)
{
    return g_services.pfnGetTempFileName(szPath, szPrefix, uUnique, szTempFileName);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR szFileName, DWORD nSize)
{
    return g_services.pfnGetModuleFileName(hModule, szFileName, nSize);
}

void InitializeCriticalSection(CRITICAL_SECTION* pcs)
{
    return g_services.pfnInitializeCriticalSection(pcs);
}

void EnterCriticalSection(CRITICAL_SECTION* pcs)
{
    return g_services.pfnEnterCriticalSection(pcs);
}

void LeaveCriticalSection(CRITICAL_SECTION* pcs)
{
    return g_services.pfnLeaveCriticalSection(pcs);
}

void DeleteCriticalSection(CRITICAL_SECTION* pcs)
{
    return g_services.pfnDeleteCriticalSection(pcs);
}

HANDLE CreateEventW(void* pSecurity, BOOL bManualReset, BOOL bInitialState, LPCWSTR szName)
{
    return g_services.pfnCreateEvent(pSecurity, bManualReset, bInitialState, szName);
}

BOOL SetEvent(HANDLE hEvent)
{
    return g_services.pfnSetEvent(hEvent);
}

BOOL ResetEvent(HANDLE hEvent)
{
    return g_services.pfnResetEvent(hEvent);
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    return g_services.pfnWaitForSingleObject(hHandle, dwMilliseconds);
}

HANDLE CreateThread(void* pSecurity, DWORD dwStackSize, LPTHREAD_START_ROUTINE pfnStart,
                    void* pParam, DWORD dwCreationFlags, DWORD* pdwThreadId)
{
    return g_services.pfnCreateThread(pSecurity, dwStackSize, pfnStart, pParam, dwCreationFlags,
                                      pdwThreadId);
}

DWORD GetTickCount()
{
    return g_services.pfnGetTickCount();
}

DWORD GetCurrentThreadId()
{
    return g_services.pfnGetCurrentThreadId();
}

BOOL DisableThreadLibraryCalls(HMODULE hModule)
{
    return g_services.pfnDisableThreadLibraryCalls(hModule);
}

int _wcsicmp(const unsigned short* sz1, const unsigned short* sz2)
{
    return g_services.pfnWcsicmp(sz1, sz2);
}

int _wtoi(const unsigned short* sz)
{
    return g_services.pfnWtoi(sz);
}

int MultiByteToWideChar(UINT nCodePage, DWORD dwFlags, const char* pSource, int nSource,
                        unsigned short* pTarget, int nTarget)
{
    return g_services.pfnMultiByteToWideChar(nCodePage, dwFlags, pSource, nSource, pTarget,
                                             nTarget);
}

int WideCharToMultiByte(UINT nCodePage, DWORD dwFlags, const unsigned short* pSource, int nSource,
                        char* pTarget, int nTarget, const char* szDefault, BOOL* pbUsedDefault)
{
    return g_services.pfnWideCharToMultiByte(nCodePage, dwFlags, pSource, nSource, pTarget, nTarget,
                                             szDefault, pbUsedDefault);
}

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes)
{
    return g_services.pfnLocalAlloc(uFlags, uBytes);
}

HLOCAL LocalFree(HLOCAL hMem)
{
    return g_services.pfnLocalFree(hMem);
}

namespace
{
thread_local DWORD t_dwLastError = ERROR_SUCCESS;
}

DWORD GetLastError()
{
    return t_dwLastError;
}

void SetLastError(DWORD dwError)
{
    t_dwLastError = dwError;
}
