#pragma once

// The device's windows.h, for a program built with the device profile: the SDK's types and
// values, the core services under their plain names (CreateFile for CreateFileW, as the device's
// Unicode build names them) taking the device's wchar_t text, the memory and interlocked routines,
// and the C headers that windows.h brings on the device. Windows, drawing, the registry,
// resources, COM and sockets are not here.

#include "devicewide.h"

#include <atomic>
#include <cstdint>
#include <cstring>

using INT = int;
using SHORT = short;
using USHORT = unsigned short;
using CHAR = char;
using UCHAR = unsigned char;
using ULONG = std::uint32_t;
using LONGLONG = long long;
using ULONGLONG = unsigned long long;
using DWORD64 = unsigned long long;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using DWORD_PTR = std::uintptr_t;
using BOOLEAN = unsigned char;
using FLOAT = float;
using PVOID = void*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using PDWORD = DWORD*;
using LPWORD = WORD*;
using LPLONG = LONG*;
using LPBOOL = BOOL*;
using LPINT = int*;
using HDC = struct HDC__*;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using TCHAR = wchar_t;
using LPTSTR = TCHAR*;
using LPCTSTR = const TCHAR*;
using PTSTR = TCHAR*;
using PCTSTR = const TCHAR*;

#define TEXT(quote) L##quote
#define WINAPI
#define APIENTRY
#define CALLBACK
#define WINAPIV
#define CONST const
#define VOID void
#define IN
#define OUT
#define OPTIONAL

#ifndef NULL
#define NULL 0
#endif

#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xFFFF))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xFFFF))
#define LOBYTE(w) (static_cast<BYTE>(static_cast<DWORD_PTR>(w) & 0xFF))
#define HIBYTE(w) (static_cast<BYTE>((static_cast<DWORD_PTR>(w) >> 8) & 0xFF))
#define MAKEWORD(a, b)                                                                             \
    (static_cast<WORD>((static_cast<BYTE>(a)) | (static_cast<WORD>(static_cast<BYTE>(b)) << 8)))
#define MAKELONG(a, b)                                                                             \
    (static_cast<LONG>((static_cast<WORD>(a)) | (static_cast<DWORD>(static_cast<WORD>(b)) << 16)))

// The program's entries, which the profile's main calls (see devicemain.cpp). With C linkage, so
// that a program's definition is found by its plain name.
extern "C" int WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR szCmdLine,
                       int nShowCmd);
extern "C" int wmain(int argc, wchar_t* argv[]);
#define _tWinMain WinMain
#define wWinMain WinMain

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;

