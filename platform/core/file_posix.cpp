#include "services.h"

// Not yet built: every call fails.
HANDLE posix::CreateFileW(LPCWSTR, DWORD, DWORD, void*, DWORD, DWORD, HANDLE)
{
    return INVALID_HANDLE_VALUE;
}
BOOL posix::ReadFile(HANDLE, void*, DWORD, DWORD*, void*)
{
    return FALSE;
}
BOOL posix::WriteFile(HANDLE, const void*, DWORD, DWORD*, void*)
{
    return FALSE;
}
DWORD posix::GetFileSize(HANDLE, DWORD*)
{
    return INVALID_FILE_SIZE;
}
BOOL posix::FlushFileBuffers(HANDLE)
{
    return FALSE;
}
BOOL posix::CloseHandle(HANDLE)
{
    return FALSE;
}
DWORD posix::GetFileAttributesW(LPCWSTR)
{
    return INVALID_FILE_ATTRIBUTES;
}
HANDLE posix::FindFirstFileW(LPCWSTR, WIN32_FIND_DATAW*)
{
    return INVALID_HANDLE_VALUE;
}
BOOL posix::FindClose(HANDLE)
{
    return FALSE;
}
BOOL posix::CreateDirectoryW(LPCWSTR, void*)
{
    return FALSE;
}
DWORD posix::GetTempPathW(DWORD, LPWSTR)
{
    return 0;
}
UINT posix::GetTempFileNameW(LPCWSTR, LPCWSTR, UINT, LPWSTR)
{
    return 0;
}
DWORD posix::GetModuleFileNameW(HMODULE, LPWSTR, DWORD)
{
    return 0;
}
