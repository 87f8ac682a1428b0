#pragma once

// The device's core system services: files, directories, handles, events, threads, waits, the tick
// counter and a few text and memory routines, with the device's own names and values. Paths are
// device paths (see devroot.h): "\" and "/" both separate, and every path is taken from the device
// root, never above it. Text is zero-terminated 16-bit units. Every service answers a bad argument
// (null, empty, too long, unknown handle) with its failure result, never with a crash, and no
// service throws: one that runs out of memory gives its failure result too, and GetLastError then
// gives ERROR_NOT_ENOUGH_MEMORY.

#include "platformapi.h"
#include "threadsafety.h"
#include "widestr.h"

#include <cstddef>
#include <cstdint>

using BOOL = int;
using BYTE = unsigned char;
using WORD = unsigned short;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using LONG = std::int32_t;
using HRESULT = std::int32_t;
// The device's wide character: wchar_t in a device program (16-bit there), else the unsigned short
// that the services take. The services are declared with unsigned short, so that both kinds of
// program call the same functions.
using WCHAR = nmsWide::TUnit;
using LPCWSTR = const WCHAR*;
using LPWSTR = WCHAR*;
using LPCSTR = const char*;
using LPSTR = char*;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = void*;
using HLOCAL = void*;
using HWND = struct HWND__*;
using PLONG = LONG*;
using SIZE_T = std::size_t;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// All bits set, as the device's invalid handle; null is never a valid handle either.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

inline constexpr DWORD MAX_PATH = 260;

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x00000001u;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;

// Reasons of GetLastError.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_READ_FAULT = 30;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_DIRECTORY = 267;

// Message boxes: the buttons and icons asked for, and the button that answers.
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONSTOP = MB_ICONHAND;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONASTERISK = 0x00000040;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_DEFBUTTON1 = 0x00000000;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;
inline constexpr UINT MB_APPLMODAL = 0x00000000;
inline constexpr UINT MB_SETFOREGROUND = 0x00010000;
inline constexpr UINT MB_TOPMOST = 0x00040000;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

inline constexpr UINT CP_ACP = 0;

inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

