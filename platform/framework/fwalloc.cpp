#include "fwalloc.h"

#include "services.h"

#include <cstdlib>

void* AfxAlloc(std::size_t nBytes) noexcept
{
    return g_services.pfnAfxAlloc(nBytes);
}

void* nmsDefault::AfxAlloc(std::size_t nBytes) noexcept
{
    // malloc(0) may give null, which callers would take for a failure
    return std::malloc(nBytes ? nBytes : 1);
}

void AfxFree(void* p) noexcept
{
    std::free(p);
}
