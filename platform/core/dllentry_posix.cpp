#include "dllentry.h"

#include <dlfcn.h>

HMODULE GetModuleHandleOfAddress(const void* pAddress)
{
    Dl_info info{};
    if (!pAddress || ::dladdr(pAddress, &info) == 0)
        return nullptr;
    return info.dli_fbase;
}