struct FILETIME
{
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAW
{
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwOID;
    WCHAR cFileName[MAX_PATH];
};

// A recursive lock held by value. Its storage is the host's lock; only the services touch it.
struct ORLIX_CAPABILITY("mutex") CRITICAL_SECTION
{
    alignas(16) unsigned char opaque[64];
};

using LPTHREAD_START_ROUTINE = unsigned long (*)(void* pParam);

// Why the calling thread's latest failed service (files, directories, searches, temporary names,
// the executable's name, handles, events, waits, threads, code-page conversions, byte buffers)
// failed: one of the ERROR_ values; every failure of these gives one. A service that succeeds
// leaves it as it was; SetLastError(ERROR_SUCCESS) before a call tells a failure that gave no
// reason (as a test's stand-in may) from one that did.
ORLIX_PLATFORM_API DWORD GetLastError();
ORLIX_PLATFORM_API void SetLastError(DWORD dwError);

// Files. A handle is an entry of the process's handle table; see CloseHandle.
// Access GENERIC_READ and/or GENERIC_WRITE; share mode 0 (none) or FILE_SHARE_READ (others may
// read), FILE_SHARE_WRITE too; dispositions 1 to 5 (0 is refused). Only regular files open. A share
// conflict, with a handle of this process or another, refuses the open before CREATE_ALWAYS empties
// anything; a refused open leaves no trace, and a file made here is never found by another opener
// before its share mode holds. A name that ends in a separator never opens. INVALID_HANDLE_VALUE
// on failure, with the reason for GetLastError.
ORLIX_PLATFORM_API HANDLE CreateFileW(const unsigned short* szFileName, DWORD dwDesiredAccess,
                                      DWORD dwShareMode, void* pSecurity,
                                      DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                                      HANDLE hTemplateFile);
// TRUE when the host call succeeded; *pdwRead gets the count, 0 at the end of the file.
ORLIX_PLATFORM_API BOOL ReadFile(HANDLE hFile, void* pBuffer, DWORD dwToRead, DWORD* pdwRead,
                                 void* pOverlapped);
// A write that transfers fewer bytes than asked is a failure; *pdwWritten still tells how many
// went.
ORLIX_PLATFORM_API BOOL WriteFile(HANDLE hFile, const void* pBuffer, DWORD dwToWrite,
                                  DWORD* pdwWritten, void* pOverlapped);
// The low 32 bits of the size (the high ones into *pdwHigh when given); INVALID_FILE_SIZE on
// failure. A size whose low 32 bits are all set gives that value too, and leaves the reason as it
// was: SetLastError(ERROR_SUCCESS) before the call tells the two apart.
ORLIX_PLATFORM_API DWORD GetFileSize(HANDLE hFile, DWORD* pdwHigh);
// Moves the position of a file handle by lDistance (with *plDistanceHigh as its high 32 bits when
// given) from the start (FILE_BEGIN), the current position (FILE_CURRENT) or the end (FILE_END),
// also past the end. The new position's low 32 bits, its high ones into *plDistanceHigh; a
// position before the start fails with ERROR_NEGATIVE_SEEK and one that needs more than 32 bits
// without plDistanceHigh with ERROR_INVALID_PARAMETER, the position unchanged.
// INVALID_SET_FILE_POINTER on failure; a success whose low bits are all set gives it too and
// leaves the reason as it was: SetLastError(ERROR_SUCCESS) before the call tells the two apart.
ORLIX_PLATFORM_API DWORD SetFilePointer(HANDLE hFile, LONG lDistance, PLONG plDistanceHigh,
                                        DWORD dwMoveMethod);
// Cuts or extends the file to its handle's position; the handle needs write access.
ORLIX_PLATFORM_API BOOL SetEndOfFile(HANDLE hFile);
// Writes reach the kernel at once, so their errors (a full disk, a too large file) fail the write
// itself. The flush checks the handle; with ORLIX_DURABLE_FLUSH=1 it also makes the data durable
// and reports the errors of the host's later write-back, which are otherwise not seen.
ORLIX_PLATFORM_API BOOL FlushFileBuffers(HANDLE hFile);
// Closes any handle of the table (file, event, thread, search is closed by FindClose). FALSE for
// null, a handle closed already, or a value that never was a handle.
ORLIX_PLATFORM_API BOOL CloseHandle(HANDLE hObject);

// Directories and names. Each failure leaves its reason for GetLastError (ERROR_ALREADY_EXISTS
// for a directory that is there already).
// 0x10 for a directory, 0x80 for anything else, plus 0x01 when the owner may not write;
// INVALID_FILE_ATTRIBUTES when the entry is missing.
ORLIX_PLATFORM_API DWORD GetFileAttributesW(const unsigned short* szFileName);
// Looks up one exact name, or with '*' or '?' in the last component the names of that folder that
// match it (letter case counts; "*.*" is every name), in the order of their units, the first at
// once. INVALID_HANDLE_VALUE when there is no such entry (ERROR_FILE_NOT_FOUND, also when none
// matches; ERROR_PATH_NOT_FOUND for a missing folder).
ORLIX_PLATFORM_API HANDLE FindFirstFileW(const unsigned short* szFileName,
                                         WIN32_FIND_DATAW* pFindData);
// The search's next name that is still there; FALSE with ERROR_NO_MORE_FILES after the last (at
// once for an exact name), ERROR_INVALID_HANDLE for a handle that is no search's.
ORLIX_PLATFORM_API BOOL FindNextFileW(HANDLE hFind, WIN32_FIND_DATAW* pFindData);
ORLIX_PLATFORM_API BOOL FindClose(HANDLE hFind);
// Makes one directory. FALSE if it exists already, its parent is missing or access is refused.
ORLIX_PLATFORM_API BOOL CreateDirectoryW(const unsigned short* szPathName, void* pSecurity);
// Removes an empty directory: ERROR_DIR_NOT_EMPTY when it holds anything, ERROR_DIRECTORY for a
// file, ERROR_ACCESS_DENIED for the root.
ORLIX_PLATFORM_API BOOL RemoveDirectoryW(const unsigned short* szPathName);
// Removes a file (a link itself, not what it names). A file that a handle holds open, of this
// process or another, is kept: ERROR_SHARING_VIOLATION, as on the device, where no handle shares
// deletion. A directory, the root or a read-only file: ERROR_ACCESS_DENIED.
ORLIX_PLATFORM_API BOOL DeleteFileW(const unsigned short* szFileName);
// Gives a file a new name, in another directory too: ERROR_ALREADY_EXISTS when the new name is
// taken (nothing is replaced), ERROR_SHARING_VIOLATION for a file held open,
// ERROR_ACCESS_DENIED for a directory or the root, ERROR_NOT_SAME_DEVICE across file systems.
ORLIX_PLATFORM_API BOOL MoveFileW(const unsigned short* szExistingFileName,
                                  const unsigned short* szNewFileName);
// Copies a file's bytes to a new file, or over an existing one unless bFailIfExists
// (ERROR_FILE_EXISTS then). The source opens as CreateFileW opens it for reading with
// FILE_SHARE_READ, the target as for writing with no sharing, so a file held open against that
// fails with ERROR_SHARING_VIOLATION; a copy that fails on the way removes its target, so a
// half-written copy is never left.
ORLIX_PLATFORM_API BOOL CopyFileW(const unsigned short* szExistingFileName,
                                  const unsigned short* szNewFileName, BOOL bFailIfExists);
// The temporary directory with its closing backslash; its length, or the size needed when the
// buffer is too small, or 0 on failure.
ORLIX_PLATFORM_API DWORD GetTempPathW(DWORD nBufferLength, unsigned short* szBuffer);
// szPath, the first three units of szPrefix, four upper-case hex digits, ".TMP". With uUnique 0 a
// free name is picked and the file created empty and exclusively; the number used, or 0.
ORLIX_PLATFORM_API UINT GetTempFileNameW(const unsigned short* szPath,
                                         const unsigned short* szPrefix, UINT uUnique,
                                         unsigned short* szTempFileName);
// The process's executable as a device path (hModule must be null). Its length, or 0 when it lies
// outside the device root or cannot be told (ERROR_PATH_NOT_FOUND), or does not fit in nSize units
// with its zero (ERROR_INSUFFICIENT_BUFFER).
ORLIX_PLATFORM_API DWORD GetModuleFileNameW(HMODULE hModule, unsigned short* szFileName,
                                            DWORD nSize);

// Critical sections: recursive for the holding thread.
ORLIX_PLATFORM_API void InitializeCriticalSection(CRITICAL_SECTION* pcs);
// As InitializeCriticalSection, but a thread that finds the section held spins up to dwSpinCount
// rounds (its low 24 bits; the top bits are flags on the device) before it sleeps, instead of the
// rules the plain section follows; 0 sleeps at once. No spin on a single CPU. Only timing differs.
// FALSE for null (ERROR_INVALID_PARAMETER).
ORLIX_PLATFORM_API BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* pcs,
                                                              DWORD dwSpinCount);