// The wchar_t forms of the services that take text (templates, so that a CString or an unsigned
// short pointer still goes to the service itself).
template <nmsWide::CDeviceChar T>
inline HANDLE CreateFileW(const T* szFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          void* pSecurity, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                          HANDLE hTemplateFile)
{
    return CreateFileW(nmsWide::Units(szFileName), dwDesiredAccess, dwShareMode, pSecurity,
                       dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}
template <nmsWide::CDeviceChar T> inline DWORD GetFileAttributesW(const T* szFileName)
{
    return GetFileAttributesW(nmsWide::Units(szFileName));
}
template <nmsWide::CDeviceChar T>
inline HANDLE FindFirstFileW(const T* szFileName, WIN32_FIND_DATAW* pFindData)
{
    return FindFirstFileW(nmsWide::Units(szFileName), pFindData);
}
template <nmsWide::CDeviceChar T> inline BOOL CreateDirectoryW(const T* szPathName, void* pSecurity)
{
    return CreateDirectoryW(nmsWide::Units(szPathName), pSecurity);
}
template <nmsWide::CDeviceChar T> inline DWORD GetTempPathW(DWORD nBufferLength, T* szBuffer)
{
    return GetTempPathW(nBufferLength, nmsWide::Units(szBuffer));
}
template <nmsWide::CDeviceChar T>
inline UINT GetTempFileNameW(const T* szPath, const T* szPrefix, UINT uUnique, T* szTempFileName)
{
    return GetTempFileNameW(nmsWide::Units(szPath), nmsWide::Units(szPrefix), uUnique,
                            nmsWide::Units(szTempFileName));
}
template <nmsWide::CDeviceChar T>
inline DWORD GetModuleFileNameW(HMODULE hModule, T* szFileName, DWORD nSize)
{
    return GetModuleFileNameW(hModule, nmsWide::Units(szFileName), nSize);
}
template <nmsWide::CDeviceChar T>
inline HANDLE CreateEventW(void* pSecurity, BOOL bManualReset, BOOL bInitialState, const T* szName)
{
    return CreateEventW(pSecurity, bManualReset, bInitialState, nmsWide::Units(szName));
}
template <nmsWide::CDeviceChar T>
inline int MultiByteToWideChar(UINT nCodePage, DWORD dwFlags, const char* pSource, int nSource,
                               T* pTarget, int nTarget)
{
    return MultiByteToWideChar(nCodePage, dwFlags, pSource, nSource, nmsWide::Units(pTarget),
                               nTarget);
}
template <nmsWide::CDeviceChar T>
inline int WideCharToMultiByte(UINT nCodePage, DWORD dwFlags, const T* pSource, int nSource,
                               char* pTarget, int nTarget, const char* szDefault,
                               BOOL* pbUsedDefault)
{
    return WideCharToMultiByte(nCodePage, dwFlags, nmsWide::Units(pSource), nSource, pTarget,
                               nTarget, szDefault, pbUsedDefault);
}
template <nmsWide::CDeviceChar T> inline BOOL RemoveDirectoryW(const T* szPathName)
{
    return RemoveDirectoryW(nmsWide::Units(szPathName));
}
template <nmsWide::CDeviceChar T> inline BOOL DeleteFileW(const T* szFileName)
{
    return DeleteFileW(nmsWide::Units(szFileName));
}
template <nmsWide::CDeviceChar T>
inline BOOL MoveFileW(const T* szExistingFileName, const T* szNewFileName)
{
    return MoveFileW(nmsWide::Units(szExistingFileName), nmsWide::Units(szNewFileName));
}
template <nmsWide::CDeviceChar T>
inline BOOL CopyFileW(const T* szExistingFileName, const T* szNewFileName, BOOL bFailIfExists)
{
    return CopyFileW(nmsWide::Units(szExistingFileName), nmsWide::Units(szNewFileName),
                     bFailIfExists);
}
template <nmsWide::CDeviceChar T> inline void OutputDebugStringW(const T* szOutputString)
{
    OutputDebugStringW(nmsWide::Units(szOutputString));
}
template <nmsWide::CDeviceChar T>
inline int MessageBoxW(HWND hWnd, const T* szText, const T* szCaption, UINT uType)
{
    return MessageBoxW(hWnd, nmsWide::Units(szText), nmsWide::Units(szCaption), uType);
}
template <nmsWide::CDeviceChar T> inline DWORD CharUpperBuffW(T* sz, DWORD cchLength)
{
    return CharUpperBuffW(nmsWide::Units(sz), cchLength);
}
template <nmsWide::CDeviceChar T> inline DWORD CharLowerBuffW(T* sz, DWORD cchLength)
{
    return CharLowerBuffW(nmsWide::Units(sz), cchLength);
}

#define CreateFile CreateFileW
#define GetFileAttributes GetFileAttributesW
#define FindFirstFile FindFirstFileW
#define FindNextFile FindNextFileW
#define CreateDirectory CreateDirectoryW
#define GetTempPath GetTempPathW
#define GetTempFileName GetTempFileNameW
#define GetModuleFileName GetModuleFileNameW
#define CreateEvent CreateEventW
#define RemoveDirectory RemoveDirectoryW
#define DeleteFile DeleteFileW
#define MoveFile MoveFileW
#define CopyFile CopyFileW
#define OutputDebugString OutputDebugStringW
#define MessageBox MessageBoxW
#define CharUpperBuff CharUpperBuffW
#define CharLowerBuff CharLowerBuffW
#define WIN32_FIND_DATA WIN32_FIND_DATAW
using LPWIN32_FIND_DATA = WIN32_FIND_DATAW*;

// Memory, as the SDK's macros.
#define ZeroMemory(p, n) std::memset((p), 0, (n))
#define FillMemory(p, n, b) std::memset((p), (b), (n))
#define CopyMemory(to, from, n) std::memcpy((to), (from), (n))
#define MoveMemory(to, from, n) std::memmove((to), (from), (n))

// The interlocked routines on a 32-bit LONG: each is one atomic step, and gives what the device's
// gives (the new value for increment and decrement, the old one for the exchanges).
inline LONG InterlockedIncrement(volatile LONG* p) noexcept
{
    return std::atomic_ref<LONG>(*const_cast<LONG*>(p)).fetch_add(1) + 1;
}
inline LONG InterlockedDecrement(volatile LONG* p) noexcept
{
    return std::atomic_ref<LONG>(*const_cast<LONG*>(p)).fetch_sub(1) - 1;
}
inline LONG InterlockedExchange(volatile LONG* p, LONG nValue) noexcept
{
    return std::atomic_ref<LONG>(*const_cast<LONG*>(p)).exchange(nValue);
}
inline LONG InterlockedExchangeAdd(volatile LONG* p, LONG nValue) noexcept
{
    return std::atomic_ref<LONG>(*const_cast<LONG*>(p)).fetch_add(nValue);
}
inline LONG InterlockedCompareExchange(volatile LONG* p, LONG nExchange, LONG nComparand) noexcept
{
    (void)std::atomic_ref<LONG>(*const_cast<LONG*>(p))
        .compare_exchange_strong(nComparand, nExchange);
    return nComparand;
}
