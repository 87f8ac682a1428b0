#include "services.h"

HANDLE posix::CreateThread(void*, DWORD, LPTHREAD_START_ROUTINE, void*, DWORD, DWORD*)
{
    return nullptr;
}

DWORD posix::GetCurrentThreadId()
{
    return 0;
}

BOOL posix::DisableThreadLibraryCalls(HMODULE)
{
    return TRUE;
}
