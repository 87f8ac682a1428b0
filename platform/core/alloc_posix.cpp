#include "services.h"

HLOCAL posix::LocalAlloc(UINT, SIZE_T)
{
    return nullptr;
}

HLOCAL posix::LocalFree(HLOCAL hMem)
{
    return hMem;
}