ORLIX_PLATFORM_API void EnterCriticalSection(CRITICAL_SECTION* pcs) ORLIX_ACQUIRE(*pcs);
ORLIX_PLATFORM_API void LeaveCriticalSection(CRITICAL_SECTION* pcs) ORLIX_RELEASE(*pcs);
ORLIX_PLATFORM_API void DeleteCriticalSection(CRITICAL_SECTION* pcs);
// Not a service of the device: TRUE when the calling thread holds pcs, for debug checks of the
// order in which a program takes its locks. FALSE for null.
ORLIX_PLATFORM_API BOOL IsCriticalSectionOwned(const CRITICAL_SECTION* pcs);

// Events: unnamed only (a name gives null); null on failure.
ORLIX_PLATFORM_API HANDLE CreateEventW(void* pSecurity, BOOL bManualReset, BOOL bInitialState,
                                       const unsigned short* szName);
ORLIX_PLATFORM_API BOOL SetEvent(HANDLE hEvent);
ORLIX_PLATFORM_API BOOL ResetEvent(HANDLE hEvent);
// WAIT_OBJECT_0 when signalled, WAIT_TIMEOUT when dwMilliseconds ran out (0 only tests),
// WAIT_FAILED for anything that is not an event or thread handle. INFINITE waits without limit.
ORLIX_PLATFORM_API DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// Starts pfnStart(pParam) at once; its handle is signalled when it has ended. Null on failure.
ORLIX_PLATFORM_API HANDLE CreateThread(void* pSecurity, DWORD dwStackSize,
                                       LPTHREAD_START_ROUTINE pfnStart, void* pParam,
                                       DWORD dwCreationFlags, DWORD* pdwThreadId);

