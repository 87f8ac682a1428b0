#include "services.h"

#include <cstdint>
#include <cstdlib>

// Always fixed memory: the pointer is the handle. Zero bytes still give a block of their own, so
// null means only that the memory could not be had.
HLOCAL posix::LocalAlloc(UINT uFlags, SIZE_T uBytes)
{
    if (uBytes > PTRDIFF_MAX) // no block can be that large; refused before the allocator sees it
        return nullptr;
    const SIZE_T uSize = uBytes == 0 ? 1 : uBytes;
    return (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uSize) : std::malloc(uSize);
}

HLOCAL posix::LocalFree(HLOCAL hMem)
{
    std::free(hMem);
    return nullptr;
}
