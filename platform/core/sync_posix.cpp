#include "services.h"

void posix::InitializeCriticalSection(CRITICAL_SECTION*)
{
}

void posix::EnterCriticalSection(CRITICAL_SECTION*)
{
}

void posix::LeaveCriticalSection(CRITICAL_SECTION*)
{
}

void posix::DeleteCriticalSection(CRITICAL_SECTION*)
{
}

HANDLE posix::CreateEventW(void*, BOOL, BOOL, LPCWSTR)
{
    return nullptr;
}

BOOL posix::SetEvent(HANDLE)
{
    return FALSE;
}

BOOL posix::ResetEvent(HANDLE)
{
    return FALSE;
}

DWORD posix::WaitForSingleObject(HANDLE, DWORD)
{
    return WAIT_FAILED;
}