// Milliseconds of the monotonic clock, wrapping at 2^32; ORLIX_TICK_START sets where it starts.
ORLIX_PLATFORM_API DWORD GetTickCount();
// Suspends the calling thread for dwMilliseconds (INFINITE: for good; 0 gives up the rest of its
// time slice).
ORLIX_PLATFORM_API void Sleep(DWORD dwMilliseconds);
// The text as one line of UTF-8 on standard error, as the device's debugger shows it; nothing for
// null.
ORLIX_PLATFORM_API void OutputDebugStringW(const unsigned short* szOutputString);
// There are no windows here: the box is one line on standard error ("caption: text"), and it is
// answered at once as if its first button were pressed: IDOK for MB_OK and MB_OKCANCEL, IDABORT,
// IDYES and IDRETRY for the others.
ORLIX_PLATFORM_API int MessageBoxW(HWND hWnd, const unsigned short* szText,
                                   const unsigned short* szCaption, UINT uType);
// The kernel's id of the calling thread.
ORLIX_PLATFORM_API DWORD GetCurrentThreadId();
// Accepted; there are no thread notifications to switch off here.
ORLIX_PLATFORM_API BOOL DisableThreadLibraryCalls(HMODULE hModule);

// Text. Case is folded by a fixed table (every letter of Windows-1252 at least), never by locale.
ORLIX_PLATFORM_API int _wcsicmp(const unsigned short* sz1, const unsigned short* sz2);
// Leading blanks, an optional sign, decimal digits; 0 without them; saturates at the 32-bit limits.
ORLIX_PLATFORM_API int _wtoi(const unsigned short* sz);
// The first cchLength units of sz in upper / lower case, in place, by the same fixed table as
// _wcsicmp; the count of units, 0 for null.
ORLIX_PLATFORM_API DWORD CharUpperBuffW(unsigned short* sz, DWORD cchLength);
ORLIX_PLATFORM_API DWORD CharLowerBuffW(unsigned short* sz, DWORD cchLength);
// The default code page is Windows-1252. nSource -1 converts up to and including the zero. With
// nTarget 0 the count needed is returned; otherwise the count written, or 0 when it does not fit
// (ERROR_INSUFFICIENT_BUFFER). Both give 0 for bad arguments (ERROR_INVALID_PARAMETER).
ORLIX_PLATFORM_API int MultiByteToWideChar(UINT nCodePage, DWORD dwFlags, const char* pSource,
                                           int nSource, unsigned short* pTarget, int nTarget);
// One byte per unit; what the code page lacks becomes szDefault[0] ('?' when null) and sets
// *pbUsedDefault.
ORLIX_PLATFORM_API int WideCharToMultiByte(UINT nCodePage, DWORD dwFlags,
                                           const unsigned short* pSource, int nSource,
                                           char* pTarget, int nTarget, const char* szDefault,
                                           BOOL* pbUsedDefault);

// Byte buffers: null when the memory cannot be had (ERROR_NOT_ENOUGH_MEMORY); LMEM_ZEROINIT zeroes
// them.
ORLIX_PLATFORM_API HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
// Null on success, as on the device.
ORLIX_PLATFORM_API HLOCAL LocalFree(HLOCAL hMem);
